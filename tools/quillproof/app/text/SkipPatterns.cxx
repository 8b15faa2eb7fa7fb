#include "text/SkipPatterns.hxx"

#include "text/ProseBuilder.hxx"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace quillproof
{
namespace
{
// About this many milliseconds per paragraph and pattern at most.
constexpr std::int32_t SEARCH_TIME_LIMIT = 200;

bool isWordUnit(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'a' && unit <= u'z') || (unit >= 0xC0 && unit != 0xD7 && unit != 0xF7);
}
} // namespace

SkipPatterns::SkipPatterns(std::vector<std::string> const& patterns,
                           std::vector<std::string>& problems)
{
    for (std::string const& pattern : patterns)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
        if (U_FAILURE(status) || !compiled)
        {
            problems.push_back("SkipPatterns: \"" + pattern + "\" is no regular expression (" +
                               u_errorName(status) + " at character " +
                               std::to_string(where.offset + 1) + "); it is left out");
            continue;
        }
        m_patterns.push_back(std::move(compiled));
    }
}

SkipPatterns::~SkipPatterns() = default;

bool SkipPatterns::apply(Paragraph& paragraph) const
{
    std::u16string_view const text = paragraph.text.view();
    icu::UnicodeString const input(false, reinterpret_cast<UChar const*>(text.data()),
                                   static_cast<std::int32_t>(text.size()));
    std::vector<std::pair<std::int32_t, std::int32_t>> matches;
    for (auto const& pattern : m_patterns)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
        if (U_FAILURE(status))
            continue;
        matcher->setTimeLimit(SEARCH_TIME_LIMIT, status);
        while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status))
        {
            std::int32_t const start = matcher->start(status);
            std::int32_t const end = matcher->end(status);
            if (U_SUCCESS(status) && end > start)
                matches.emplace_back(start, end);
        }
    }
    if (matches.empty())
        return true;
    std::sort(matches.begin(), matches.end());

    PositionMap const& from = paragraph.positions;
    std::u16string out;
    PositionMap positions;
    auto const copyUnits = [&](std::int32_t start, std::int32_t end)
    {
        for (std::int32_t unit = start; unit < end;)
        {
            bool const pair =
                (text[static_cast<std::size_t>(unit)] & 0xFC00) == 0xD800 && unit + 1 < end;
            std::int32_t const width = pair ? 2 : 1;
            out.append(
                text.substr(static_cast<std::size_t>(unit), static_cast<std::size_t>(width)));
            positions.append(width, from.sourceOffset(unit), from.sourceEnd(unit),
                             from.isStandIn(unit));
            unit += width;
        }
    };
    std::int32_t done = 0;
    bool prose = false;
    for (std::size_t i = 0; i < matches.size();)
    {
        auto [start, end] = matches[i];
        start = std::max(start, done);
        // Overlapping matches are one.
        while (++i < matches.size() && matches[i].first < end)
            end = std::max(end, matches[i].second);
        if (start >= end)
            continue;
        copyUnits(done, start);
        std::size_t const byteStart = from.sourceOffset(start);
        if (!out.empty() && isWordUnit(out.back()))
        {
            out.push_back(u' ');
            positions.append(1, byteStart, byteStart);
        }
        out.push_back(ProseBuilder::STAND_IN);
        positions.append(1, byteStart, from.sourceEnd(end - 1), true);
        if (end < static_cast<std::int32_t>(text.size()) &&
            isWordUnit(text[static_cast<std::size_t>(end)]))
        {
            std::size_t const byteEnd = from.sourceEnd(end - 1);
            out.push_back(u' ');
            positions.append(1, byteEnd, byteEnd);
        }
        done = end;
    }
    copyUnits(done, static_cast<std::int32_t>(text.size()));
    for (std::int32_t unit = 0; unit < positions.length() && !prose; ++unit)
        prose = !positions.isStandIn(unit) && out[static_cast<std::size_t>(unit)] != u' ' &&
                out[static_cast<std::size_t>(unit)] != u'\t';
    paragraph.text = OUString(out);
    paragraph.positions = std::move(positions);
    return prose;
}

void applySkipPatterns(SkipPatterns const* skip, std::vector<Paragraph>& paragraphs)
{
    if (!skip || skip->empty())
        return;
    std::erase_if(paragraphs, [&](Paragraph& paragraph) { return !skip->apply(paragraph); });
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        paragraphs[i].index = static_cast<std::int64_t>(i) + 1;
}
} // namespace quillproof
