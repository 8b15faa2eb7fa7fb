// Where each UTF-16 unit of a paragraph's text came from in its source: the
// byte range of the source that the unit's character stands for.
//
//   PositionMap map;
//   map.append(1, 10, 11);   // "a" copied from byte 10
//   map.append(1, 11, 16);   // "&" standing for "&amp;" at bytes 11-15
//   map.append(2, 16, 20);   // an emoji, two units, four bytes
//   map.sourceOffset(2);     // 16: the emoji's first byte, also for its second unit
//   map.sourceEnd(1);        // 16: the byte after "&amp;"
//   map.sourceOffset(4);     // 20: the end of the text maps behind its last character
//
// A character is usually copied (its UTF-8 bytes are its source), but it may
// also stand for a longer sequence (an entity, an escape) or for a run of
// removed source (a space joining two lines, or in place of removed markup):
// the reader says which bytes. A stand-in is a word put in place of removed
// source that a sentence needs (inline code, a URL, a formula): its units are
// marked, so that errors on it are not reported and no correction lands in
// it. Consecutive characters of one width that are
// contiguous in the source share one run, so plain text costs a few bytes per
// line, not per character. Offsets are absolute: from the start of the source.
//
// Not thread-safe for writing; const use from several threads is fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillproof
{
class PositionMap
{
public:
    // One more character of the text: `units` (1, or 2 for a surrogate pair)
    // UTF-16 units that stand for the source bytes [byteStart, byteEnd).
    // A stand-in's characters are marked as such (isStandIn).
    void append(std::int32_t units, std::size_t byteStart, std::size_t byteEnd,
                bool standIn = false);

    // Drops the characters from unit `length` on; `length` must be a
    // character boundary no greater than length().
    void truncate(std::int32_t length);

    // The number of UTF-16 units mapped.
    std::int32_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }

    // The first source byte of the character that holds `unit`; length() (or
    // more) gives the byte after the last character, a negative unit the first
    // character's. An empty map gives 0.
    std::size_t sourceOffset(std::int32_t unit) const;
    // The byte after the source of the character that holds `unit`, clamped
    // like sourceOffset.
    std::size_t sourceEnd(std::int32_t unit) const;

    // Whether the character holding `unit` is (part of) a stand-in; false
    // outside the text.
    bool isStandIn(std::int32_t unit) const;
    // Whether any of the `length` units from `start` is a stand-in's.
    bool touchesStandIn(std::int32_t start, std::int32_t length) const;

    // The lowest and the highest source byte any character stands for
    // ([first, last) of the whole text; equal for an empty map).
    std::size_t firstByte() const { return m_firstByte; }
    std::size_t lastByte() const { return m_lastByte; }

private:
    // Characters of `charUnits` units and `charBytes` source bytes each, one
    // after the other in the source from `byteStart`; the run ends where the
    // next one starts (or at m_length).
    struct Run
    {
        std::size_t byteStart = 0;
        std::size_t charBytes = 0;
        std::int32_t unitStart = 0;
        std::int32_t charUnits = 1;
        bool standIn = false;
    };

    Run const* runHolding(std::int32_t unit) const;
    std::int32_t runEnd(Run const& run) const;
    void recomputeBounds();

    std::vector<Run> m_runs;
    std::int32_t m_length = 0;
    std::size_t m_firstByte = 0;
    std::size_t m_lastByte = 0;
};
} // namespace quillproof
