// korvel.container: read access to a node's children by name.
#pragma once

#include <korvel/uno/Any.hxx>
#include <korvel/uno/Exception.hxx>
#include <korvel/uno/Sequence.hxx>
#include <korvel/uno/XInterface.hxx>
#include <korvel/ustring.hxx>

namespace korvel::container
{
class KORVEL_HOST_API XNameAccess : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XNameAccess, korvel::uno::XInterface, "korvel.container.XNameAccess")
    // Throws NoSuchElementException for a name the node does not have.
    virtual korvel::uno::Any getByName(OUString const& name) = 0;
    virtual korvel::uno::Sequence<OUString> getElementNames() = 0;
    virtual bool hasByName(OUString const& name) = 0;

protected:
    ~XNameAccess() override;
};
} // namespace korvel::container
