#include "text/TextInput.hxx"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <streambuf>
#include <string_view>
#include <utility>

namespace quillproof
{
namespace
{
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// A read-only stream over text held elsewhere.
class ViewBuffer : public std::streambuf
{
public:
    explicit ViewBuffer(std::string_view text)
    {
        char* const begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// A line of white space only, Unicode's too, as Grammalecte's reader strips
// it: an empty paragraph copied from a web page or a word processor is a
// line of no-break spaces, and ends the paragraph before it.
bool isBlank(std::string_view line)
{
    auto const size = static_cast<std::int32_t>(line.size());
    for (std::int32_t at = 0; at < size;)
    {
        UChar32 c = 0;
        U8_NEXT(line.data(), at, size, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

// A word cut at its hyphen by the line's end, "peut-" then "être": the lines
// join without a space, as Grammalecte's own reader joins them (and as text
// wrapped by Python's textwrap cuts compounds), so that "peut- être" is not
// taken for a dash without its spaces.
bool continuesWord(std::u16string const& text, std::string_view nextLine)
{
    if (text.size() < 2 || text.back() != u'-' || nextLine.empty())
        return false;
    std::size_t before = text.size() - 1;
    UChar32 last = 0;
    U16_PREV(text.data(), 0, before, last);
    std::int32_t at = 0;
    UChar32 first = 0;
    U8_NEXT(nextLine.data(), at, static_cast<std::int32_t>(nextLine.size()), first);
    return u_isalpha(last) && u_isalpha(first);
}
} // namespace

InputError notTextError(std::string const& name, std::uint64_t offset, std::string_view start)
{
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF"))
        return InputError(name + ": UTF-16 text, not UTF-8 (iconv -f UTF-16 -t UTF-8 converts it)");
    return InputError(name + ": not a text file (a NUL byte at byte offset " +
                      std::to_string(offset) + ")");
}

ParagraphReader::ParagraphReader(std::istream& in, std::string displayName, bool keepLineBreaks,
                                 std::size_t maxParagraphBytes)
    : m_in(in), m_name(std::move(displayName)), m_keepLineBreaks(keepLineBreaks),
      m_maxParagraphBytes(maxParagraphBytes)
{
}

bool ParagraphReader::fillChunk()
{
    if (m_chunkAt < m_chunk.size())
        return true;
    m_chunk.clear();
    m_chunkAt = 0;
    std::streambuf* const buffer = m_in.rdbuf();
    if (!buffer)
        return false;
    try
    {
        // What has arrived, at least one byte (waited for), at most a chunk:
        // standard input typed at a terminal is read as it comes.
        if (std::char_traits<char>::eq_int_type(buffer->sgetc(), std::char_traits<char>::eof()))
            return false;
        std::streamsize const ready = std::clamp<std::streamsize>(
            buffer->in_avail(), 1, static_cast<std::streamsize>(READ_CHUNK));
        m_chunk.resize(static_cast<std::size_t>(ready));
        m_chunk.resize(static_cast<std::size_t>(buffer->sgetn(m_chunk.data(), ready)));
    }
    catch (std::ios_base::failure const&)
    {
        throw InputError(m_name + ": read error");
    }
    return !m_chunk.empty();
}

std::size_t ParagraphReader::checkBytes(std::string const& line, std::size_t from,
                                        bool complete) const
{
    if (auto const nul = line.find('\0', from); nul != std::string::npos)
        throw notTextError(m_name, m_offset + nul,
                           m_offset == 0 ? std::string_view(line) : std::string_view());
    auto const bad = firstInvalidUtf8(std::string_view(line).substr(from));
    if (!bad)
        return line.size();
    std::size_t const at = from + *bad;
    // A character cut by the chunk's end is checked once its rest has come.
    if (!complete && line.size() - at < 4)
        return at;
    throw InputError(m_name + ": invalid UTF-8 at byte offset " + std::to_string(m_offset + at) +
                     " (line " + std::to_string(m_lineNumber + 1) + ")");
}

void ParagraphReader::refuseLongParagraph() const
{
    std::int64_t const first = m_paragraphLine ? m_paragraphLine : m_lineNumber + 1;
    throw InputError(m_name + ": the paragraph at line " + std::to_string(first) +
                     " is longer than " + std::to_string(m_maxParagraphBytes) +
                     " bytes, not checked (is this a text file?)");
}

bool ParagraphReader::readLine(std::string& line, std::size_t room)
{
    line.clear();
    bool ended = false;          // by a line end: LF, CR LF or a lone CR
    std::size_t endingBytes = 0; // of that line end
    std::size_t checked = 0;
    while (!ended && fillChunk())
    {
        // The LF of a CR LF that the chunk's end cut.
        if (std::exchange(m_afterCr, false) && m_chunk[m_chunkAt] == '\n')
        {
            ++m_chunkAt;
            ++m_offset;
            continue;
        }
        std::string_view const ready = std::string_view(m_chunk).substr(m_chunkAt);
        std::size_t const end = ready.find_first_of("\r\n");
        ended = end != std::string_view::npos;
        std::string_view const part = ready.substr(0, ended ? end : ready.size());
        if (part.size() > room - line.size())
            refuseLongParagraph();
        if (ended)
        {
            endingBytes = 1;
            if (ready[end] == '\r' && end + 1 == ready.size())
                m_afterCr = true;
            else if (ready[end] == '\r' && ready[end + 1] == '\n')
                endingBytes = 2;
        }
        m_chunkAt += part.size() + endingBytes;
        line.append(part);
        checked = checkBytes(line, checked, ended);
    }
    if (!ended && line.empty())
        return false;
    checkBytes(line, checked, true);
    std::uint64_t const lineOffset = m_offset;
    m_offset += line.size() + endingBytes;
    ++m_lineNumber;
    std::size_t skipped = 0;
    if (m_lineNumber == 1 && line.starts_with(BOM))
    {
        line.erase(0, BOM.size());
        skipped = BOM.size();
    }
    m_lineStart = lineOffset + skipped;
    return true;
}

std::optional<Paragraph> ParagraphReader::next()
{
    Paragraph paragraph;
    std::u16string text;
    std::string line;
    std::size_t used = 0; // bytes of the paragraph's lines, with their line ends
    m_paragraphLine = 0;
    while (readLine(line, m_maxParagraphBytes - used))
    {
        if (isBlank(line))
        {
            if (paragraph.lines.empty())
                continue;
            break;
        }
        if (!paragraph.lines.empty() && (m_keepLineBreaks || !continuesWord(text, line)))
        {
            // The joining character stands for the line end before this line.
            SourceLine const& previous = paragraph.lines.back();
            text.push_back(m_keepLineBreaks ? u'\n' : u' ');
            paragraph.positions.append(1, previous.byteStart + previous.text.size(), m_lineStart);
        }
        if (paragraph.lines.empty())
            m_paragraphLine = m_lineNumber;
        used = std::min(m_maxParagraphBytes, used + line.size() + 1);
        appendCopiedText(text, paragraph.positions, line, m_lineStart);
        paragraph.lines.push_back(SourceLine{m_lineNumber, m_lineStart, std::move(line)});
    }
    if (paragraph.lines.empty())
        return std::nullopt;
    paragraph.file = m_name;
    paragraph.index = ++m_paragraphs;
    // The next paragraph begins behind a blank line.
    paragraph.nextStart = paragraph.positions.lastByte();
    paragraph.text = OUString(text);
    return paragraph;
}

std::string readBounded(std::istream& in, std::string const& displayName, std::size_t maxBytes)
{
    std::string text;
    std::string chunk(READ_CHUNK, '\0');
    std::streambuf* const buffer = in.rdbuf();
    try
    {
        while (buffer)
        {
            auto const got = buffer->sgetn(chunk.data(), static_cast<std::streamsize>(READ_CHUNK));
            if (got <= 0)
                break;
            std::string_view const part(chunk.data(), static_cast<std::size_t>(got));
            if (auto const nul = part.find('\0'); nul != std::string_view::npos)
                throw notTextError(displayName, text.size() + nul, text.empty() ? part : text);
            if (part.size() > maxBytes - text.size())
                throw InputError(displayName + ": larger than " + std::to_string(maxBytes) +
                                 " bytes, too large to check");
            text.append(part);
        }
    }
    catch (std::ios_base::failure const&)
    {
        throw InputError(displayName + ": read error");
    }
    return text;
}

std::vector<Paragraph> readText(std::string_view text, std::string const& displayName,
                                bool keepLineBreaks)
{
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    ParagraphReader reader(in, displayName, keepLineBreaks);
    std::vector<Paragraph> paragraphs;
    while (auto paragraph = reader.next())
        paragraphs.push_back(std::move(*paragraph));
    return paragraphs;
}
} // namespace quillproof
