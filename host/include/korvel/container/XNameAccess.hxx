// korvel.container: read access to a node's children by name.
#pragma once

#include <korvel/model/Any.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/XInterface.hxx>
#include <korvel/ustring.hxx>

namespace korvel::container
{
class KORVEL_HOST_API XNameAccess : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XNameAccess, korvel::model::XInterface, "korvel.container.XNameAccess")
    // Throws NoSuchElementException for a name the node does not have.
    virtual korvel::model::Any getByName(OUString const& name) = 0;
    virtual korvel::model::Sequence<OUString> getElementNames() = 0;
    virtual bool hasByName(OUString const& name) = 0;

protected:
    ~XNameAccess() override;
};
} // namespace korvel::container
