/*
 * Tells whether a service lists a given name, by exact comparison; a null service supports
 * nothing.
 */
#include <korvel/lang/ServiceInfo.hxx>

namespace korvel
{
bool supportsService(korvel::lang::XServiceInfo* service, OUString const& name)
{
    if (!service)
        return false;
    for (OUString const& supported : service->getSupportedServiceNames())
        if (supported == name)
            return true;
    return false;
}
} // namespace korvel
