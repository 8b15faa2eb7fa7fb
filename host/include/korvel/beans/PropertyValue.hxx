// korvel.beans: property values and property access.
#pragma once

#include <korvel/uno/Any.hxx>
#include <korvel/uno/Sequence.hxx>
#include <korvel/uno/XInterface.hxx>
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
    korvel::uno::Any Value;
    PropertyState State = PropertyState::DIRECT_VALUE;
    friend bool operator==(PropertyValue const&, PropertyValue const&) = default;
};

class KORVEL_HOST_API XPropertyAccess : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XPropertyAccess, korvel::uno::XInterface, "korvel.beans.XPropertyAccess")
    virtual korvel::uno::Sequence<PropertyValue> getPropertyValues() = 0;
    virtual void setPropertyValues(korvel::uno::Sequence<PropertyValue> const& values) = 0;

protected:
    ~XPropertyAccess() override;
};
} // namespace korvel::beans
