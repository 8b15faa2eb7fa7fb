#include "spelling/WordBreaker.hxx"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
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

bool isApostrophe(char16_t c)
{
    return c == u'\'' || c == u'\u2019' || c == u'\u02BC';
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

// Has a digit, an underscore or an at sign: a number, an ordinal, an
// identifier, a user's handle.
bool isNoWord(std::u16string_view word)
{
    for (std::size_t i = 0; i < word.size();)
    {
        UChar32 const c = codePointAt(word, i);
        if (c == u'_' || c == u'@' || u_isdigit(c))
            return true;
    }
    return false;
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

// A run of text without spaces that is an address, not prose: a URL
// ("https://...", "www...."), an e-mail address, a file path.
bool isAddress(std::u16string_view run)
{
    // Opening punctuation does not make it prose: "(https://...".
    while (!run.empty() && (run.front() == u'(' || run.front() == u'<' || run.front() == u'[' ||
                            run.front() == u'"' || run.front() == u'\u00AB'))
        run.remove_prefix(1);
    if (run.find(u"://") != std::u16string_view::npos || startsWithIgnoringCase(run, u"www."))
        return true;
    if (run.starts_with(u"~/") || run.starts_with(u"./") ||
        (run.starts_with(u"/") && run.find(u'/', 1) != std::u16string_view::npos))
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
// quotes: a piece is cut at every space of its own.
void splitAtSpaces(std::u16string_view text, WordSpan piece, std::vector<WordSpan>& pieces)
{
    auto const end = static_cast<std::size_t>(piece.start + piece.length);
    std::size_t partStart = static_cast<std::size_t>(piece.start);
    for (std::size_t i = partStart; i < end;)
    {
        std::size_t const at = i;
        if (!isSpace(codePointAt(text, i)))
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
            splitAtSpaces(text, {start, end - start}, pieces);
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
    if (word.empty() || isNoWord(word) || isKnown(word))
        return;
    collectAfterElision(text, part, isKnown, unknown);
}
} // namespace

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
        if (!inAddress(compound))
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

std::vector<WordSpan> unknownParts(std::u16string_view text, WordSpan word, WordTest const& isKnown)
{
    std::vector<WordSpan> unknown;
    std::u16string_view const whole = textOf(text, word);
    if (whole.empty() || isKnown(whole))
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
