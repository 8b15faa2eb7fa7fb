/*
 * Walks the text once, character by character, keeping a running nesting depth and stopping at the
 * first line where it passes the limit. run() skips strings and comments whole and hands the other
 * characters to take(), which decides from the scan's state whether a bracket opens a header or a
 * value. A finished header leaves its depth in m_tableDepth, where the following lines start; open
 * arrays and inline tables sit in a vector, so deep input uses no call stack.
 */
#include "TomlNesting.hxx"

#include <vector>

namespace korvel::configuration::detail
{
namespace
{
class NestingScan
{
public:
    NestingScan(std::string_view text, std::size_t maxDepth) : m_text(text), m_max(maxDepth) {}

    std::optional<std::size_t> run()
    {
        while (m_at < m_text.size())
        {
            char const c = m_text[m_at];
            if (c == '"' || c == '\'')
            {
                skipString(c);
                continue;
            }
            // Moved on before the dispatch, so take() finds the next character at m_at, as its
            // test for "[[" needs. skipString() instead starts on the opening quote.
            ++m_at;
            if (c == '#')
                skipComment();
            else if (c == '\n')
                endLine();
            else if (!take(c))
                return m_line;
        }
        return std::nullopt;
    }

private:
    struct Frame
    {
        bool inlineTable;
        std::size_t depth; // of what the frame holds
    };

    // False once the nesting is too deep.
    bool take(char c)
    {
        if (c == '[' && m_frames.empty() && m_expectingKey && !m_inHeader)
        {
            // A table header (or [[array of tables]]): its names count from the top.
            if (m_at < m_text.size() && m_text[m_at] == '[')
                ++m_at;
            m_inHeader = true;
            // The first name counts as one and each dot adds one: [a.b.c] reaches 3.
            m_depth = 1;
            return m_depth <= m_max;
        }
        if (m_inHeader)
        {
            if (c == '.')
                return ++m_depth <= m_max;
            if (c == ']')
            {
                m_inHeader = false;
                m_expectingKey = false;
                m_tableDepth = m_depth;
            }
            return true;
        }
        // "}" closes even where a key is expected, as in "{}".
        if (c == '}' || (c == ']' && !m_expectingKey))
        {
            close();
            return true;
        }
        if (m_expectingKey)
        {
            if (c == '.')
                return ++m_depth <= m_max;
            if (c == '=')
                m_expectingKey = false;
            return true;
        }
        switch (c)
        {
        case '{':
        case '[':
            // The depth includes the dots of the key: with no header, "a.b = [" stands at 1, so
            // the array's contents are at 2.
            m_frames.push_back(Frame{c == '{', m_depth + 1});
            m_depth = m_frames.back().depth;
            m_expectingKey = c == '{';
            return m_depth <= m_max;
        case ',':
            takeComma();
            return true;
        default:
            return true;
        }
    }

    void close()
    {
        if (m_frames.empty())
            return;
        // Back to the depth at which the bracket opened. It cannot wrap below zero, since a
        // frame's depth is at least 1.
        m_depth = m_frames.back().depth - 1;
        m_frames.pop_back();
        m_expectingKey = false;
    }

    void takeComma()
    {
        if (m_frames.empty())
            return;
        // Drops the dots of the previous key: in "{a.b = 1, c = 2}", c starts at the table's own
        // depth again.
        m_depth = m_frames.back().depth;
        m_expectingKey = m_frames.back().inlineTable;
    }

    void endLine()
    {
        ++m_line;
        if (!m_frames.empty())
            return; // an array goes on over several lines
        m_inHeader = false;
        m_expectingKey = true;
        m_depth = m_tableDepth;
    }

    void skipComment()
    {
        while (m_at < m_text.size() && m_text[m_at] != '\n')
            ++m_at;
    }

    void skipString(char quote)
    {
        std::string_view const triple = quote == '"' ? "\"\"\"" : "'''";
        if (m_text.substr(m_at, 3) == triple)
        {
            m_at += 3;
            while (m_at < m_text.size() && m_text.substr(m_at, 3) != triple)
                step(quote);
            m_at += 3;
            return;
        }
        ++m_at;
        // An unclosed string stops before the line break, leaving it for run() to pass to
        // endLine().
        while (m_at < m_text.size() && m_text[m_at] != quote && m_text[m_at] != '\n')
            step(quote);
        if (m_at < m_text.size() && m_text[m_at] == quote)
            ++m_at;
    }

    // One character inside a string; a basic string's backslash takes the next one along.
    void step(char quote)
    {
        if (quote == '"' && m_text[m_at] == '\\' && m_at + 1 < m_text.size())
            ++m_at;
        // Tested after the backslash is skipped, so an escaped line break is counted too.
        if (m_text[m_at] == '\n')
            ++m_line;
        ++m_at;
    }

    std::string_view m_text;
    std::size_t m_max;
    std::size_t m_at = 0;
    std::size_t m_line = 1;
    std::size_t m_depth = 0;      // of the key or value being read
    std::size_t m_tableDepth = 0; // of the last table header
    bool m_inHeader = false;
    bool m_expectingKey = true;
    std::vector<Frame> m_frames; // the open inline tables and arrays
};
} // namespace

std::optional<std::size_t> lineNestedDeeperThan(std::string_view text, std::size_t maxDepth)
{
    return NestingScan(text, maxDepth).run();
}
} // namespace korvel::configuration::detail
