// Any: the host's variant, as configuration values and property values carry it.
//
//   Any v(true);
//   bool b = v.get<bool>();            // throws RuntimeException if v holds no bool
//   if (auto s = v.tryGet<OUString>()) ...
//
// It holds nothing (void), a bool, a 16-, 32- or 64-bit integer, a string, a
// string list, a NamedValue, an interface reference or a list of Any. Integer
// extraction widens (a 16-bit value reads as 32 or 64 bits) but never narrows.
// A failed get() throws RuntimeException with the standard text
// "Cannot extract an Any(<held type>) to <wanted type>!".
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/ustring.hxx>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace korvel::beans
{
struct NamedValue;
}

namespace korvel::model
{
class KORVEL_HOST_API Any
{
public:
    Any() noexcept = default;
    Any(bool value) : m_value(value) {}
    Any(std::int16_t value) : m_value(value) {}
    Any(std::int32_t value) : m_value(value) {}
    Any(std::int64_t value) : m_value(value) {}
    Any(OUString value) : m_value(std::move(value)) {}
    Any(char16_t const* value) : m_value(OUString(value)) {}
    // Any other pointer would convert to bool and silently hold true: wrap
    // interfaces in a Reference, 8-bit text in an OUString.
    template <class T> Any(T*) = delete;
    Any(Sequence<OUString> value) : m_value(std::move(value)) {}
    Any(korvel::beans::NamedValue const& value);
    Any(Reference<XInterface> value) : m_value(std::move(value)) {}
    Any(Sequence<Any> value) : m_value(std::move(value)) {}

    bool hasValue() const noexcept { return m_value.index() != 0; }
    // The held type's name: "void", "boolean", "short", "long", "hyper",
    // "string", "[]string", "korvel.beans.NamedValue", "korvel.model.XInterface", "[]any".
    std::string_view typeName() const noexcept;

    template <class T> std::optional<T> tryGet() const;
    template <class T> T get() const
    {
        if (auto value = tryGet<T>())
            return *value;
        throwExtractionFailure(wantedName<T>());
    }
    template <class T> bool has() const { return tryGet<T>().has_value(); }

    friend KORVEL_HOST_API bool operator==(Any const& a, Any const& b);

    // The standard extraction failure, for code that reads an Any by hand.
    [[noreturn]] void throwExtractionFailure(std::string_view wanted) const;

private:
    template <class T> static constexpr std::string_view wantedName();

    using Value =
        std::variant<std::monostate, bool, std::int16_t, std::int32_t, std::int64_t, OUString,
                     Sequence<OUString>, std::shared_ptr<korvel::beans::NamedValue const>,
                     Reference<XInterface>, Sequence<Any>>;
    Value m_value;
};
} // namespace korvel::model

namespace korvel::beans
{
struct NamedValue
{
    OUString Name;
    korvel::model::Any Value;
    friend bool operator==(NamedValue const&, NamedValue const&) = default;
};
} // namespace korvel::beans

namespace korvel::model
{
inline Any::Any(korvel::beans::NamedValue const& value)
    : m_value(std::make_shared<korvel::beans::NamedValue const>(value))
{
}

template <class T> constexpr std::string_view Any::wantedName()
{
    if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "short";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "long";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "hyper";
    else if constexpr (std::is_same_v<T, OUString>)
        return "string";
    else if constexpr (std::is_same_v<T, Sequence<OUString>>)
        return "[]string";
    else if constexpr (std::is_same_v<T, korvel::beans::NamedValue>)
        return "korvel.beans.NamedValue";
    else if constexpr (std::is_same_v<T, Reference<XInterface>>)
        return "korvel.model.XInterface";
    else
    {
        static_assert(std::is_same_v<T, Sequence<Any>>, "type not held by Any");
        return "[]any";
    }
}

template <class T> std::optional<T> Any::tryGet() const
{
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
    {
        if (auto const* v = std::get_if<std::int16_t>(&m_value))
            return T(*v);
        if (auto const* v = std::get_if<std::int32_t>(&m_value))
            return T(*v);
        if constexpr (std::is_same_v<T, std::int64_t>)
            if (auto const* v = std::get_if<std::int64_t>(&m_value))
                return *v;
        return std::nullopt;
    }
    else if constexpr (std::is_same_v<T, korvel::beans::NamedValue>)
    {
        if (auto const* v = std::get_if<std::shared_ptr<korvel::beans::NamedValue const>>(&m_value))
            return **v;
        return std::nullopt;
    }
    else
    {
        if (auto const* v = std::get_if<T>(&m_value))
            return *v;
        return std::nullopt;
    }
}
} // namespace korvel::model
