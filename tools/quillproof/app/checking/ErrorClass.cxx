#include "checking/ErrorClass.hxx"

#include <algorithm>
#include <array>

namespace quillproof
{
namespace
{
constexpr std::array<std::string_view, 10> aTypographyFamilies{
    "typo", "apos", "apostrophe", "esp", "tab", "nbsp", "unit", "num", "liga", "ligatures"};

// "g1__", "gv2__": the prefix of the graph rules' identifiers.
std::size_t graphPrefix(std::string_view rule)
{
    std::size_t const end = rule.find("__");
    if (end == std::string_view::npos || end < 2 || rule[0] != 'g')
        return 0;
    std::string_view const middle = rule.substr(1, end - 1);
    std::size_t const digits = middle.starts_with('v') ? 1 : 0;
    if (digits == middle.size() ||
        !std::all_of(middle.begin() + static_cast<long>(digits), middle.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return end + 2;
}
} // namespace

std::string_view ruleFamily(std::string_view rule)
{
    rule.remove_prefix(graphPrefix(rule));
    std::size_t const end = rule.find('_');
    return end == std::string_view::npos ? std::string_view() : rule.substr(0, end);
}

ErrorClass classify(FoundError const& error)
{
    if (error.kind == ErrorKind::Spelling)
        return ErrorClass::Spelling;
    std::string_view const family = ruleFamily(error.rule);
    bool const typographic =
        !family.empty() && std::find(aTypographyFamilies.begin(), aTypographyFamilies.end(),
                                     family) != aTypographyFamilies.end();
    return typographic ? ErrorClass::Typography : ErrorClass::Grammar;
}
} // namespace quillproof
