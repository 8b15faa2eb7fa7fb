/*
 * Compares two texts line by line and prints the differences as hunks with context. Both texts are
 * first cut into views of their lines, which changesBetween turns into an ordered list of
 * stretches that don't overlap. unifiedDiff then walks that list once, joining neighbours that are
 * close enough into one hunk. The line views point into the caller's texts, so nothing is copied
 * until lines are appended to the output.
 */
#include "fixing/UnifiedDiff.hxx"

#include <algorithm>
#include <vector>

namespace quillproof
{
namespace
{
// Each line with its line end, if it has one.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty())
    {
        std::size_t const end = text.find('\n');
        std::size_t const length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// One changed stretch: lines [oldStart, oldEnd) become [newStart, newEnd).
struct Change
{
    std::size_t oldStart = 0;
    std::size_t oldEnd = 0;
    std::size_t newStart = 0;
    std::size_t newEnd = 0;
};

// Sets aside the equal lines at both ends, then describes what is left: as one stretch when the
// line counts differ, otherwise as runs of unequal lines at the same index.
std::vector<Change> changesBetween(std::vector<std::string_view> const& a,
                                   std::vector<std::string_view> const& b)
{
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // Counting stops short of the prefix so that no line belongs to both ends: for x, x against x
    // the prefix is 1 and the suffix 0, giving old [1, 2) and new [1, 1), a deletion.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    std::vector<Change> changes;
    if (a.size() != b.size())
    {
        if (prefix + suffix < std::max(a.size(), b.size()))
            changes.push_back({prefix, a.size() - suffix, prefix, b.size() - suffix});
        return changes;
    }
    for (std::size_t i = prefix; i < a.size() - suffix; ++i)
    {
        if (a[i] == b[i])
            continue;
        // A changed line right after the previous one extends that stretch, so the removed lines
        // of a run are printed together before the added ones.
        if (!changes.empty() && changes.back().oldEnd == i)
            changes.back().oldEnd = changes.back().newEnd = i + 1;
        else
            changes.push_back({i, i + 1, i, i + 1});
    }
    return changes;
}

std::string range(std::size_t start, std::size_t count)
{
    // diff -u numbers lines from 1; an empty range names the line before it.
    std::string text = std::to_string(count == 0 ? start : start + 1);
    if (count != 1)
        text += "," + std::to_string(count);
    return text;
}

void appendLine(std::string& out, char mark, std::string_view line)
{
    out += mark;
    out += line;
    if (!line.ends_with('\n'))
        out += "\n\\ No newline at end of file\n";
}
} // namespace

std::string unifiedDiff(std::string_view before, std::string_view after, std::string const& name,
                        int context)
{
    std::vector<std::string_view> const a = splitLines(before);
    std::vector<std::string_view> const b = splitLines(after);
    std::vector<Change> const changes = changesBetween(a, b);
    if (changes.empty())
        return {};
    std::size_t const around = static_cast<std::size_t>(std::max(context, 0));
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    for (std::size_t first = 0; first < changes.size();)
    {
        // The changes whose context lines meet make one hunk.
        std::size_t last = first;
        // At most 2 * around unchanged lines may lie between joined changes. With a context of 3,
        // changes at indexes 10 and 17 have 6 between them and share a hunk; at 10 and 18 there
        // are 7, so two hunks are made that don't overlap.
        while (last + 1 < changes.size() &&
               changes[last + 1].oldStart - changes[last].oldEnd <= 2 * around)
            ++last;
        std::size_t const oldStart =
            changes[first].oldStart - std::min(around, changes[first].oldStart);
        // The context before a change is the same in both texts, so the new side steps back by as
        // many lines as the old side did.
        std::size_t const newStart = changes[first].newStart - (changes[first].oldStart - oldStart);
        std::size_t const oldEnd = std::min(a.size(), changes[last].oldEnd + around);
        std::size_t const newEnd = changes[last].newEnd + (oldEnd - changes[last].oldEnd);
        out += "@@ -" + range(oldStart, oldEnd - oldStart) + " +" +
               range(newStart, newEnd - newStart) + " @@\n";
        std::size_t at = oldStart;
        for (std::size_t i = first; i <= last; ++i)
        {
            Change const& change = changes[i];
            // Context is taken from the old text; this loop also prints the unchanged lines
            // between two changes of one hunk.
            for (; at < change.oldStart; ++at)
                appendLine(out, ' ', a[at]);
            for (std::size_t k = change.oldStart; k < change.oldEnd; ++k)
                appendLine(out, '-', a[k]);
            for (std::size_t k = change.newStart; k < change.newEnd; ++k)
                appendLine(out, '+', b[k]);
            at = change.oldEnd;
        }
        for (; at < oldEnd; ++at)
            appendLine(out, ' ', a[at]);
        first = last + 1;
    }
    return out;
}
} // namespace quillproof
