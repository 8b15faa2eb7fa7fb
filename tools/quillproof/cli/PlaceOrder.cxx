#include "PlaceOrder.hxx"

#include <algorithm>
#include <limits>

namespace quillproof
{
namespace
{
constexpr std::size_t NOWHERE = std::numeric_limits<std::size_t>::max();

// Where an error is told: the source byte of its first character, as
// Paragraph::locateSpan places it.
std::size_t placeOf(Paragraph const& paragraph, FoundError const& error)
{
    return paragraph.positions.sourceOffset(error.start);
}
} // namespace

PlaceOrder::PlaceOrder(Write write) : m_write(std::move(write)) {}

void PlaceOrder::add(CheckedParagraph const& checked)
{
    Paragraph const& paragraph = checked.paragraph;
    if (!m_held.empty())
    {
        Paragraph const& last = m_held.back().checked.paragraph;
        if (paragraph.file != last.file || paragraph.index <= last.index)
            flush();
    }
    std::vector<std::size_t> places;
    places.reserve(checked.errors.size());
    for (FoundError const& error : checked.errors)
        places.push_back(placeOf(paragraph, error));
    // The paragraphs come in the order of their first byte: none after this
    // one begins before it, nor before where it says the next begins.
    std::size_t const bound = std::max(paragraph.nextStart, paragraph.positions.firstByte());
    // The usual paragraph: nothing held, and no later one begins before its
    // errors end. Written as it is, without a copy.
    bool const inOrder = std::is_sorted(places.begin(), places.end());
    if (m_held.empty() && inOrder && (places.empty() || places.back() <= bound))
    {
        if (!checked.errors.empty())
            m_write(paragraph, checked.errors);
        return;
    }
    Held held{checked, {}, 0};
    if (!inOrder)
    {
        std::stable_sort(held.checked.errors.begin(), held.checked.errors.end(),
                         [&](FoundError const& a, FoundError const& b)
                         { return placeOf(paragraph, a) < placeOf(paragraph, b); });
        std::sort(places.begin(), places.end());
    }
    held.places = std::move(places);
    if (!held.places.empty())
        m_held.push_back(std::move(held));
    writeUpTo(bound);
}

void PlaceOrder::flush()
{
    writeUpTo(NOWHERE);
    m_held.clear();
}

void PlaceOrder::writeUpTo(std::size_t bound)
{
    auto const nextPlace = [](Held const& held)
    { return held.written < held.places.size() ? held.places[held.written] : NOWHERE; };
    for (;;)
    {
        // The earliest error held; at one place the paragraph delivered first.
        auto first = std::min_element(m_held.begin(), m_held.end(),
                                      [&](Held const& a, Held const& b)
                                      { return nextPlace(a) < nextPlace(b); });
        if (first == m_held.end() || nextPlace(*first) == NOWHERE || nextPlace(*first) > bound)
            break;
        // Its run goes on while it comes before every other paragraph's next
        // error: at one place the one delivered first goes first.
        std::size_t before = NOWHERE; // its errors must lie before this
        std::size_t upTo = bound;     // or at this, at most
        for (auto other = m_held.begin(); other != m_held.end(); ++other)
        {
            if (other < first)
                before = std::min(before, nextPlace(*other));
            else if (other > first)
                upTo = std::min(upTo, nextPlace(*other));
        }
        std::size_t const from = first->written;
        std::size_t end = from;
        while (end < first->places.size() && first->places[end] < before &&
               first->places[end] <= upTo)
            ++end;
        first->written = end;
        m_write(first->checked.paragraph,
                std::span<FoundError const>(first->checked.errors).subspan(from, end - from));
    }
    std::erase_if(m_held, [](Held const& held) { return held.written == held.places.size(); });
}
} // namespace quillproof
