/*
 * Turns one HTML character reference, from its ampersand to its semicolon, into the code point it
 * stands for. Numeric references are computed digit by digit, named ones are looked up in a sorted
 * table. Text that is not a reference known here gives nothing, while a well-formed number that
 * names no valid character gives the replacement character.
 */
#include "text/HtmlEntity.hxx"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quillproof
{
namespace
{
struct NamedEntity
{
    // Without the ampersand and semicolon. Case counts: "Dagger" and "dagger" are different
    // characters.
    std::string_view name;
    char32_t character;
};

// Sorted by name (byte order) for a binary search.
constexpr NamedEntity aNamedEntities[] = {
    {"AElig", 0xC6},    {"Aacute", 0xC1},   {"Acirc", 0xC2},    {"Agrave", 0xC0},
    {"Aring", 0xC5},    {"Atilde", 0xC3},   {"Auml", 0xC4},     {"Ccedil", 0xC7},
    {"Dagger", 0x2021}, {"ETH", 0xD0},      {"Eacute", 0xC9},   {"Ecirc", 0xCA},
    {"Egrave", 0xC8},   {"Euml", 0xCB},     {"Iacute", 0xCD},   {"Icirc", 0xCE},
    {"Igrave", 0xCC},   {"Iuml", 0xCF},     {"Ntilde", 0xD1},   {"OElig", 0x152},
    {"Oacute", 0xD3},   {"Ocirc", 0xD4},    {"Ograve", 0xD2},   {"Oslash", 0xD8},
    {"Otilde", 0xD5},   {"Ouml", 0xD6},     {"Prime", 0x2033},  {"THORN", 0xDE},
    {"Uacute", 0xDA},   {"Ucirc", 0xDB},    {"Ugrave", 0xD9},   {"Uuml", 0xDC},
    {"Yacute", 0xDD},   {"Yuml", 0x178},    {"aacute", 0xE1},   {"acirc", 0xE2},
    {"acute", 0xB4},    {"aelig", 0xE6},    {"agrave", 0xE0},   {"amp", 0x26},
    {"apos", 0x27},     {"aring", 0xE5},    {"atilde", 0xE3},   {"auml", 0xE4},
    {"bdquo", 0x201E},  {"brvbar", 0xA6},   {"bull", 0x2022},   {"ccedil", 0xE7},
    {"cedil", 0xB8},    {"cent", 0xA2},     {"copy", 0xA9},     {"curren", 0xA4},
    {"dagger", 0x2020}, {"darr", 0x2193},   {"deg", 0xB0},      {"divide", 0xF7},
    {"eacute", 0xE9},   {"ecirc", 0xEA},    {"egrave", 0xE8},   {"emsp", 0x2003},
    {"ensp", 0x2002},   {"eth", 0xF0},      {"euml", 0xEB},     {"euro", 0x20AC},
    {"frac12", 0xBD},   {"frac14", 0xBC},   {"frac34", 0xBE},   {"gt", 0x3E},
    {"harr", 0x2194},   {"hellip", 0x2026}, {"iacute", 0xED},   {"icirc", 0xEE},
    {"iexcl", 0xA1},    {"igrave", 0xEC},   {"iquest", 0xBF},   {"iuml", 0xEF},
    {"laquo", 0xAB},    {"larr", 0x2190},   {"ldquo", 0x201C},  {"lrm", 0x200E},
    {"lsaquo", 0x2039}, {"lsquo", 0x2018},  {"lt", 0x3C},       {"macr", 0xAF},
    {"mdash", 0x2014},  {"micro", 0xB5},    {"middot", 0xB7},   {"minus", 0x2212},
    {"nbsp", 0xA0},     {"ndash", 0x2013},  {"not", 0xAC},      {"ntilde", 0xF1},
    {"oacute", 0xF3},   {"ocirc", 0xF4},    {"oelig", 0x153},   {"ograve", 0xF2},
    {"ordf", 0xAA},     {"ordm", 0xBA},     {"oslash", 0xF8},   {"otilde", 0xF5},
    {"ouml", 0xF6},     {"para", 0xB6},     {"permil", 0x2030}, {"plusmn", 0xB1},
    {"pound", 0xA3},    {"prime", 0x2032},  {"quot", 0x22},     {"raquo", 0xBB},
    {"rarr", 0x2192},   {"rdquo", 0x201D},  {"reg", 0xAE},      {"rlm", 0x200F},
    {"rsaquo", 0x203A}, {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"sect", 0xA7},
    {"shy", 0xAD},      {"sup1", 0xB9},     {"sup2", 0xB2},     {"sup3", 0xB3},
    {"szlig", 0xDF},    {"thinsp", 0x2009}, {"thorn", 0xFE},    {"times", 0xD7},
    {"trade", 0x2122},  {"uacute", 0xFA},   {"uarr", 0x2191},   {"ucirc", 0xFB},
    {"ugrave", 0xF9},   {"uml", 0xA8},      {"uuml", 0xFC},     {"yacute", 0xFD},
    {"yen", 0xA5},      {"yuml", 0xFF},     {"zwj", 0x200D},    {"zwnj", 0x200C},
};

constexpr char32_t REPLACEMENT = 0xFFFD;

// Takes what stands between "&#" and ";". For "xE9" the prefix selects base 16, and the digits
// give 14, then 14 * 16 + 9 = 233, which is U+00E9.
std::optional<char32_t> decodeNumber(std::string_view digits)
{
    bool const hex = !digits.empty() && (digits.front() == 'x' || digits.front() == 'X');
    if (hex)
        digits.remove_prefix(1);
    // Tested after the prefix is removed, so that "&#x;" is refused as well as "&#;".
    if (digits.empty())
        return std::nullopt;
    // Capped at 0x110000, one above the last code point. Once there it stays there whatever digits
    // follow, and the cap times 16 plus a digit still fits in 32 bits, so a reference of any
    // length is handled.
    std::uint32_t value = 0;
    for (char c : digits)
    {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // One bad digit refuses the whole reference: "&#12a;" gives nothing, since letters count
        // only after an "x".
        if (digit < 0)
            return std::nullopt;
        // Anything above U+10FFFF is invalid alike; stop before overflowing.
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    // Zero, the surrogates U+D800 to U+DFFF and capped values are well formed but name no usable
    // character.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return REPLACEMENT;
    return static_cast<char32_t>(value);
}
} // namespace

std::optional<char32_t> decodeEntity(std::string_view entity)
{
    // The minimum of three leaves at least one character between the delimiters, which the call to
    // front() below relies on.
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';')
        return std::nullopt;
    std::string_view const body = entity.substr(1, entity.size() - 2);
    if (body.front() == '#')
        return decodeNumber(body.substr(1));
    // Stops the build when an entry is added out of order, which would make the binary search miss
    // names. Byte order puts capitals first, so "Yuml" comes before "aacute".
    static_assert(std::is_sorted(std::begin(aNamedEntities), std::end(aNamedEntities),
                                 [](NamedEntity const& a, NamedEntity const& b)
                                 { return a.name < b.name; }));
    auto const found =
        std::lower_bound(std::begin(aNamedEntities), std::end(aNamedEntities), body,
                         [](NamedEntity const& e, std::string_view name) { return e.name < name; });
    // The search returns the first name not less than the one asked for, which need not be equal:
    // "ampx" lands on "apos". Past the last entry there is nothing to compare, so the end is
    // tested first.
    if (found == std::end(aNamedEntities) || found->name != body)
        return std::nullopt;
    return found->character;
}
} // namespace quillproof
