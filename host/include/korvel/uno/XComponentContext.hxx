// korvel.uno.XComponentContext: the named values a component finds its services by.
#pragma once

#include <korvel/uno/Any.hxx>
#include <korvel/uno/XInterface.hxx>
#include <korvel/ustring.hxx>

namespace korvel::uno
{
class KORVEL_HOST_API XComponentContext : public XInterface
{
public:
    KORVEL_INTERFACE(XComponentContext, XInterface, "korvel.uno.XComponentContext")
    // The value bound to `name`, or an empty Any.
    virtual Any getValueByName(OUString const& name) = 0;

protected:
    ~XComponentContext() override;
};
} // namespace korvel::uno
