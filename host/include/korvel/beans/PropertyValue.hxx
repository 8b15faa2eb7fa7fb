// korvel.beans: property values and property access.
#pragma once

#include <korvel/model/Any.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/XInterface.hxx>
#include <korvel/ustring.hxx>

#include <cstdint>

namespace korvel::beans
{
enum class PropertyState
{
    DIRECT_VALUE,
    DEFAULT_VALUE,
    AMBIGUOUS_VALUE
};

struct PropertyValue
{
    OUString Name;
    std::int32_t Handle = 0;
    korvel::model::Any Value;
    // Direct unless a sender says otherwise, so code that fills in only Name and Value need not
    // set it.
    PropertyState State = PropertyState::DIRECT_VALUE;
    // Compares all four members: two entries with the same Name and Value still differ if their
    // Handle or State does.
    friend bool operator==(PropertyValue const&, PropertyValue const&) = default;
};

class KORVEL_HOST_API XPropertyAccess : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XPropertyAccess, korvel::model::XInterface, "korvel.beans.XPropertyAccess")
    virtual korvel::model::Sequence<PropertyValue> getPropertyValues() = 0;
    virtual void setPropertyValues(korvel::model::Sequence<PropertyValue> const& values) = 0;

protected:
    // Protected, so holders of an interface pointer cannot delete the object through it.
    ~XPropertyAccess() override;
};
} // namespace korvel::beans
