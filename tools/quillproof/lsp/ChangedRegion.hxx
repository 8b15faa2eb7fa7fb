// Where the text of an older version of a document lies in a newer one,
// for what was placed against the older: the versions' common start and
// common end are the same text; between them is what the edits changed.
//
//   ChangedRegion const changed(older.text, newer.text);
//   if (auto const now = changed.carry(span))   // the span's bytes in the newer text
//       ...;                                    // nothing: the span was edited
//
// A span that touches the changed bytes (inside them, or right beside them,
// as a letter typed at a word's end) is not carried: its text is not what
// was checked.
//
// Immutable once made: thread-safe. O(the texts) to make, O(1) to carry.
#pragma once

#include "Positions.hxx"

#include <optional>
#include <string_view>

namespace quillproof::lsp
{
class ChangedRegion
{
public:
    ChangedRegion(std::string_view older, std::string_view newer);

    std::optional<ByteSpan> carry(ByteSpan span) const;

private:
    std::size_t m_commonStart = 0; // bytes equal at the start of both
    std::size_t m_olderEnd = 0;    // where the common end starts in the older
    std::size_t m_newerEnd = 0;    // and in the newer
};
} // namespace quillproof::lsp
