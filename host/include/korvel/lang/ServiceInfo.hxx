// The host's standard service-name test.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/lang/Locale.hxx>

namespace korvel
{
// True when `name` is exactly one of `service`'s supported service names.
KORVEL_HOST_API bool supportsService(korvel::lang::XServiceInfo* service, OUString const& name);
} // namespace korvel
using korvel::supportsService;
