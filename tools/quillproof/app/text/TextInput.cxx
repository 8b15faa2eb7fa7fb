#include "text/TextInput.hxx"

#include <streambuf>
#include <string_view>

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

bool isBlank(std::string_view line)
{
    return line.find_first_not_of(" \t\f\v") == std::string_view::npos;
}
} // namespace

InputError notTextError(std::string const& name, std::uint64_t offset)
{
    return InputError(name + ": not a text file (a NUL byte at byte offset " +
                      std::to_string(offset) + ")");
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
    if (auto const nul = line.find('\0'); nul != std::string::npos)
        throw notTextError(m_name, lineOffset + skipped + nul);
    if (auto const bad = firstInvalidUtf8(line))
        throw InputError(m_name + ": invalid UTF-8 at byte offset " +
                         std::to_string(lineOffset + skipped + *bad) + " (line " +
                         std::to_string(m_lineNumber) + ")");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_lineStart = lineOffset + skipped;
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
        {
            // The joining character stands for the line end before this line.
            SourceLine const& previous = paragraph.lines.back();
            text.push_back(m_keepLineBreaks ? u'\n' : u' ');
            paragraph.positions.append(1, previous.byteStart + previous.text.size(), m_lineStart);
        }
        appendCopiedText(text, paragraph.positions, line, m_lineStart);
        paragraph.lines.push_back(SourceLine{m_lineNumber, m_lineStart, std::move(line)});
    }
    if (paragraph.lines.empty())
        return std::nullopt;
    paragraph.file = m_name;
    paragraph.index = ++m_paragraphs;
    paragraph.text = OUString(text);
    return paragraph;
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
