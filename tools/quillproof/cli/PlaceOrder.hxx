// The errors of a file in the order of their places (line, then column), as
// a compiler tells them.
//
//   PlaceOrder order([&](Paragraph const& p, std::span<FoundError const> errors) { ... });
//   order.add(checked);   // every paragraph delivered, with errors or without
//   order.flush();        // at the end of the check
//
// The paragraphs of a file come in the order of their first byte, but one may
// hold others (a footnote, a caption, \text{} in math), whose errors lie
// between its own. Each paragraph tells where the ones after it begin
// (Paragraph::nextStart): the errors before that place are written at once,
// those behind it wait for the paragraphs that may still come before them.
// So a paragraph is held back only while the ones it holds are checked.
// At one place the paragraph delivered first comes first.
//
// A paragraph of another file, or of the same file read again, writes what is
// held first. Not thread-safe: the thread that delivers calls it.
#pragma once

#include "checking/CheckedParagraph.hxx"

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace quillproof
{
class PlaceOrder
{
public:
    // Called with errors of one paragraph that are next in order.
    using Write = std::function<void(Paragraph const&, std::span<FoundError const>)>;

    explicit PlaceOrder(Write write);

    void add(CheckedParagraph const& checked);
    // Writes everything held.
    void flush();

private:
    struct Held
    {
        CheckedParagraph checked;        // its errors in the order of their places
        std::vector<std::size_t> places; // the source byte of each error
        std::size_t written = 0;         // errors written so far
    };

    // Writes, in order, the held errors placed at `bound` or before.
    void writeUpTo(std::size_t bound);

    Write m_write;
    std::vector<Held> m_held; // in the order delivered
};
} // namespace quillproof
