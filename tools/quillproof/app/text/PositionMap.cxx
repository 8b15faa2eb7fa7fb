/*
 * Keeps, for a text that grows at its end, the source byte range behind each character, packed
 * into runs. append extends the last run or starts another; a lookup finds the run by binary
 * search and calculates the character's bytes from its index in it. A run stores no end: it
 * reaches to the next run's start or to m_length, so m_length and m_runs must change together. The
 * outer byte bounds are updated by append and rebuilt by truncate.
 */
#include "text/PositionMap.hxx"

#include <algorithm>
#include <cassert>

namespace quillproof
{
void PositionMap::append(std::int32_t units, std::size_t byteStart, std::size_t byteEnd,
                         bool standIn)
{
    assert(units == 1 || units == 2);
    byteEnd = std::max(byteEnd, byteStart);
    std::size_t const bytes = byteEnd - byteStart;
    if (m_length == 0)
    {
        m_firstByte = byteStart;
        m_lastByte = byteEnd;
    }
    else
    {
        m_firstByte = std::min(m_firstByte, byteStart);
        m_lastByte = std::max(m_lastByte, byteEnd);
    }
    if (!m_runs.empty())
    {
        // The last run grows only if the new character has the same widths and marking and starts
        // where the run ends: three one-byte characters from byte 10 are continued by one at 13,
        // not at 14.
        Run const& last = m_runs.back();
        std::size_t const count =
            static_cast<std::size_t>((m_length - last.unitStart) / last.charUnits);
        if (last.charUnits == units && last.charBytes == bytes && last.standIn == standIn &&
            last.byteStart + count * bytes == byteStart)
        {
            m_length += units;
            return;
        }
    }
    m_runs.push_back(Run{byteStart, bytes, m_length, units, standIn});
    m_length += units;
}

void PositionMap::truncate(std::int32_t length)
{
    if (length >= m_length)
        return;
    length = std::max(length, 0);
    // Runs that start at or behind the cut go; a run that straddles it is shortened just by the
    // new m_length.
    while (!m_runs.empty() && m_runs.back().unitStart >= length)
        m_runs.pop_back();
    m_length = length;
    // The dropped characters may have held the lowest or highest byte, which the old bounds cannot
    // tell.
    recomputeBounds();
}

void PositionMap::recomputeBounds()
{
    m_firstByte = m_lastByte = 0;
    for (std::size_t i = 0; i < m_runs.size(); ++i)
    {
        Run const& run = m_runs[i];
        std::size_t const count =
            static_cast<std::size_t>((runEnd(run) - run.unitStart) / run.charUnits);
        std::size_t const end = run.byteStart + count * run.charBytes;
        m_firstByte = i == 0 ? run.byteStart : std::min(m_firstByte, run.byteStart);
        m_lastByte = i == 0 ? end : std::max(m_lastByte, end);
    }
}

std::int32_t PositionMap::runEnd(Run const& run) const
{
    // Compares addresses, so `run` must be the element inside m_runs, not a copy.
    return &run == &m_runs.back() ? m_length : (&run + 1)->unitStart;
}

PositionMap::Run const* PositionMap::runHolding(std::int32_t unit) const
{
    auto const after =
        std::upper_bound(m_runs.begin(), m_runs.end(), unit,
                         [](std::int32_t u, Run const& run) { return u < run.unitStart; });
    // The first run starts at unit 0, so null comes back only for a negative unit or an empty map.
    return after == m_runs.begin() ? nullptr : &*(after - 1);
}

bool PositionMap::isStandIn(std::int32_t unit) const
{
    if (unit < 0 || unit >= m_length)
        return false;
    return runHolding(unit)->standIn;
}

bool PositionMap::touchesStandIn(std::int32_t start, std::int32_t length) const
{
    // A length below 1 counts as one unit. The end is taken before `start` is clamped, so units
    // ahead of the text do not lengthen the span.
    std::int32_t const end = std::min(m_length, start + std::max(length, 1));
    start = std::max(start, 0);
    if (start >= end)
        return false;
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), start,
                                [](std::int32_t u, Run const& r) { return u < r.unitStart; }) -
               1;
    for (; run != m_runs.end() && run->unitStart < end; ++run)
        if (run->standIn)
            return true;
    return false;
}

std::size_t PositionMap::sourceOffset(std::int32_t unit) const
{
    if (m_length == 0)
        return 0;
    if (unit >= m_length)
        return sourceEnd(m_length - 1);
    unit = std::max(unit, 0);
    Run const& run = *runHolding(unit);
    // The division brings both units of a surrogate pair to one index: in a run from unit 2 with
    // two units each, units 2 and 3 give 0.
    std::size_t const index = static_cast<std::size_t>((unit - run.unitStart) / run.charUnits);
    return run.byteStart + index * run.charBytes;
}

std::size_t PositionMap::sourceEnd(std::int32_t unit) const
{
    if (m_length == 0)
        return 0;
    unit = std::clamp(unit, 0, m_length - 1);
    Run const& run = *runHolding(unit);
    std::size_t const index = static_cast<std::size_t>((unit - run.unitStart) / run.charUnits);
    return run.byteStart + (index + 1) * run.charBytes;
}
} // namespace quillproof
