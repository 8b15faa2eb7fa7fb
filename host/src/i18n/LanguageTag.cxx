/*
 * Converts between language tags as text and Locale values of Language, Country and Variant. A
 * LanguageTag holds just the tag text and works out the rest on each call. A bare language, or a
 * language with a region, is spread over the Locale's own fields; any other non-empty tag travels
 * whole in Variant under the reserved language, where convertToBcp47() finds it again.
 */
#include <korvel/i18n/LanguageTag.hxx>

#include <string>
#include <vector>

namespace
{
// The reserved language that marks a Locale whose Variant holds a full tag.
constexpr std::u16string_view PRIVATE_LANGUAGE = u"qlt";

// Changes ASCII letters only, so the result does not depend on the process locale.
std::u16string lower(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

std::u16string upper(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

bool isAlpha(std::u16string_view s)
{
    for (char16_t c : s)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return !s.empty();
}

bool isDigits(std::u16string_view s)
{
    for (char16_t c : s)
        if (c < u'0' || c > u'9')
            return false;
    return !s.empty();
}

// Splits at "-" and "_" alike and keeps empty pieces. The last piece is added even when empty, so
// the result has at least one element, which getLanguage() relies on when it takes the front.
std::vector<std::u16string> subtags(std::u16string_view tag)
{
    std::vector<std::u16string> parts;
    std::u16string current;
    for (char16_t c : tag)
    {
        if (c == u'-' || c == u'_')
        {
            parts.push_back(current);
            current.clear();
        }
        else
            current.push_back(c);
    }
    parts.push_back(current);
    return parts;
}

bool isLanguage(std::u16string_view s)
{
    return isAlpha(s) && s.size() >= 2 && s.size() <= 3;
}
bool isRegion(std::u16string_view s)
{
    return (isAlpha(s) && s.size() == 2) || (isDigits(s) && s.size() == 3);
}

// Normalises the case of each subtag as BCP 47 recommends.
std::u16string canonical(std::vector<std::u16string> const& parts)
{
    std::u16string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        std::u16string_view const part = parts[i];
        if (i > 0)
            out.push_back(u'-');
        // The first subtag stays lower case whatever its length; later ones go by length:
        // "ZH-hant-tw" becomes "zh-Hant-TW".
        if (i > 0 && part.size() == 2 && isAlpha(part))
            out += upper(part);
        else if (i > 0 && part.size() == 4 && isAlpha(part))
            out += upper(part.substr(0, 1)) + lower(part.substr(1));
        else
            out += lower(part);
    }
    return out;
}
} // namespace

// The text is kept as given; case is normalised only in what the getters return.
LanguageTag::LanguageTag(OUString const& bcp47) : m_tag(bcp47) {}

LanguageTag::LanguageTag(korvel::lang::Locale const& locale) : m_tag(convertToBcp47(locale)) {}

korvel::lang::Locale LanguageTag::getLocale() const
{
    return convertToLocale(m_tag, false);
}

OUString LanguageTag::getLanguage() const
{
    std::vector<std::u16string> const parts = subtags(m_tag.view());
    return OUString(lower(parts.front()));
}

korvel::lang::Locale LanguageTag::convertToLocale(OUString const& bcp47, bool /*resolveSystem*/)
{
    if (bcp47.isEmpty())
        return {};
    std::vector<std::u16string> const parts = subtags(bcp47.view());
    if (parts.size() == 1 && isLanguage(parts[0]))
        return {OUString(lower(parts[0])), {}, {}};
    // "sr-Latn" also has two parts, but "Latn" is no region, so it goes on to the general case
    // below.
    if (parts.size() == 2 && isLanguage(parts[0]) && isRegion(parts[1]))
        return {OUString(lower(parts[0])), OUString(upper(parts[1])), {}};
    // Anything richer keeps the whole tag; the region, where there is one, stays visible.
    OUString region;
    // Starts after the language, since a two-letter one would itself pass for a region.
    // "ca-ES-valencia" yields the Country "ES" and keeps the full tag in Variant.
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (isRegion(parts[i]))
        {
            region = OUString(upper(parts[i]));
            break;
        }
    return {OUString(PRIVATE_LANGUAGE), region, OUString(canonical(parts))};
}

OUString LanguageTag::convertToBcp47(korvel::lang::Locale const& locale)
{
    // Country is not consulted here: convertToLocale() copied it from the tag that Variant already
    // holds.
    if (locale.Language.view() == PRIVATE_LANGUAGE)
        return locale.Variant;
    // Without a Country no hyphen is added, so an empty Locale gives an empty tag.
    if (locale.Country.isEmpty())
        return locale.Language;
    return locale.Language + u"-" + locale.Country.view();
}
