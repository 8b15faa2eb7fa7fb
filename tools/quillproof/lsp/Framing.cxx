#include "Framing.hxx"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillproof::lsp
{
namespace
{
constexpr std::string_view CONTENT_LENGTH = "content-length";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      {
                          return std::tolower(static_cast<unsigned char>(x)) ==
                                 std::tolower(static_cast<unsigned char>(y));
                      });
}

std::string_view trimmed(std::string_view text)
{
    std::size_t const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    std::size_t const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Digits only: no sign, no blanks inside, no overflow.
std::optional<std::size_t> parseLength(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::size_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Where a Content-Length header begins inside `line` after other bytes: a
// message whose Content-Length was wrong left its tail (or the start of the
// message it swallowed) in front of the next header, with no line end
// between. Not a header of another name ending so ("X-Content-Length").
std::optional<std::size_t> gluedLengthHeader(std::string_view line)
{
    for (std::size_t at = line.size(); at-- > 1;)
    {
        if (!equalsIgnoringCase(line.substr(at, CONTENT_LENGTH.size()), CONTENT_LENGTH))
            continue;
        std::string_view const after = trimmed(line.substr(at + CONTENT_LENGTH.size()));
        if (after.starts_with(':') && line[at - 1] != '-')
            return at;
    }
    return std::nullopt;
}
} // namespace

MessageReader::MessageReader(std::streambuf* input, std::size_t limit)
    : m_input(input), m_limit(limit)
{
}

MessageReader::Line MessageReader::readLine(std::string& line)
{
    line.clear();
    bool tooLong = false;
    for (;;)
    {
        int const c = m_input->sbumpc();
        if (c == std::char_traits<char>::eof())
            return Line::End;
        if (c == '\n')
            break;
        if (line.size() == 2 * MAX_HEADER_LINE)
        {
            // Only the line's end is kept: a header may follow a broken
            // message's tail on this line.
            line.erase(0, MAX_HEADER_LINE);
            tooLong = true;
        }
        line.push_back(static_cast<char>(c));
    }
    tooLong = tooLong || line.size() > MAX_HEADER_LINE;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return tooLong ? Line::TooLong : Line::Text;
}

bool MessageReader::skip(std::size_t bytes)
{
    char buffer[4096];
    while (bytes > 0)
    {
        std::streamsize const want = static_cast<std::streamsize>(std::min(bytes, sizeof buffer));
        std::streamsize const got = m_input->sgetn(buffer, want);
        if (got <= 0)
            return false;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

ReadResult MessageReader::next()
{
    std::string line;
    // A plain pair rather than an optional: reset mid-loop, an optional
    // draws a false maybe-uninitialized warning from GCC.
    bool haveLength = false;
    std::size_t length = 0;
    std::string problem;
    std::size_t lines = 0;
    for (;;)
    {
        Line kind = readLine(line);
        if (kind == Line::End)
            return {ReadStatus::End, {}, {}};
        if (kind == Line::Text && line.empty())
        {
            if (lines == 0)
                continue; // blank lines between messages
            break;
        }
        if (auto const glued = gluedLengthHeader(line))
        {
            // What came before belongs to a broken message (its body, if it
            // had one, was answered as not JSON): the next message starts here.
            line.erase(0, *glued);
            kind = Line::Text;
            lines = 0;
            haveLength = false;
            problem.clear();
        }
        ++lines;
        if (lines > MAX_HEADER_LINES)
        {
            problem = "a header block of more than " + std::to_string(MAX_HEADER_LINES) + " lines";
            continue; // read on to its end, keeping nothing
        }
        if (kind == Line::TooLong)
        {
            problem = "a header line longer than " + std::to_string(MAX_HEADER_LINE) + " bytes";
            continue;
        }
        std::size_t const colon = line.find(':');
        if (colon == std::string::npos)
        {
            problem = "a header line without a colon";
            continue;
        }
        std::string_view const name = trimmed(std::string_view(line).substr(0, colon));
        if (!equalsIgnoringCase(name, CONTENT_LENGTH))
            continue; // Content-Type and others: nothing to do with them
        auto const value = parseLength(trimmed(std::string_view(line).substr(colon + 1)));
        if (!value)
            problem = "a Content-Length that is not a number";
        else if (haveLength && length != *value)
            problem = "two different Content-Length headers";
        else
        {
            haveLength = true;
            length = *value;
        }
    }
    if (problem.empty() && !haveLength)
        problem = "a header block without Content-Length";
    if (!problem.empty())
        return {ReadStatus::Skipped, {}, "skipped a message with " + problem};
    if (length > m_limit)
    {
        if (!skip(length))
            return {ReadStatus::End, {}, {}};
        return {ReadStatus::Skipped,
                {},
                "skipped a message of " + std::to_string(length) + " bytes, over the limit of " +
                    std::to_string(m_limit)};
    }
    ReadResult result{ReadStatus::Message, {}, {}};
    result.body.resize(length);
    std::streamsize const got =
        m_input->sgetn(result.body.data(), static_cast<std::streamsize>(length));
    if (got != static_cast<std::streamsize>(length))
        return {ReadStatus::End, {}, {}};
    return result;
}

bool MessageWriter::write(std::string_view body)
{
    std::lock_guard lock(m_mutex);
    if (!m_output)
        return false;
    m_output << "Content-Length: " << body.size() << "\r\n\r\n" << body;
    m_output.flush();
    return static_cast<bool>(m_output);
}
} // namespace quillproof::lsp
