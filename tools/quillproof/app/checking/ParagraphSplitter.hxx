// Pieces of a paragraph too long for one request: a Grammalecte server
// refuses a form body over 100 KiB (HTTP 413), so such a paragraph is sent in
// pieces cut at sentence ends (ICU's sentence boundaries; a sentence longer
// than a piece at word ends, a word longer than that between code points).
//
//   for (ParagraphPiece const& piece : splitParagraph(text, MAX_PIECE_BYTES))
//       for (error : check(text.substr(piece.sendStart, piece.sendEnd - piece.sendStart)))
//           if (piece.owns(piece.sendStart + error.start))
//               keep(error shifted by piece.sendStart);
//
// A piece is sent without the blanks after its last sentence (the server
// would flag blanks at the end of a line), and the next piece is sent with
// that last sentence again in front of it, when it is short, so that what
// lies between two sentences (a double space) is checked as it is in the
// whole paragraph. Each error is kept from the one piece that owns its start:
// the owned ranges follow each other and cover the paragraph.
//
// Sizes are what the text takes in the request body, percent-encoded; the
// positions are UTF-16 units of the paragraph. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillproof
{
// Well below the server's 100 KiB of form body, which also holds the options
// (about 1.3 KB encoded) and the field names.
inline constexpr std::size_t MAX_PIECE_BYTES = 64 * 1024;

struct ParagraphPiece
{
    std::int32_t sendStart = 0; // what is sent: [sendStart, sendEnd)
    std::int32_t sendEnd = 0;
    std::int32_t ownStart = 0; // whose errors are kept: [ownStart, ownEnd)
    std::int32_t ownEnd = 0;
    bool owns(std::int32_t position) const { return position >= ownStart && position < ownEnd; }
    friend bool operator==(ParagraphPiece const&, ParagraphPiece const&) = default;
};

// The bytes `text` takes percent-encoded as UTF-8 (every byte but
// A-Z a-z 0-9 - . _ ~ as three).
std::size_t encodedSize(std::u16string_view text);

// One piece for the whole text when it fits in `maxBytes`; else pieces that
// each fit (the last sentence sent twice included), in text order.
std::vector<ParagraphPiece> splitParagraph(std::u16string_view text, std::size_t maxBytes);
} // namespace quillproof
