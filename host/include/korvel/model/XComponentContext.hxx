// korvel.model.XComponentContext: the named values a component finds its services by.
#pragma once

#include <korvel/model/Any.hxx>
#include <korvel/model/XInterface.hxx>
#include <korvel/ustring.hxx>

namespace korvel::model
{
class KORVEL_HOST_API XComponentContext : public XInterface
{
public:
    KORVEL_INTERFACE(XComponentContext, XInterface, "korvel.model.XComponentContext")
    // The value bound to `name`, or an empty Any.
    virtual Any getValueByName(OUString const& name) = 0;

protected:
    ~XComponentContext() override;
};
} // namespace korvel::model
