// From the errors of a checked text to the byte edits that fix them, and
// their application: what `quillproof --fix` writes and the editor's "fix
// all" sends.
//
//   std::vector<Correction> fixes = chooseCorrections(source, checked, choice);
//   std::string fixed = applyCorrections(source, fixes);
//
// A correction goes back to the source through the paragraph's position map
// and only where the source bytes are exactly the text that was checked: a
// span that takes in a joined line break, an entity, removed markup or a
// stand-in for code is left alone, so Markdown is corrected only inside its
// prose, and line ends, a byte-order mark and every byte outside the
// corrected spans stay as they were. Of overlapping corrections the first
// in the text is taken; the others wait for the next check, made on the
// corrected text.
//
// Plain functions: thread-safe.
#pragma once

#include "checking/CheckedParagraph.hxx"
#include "fixing/FixChoice.hxx"
#include "text/Paragraph.hxx"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
struct Correction
{
    std::size_t start = 0; // source bytes [start, end) replaced
    std::size_t end = 0;
    std::string replacement; // UTF-8
    std::string rule;
    friend bool operator==(Correction const&, Correction const&) = default;
};

// The source bytes of the error's span when they are exactly the checked
// text there and no stand-in is in it (see above); nothing otherwise, or for
// an empty span.
std::optional<std::pair<std::size_t, std::size_t>>
exactSourceSpan(std::string_view source, Paragraph const& paragraph, FoundError const& error);

// The correction of one error by its first suggestion, when its span is exact
// and the suggestion changes something.
std::optional<Correction> correctionOf(std::string_view source, Paragraph const& paragraph,
                                       FoundError const& error);

// The corrections `choice` takes among the errors of `checked` (paragraphs
// read from `source`), in source order, none overlapping another.
std::vector<Correction> chooseCorrections(std::string_view source,
                                          std::vector<CheckedParagraph> const& checked,
                                          FixChoice const& choice);

// Of corrections in source order that do not overlap, the first in the text
// wins: the others are dropped; an exact repeat is dropped too.
std::vector<Correction> withoutOverlaps(std::vector<Correction> corrections);

// `source` with the corrections (in source order, none overlapping) made.
std::string applyCorrections(std::string_view source, std::vector<Correction> const& corrections);
} // namespace quillproof
