/*
 * Names the type an Any holds, reports failed extractions and compares two values, all through the
 * variant m_value.
 */
#include <korvel/model/Any.hxx>

#include <array>
#include <string>

namespace korvel::model
{
std::string_view Any::typeName() const noexcept
{
    // The order must follow the alternatives of Value, since the index picks the name; a new
    // alternative needs its name at the same place.
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> aNames{
        "void",
        "boolean",
        "short",
        "long",
        "hyper",
        "string",
        "[]string",
        "korvel.beans.NamedValue",
        "korvel.model.XInterface",
        "[]any"};
    return aNames[m_value.index()];
}

void Any::throwExtractionFailure(std::string_view wanted) const
{
    std::string text = "Cannot extract an Any(";
    text.append(typeName()).append(") to ").append(wanted).append("!");
    throw RuntimeException(OUString::fromUtf8(text));
}

bool operator==(Any const& a, Any const& b)
{
    // Values of different types are unequal, with no conversion, and std::get below relies on the
    // equal index.
    if (a.m_value.index() != b.m_value.index())
        return false;
    return std::visit(
        [&](auto const& left) -> bool
        {
            using T = std::decay_t<decltype(left)>;
            // A NamedValue sits behind a shared pointer, so its content is compared and not its
            // address; neither pointer may be null.
            auto const& right = std::get<T>(b.m_value);
            if constexpr (std::is_same_v<T, std::shared_ptr<korvel::beans::NamedValue const>>)
                return *left == *right;
            else
                return left == right;
        },
        a.m_value);
}
} // namespace korvel::model
