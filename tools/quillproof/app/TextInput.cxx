#include "TextInput.hxx"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

namespace quillproof
{
namespace
{
constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool isBlank(std::string_view line)
{
    return line.find_first_not_of(" \t\f\v") == std::string_view::npos;
}

std::string describeOpenFailure(std::string const& name)
{
    return name + ": cannot be read: " + std::strerror(errno);
}
} // namespace

SourceLine const& Paragraph::lineAt(std::int32_t unit) const
{
    auto const after =
        std::upper_bound(lines.begin(), lines.end(), unit,
                         [](std::int32_t u, SourceLine const& line) { return u < line.unitStart; });
    return after == lines.begin() ? lines.front() : *(after - 1);
}

Position Paragraph::locate(std::int32_t unit) const
{
    SourceLine const& line = lineAt(unit);
    // An offset at a joined line break, or past the text, is the column behind the line's end.
    std::int32_t const end = std::min(unit, line.unitStart + line.unitLength);
    std::int64_t codePoints = 0;
    for (std::int32_t i = line.unitStart; i < end;)
    {
        text.iterateCodePoints(&i);
        ++codePoints;
    }
    return Position{line.number, codePoints + 1};
}

// The plain-text form: the paragraph's own lines are the source lines.
namespace
{
struct LinePoint
{
    std::size_t byte = 0;       // where the character holding the unit starts
    std::int64_t codePoint = 0; // code points before it
};

// Where UTF-16 unit `units` of UTF-8 `line` falls (at the end of a character
// when `units` is inside it; the line's end past it).
LinePoint pointOfUnit(std::string_view line, std::int64_t units)
{
    LinePoint point;
    for (std::int64_t seen = 0; point.byte < line.size() && seen < units; ++point.codePoint)
    {
        auto const lead = static_cast<unsigned char>(line[point.byte]);
        std::size_t const size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        seen += size == 4 ? 2 : 1;
        point.byte = std::min(line.size(), point.byte + size);
    }
    return point;
}
} // namespace

SourceSpan Paragraph::locateSpan(std::int32_t start, std::int32_t length) const
{
    SourceLine const& line = lineAt(start);
    std::int64_t const end = std::int64_t{start} + std::max(length, 0);
    std::int64_t const lineEnd = std::int64_t{line.unitStart} + line.unitLength;
    LinePoint const first = pointOfUnit(line.text, std::int64_t{start} - line.unitStart);
    SourceSpan span;
    span.line = line.number;
    span.column = first.codePoint + 1;
    span.lineText = line.text;
    span.byteStart = first.byte;
    span.byteEnd = end > lineEnd
                       ? line.text.size()
                       : std::max(first.byte, pointOfUnit(line.text, end - line.unitStart).byte);
    return span;
}

ParagraphReader::ParagraphReader(std::istream& in, std::string displayName, bool keepLineBreaks)
    : m_in(in), m_name(std::move(displayName)), m_keepLineBreaks(keepLineBreaks)
{
}

bool ParagraphReader::readLine(std::string& line)
{
    if (!std::getline(m_in, line))
    {
        if (m_in.bad())
            throw InputError(m_name + ": read error");
        return false;
    }
    std::uint64_t const lineOffset = m_offset;
    m_offset += line.size() + (m_in.eof() ? 0 : 1);
    ++m_lineNumber;
    std::size_t skipped = 0;
    if (m_lineNumber == 1 && line.starts_with(BOM))
    {
        line.erase(0, BOM.size());
        skipped = BOM.size();
    }
    // Text has no NUL bytes; a file with some is binary, whatever else it holds.
    if (auto const nul = line.find('\0'); nul != std::string::npos)
        throw InputError(m_name + ": not a text file (a NUL byte at byte offset " +
                         std::to_string(lineOffset + skipped + nul) + ")");
    if (auto const bad = firstInvalidUtf8(line))
        throw InputError(m_name + ": invalid UTF-8 at byte offset " +
                         std::to_string(lineOffset + skipped + *bad) + " (line " +
                         std::to_string(m_lineNumber) + ")");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::optional<Paragraph> ParagraphReader::next()
{
    Paragraph paragraph;
    std::u16string text;
    std::string line;
    while (readLine(line))
    {
        if (isBlank(line))
        {
            if (paragraph.lines.empty())
                continue;
            break;
        }
        if (!paragraph.lines.empty())
            text.push_back(m_keepLineBreaks ? u'\n' : u' ');
        SourceLine source;
        source.number = m_lineNumber;
        source.unitStart = static_cast<std::int32_t>(text.size());
        korvel::appendUtf16(text, line);
        source.unitLength = static_cast<std::int32_t>(text.size()) - source.unitStart;
        source.text = std::move(line);
        paragraph.lines.push_back(std::move(source));
    }
    if (paragraph.lines.empty())
        return std::nullopt;
    paragraph.file = m_name;
    paragraph.index = ++m_paragraphs;
    paragraph.text = OUString(text);
    return paragraph;
}

std::size_t scanFile(std::filesystem::path const& path, std::string const& displayName)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError(describeOpenFailure(displayName));
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw InputError(displayName + ": is a directory");
    // The reader validates as it goes; only the count is kept.
    ParagraphReader reader(in, displayName, false);
    std::size_t count = 0;
    while (reader.next())
        ++count;
    return count;
}
} // namespace quillproof
