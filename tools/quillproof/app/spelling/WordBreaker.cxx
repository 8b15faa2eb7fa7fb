#include "spelling/WordBreaker.hxx"

#include "spelling/Abbreviations.hxx"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillproof
{
namespace
{
bool isHyphen(char16_t c)
{
    return c == u'-' || c == u'\u2010' || c == u'\u2011';
}

// U+2018 too: a quote turned the wrong way by a word processor, which
// typography flags, not spelling.
bool isApostrophe(char16_t c)
{
    return c == u'\'' || c == u'\u2019' || c == u'\u02BC' || c == u'\u2018';
}

UChar32 codePointAt(std::u16string_view text, std::size_t& index)
{
    UChar32 c;
    U16_NEXT(text.data(), index, text.size(), c);
    return c;
}

bool isSpace(UChar32 c)
{
    return u_isUWhiteSpace(c) || c == 0x00A0 || c == 0x202F;
}

// A Roman numeral: in capitals any ("XIX", "MCMXC"); in small letters, as
// small capitals print centuries, i to xxxix only, so that no word such as
// "cl" (for "clé") passes for one. Only the usual way of writing a number
// counts ("IIII" and "IC" do not).
bool isRomanNumeral(std::u16string_view letters)
{
    static constexpr std::u16string_view aDigits = u"IVXLCDM";
    static constexpr int aValues[] = {1, 5, 10, 50, 100, 500, 1000};
    if (letters.empty())
        return false;
    bool const small = u_islower(letters[0]);
    int value = 0;
    for (std::size_t i = 0; i < letters.size(); ++i)
    {
        std::size_t const digit = aDigits.find(static_cast<char16_t>(u_toupper(letters[i])));
        if (digit == std::u16string_view::npos || (u_islower(letters[i]) != small) ||
            (small && digit > 2))
            return false;
        std::size_t const next =
            i + 1 < letters.size() ? aDigits.find(static_cast<char16_t>(u_toupper(letters[i + 1])))
                                   : std::u16string_view::npos;
        bool const subtracted = next != std::u16string_view::npos && next > digit;
        value += subtracted ? -aValues[digit] : aValues[digit];
    }
    if (value <= 0 || value >= 5000 || (small && value > 39))
        return false;
    // Written back the usual way, it must be what was written.
    static constexpr std::pair<int, std::u16string_view> aParts[] = {
        {1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"}, {90, u"XC"}, {50, u"L"},
        {40, u"XL"},  {10, u"X"},   {9, u"IX"},  {5, u"V"},    {4, u"IV"},  {1, u"I"},
    };
    std::u16string usual;
    for (auto const& [partValue, part] : aParts)
        for (; value >= partValue; value -= partValue)
            usual += part;
    if (usual.size() != letters.size())
        return false;
    for (std::size_t i = 0; i < usual.size(); ++i)
        if (static_cast<char16_t>(u_toupper(letters[i])) != usual[i])
            return false;
    return true;
}

// A Roman ordinal, a century ("XIXe", "Ier", "xixe", "IIIᵉ", "XIXème"): a
// number, as "2e" and "2ème" are; how it is written is typography's concern.
bool isRomanOrdinal(std::u16string_view word)
{
    static constexpr std::u16string_view aEndings[] = {
        u"èmes", u"ème", u"ères", u"ère", u"ers", u"res", u"er", u"re", u"es",
        u"e",    u"ᵉʳˢ", u"ʳᵉˢ",  u"ᵉˢ",  u"ᵉʳ",  u"ʳᵉ",  u"ᵉ",  u"ᵈ",  u"ᵈᵉ",
    };
    for (std::u16string_view const ending : aEndings)
        if (word.size() > ending.size() && word.ends_with(ending) &&
            isRomanNumeral(word.substr(0, word.size() - ending.size())))
            return true;
    return false;
}

// A dot inside a word before a small letter: a file's, a host's or an
// identifier's name ("config.toml", "Node.js", "exemple.fr", "os.path"),
// not prose. (Before a capital it is a space left out: "fin.Puis".)
bool isDottedName(std::u16string_view word)
{
    for (std::size_t i = 1; i + 1 < word.size(); ++i)
        if (word[i] == u'.' && u_islower(word[i + 1]))
            return true;
    return false;
}

// Letters, none of them Latin ("Москва", "東京", "α"): a word of another
// language, which the French dictionary cannot judge.
bool isInAnotherScript(std::u16string_view word)
{
    bool anyLetter = false;
    for (std::size_t i = 0; i < word.size();)
    {
        UChar32 const c = codePointAt(word, i);
        if (!u_isalpha(c))
            continue;
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(c, &status) == USCRIPT_LATIN)
            return false;
        anyLetter = true;
    }
    return anyLetter;
}

// Has a digit, an underscore or an at sign: a number, an ordinal, an
// identifier, a user's handle; or is a Roman numeral or ordinal, a dotted
// name or a word in another script.
bool isNoWord(std::u16string_view word)
{
    for (std::size_t i = 0; i < word.size();)
    {
        UChar32 const c = codePointAt(word, i);
        if (c == u'_' || c == u'@' || u_isdigit(c))
            return true;
    }
    // Small capitals' numerals too: "Louis \textsc{xiv}", "tome iv".
    return isRomanOrdinal(word) || isDottedName(word) || isInAnotherScript(word) ||
           (word.size() > 1 && u_islower(word[0]) && isRomanNumeral(word));
}

// Letters in capitals throughout, and at least one: an acronym ("API",
// "HTTP", "ONU"), as a writer means it; what else is written so (a title)
// is seldom misspelt. Spelling checkers of office suites pass them too.
bool isInCapitals(std::u16string_view word)
{
    bool anyLetter = false;
    for (std::size_t i = 0; i < word.size();)
    {
        UChar32 const c = codePointAt(word, i);
        if (u_isalpha(c))
        {
            if (!u_isupper(c))
                return false;
            anyLetter = true;
        }
    }
    return anyLetter;
}

bool startsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (u_tolower(text[i]) != prefix[i])
            return false;
    return true;
}

// A path written from its folder ("docs/index.md", "src/main/java", "bin/"),
// not two words with a slash between ("et/ou", "km/h"): two slashes, a
// file's name at its end or a slash at its end.
bool isRelativePath(std::u16string_view run)
{
    while (!run.empty() &&
           std::u16string_view(u".,;:!?)]»\"'’").find(run.back()) != std::u16string_view::npos)
        run.remove_suffix(1);
    std::size_t const slash = run.find(u'/');
    if (slash == std::u16string_view::npos || slash == 0)
        return false;
    std::size_t const last = run.rfind(u'/');
    return last != slash || last + 1 == run.size() || isDottedName(run.substr(last + 1));
}

// A run of text without spaces that is an address, not prose: a URL
// ("https://...", "www....", "mailto:..."), an e-mail address, a file path
// ("/usr/share", "./a", "~/b", "docs/a.md", "C:\Users"), a command-line
// option ("--verbose"), a variable or a tag ("$HOME", "#quillproof").
bool isAddress(std::u16string_view run)
{
    // Opening punctuation does not make it prose: "(https://...".
    while (!run.empty() && (run.front() == u'(' || run.front() == u'<' || run.front() == u'[' ||
                            run.front() == u'"' || run.front() == u'\u00AB'))
        run.remove_prefix(1);
    if (run.find(u"://") != std::u16string_view::npos || startsWithIgnoringCase(run, u"www."))
        return true;
    // "mailto:" alone is what is left of a link whose address is read as a stand-in.
    for (std::u16string_view const scheme : {u"mailto:", u"tel:", u"urn:", u"file:"})
        if (startsWithIgnoringCase(run, scheme) &&
            (run.size() > scheme.size() || scheme == u"mailto:"))
            return true;
    if (run.starts_with(u"~/") || run.starts_with(u"./") ||
        (run.starts_with(u"/") && run.find(u'/', 1) != std::u16string_view::npos) ||
        isRelativePath(run) || run.find(u'\\') != std::u16string_view::npos)
        return true;
    if (run.size() > 2 && (run.starts_with(u"--") || run[0] == u'$' || run[0] == u'#') &&
        u_isalpha(run[run[0] == u'-' ? 2 : 1]))
        return true;
    std::size_t const at = run.find(u'@');
    return at != std::u16string_view::npos && at > 0 &&
           run.find(u'.', at + 2) != std::u16string_view::npos;
}

// The ranges [start, end) of the text's addresses.
std::vector<std::pair<std::size_t, std::size_t>> findAddresses(std::u16string_view text)
{
    std::vector<std::pair<std::size_t, std::size_t>> addresses;
    std::size_t i = 0;
    while (i < text.size())
    {
        std::size_t const start = i;
        std::size_t next = i;
        if (isSpace(codePointAt(text, next)))
        {
            i = next;
            continue;
        }
        std::size_t end = start;
        for (std::size_t probe = start; probe < text.size();)
        {
            std::size_t after = probe;
            if (isSpace(codePointAt(text, after)))
                break;
            end = probe = after;
        }
        if (isAddress(text.substr(start, end - start)))
            addresses.emplace_back(start, end);
        i = end;
    }
    return addresses;
}

icu::BreakIterator& wordIterator()
{
    // Making an iterator reads ICU's rules; one per thread, kept.
    thread_local std::unique_ptr<icu::BreakIterator> const iterator = []
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createWordInstance(icu::Locale("fr"), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!iterator)
        throw std::runtime_error("ICU has no word boundary rules");
    return *iterator;
}

// Unicode's word rules join words across U+202F (ExtendNumLet, for
// Mongolian), the very space French typography puts before ; : ! ? and inside
// quotes, and across a dot between letters: a piece is cut at every space of
// its own, and at a dot before a capital, a space left out ("fin.Puis"; a
// dot before a small letter makes a name: isDottedName).
void splitPiece(std::u16string_view text, WordSpan piece, std::vector<WordSpan>& pieces)
{
    auto const end = static_cast<std::size_t>(piece.start + piece.length);
    std::size_t partStart = static_cast<std::size_t>(piece.start);
    for (std::size_t i = partStart; i < end;)
    {
        std::size_t const at = i;
        UChar32 const c = codePointAt(text, i);
        bool const sentenceJoined = c == u'.' && i < end && u_isupper(text[i]);
        if (!isSpace(c) && !sentenceJoined)
            continue;
        if (at > partStart)
            pieces.push_back(
                {static_cast<std::int32_t>(partStart), static_cast<std::int32_t>(at - partStart)});
        partStart = i;
    }
    if (end > partStart)
        pieces.push_back(
            {static_cast<std::int32_t>(partStart), static_cast<std::int32_t>(end - partStart)});
}

// ICU's word pieces (letters and numbers, no spaces or punctuation).
std::vector<WordSpan> wordPieces(std::u16string_view text)
{
    std::vector<WordSpan> pieces;
    icu::UnicodeString const alias(false, text.data(), static_cast<std::int32_t>(text.size()));
    icu::BreakIterator& iterator = wordIterator();
    iterator.setText(alias);
    std::int32_t start = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator.next())
        if (iterator.getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
            splitPiece(text, {start, end - start}, pieces);
    // The alias dies here; the iterator must not keep it.
    iterator.setText(icu::UnicodeString());
    return pieces;
}

std::u16string_view textOf(std::u16string_view text, WordSpan span)
{
    return text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.length));
}

// The part of `word` after its first elision ("l'", "jusqu’"), when it has one.
std::optional<std::size_t> elisionEnd(std::u16string_view word)
{
    for (std::size_t i = 1; i + 1 < word.size(); ++i)
        if (isApostrophe(word[i]))
            return i + 1;
    return std::nullopt;
}

// The form the 1990 reform gives a verb before an inverted "je" ("aimè-je",
// "dussè-je"), which the dictionary knows as a word by itself: alone it is
// é or e mistyped ("il a mangè"). Words ending in è of their own ("koinè",
// "burkinabè") have no verb in -er.
bool isInversionFormAlone(std::u16string_view text, WordSpan span, WordTest const& isKnown)
{
    std::u16string_view const word = textOf(text, span);
    if (word.size() < 2 || word.back() != u'è')
        return false;
    std::u16string_view const after =
        text.substr(static_cast<std::size_t>(span.start + span.length));
    if (after.size() >= 3 && isHyphen(after[0]) && startsWithIgnoringCase(after.substr(1), u"je") &&
        (after.size() == 3 || !u_isalpha(after[3])))
        return false;
    return isKnown(std::u16string(word.substr(0, word.size() - 1)) + u"er");
}

// Known to the dictionary, and right where it stands: no part of it is an
// inversion's form without its "je" (the dictionary takes "mangè-là").
bool isKnownHere(std::u16string_view text, WordSpan span, WordTest const& isKnown)
{
    if (!isKnown(textOf(text, span)))
        return false;
    std::int32_t partStart = span.start;
    for (std::int32_t i = span.start; i <= span.start + span.length; ++i)
    {
        if (i < span.start + span.length && !isHyphen(text[static_cast<std::size_t>(i)]))
            continue;
        if (isInversionFormAlone(text, {partStart, i - partStart}, isKnown))
            return false;
        partStart = i + 1;
    }
    return true;
}

void collectUnknown(std::u16string_view text, WordSpan part, WordTest const& isKnown,
                    std::vector<WordSpan>& unknown);

// A word without hyphens that the dictionary refused: wrong unless it starts
// with a known elision and the word after it is right.
void collectAfterElision(std::u16string_view text, WordSpan part, WordTest const& isKnown,
                         std::vector<WordSpan>& unknown)
{
    std::u16string_view const word = textOf(text, part);
    if (auto const end = elisionEnd(word); end && isKnown(word.substr(0, *end)))
    {
        auto const elided = static_cast<std::int32_t>(*end);
        collectUnknown(text, {part.start + elided, part.length - elided}, isKnown, unknown);
        return;
    }
    if (!isInCapitals(word))
        unknown.push_back(part);
}

void collectUnknown(std::u16string_view text, WordSpan part, WordTest const& isKnown,
                    std::vector<WordSpan>& unknown)
{
    std::u16string_view const word = textOf(text, part);
    if (word.empty() || isNoWord(word) || isKnownHere(text, part, isKnown))
        return;
    collectAfterElision(text, part, isKnown, unknown);
}
// A compound with "a" between two parts ("c'est-a-dire", "vis-a-vis",
// "pied-a-terre"): no French compound has the verb there, the writer meant
// "à". The dictionary takes any compound of known parts, so it cannot tell.
// An inversion ("y-a-t-il") is left to the grammar.
bool missesTheGrave(std::u16string_view compound)
{
    for (std::size_t at = compound.find(u"-a-"); at != std::u16string_view::npos;
         at = compound.find(u"-a-", at + 1))
        if (compound.substr(at + 3, 2) != u"t-")
            return true;
    return false;
}
// A unit of bytes or bits after a number ("512 MiB", "5 kB", "10 Mb"), which
// the dictionary knows in French only ("Mio", "ko", "Mo"), or milliards
// ("12 Md€", "3 Mds").
bool isUnitAfterNumber(std::u16string_view text, WordSpan word)
{
    auto before = static_cast<std::size_t>(word.start);
    if (before == 0 || !isSpace(text[before - 1]))
        return false;
    while (before > 0 && isSpace(text[before - 1]))
        --before;
    if (before == 0 || !u_isdigit(text[before - 1]))
        return false;
    std::u16string_view unit = textOf(text, word);
    for (std::u16string_view const milliards : {u"Md", u"Mds", u"Mrd", u"Mrds"})
        if (unit == milliards)
            return true;
    if (!unit.empty() && std::u16string_view(u"kKMGTPE").find(unit[0]) != std::u16string_view::npos)
        unit.remove_prefix(1);
    if (unit.starts_with(u"i"))
        unit.remove_prefix(1);
    return unit == u"B" || unit == u"b" || unit == u"bit" || unit == u"bits" || unit == u"bps" ||
           unit == u"o";
}
} // namespace

std::u16string spellingForm(std::u16string_view word)
{
    std::u16string visible;
    for (std::size_t i = 0; i < word.size();)
    {
        std::size_t const start = i;
        UChar32 const c = codePointAt(word, i);
        if (isApostrophe(static_cast<char16_t>(c)))
            visible.push_back(u'\u2019');
        else if (u_charType(c) != U_FORMAT_CHAR)
            visible.append(word.substr(start, i - start));
    }
    static icu::Normalizer2 const* const nfkc = []
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Normalizer2 const* made = icu::Normalizer2::getNFKCInstance(status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!nfkc)
        return visible;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString const alias(false, visible.data(),
                                   static_cast<std::int32_t>(visible.size()));
    icu::UnicodeString const normal = nfkc->normalize(alias, status);
    if (U_FAILURE(status))
        return visible;
    return std::u16string(normal.getBuffer(), static_cast<std::size_t>(normal.length()));
}

bool isBrokenAtLineEnd(std::u16string_view text, WordSpan first, WordSpan second,
                       WordTest const& isKnown)
{
    auto const gapStart = static_cast<std::size_t>(first.start + first.length);
    auto const gapEnd = static_cast<std::size_t>(second.start);
    if (gapEnd <= gapStart + 1 || !isHyphen(text[gapStart]) || !u_islower(text[gapEnd]))
        return false;
    for (std::size_t i = gapStart + 1; i < gapEnd; ++i)
        if (!u_isUWhiteSpace(text[i]))
            return false;
    std::u16string const joined =
        std::u16string(textOf(text, first)) + std::u16string(textOf(text, second));
    return isKnown(joined);
}

std::vector<WordSpan> findWords(std::u16string_view text)
{
    std::vector<WordSpan> const pieces = wordPieces(text);
    auto const addresses = findAddresses(text);
    auto const inAddress = [&](WordSpan span)
    {
        for (auto const& [start, end] : addresses)
            if (static_cast<std::size_t>(span.start) < end &&
                static_cast<std::size_t>(span.start + span.length) > start)
                return true;
        return false;
    };

    std::vector<WordSpan> words;
    std::size_t i = 0;
    while (i < pieces.size())
    {
        // A compound: pieces linked by exactly one hyphen each.
        std::size_t last = i;
        while (last + 1 < pieces.size())
        {
            auto const gapStart =
                static_cast<std::size_t>(pieces[last].start + pieces[last].length);
            if (static_cast<std::size_t>(pieces[last + 1].start) != gapStart + 1 ||
                !isHyphen(text[gapStart]))
                break;
            ++last;
        }
        WordSpan const compound{pieces[i].start,
                                pieces[last].start + pieces[last].length - pieces[i].start};
        bool anyNoWord = false;
        for (std::size_t k = i; k <= last; ++k)
            anyNoWord = anyNoWord || isNoWord(textOf(text, pieces[k]));
        if (!inAddress(compound) && !isUnitAfterNumber(text, compound) &&
            !isAbbreviation(text, compound))
        {
            if (!anyNoWord)
                words.push_back(compound);
            else // "COVID-19": the words among the numbers
                for (std::size_t k = i; k <= last; ++k)
                    if (!isNoWord(textOf(text, pieces[k])))
                        words.push_back(pieces[k]);
        }
        i = last + 1;
    }
    return words;
}

std::vector<WordSpan> unknownParts(std::u16string_view text, WordSpan word,
                                   WordTest const& isKnownAsWritten)
{
    // Asked as written first: the form costs a normalisation.
    WordTest const isKnown = [&](std::u16string_view part)
    {
        if (isKnownAsWritten(part))
            return true;
        std::u16string const form = spellingForm(part);
        return !form.empty() && form != part && isKnownAsWritten(form);
    };
    std::vector<WordSpan> unknown;
    std::u16string_view const whole = textOf(text, word);
    if (missesTheGrave(whole))
        return {word};
    if (whole.empty() || isKnownHere(text, word, isKnown))
        return unknown;
    if (std::none_of(whole.begin(), whole.end(), isHyphen))
    {
        collectAfterElision(text, word, isKnown, unknown);
        return unknown;
    }
    // Written without its hyphens, as the dictionary may know it ("wi-fi", "wifi").
    std::u16string joined;
    std::copy_if(whole.begin(), whole.end(), std::back_inserter(joined),
                 [](char16_t c) { return !isHyphen(c); });
    if (isKnown(joined))
        return unknown;
    // A compound the dictionary does not know as a whole: its parts.
    std::int32_t partStart = 0;
    std::size_t parts = 0;
    for (std::int32_t i = 0; i <= word.length; ++i)
    {
        if (i < word.length && !isHyphen(whole[static_cast<std::size_t>(i)]))
            continue;
        collectUnknown(text, {word.start + partStart, i - partStart}, isKnown, unknown);
        partStart = i + 1;
        ++parts;
    }
    // No part is French: one foreign term ("apt-get"), flagged once.
    if (parts > 1 && unknown.size() == parts)
    {
        WordSpan const first = unknown.front();
        unknown = {{first.start, word.start + word.length - first.start}};
    }
    return unknown;
}
} // namespace quillproof
