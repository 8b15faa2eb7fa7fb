/*
 * Gives holders of a component context read access to the process-wide store, ignoring which
 * context they pass and forwarding the path to the store's own lookup.
 */
#include <korvel/configuration/ConfigurationWrapper.hxx>
#include <korvel/configuration/Store.hxx>

namespace korvel::configuration
{
ConfigurationWrapper const&
ConfigurationWrapper::get(korvel::model::Reference<korvel::model::XComponentContext> const&)
{
    // Every context reads the one process store.
    static ConfigurationWrapper const wrapper(Store::global());
    return wrapper;
}

korvel::model::Any ConfigurationWrapper::getPropertyValue(OUString const& path) const
{
    return m_store.getValue(path.view());
}
} // namespace korvel::configuration
