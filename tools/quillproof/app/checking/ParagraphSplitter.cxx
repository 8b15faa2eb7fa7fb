#include "checking/ParagraphSplitter.hxx"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quillproof
{
namespace
{
std::size_t unitSize(char16_t c)
{
    bool const unreserved = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                            (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_' ||
                            c == u'~';
    if (unreserved)
        return 1;
    if (c < 0x80)
        return 3;
    if (c < 0x800)
        return 6;
    if (U16_IS_SURROGATE(c))
        return 6; // a pair is four UTF-8 bytes
    return 9;
}

// The encoded size of every prefix of the text.
class SizeTable
{
public:
    explicit SizeTable(std::u16string_view text) : m_prefix(text.size() + 1, 0)
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            m_prefix[i + 1] = m_prefix[i] + unitSize(text[i]);
    }
    std::size_t between(std::int32_t start, std::int32_t end) const
    {
        return m_prefix[static_cast<std::size_t>(end)] - m_prefix[static_cast<std::size_t>(start)];
    }

private:
    std::vector<std::size_t> m_prefix;
};

std::unique_ptr<icu::BreakIterator> makeIterator(bool sentences, icu::UnicodeString const& text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale const french("fr");
    std::unique_ptr<icu::BreakIterator> iterator(
        sentences ? icu::BreakIterator::createSentenceInstance(french, status)
                  : icu::BreakIterator::createWordInstance(french, status));
    if (U_FAILURE(status) || !iterator)
        throw std::runtime_error("ICU has no break iterator for French");
    iterator->setText(text);
    return iterator;
}

bool isBlank(char16_t c)
{
    return u_isUWhiteSpace(c);
}

class Splitter
{
public:
    Splitter(std::u16string_view text, std::size_t maxBytes)
        : m_text(text), m_length(static_cast<std::int32_t>(text.size())), m_sizes(text),
          m_maxBytes(maxBytes), m_alias(false, text.data(), m_length)
    {
    }

    std::vector<ParagraphPiece> pieces()
    {
        findBoundaries();
        std::vector<ParagraphPiece> pieces;
        std::int32_t sendStart = 0;
        std::int32_t ownStart = 0;
        std::size_t first = 1; // the boundary that ends the piece's first unit
        std::size_t const last = m_boundaries.size() - 1;
        while (first <= last)
        {
            // As many units as fit after what is sent in front of them; the
            // first one always does (units are at most half a piece).
            std::size_t end = first;
            while (end < last && m_sizes.between(sendStart, trimmedEnd(end + 1)) <= m_maxBytes)
                ++end;
            ParagraphPiece piece;
            piece.sendStart = sendStart;
            piece.sendEnd = trimmedEnd(end);
            piece.ownStart = ownStart;
            piece.ownEnd = end == last ? m_length : piece.sendEnd;
            pieces.push_back(piece);

            ownStart = piece.ownEnd;
            std::int32_t const lastUnit = m_boundaries[end - 1];
            bool const shortUnit = m_sizes.between(lastUnit, piece.sendEnd) <= m_maxBytes / 4;
            sendStart = shortUnit ? lastUnit : m_boundaries[end];
            first = end + 1;
        }
        return pieces;
    }

private:
    // Where the unit ending at boundary `index` ends without its blanks; the
    // paragraph's own end keeps them.
    std::int32_t trimmedEnd(std::size_t index) const
    {
        std::int32_t end = m_boundaries[index];
        if (end == m_length)
            return end;
        std::int32_t const begin = m_boundaries[index - 1];
        while (end > begin && isBlank(m_text[static_cast<std::size_t>(end - 1)]))
            --end;
        return end;
    }

    // Sentence starts, refined inside sentences too long for a piece.
    void findBoundaries()
    {
        std::size_t const unitMax = m_maxBytes / 2;
        auto const sentences = makeIterator(true, m_alias);
        std::unique_ptr<icu::BreakIterator> words;
        m_boundaries.push_back(0);
        for (std::int32_t end = sentences->next(); end != icu::BreakIterator::DONE;
             end = sentences->next())
        {
            std::int32_t const start = m_boundaries.back();
            if (m_sizes.between(start, end) > unitMax)
            {
                if (!words)
                    words = makeIterator(false, m_alias);
                addWordStarts(*words, start, end, unitMax);
            }
            m_boundaries.push_back(end);
        }
        if (m_boundaries.back() != m_length)
            m_boundaries.push_back(m_length);
    }

    // Word starts after blanks in (start, end), as few as keep each unit at
    // most `unitMax`; code points where a word alone is longer.
    void addWordStarts(icu::BreakIterator& words, std::int32_t start, std::int32_t end,
                       std::size_t unitMax)
    {
        std::int32_t unitStart = start;
        std::int32_t candidate = start; // the last word start seen in the unit
        for (std::int32_t p = words.following(start); p != icu::BreakIterator::DONE && p < end;
             p = words.next())
        {
            if (!isBlank(m_text[static_cast<std::size_t>(p - 1)]) ||
                isBlank(m_text[static_cast<std::size_t>(p)]))
                continue;
            if (m_sizes.between(unitStart, p) > unitMax)
            {
                if (candidate > unitStart)
                    unitStart = cut(candidate);
                unitStart = cutCodePoints(unitStart, p, unitMax);
            }
            candidate = p;
        }
        if (m_sizes.between(unitStart, end) > unitMax && candidate > unitStart)
            unitStart = cut(candidate);
        cutCodePoints(unitStart, end, unitMax);
    }

    std::int32_t cut(std::int32_t position)
    {
        m_boundaries.push_back(position);
        return position;
    }

    // Cuts (start, end) into runs of at most `unitMax`, never inside a
    // surrogate pair; gives the start of the last run.
    std::int32_t cutCodePoints(std::int32_t start, std::int32_t end, std::size_t unitMax)
    {
        while (m_sizes.between(start, end) > unitMax)
        {
            std::int32_t p = start;
            while (m_sizes.between(start, p + 1) <= unitMax)
                ++p;
            if (p > start && U16_IS_TRAIL(m_text[static_cast<std::size_t>(p)]))
                --p;
            start = cut(std::max(p, start + 1));
        }
        return start;
    }

    std::u16string_view m_text;
    std::int32_t m_length;
    SizeTable m_sizes;
    std::size_t m_maxBytes;
    icu::UnicodeString m_alias;
    std::vector<std::int32_t> m_boundaries;
};
} // namespace

std::size_t encodedSize(std::u16string_view text)
{
    std::size_t size = 0;
    for (char16_t const c : text)
        size += unitSize(c);
    return size;
}

std::vector<ParagraphPiece> splitParagraph(std::u16string_view text, std::size_t maxBytes)
{
    auto const length = static_cast<std::int32_t>(text.size());
    // Nine bytes a unit at most: most paragraphs are known to fit unmeasured.
    if (text.size() <= maxBytes / 9 || encodedSize(text) <= maxBytes)
        return {ParagraphPiece{0, length, 0, length}};
    // Below this even one code point and its context might not fit.
    maxBytes = std::max<std::size_t>(maxBytes, 64);
    return Splitter(text, maxBytes).pieces();
}
} // namespace quillproof
