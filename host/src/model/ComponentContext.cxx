/*
 * Provides a component context as a fixed map of names to values, and keeps the one the process
 * shares. The shared context is built on first request, with the configuration provider in it,
 * unless setProcessComponentContext has put another in place; a mutex guards that choice.
 */
#include <korvel/configuration/Store.hxx>
#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <mutex>

namespace korvel::model
{
namespace
{
class ComponentContext : public WeakImplHelper<XComponentContext>
{
public:
    explicit ComponentContext(std::map<OUString, Any> values) : m_values(std::move(values)) {}

    Any getValueByName(OUString const& name) override
    {
        auto const found = m_values.find(name);
        // An unknown name gives a void Any, not an exception.
        return found == m_values.end() ? Any() : found->second;
    }

private:
    // Const after construction, so lookups need no lock.
    std::map<OUString, Any> const m_values;
};

struct ProcessContext
{
    std::mutex mutex;
    Reference<XComponentContext> current;
};

ProcessContext& processContext()
{
    static ProcessContext context;
    return context;
}

Reference<XComponentContext> createDefaultContext()
{
    auto provider = korvel::configuration::createProvider(korvel::configuration::Store::global());
    return createComponentContext(
        {{OUString(PROVIDER_SINGLETON), Any(Reference<XInterface>(provider.get()))}});
}
} // namespace

Reference<XComponentContext> createComponentContext(std::map<OUString, Any> values)
{
    return Reference<XComponentContext>(new ComponentContext(std::move(values)));
}

Reference<XComponentContext> getProcessComponentContext()
{
    ProcessContext& process = processContext();
    std::lock_guard lock(process.mutex);
    // Creation runs under the mutex, so it must not ask for the process context itself. Setting a
    // null context makes the next call build the default again.
    if (!process.current.is())
        process.current = createDefaultContext();
    return process.current;
}

void setProcessComponentContext(Reference<XComponentContext> const& context)
{
    ProcessContext& process = processContext();
    std::lock_guard lock(process.mutex);
    process.current = context;
}
} // namespace korvel::model
