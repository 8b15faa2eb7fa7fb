// Built on md4c rather than cmark-gfm: md4c hands every piece of text to its
// callback as a pointer into the caller's own buffer (the entity and escape
// characters included, as written), so each character of prose is known to
// the byte without re-scanning the source; cmark-gfm builds a tree of copied
// strings with positions only per node, and inline positions are not exact.
#include "text/MarkdownReader.hxx"

#include "text/HtmlEntity.hxx"

#include <md4c.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>

namespace quillproof
{
namespace
{
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr unsigned PARSER_FLAGS =
    MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;

// The lines of a document: LF, CRLF and a lone CR end a line, as in CommonMark.
class LineIndex
{
public:
    explicit LineIndex(std::string_view document) : m_document(document)
    {
        m_starts.push_back(document.starts_with(BOM) ? BOM.size() : 0);
        for (std::size_t i = 0; i < document.size(); ++i)
        {
            if (document[i] == '\r' && i + 1 < document.size() && document[i + 1] == '\n')
                ++i;
            if (document[i] == '\n' || document[i] == '\r')
                m_starts.push_back(i + 1);
        }
    }

    std::size_t count() const { return m_starts.size(); }
    // The 0-based line that holds `byte` (its line end belongs to it).
    std::size_t lineOf(std::size_t byte) const
    {
        return static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), byte) -
                                        m_starts.begin()) -
               1;
    }
    std::size_t start(std::size_t line) const { return m_starts[line]; }
    // The line without its line end.
    std::string_view text(std::size_t line) const
    {
        std::size_t end = line + 1 < m_starts.size() ? m_starts[line + 1] : m_document.size();
        while (end > m_starts[line] && (m_document[end - 1] == '\n' || m_document[end - 1] == '\r'))
            --end;
        return m_document.substr(m_starts[line], end - m_starts[line]);
    }

private:
    std::string_view m_document;
    std::vector<std::size_t> m_starts;
};

// Where parsing starts: behind a byte-order mark and behind front matter, a
// block that opens the document with a "---" line and closes with a "---" or
// "..." line (without its closing line it is no front matter).
std::size_t proseStart(LineIndex const& lines)
{
    auto const isFence = [&](std::size_t line, bool closing)
    {
        std::string_view text = lines.text(line);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text == "---" || (closing && text == "...");
    };
    if (!isFence(0, false))
        return lines.start(0);
    for (std::size_t line = 1; line < lines.count(); ++line)
        if (isFence(line, true))
            return line + 1 < lines.count() ? lines.start(line + 1)
                                            : lines.start(line) + lines.text(line).size();
    return lines.start(0);
}

bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t';
}

// No space goes between a removed piece and these: "voir `x`." reads "voir.".
bool closesWithoutSpace(char32_t c)
{
    return c == '.' || c == ',' || c == ')' || c == ']' || c == '}' || c == 0x2026;
}

bool opensWithoutSpace(char32_t c)
{
    return c == '(' || c == '[' || c == '{' || c == '\'' || c == 0x2019;
}

bool isAsciiPunctuation(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// What stands between the prose before and the prose after, once it comes.
enum class Separator
{
    None,
    Join, // removed code, HTML or a URL: a space only where words would glue
    Break // a line break
};

// Gathers the prose of one document from md4c's callbacks.
class ProseCollector
{
public:
    ProseCollector(std::string_view document, std::string const& name, bool keepLineBreaks)
        : m_document(document), m_lines(document), m_name(name), m_keepLineBreaks(keepLineBreaks)
    {
    }

    std::vector<Paragraph> collect()
    {
        std::size_t const start = proseStart(m_lines);
        MD_PARSER parser{};
        parser.flags = PARSER_FLAGS;
        parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self)
        { return of(self).guarded([&] { of(self).enterBlock(type); }); };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self)
        { return of(self).guarded([&] { of(self).leaveBlock(type); }); };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self)
        { return of(self).guarded([&] { of(self).enterSpan(type, detail); }); };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self)
        { return of(self).guarded([&] { of(self).leaveSpan(type); }); };
        parser.text = [](MD_TEXTTYPE type, MD_CHAR const* text, MD_SIZE size, void* self)
        { return of(self).guarded([&] { of(self).onText(type, text, size); }); };
        int const status = md_parse(m_document.data() + start,
                                    static_cast<MD_SIZE>(m_document.size() - start), &parser, this);
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (status != 0)
            throw InputError(m_name + ": could not be parsed as Markdown");
        flush();
        return std::move(m_paragraphs);
    }

private:
    struct OpenLink
    {
        std::int32_t textLength; // of the paragraph text when the link began
        Separator pending;
        std::string href;
        std::string content; // the link's text as written
    };

    // md4c is C: nothing may unwind through it. A failure stops the parse and
    // is thrown again once md_parse has returned.
    template <typename Action> int guarded(Action const& action)
    {
        try
        {
            action();
            return 0;
        }
        catch (...)
        {
            m_failure = std::current_exception();
            return 1;
        }
    }

    static ProseCollector& of(void* self) { return *static_cast<ProseCollector*>(self); }

    void enterBlock(MD_BLOCKTYPE type)
    {
        // Every block boundary ends the prose before it: a list item's own
        // text is one paragraph, the list nested in it others.
        flush();
        if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML)
            ++m_verbatimDepth;
    }

    void leaveBlock(MD_BLOCKTYPE type)
    {
        flush();
        if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML)
            --m_verbatimDepth;
    }

    void enterSpan(MD_SPANTYPE type, void* detail)
    {
        if (type == MD_SPAN_CODE)
            removed();
        else if (type == MD_SPAN_A)
        {
            auto const& link = *static_cast<MD_SPAN_A_DETAIL const*>(detail);
            m_links.push_back(OpenLink{static_cast<std::int32_t>(m_text.size()),
                                       m_pending,
                                       std::string(link.href.text, link.href.size),
                                       {}});
        }
    }

    void leaveSpan(MD_SPANTYPE type)
    {
        if (type == MD_SPAN_CODE)
            removed();
        else if (type == MD_SPAN_A && !m_links.empty())
        {
            OpenLink const link = std::move(m_links.back());
            m_links.pop_back();
            if (isBareUrl(link))
            {
                truncate(link.textLength);
                m_pending = link.pending;
                removed();
            }
        }
    }

    // An autolink or a bare URL: the text shown is the address itself.
    static bool isBareUrl(OpenLink const& link)
    {
        std::string_view const href = link.href;
        std::string_view const text = link.content;
        return !text.empty() &&
               (href == text || (href.starts_with("mailto:") && href.substr(7) == text) ||
                (href.starts_with("http://") && href.substr(7) == text));
    }

    void onText(MD_TEXTTYPE type, char const* text, std::size_t size)
    {
        bool const inSource =
            text >= m_document.data() && text + size <= m_document.data() + m_document.size();
        std::size_t const at = inSource ? static_cast<std::size_t>(text - m_document.data()) : 0;
        char const* const previousEnd = m_lastTextEnd;
        if (inSource)
            m_lastTextEnd = text + size;
        if (m_verbatimDepth > 0)
            return;
        std::string_view const piece(text, size);
        switch (type)
        {
        case MD_TEXT_NORMAL:
            if (!m_links.empty())
                m_links.back().content += piece;
            if (!inSource)
                appendStandIns(piece);
            else if (isEscaped(text, previousEnd))
            {
                // The escaped character stands for the backslash too.
                appendStandIn(static_cast<unsigned char>(piece.front()), at - 1, at + 1);
                appendCopied(piece.substr(1), at + 1);
            }
            else
                appendCopied(piece, at);
            break;
        case MD_TEXT_ENTITY:
            if (!m_links.empty())
                m_links.back().content += piece;
            if (auto const decoded = decodeEntity(piece); decoded && inSource)
                appendStandIn(*decoded, at, at + size);
            else if (inSource)
                appendCopied(piece, at);
            break;
        case MD_TEXT_NULLCHAR:
            appendStandIn(0xFFFD, inSource ? at : anchor(), inSource ? at + size : anchor());
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            m_pending = Separator::Break;
            break;
        case MD_TEXT_CODE:
        case MD_TEXT_HTML:
        case MD_TEXT_LATEXMATH:
            removed();
            break;
        }
    }

    // md4c drops the backslash of an escape: the text then starts right
    // behind a backslash that no earlier text covered.
    bool isEscaped(char const* text, char const* previousEnd) const
    {
        return text > m_document.data() && text[-1] == '\\' && previousEnd != text &&
               isAsciiPunctuation(text[0]);
    }

    void removed()
    {
        if (m_pending == Separator::None)
            m_pending = Separator::Join;
    }

    // Where text that md4c made up itself (none is expected) is placed.
    std::size_t anchor() const
    {
        return m_lastTextEnd ? static_cast<std::size_t>(m_lastTextEnd - m_document.data()) : 0;
    }

    void appendCopied(std::string_view utf8, std::size_t at)
    {
        while (!utf8.empty() && !settleSeparator(static_cast<unsigned char>(utf8.front()), at))
        {
            utf8.remove_prefix(1);
            ++at;
        }
        appendCopiedText(m_text, m_positions, utf8, at);
    }

    void appendStandIns(std::string_view utf8)
    {
        OUString const text = OUString::fromUtf8(utf8);
        for (std::int32_t i = 0; i < text.getLength();)
        {
            char32_t const c = text.iterateCodePoints(&i);
            appendStandIn(c, anchor(), anchor());
        }
    }

    void appendStandIn(char32_t c, std::size_t byteStart, std::size_t byteEnd)
    {
        if (!settleSeparator(c, byteStart))
            return;
        if (c < 0x10000)
        {
            m_text.push_back(static_cast<char16_t>(c));
            m_positions.append(1, byteStart, byteEnd);
        }
        else
        {
            m_text.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            m_text.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
            m_positions.append(2, byteStart, byteEnd);
        }
    }

    // Settles the pending separator before the character `next` at source
    // byte `at`; false when `next` is a blank to leave out.
    bool settleSeparator(char32_t next, std::size_t at)
    {
        if (m_text.empty())
        {
            m_pending = Separator::None;
            return !isBlank(next);
        }
        if (m_pending == Separator::None)
            return true;
        if (isBlank(next))
            return false;
        Separator const pending = std::exchange(m_pending, Separator::None);
        char32_t const last = m_text.back();
        if (pending == Separator::Break)
        {
            dropTrailingBlanks();
            appendJoint(m_keepLineBreaks ? u'\n' : u' ', at);
        }
        else if (isBlank(last))
        {
            if (closesWithoutSpace(next))
                dropTrailingBlanks();
        }
        else if (!opensWithoutSpace(last) && !closesWithoutSpace(next))
            appendJoint(u' ', at);
        return true;
    }

    // A space or line feed standing for the source between the prose before
    // and the prose at `at`.
    void appendJoint(char16_t joint, std::size_t at)
    {
        std::size_t const from = m_positions.sourceEnd(m_positions.length() - 1);
        m_text.push_back(joint);
        m_positions.append(1, from, std::max(from, at));
    }

    void dropTrailingBlanks()
    {
        std::size_t length = m_text.size();
        while (length > 0 && isBlank(m_text[length - 1]))
            --length;
        truncate(static_cast<std::int32_t>(length));
    }

    void truncate(std::int32_t length)
    {
        if (length >= static_cast<std::int32_t>(m_text.size()))
            return;
        m_text.resize(static_cast<std::size_t>(length));
        m_positions.truncate(length);
    }

    // Ends the current paragraph, if it holds any prose.
    void flush()
    {
        dropTrailingBlanks();
        m_pending = Separator::None;
        m_links.clear();
        if (m_text.empty())
            return;
        if (m_text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw InputError(m_name + ": a paragraph is too long");
        Paragraph paragraph;
        paragraph.file = m_name;
        paragraph.index = static_cast<std::int64_t>(m_paragraphs.size()) + 1;
        paragraph.text = OUString(m_text);
        paragraph.positions = std::move(m_positions);
        // From the line of the first byte to that of the last byte (not of the byte behind it).
        std::size_t const firstByte = paragraph.positions.firstByte();
        std::size_t const lastByte = paragraph.positions.lastByte();
        std::size_t const first = m_lines.lineOf(firstByte);
        std::size_t const last = m_lines.lineOf(lastByte > firstByte ? lastByte - 1 : firstByte);
        for (std::size_t line = first; line <= last; ++line)
            paragraph.lines.push_back(SourceLine{static_cast<std::int64_t>(line) + 1,
                                                 m_lines.start(line),
                                                 std::string(m_lines.text(line))});
        m_paragraphs.push_back(std::move(paragraph));
        m_text.clear();
        m_positions = PositionMap();
    }

    std::string_view m_document;
    LineIndex m_lines;
    std::string const& m_name;
    bool m_keepLineBreaks;

    std::u16string m_text;
    PositionMap m_positions;
    Separator m_pending = Separator::None;
    std::vector<OpenLink> m_links;
    int m_verbatimDepth = 0;
    char const* m_lastTextEnd = nullptr;
    std::exception_ptr m_failure;
    std::vector<Paragraph> m_paragraphs;
};

std::string describeBadByte(std::string const& name, std::string_view document, std::size_t bad)
{
    LineIndex const lines(document.substr(0, bad));
    return name + ": invalid UTF-8 at byte offset " + std::to_string(bad) + " (line " +
           std::to_string(lines.count()) + ")";
}
} // namespace

std::vector<Paragraph> readMarkdown(std::string_view document, std::string const& displayName,
                                    bool keepLineBreaks)
{
    if (auto const nul = document.find('\0'); nul != std::string_view::npos)
        throw notTextError(displayName, nul);
    if (auto const bad = firstInvalidUtf8(document))
        throw InputError(describeBadByte(displayName, document, *bad));
    if (document.size() >= std::numeric_limits<MD_SIZE>::max())
        throw InputError(displayName + ": too large for the Markdown reader");
    return ProseCollector(document, displayName, keepLineBreaks).collect();
}

MarkdownReader::MarkdownReader(std::istream& in, std::string displayName, bool keepLineBreaks)
    : m_in(in), m_name(std::move(displayName)), m_keepLineBreaks(keepLineBreaks)
{
}

std::optional<Paragraph> MarkdownReader::next()
{
    if (!m_read)
    {
        m_read = true;
        std::string const document{std::istreambuf_iterator<char>(m_in),
                                   std::istreambuf_iterator<char>()};
        if (m_in.bad())
            throw InputError(m_name + ": read error");
        auto paragraphs = readMarkdown(document, m_name, m_keepLineBreaks);
        m_paragraphs.assign(std::make_move_iterator(paragraphs.begin()),
                            std::make_move_iterator(paragraphs.end()));
    }
    if (m_paragraphs.empty())
        return std::nullopt;
    Paragraph paragraph = std::move(m_paragraphs.front());
    m_paragraphs.pop_front();
    return paragraph;
}
} // namespace quillproof
