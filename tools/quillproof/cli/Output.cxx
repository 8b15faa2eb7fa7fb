#include "Output.hxx"

#include "Terminal.hxx"

#include <cstdio>
#include <cstdlib>
#include <iomanip>

namespace quillproof
{
namespace
{
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view BOLD = "\x1b[1m";
constexpr int GUTTER_WIDTH = 5;

std::string colorCode(std::int32_t color)
{
    return "\x1b[38;2;" + std::to_string((color >> 16) & 0xFF) + ";" +
           std::to_string((color >> 8) & 0xFF) + ";" + std::to_string(color & 0xFF) + "m";
}

// A message on one line: the server's texts should hold no control
// characters, and a stray one must not break the line-based formats.
std::string oneLine(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return line;
}

// The number of code points in UTF-8 `text` (continuation bytes do not count).
std::int64_t codePointCount(std::string_view text)
{
    std::int64_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// The first `count` code points of `line` as blanks, tabs kept, so that a
// marker under the line stands under the right character.
std::string blanksFor(std::string_view line, std::int64_t count)
{
    std::string blanks;
    std::int64_t seen = 0;
    for (char c : line)
    {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
            continue;
        if (seen++ == count)
            break;
        blanks += c == '\t' ? '\t' : ' ';
    }
    while (seen++ < count)
        blanks += ' ';
    return blanks;
}

std::string joined(std::vector<std::string> const& items)
{
    std::string text;
    for (std::string const& item : items)
    {
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}
} // namespace

bool useColor(ColorMode mode)
{
    if (mode != ColorMode::Auto)
        return mode == ColorMode::Always;
    if (char const* noColor = std::getenv("NO_COLOR"); noColor && *noColor)
        return false;
    return isTerminal(1);
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text)
    {
        auto const byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            }
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

Output::Output(Format format, bool color, std::ostream& out)
    : m_format(format), m_color(color), m_out(out)
{
    m_out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
}

void Output::write(CheckedParagraph const& checked)
{
    for (FoundError const& error : checked.errors)
    {
        switch (m_format)
        {
        case Format::Human:
            writeHuman(checked.paragraph, error);
            break;
        case Format::Gnu:
            writeGnu(checked.paragraph, error);
            break;
        case Format::Json:
            writeJson(checked.paragraph, error);
            break;
        }
    }
    m_out.flush();
}

void Output::writeGnu(Paragraph const& paragraph, FoundError const& error)
{
    Position const at = paragraph.locate(error.start);
    m_out << paragraph.file << ':' << at.line << ':' << at.column << ": " << oneLine(error.message)
          << " [" << error.rule << "]\n";
}

void Output::writeHuman(Paragraph const& paragraph, FoundError const& error)
{
    Position const at = paragraph.locate(error.start);
    SourceLine const& line = paragraph.lineAt(error.start);
    std::string const color = m_color && error.lineColor ? colorCode(*error.lineColor) : "";
    std::string_view const reset = m_color ? RESET : "";
    std::string_view const bold = m_color ? BOLD : "";

    m_out << bold << paragraph.file << ':' << at.line << ':' << at.column << ':' << reset << ' '
          << oneLine(error.message) << ' ' << color << '[' << error.rule << ']' << reset << '\n';

    // The marker runs to the error's end, or to the end of the line for an
    // error that goes on on the next line.
    std::int64_t const lineLength = codePointCount(line.text);
    Position const end = paragraph.locate(error.start + error.length);
    std::int64_t const endColumn = end.line == at.line ? end.column : lineLength + 1;
    std::int64_t const width = std::max<std::int64_t>(1, endColumn - at.column);

    std::string const gutter(GUTTER_WIDTH, ' ');
    m_out << std::setw(GUTTER_WIDTH) << at.line << " | " << line.text << '\n';
    m_out << gutter << " | " << blanksFor(line.text, at.column - 1) << color << '^'
          << std::string(static_cast<std::size_t>(width - 1), '~') << reset << '\n';
    if (!error.suggestions.empty())
        m_out << gutter << " = suggestions: " << joined(error.suggestions) << '\n';
    if (!error.url.empty())
        m_out << gutter << " = see " << error.url << '\n';
}

void Output::writeJson(Paragraph const& paragraph, FoundError const& error)
{
    Position const at = paragraph.locate(error.start);
    m_out << "{\"file\":" << jsonString(paragraph.file) << ",\"paragraph\":" << paragraph.index
          << ",\"start\":" << error.start << ",\"length\":" << error.length
          << ",\"line\":" << at.line << ",\"column\":" << at.column
          << ",\"kind\":" << (error.kind == ErrorKind::Spelling ? "\"spelling\"" : "\"grammar\"")
          << ",\"rule\":" << jsonString(error.rule) << ",\"message\":" << jsonString(error.message)
          << ",\"suggestions\":[";
    for (std::size_t i = 0; i < error.suggestions.size(); ++i)
        m_out << (i ? "," : "") << jsonString(error.suggestions[i]);
    m_out << "],\"lineColor\":" << error.lineColor.value_or(0);
    if (!error.url.empty())
        m_out << ",\"url\":" << jsonString(error.url);
    m_out << "}\n";
}
} // namespace quillproof
