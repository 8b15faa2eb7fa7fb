// ConfigurationWrapper: reads one configuration value by absolute path.
//
//   Any v = ConfigurationWrapper::get(Reference<XComponentContext>())
//               .getPropertyValue(u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/IsEnabled");
//
// Values come from the process configuration store (Store::global()); an empty
// context means the process context. Safe on any thread.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Any.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/XComponentContext.hxx>

namespace korvel::configuration
{
class Store;

class KORVEL_HOST_API ConfigurationWrapper
{
public:
    static ConfigurationWrapper const&
    get(korvel::model::Reference<korvel::model::XComponentContext> const& context);

    // The value at `path` (nil values as an empty Any). Throws
    // korvel::container::NoSuchElementException for a path the schema does not know.
    korvel::model::Any getPropertyValue(OUString const& path) const;

private:
    explicit ConfigurationWrapper(Store& store) : m_store(store) {}
    Store& m_store;
};
} // namespace korvel::configuration

using korvel::configuration::ConfigurationWrapper;
