/*
 * Maps checker errors, counted in UTF-16 units of a paragraph, to byte ranges of the source and
 * edits those ranges. chooseCorrections() filters by the choice, turns each error into a
 * correction if its span is exact, then sorts and drops overlaps. That order is what
 * applyCorrections() relies on for its single forward pass. All offsets belong to the very source
 * string that was checked, so after an edit the remaining errors need a new check.
 */
#include "fixing/Corrections.hxx"

#include <algorithm>

namespace quillproof
{
std::optional<std::pair<std::size_t, std::size_t>>
exactSourceSpan(std::string_view source, Paragraph const& paragraph, FoundError const& error)
{
    std::u16string_view const text = paragraph.text.view();
    // The sum is made in size_t, where two positive 32-bit values cannot overflow. Once it passes,
    // the signed arithmetic for `last` stays within the text.
    if (error.start < 0 || error.length <= 0 ||
        static_cast<std::size_t>(error.start) + static_cast<std::size_t>(error.length) >
            text.size() ||
        paragraph.positions.length() != static_cast<std::int32_t>(text.size()))
        return std::nullopt;
    // The masks below tell surrogate halves apart: U+1F600 is D83D DE00, so a span starting at
    // DE00 masks to DC00 and is refused, as is one ending at D83D.
    auto const unit = [&](std::int32_t i) { return text[static_cast<std::size_t>(i)]; };
    std::int32_t const last = error.start + error.length - 1;
    // Half of a surrogate pair is no character to replace.
    if ((unit(error.start) & 0xFC00) == 0xDC00 || (unit(last) & 0xFC00) == 0xD800)
        return std::nullopt;
    // A stand-in's source is not its text; the comparison below would refuse
    // it too, unless the stand-in happened to equal its source.
    if (paragraph.positions.touchesStandIn(error.start, error.length))
        return std::nullopt;
    std::size_t const start = paragraph.positions.sourceOffset(error.start);
    std::size_t const end = paragraph.positions.sourceEnd(last);
    if (start >= end || end > source.size())
        return std::nullopt;
    // The bytes are decoded back to UTF-16 for the comparison, since byte and unit counts differ:
    // "é" is two bytes but one unit.
    OUString const inSource = OUString::fromUtf8(source.substr(start, end - start));
    if (inSource.view() !=
        text.substr(static_cast<std::size_t>(error.start), static_cast<std::size_t>(error.length)))
        return std::nullopt;
    return std::pair(start, end);
}

std::optional<Correction> correctionOf(std::string_view source, Paragraph const& paragraph,
                                       FoundError const& error)
{
    if (error.suggestions.empty())
        return std::nullopt;
    auto const span = exactSourceSpan(source, paragraph, error);
    if (!span)
        return std::nullopt;
    std::string const& suggestion = error.suggestions.front();
    // A replacement equal to the source would count as a correction in each round of fixText() and
    // change nothing.
    if (source.substr(span->first, span->second - span->first) == suggestion)
        return std::nullopt;
    return Correction{span->first, span->second, suggestion, error.rule};
}

std::vector<Correction> withoutOverlaps(std::vector<Correction> corrections)
{
    // Stable, so of two corrections with the same span the one listed first wins.
    std::stable_sort(corrections.begin(), corrections.end(),
                     [](Correction const& a, Correction const& b)
                     { return std::pair(a.start, a.end) < std::pair(b.start, b.end); });
    std::vector<Correction> kept;
    for (Correction& correction : corrections)
    {
        // Ends are exclusive: after [3, 6), a correction at [6, 8) is kept and one at [5, 9)
        // dropped. Looking at the last kept one is enough, as it reaches furthest.
        if (!kept.empty() && correction.start < kept.back().end)
            continue;
        kept.push_back(std::move(correction));
    }
    return kept;
}

std::vector<Correction> chooseCorrections(std::string_view source,
                                          std::vector<CheckedParagraph> const& checked,
                                          FixChoice const& choice)
{
    std::vector<Correction> corrections;
    for (CheckedParagraph const& paragraph : checked)
        for (FoundError const& error : paragraph.errors)
            if (choice.takes(error))
                if (auto correction = correctionOf(source, paragraph.paragraph, error))
                    corrections.push_back(std::move(*correction));
    return withoutOverlaps(std::move(corrections));
}

std::string applyCorrections(std::string_view source, std::vector<Correction> const& corrections)
{
    std::string fixed;
    fixed.reserve(source.size());
    std::size_t at = 0;
    // `at` is the first source byte not yet copied or replaced. For "a  b" with [1, 3) replaced by
    // one space, "a" and the space are appended, `at` becomes 3, and the tail "b" follows.
    // Unsorted or overlapping input would make the subtraction wrap around.
    for (Correction const& correction : corrections)
    {
        fixed.append(source.substr(at, correction.start - at));
        fixed.append(correction.replacement);
        at = correction.end;
    }
    fixed.append(source.substr(std::min(at, source.size())));
    return fixed;
}
} // namespace quillproof
