// The process component context.
//
// The default context binds "/singletons/korvel.configuration.theDefaultProvider"
// to the configuration provider over the process's configuration store. Tests
// and hosts may install another context (one without a provider, say).
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/XComponentContext.hxx>

#include <map>

namespace korvel::model
{
inline constexpr char16_t const* PROVIDER_SINGLETON =
    u"/singletons/korvel.configuration.theDefaultProvider";

KORVEL_HOST_API Reference<XComponentContext> getProcessComponentContext();
// Replaces the process context; an empty reference restores the default one.
KORVEL_HOST_API void setProcessComponentContext(Reference<XComponentContext> const& context);
// A context holding exactly the given named values.
KORVEL_HOST_API Reference<XComponentContext> createComponentContext(std::map<OUString, Any> values);
} // namespace korvel::model

using korvel::model::getProcessComponentContext;
