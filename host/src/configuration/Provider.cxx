// The configuration provider service and its access objects.
#include "StoreCore.hxx"

#include <korvel/container/XNameAccess.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/WeakImplHelper.hxx>

using korvel::container::NoSuchElementException;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using korvel::model::XInterface;
using korvel::util::XChangesListener;

namespace korvel::configuration
{
namespace
{
constexpr std::u16string_view ACCESS_SERVICE = u"korvel.configuration.ConfigurationAccess";

// One node of the store: its children by name, and change listeners on it.
// Holds the store's core, so it stays usable even after the Store object is
// gone; the core refers back to it only weakly.
class ConfigurationAccess : public korvel::model::WeakImplHelper<korvel::container::XNameAccess,
                                                               korvel::util::XChangesNotifier>
{
public:
    ConfigurationAccess(std::shared_ptr<detail::StoreCore> core, OUString nodePath)
        : m_core(std::move(core)), m_nodePath(std::move(nodePath))
    {
    }

    // Resolves one name below this node. With m_nodePath "/a/b" and name "c" it looks up "/a/b/c":
    // a value comes back as its current content, a node as a new access object on the same core.
    // The core's constructor rejects a path that is both, so the order of the two tests does not
    // change the result.
    Any getByName(OUString const& name) override
    {
        OUString const path = childPath(name);
        if (!path.isEmpty())
        {
            if (m_core->valueIndex(path.view()))
                return m_core->getValue(path.view());
            if (m_core->nodeChildren(path.view()))
                return Any(Reference<XInterface>(
                    static_cast<korvel::model::OWeakObject*>(new ConfigurationAccess(m_core, path))));
        }
        // Reached both for a name that childPath refuses and for a well-formed name the schema
        // does not have.
        throw NoSuchElementException(OUString(u"no element \"") + name.view() + u"\" in " +
                                     m_nodePath.view());
    }

    Sequence<OUString> getElementNames() override
    {
        // The dereference relies on m_nodePath being a node. Both places that create an access
        // object check nodeChildren first, and the node map does not change after the core is
        // built.
        return Sequence<OUString>(*m_core->nodeChildren(m_nodePath.view()));
    }

    bool hasByName(OUString const& name) override
    {
        OUString const path = childPath(name);
        return !path.isEmpty() &&
               (m_core->valueIndex(path.view()) || m_core->nodeChildren(path.view()));
    }

    void addChangesListener(Reference<XChangesListener> const& listener) override
    {
        // Passes itself as the event source, which the core holds weakly, so a registration does
        // not keep this object alive. The listener is held strongly until it is removed, even if
        // this object goes first.
        m_core->addListener(m_nodePath, listener,
                            Reference<XInterface>(static_cast<korvel::model::OWeakObject*>(this)));
    }

    void removeChangesListener(Reference<XChangesListener> const& listener) override
    {
        // Matching is by path and listener, so another access object for the same node can remove
        // the registration too.
        m_core->removeListener(m_nodePath, listener);
    }

private:
    // The path of a direct child, or empty for a name that cannot be one.
    OUString childPath(OUString const& name) const
    {
        // A slash would skip a level: from "/a", the name "b/c" would reach the grandchild
        // "/a/b/c".
        if (name.isEmpty() || name.view().find(u'/') != std::u16string_view::npos)
            return OUString();
        return m_nodePath + u"/" + name.view();
    }

    std::shared_ptr<detail::StoreCore> const m_core;
    OUString const m_nodePath; // always a node of the schema
};

class ConfigurationProvider : public korvel::model::WeakImplHelper<korvel::lang::XMultiServiceFactory>
{
public:
    explicit ConfigurationProvider(std::shared_ptr<detail::StoreCore> core)
        : m_core(std::move(core))
    {
    }

    Reference<XInterface> createInstance(OUString const& serviceName) override
    {
        // With no arguments this ends in an exception for any name: IllegalArgumentException for
        // an unknown service, NoSuchElementException for the access service, whose node path is
        // missing.
        return createInstanceWithArguments(serviceName, {});
    }

    Reference<XInterface> createInstanceWithArguments(OUString const& serviceName,
                                                      Sequence<Any> const& arguments) override
    {
        // From here on, a missing node path or an unknown node gives NoSuchElementException, while
        // a wrong service, argument count or type gives IllegalArgumentException.
        if (serviceName.view() != ACCESS_SERVICE)
            throw korvel::lang::IllegalArgumentException(OUString(u"unknown service \"") +
                                                         serviceName.view() + u"\"");
        if (!arguments.hasElements())
            throw NoSuchElementException(u"no \"nodepath\" argument");
        if (arguments.getLength() != 1)
            throw korvel::lang::IllegalArgumentException(
                u"expected one argument, the \"nodepath\" NamedValue");
        auto const argument = arguments[0].tryGet<korvel::beans::NamedValue>();
        if (!argument)
            throw korvel::lang::IllegalArgumentException(
                OUString(u"the argument must be a NamedValue, not ") +
                OUString::fromUtf8(arguments[0].typeName()).view());
        if (argument->Name.view() != u"nodepath")
            throw NoSuchElementException(u"no \"nodepath\" argument");
        auto const path = argument->Value.tryGet<OUString>();
        if (!path)
            throw korvel::lang::IllegalArgumentException(u"\"nodepath\" must be a string");
        // Establishes the rule that an access object stands on a node. The path of a value is
        // refused here, and so is the root, for which the core records no node.
        if (!m_core->nodeChildren(path->view()))
            throw NoSuchElementException(OUString(u"no configuration node \"") + path->view() +
                                         u"\"");
        return Reference<XInterface>(
            static_cast<korvel::model::OWeakObject*>(new ConfigurationAccess(m_core, *path)));
    }

    Sequence<OUString> getAvailableServiceNames() override
    {
        return Sequence<OUString>{OUString(ACCESS_SERVICE)};
    }

private:
    std::shared_ptr<detail::StoreCore> const m_core;
};
} // namespace

Reference<korvel::lang::XMultiServiceFactory> createProvider(Store& store)
{
    // The provider takes its own share of the core, so it and its access objects can outlive the
    // store passed in.
    return Reference<korvel::lang::XMultiServiceFactory>(
        new ConfigurationProvider(detail::StoreAccess::core(store)));
}
} // namespace korvel::configuration
