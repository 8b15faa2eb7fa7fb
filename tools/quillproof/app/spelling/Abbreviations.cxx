#include "spelling/Abbreviations.hxx"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace quillproof
{
namespace
{
// Taken with their dot: dates, addresses, references, a dictionary's labels.
constexpr std::u16string_view aDotted[] = {
    // days and months
    u"lun", u"mar", u"ven", u"sam", u"dim", u"juill",
    // addresses
    u"arr", u"boul", u"dép", u"esc", u"imp", u"intracom", u"lotiss", u"rés", u"sq",
    // references and citations
    u"apr", u"dir", u"éds", u"fasc", u"impr", u"inf", u"intr", u"introd", u"liv", u"loc", u"mss",
    u"ann", u"obs", u"paragr", u"préf", u"rééd", u"resp", u"sqq", u"ss", u"suiv", u"sup",
    // a dictionary's labels: grammar, usage, languages, fields, regions
    u"adj", u"adv", u"conj", u"interj", u"intrans", u"masc", u"fém", u"plur", u"prép", u"pron",
    u"sing", u"fam", u"péj", u"vx", u"angl", u"esp", u"ital", u"dr", u"biol", u"chim", u"géogr",
    u"hist", u"jur", u"méd", u"phys", u"Belg", u"Helv", u"Québ", u"qq", u"moy"};

// Ending with the word's last letter, they take no dot.
constexpr std::u16string_view aUndotted[] = {
    u"appt", u"bd",  u"fbg",  u"Cie", u"Ets",  u"Sté", u"Stés",
    u"Ste",  u"Sts", u"Stes", u"Vve", u"qqch", u"qqn",
};

bool listed(std::u16string_view word, std::u16string_view const* first,
            std::u16string_view const* last)
{
    if (std::find(first, last, word) != last)
        return true;
    // "Apr." at a sentence's start, for "apr.".
    if (word.empty() || !u_isupper(word[0]))
        return false;
    std::u16string small(word);
    small[0] = static_cast<char16_t>(u_tolower(small[0]));
    return std::find(first, last, std::u16string_view(small)) != last;
}
} // namespace

bool isAbbreviation(std::u16string_view text, WordSpan word)
{
    std::u16string_view const spelt =
        text.substr(static_cast<std::size_t>(word.start), static_cast<std::size_t>(word.length));
    auto const end = static_cast<std::size_t>(word.start + word.length);
    bool const dotted = end < text.size() && text[end] == u'.';
    return listed(spelt, std::begin(aUndotted), std::end(aUndotted)) ||
           (dotted && listed(spelt, std::begin(aDotted), std::end(aDotted)));
}
} // namespace quillproof
