/*
 * Writes found errors to a stream as human-readable text, GNU-style lines or JSON lines. write()
 * takes one paragraph with its errors and sends each to the writer of the chosen format. The two
 * text formats share a LineCells, which gives the display columns and, for the human format, the
 * excerpt and its marker; JSON takes its positions from the paragraph instead. Colour and width
 * are settled at construction and hold for the object's life.
 */
#include "Output.hxx"

#include "Excerpt.hxx"
#include "JsonString.hxx"
#include "Terminal.hxx"
#include "checking/ErrorClass.hxx"
#include "text/TerminalSafe.hxx"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>

namespace quillproof
{
namespace
{
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view RED = "\x1b[31m";
constexpr int GUTTER_WIDTH = 5;
constexpr std::size_t GUTTER_CELLS = GUTTER_WIDTH + 3; // "   12 | "
constexpr std::size_t DEFAULT_COLUMNS = 80;

// A 24-bit foreground colour, red in the high byte: 0xFF8000 gives "38;2;255;128;0". Bits above
// the 24 are masked off.
std::string colorCode(std::int32_t color)
{
    return "\x1b[38;2;" + std::to_string((color >> 16) & 0xFF) + ";" +
           std::to_string((color >> 8) & 0xFF) + ";" + std::to_string(color & 0xFF) + "m";
}

// Spelling errors are red whatever colour the service gives; others take theirs.
std::string colorOf(FoundError const& error)
{
    if (error.kind == ErrorKind::Spelling)
        return std::string(RED);
    return error.lineColor ? colorCode(*error.lineColor) : "";
}

// How a character that cannot be seen, or not told from a space, is written
// in a quoted suggestion; nothing for the others.
std::optional<std::string> nameOf(char32_t codePoint)
{
    // These cases come before the category test because they would match it: the plain space is a
    // ZS character too, and would be written <U+0020> in every suggestion of several words. A
    // zero-width space has no case of its own and becomes <U+200B>.
    switch (codePoint)
    {
    case ' ':
        return std::nullopt;
    case '\t':
        return "<tab>";
    case 0x00A0:
        return "<nbsp>";
    case 0x202F:
        return "<nnbsp>";
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint)))
    {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    {
        // The longest name, <U+10FFFF>, takes 10 characters and the terminator.
        char name[16];
        std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(codePoint));
        return name;
    }
    default:
        return std::nullopt;
    }
}

std::string kindName(ErrorKind kind)
{
    return kind == ErrorKind::Spelling ? "spelling" : "grammar";
}

std::string categoryName(ErrorClass category)
{
    switch (category)
    {
    case ErrorClass::Typography:
        return "typography";
    case ErrorClass::Spelling:
        return "spelling";
    case ErrorClass::Grammar:
        break;
    }
    return "grammar";
}

// Asks about standard output whatever stream the Output writes to; without an answer the width is
// 80.
std::size_t columnsOfStdout()
{
    return terminalColumns(1).value_or(DEFAULT_COLUMNS);
}
} // namespace

// An explicit choice comes first, then a NO_COLOR that is set and not empty, then whether standard
// output is a terminal.
bool useColor(ColorMode mode)
{
    if (mode != ColorMode::Auto)
        return mode == ColorMode::Always;
    if (char const* noColor = std::getenv("NO_COLOR"); noColor && *noColor)
        return false;
    return isTerminal(1);
}

// A suggestion of a no-break space and "!" is shown as «<nbsp>!».
std::string quotedSuggestion(std::string_view text)
{
    return "«" + rewriteCodePoints(text, nameOf) + "»";
}

Output::Output(Format format, bool color, std::ostream& out, std::optional<std::size_t> columns)
    : m_format(format), m_color(color), m_out(out), m_columns(columns.value_or(columnsOfStdout()))
{
    // A failed write throws std::ios_base::failure instead of passing unnoticed. The setting
    // belongs to the stream and outlasts this object; on a stream that has already failed, this
    // very call throws.
    m_out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
}

void Output::write(Paragraph const& paragraph, std::span<FoundError const> errors)
{
    // Errors often share a line: it is measured once for all of them.
    std::optional<LineCells> cells;
    for (FoundError const& error : errors)
    {
        if (m_format == Format::Json)
        {
            writeJson(paragraph, error);
            continue;
        }
        SourceSpan const span = paragraph.locateSpan(error.start, error.length);
        // isOf() compares addresses, and LineCells keeps a view: the text behind lineText must
        // stay in place until the loop ends.
        if (!cells || !cells->isOf(span.lineText))
            cells.emplace(span.lineText);
        if (m_format == Format::Human)
            writeHuman(paragraph, error, span, *cells);
        else
            writeGnu(paragraph, error, span, *cells);
    }
    m_out.flush();
}

void Output::writeGnu(Paragraph const& paragraph, FoundError const& error, SourceSpan const& span,
                      LineCells const& cells)
{
    m_out << terminalSafe(paragraph.file) << ':' << span.line << ':'
          << cells.cellOf(span.byteStart) + 1 << ": " << terminalSafe(error.message) << " ["
          << terminalSafe(error.rule) << "]\n";
}

void Output::writeHuman(Paragraph const& paragraph, FoundError const& error, SourceSpan const& span,
                        LineCells const& cells)
{
    std::string const color = m_color ? colorOf(error) : "";
    std::string_view const reset = m_color ? RESET : "";
    std::string_view const bold = m_color ? BOLD : "";

    m_out << bold << terminalSafe(paragraph.file) << ':' << span.line << ':'
          << cells.cellOf(span.byteStart) + 1 << ':' << reset << ' ' << terminalSafe(error.message)
          << ' ' << color << '[' << terminalSafe(error.rule) << ']' << reset << '\n';

    // 80 columns leave 72 for the text. A terminal no wider than the gutter gives 0, which
    // excerpt() raises to its minimum.
    std::size_t const width = m_columns > GUTTER_CELLS ? m_columns - GUTTER_CELLS : 0;
    Excerpt const shown = cells.excerpt(span.byteStart, span.byteEnd, width);
    std::string const gutter(GUTTER_WIDTH, ' ');
    m_out << std::setw(GUTTER_WIDTH) << span.line << " | " << shown.text << '\n';
    // The caret takes the marker's first cell: a width of 4 gives "^~~~". The width is at least 1,
    // so the subtraction cannot wrap.
    m_out << gutter << " | " << std::string(shown.markerIndent, ' ') << color << '^'
          << std::string(shown.markerWidth - 1, '~') << reset << '\n';
    if (!error.suggestions.empty())
    {
        m_out << gutter << " = suggestions: ";
        for (std::size_t i = 0; i < error.suggestions.size(); ++i)
            m_out << (i ? ", " : "") << quotedSuggestion(error.suggestions[i]);
        m_out << '\n';
    }
    if (!error.url.empty())
        m_out << gutter << " = see " << terminalSafe(error.url) << '\n';
}

void Output::writeJson(Paragraph const& paragraph, FoundError const& error)
{
    // These columns come from the paragraph's own positions, not from terminal cells as in the
    // other formats.
    Position const at = paragraph.locate(error.start);
    Position const end = paragraph.locateEnd(error.start, error.length);
    // Written as it goes: building a JSON value for each error cost a book's
    // remembered run a fifth of its time. Bytes that are no UTF-8 (a file
    // name, say) become U+FFFD: the line stays JSON.
    std::string line = "{";
    // The line holds more than its "{" once a member is written, so the first key gets no comma
    // and each later one does. Names go in unescaped: they must be plain literals.
    auto const key = [&](std::string_view name)
    {
        if (line.size() > 1)
            line += ',';
        line += '"';
        line += name;
        line += "\":";
    };
    auto const number = [&](std::string_view name, std::int64_t value)
    {
        key(name);
        line += std::to_string(value);
    };
    auto const text = [&](std::string_view name, std::string_view value)
    {
        key(name);
        appendJsonString(line, value);
    };
    text("file", paragraph.file);
    number("paragraph", paragraph.index);
    number("start", error.start);
    number("length", error.length);
    number("line", at.line);
    number("column", at.column);
    number("endLine", end.line);
    number("endColumn", end.column);
    text("category", categoryName(classify(error)));
    text("kind", kindName(error.kind));
    text("rule", error.rule);
    text("message", error.message);
    key("suggestions");
    line += '[';
    for (std::size_t i = 0; i < error.suggestions.size(); ++i)
    {
        if (i > 0)
            line += ',';
        appendJsonString(line, error.suggestions[i]);
    }
    line += ']';
    // Always present, 0 when the error has no colour, while url and probableName are left out when
    // there is nothing to say.
    number("lineColor", error.lineColor.value_or(0));
    if (!error.url.empty())
        text("url", error.url);
    if (error.probableName)
    {
        key("probableName");
        line += "true";
    }
    line += "}\n";
    m_out << line;
}
} // namespace quillproof
