// Built on md4c rather than cmark-gfm: md4c hands every piece of text to its
// callback as a pointer into the caller's own buffer (the entity and escape
// characters included, as written), so each character of prose is known to
// the byte without re-scanning the source; cmark-gfm builds a tree of copied
// strings with positions only per node, and inline positions are not exact.
#include "text/MarkdownReader.hxx"

#include "text/HtmlEntity.hxx"
#include "text/LineIndex.hxx"
#include "text/ProseBuilder.hxx"

#include <md4c.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

namespace quillproof
{
namespace
{
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr unsigned PARSER_FLAGS = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                                  MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_LATEXMATHSPANS;

// Where parsing starts: behind a byte-order mark and behind front matter, a
// block that opens the document with a "---" line and closes with a "---" or
// "..." line (YAML), or opens and closes with "+++" (TOML, as Hugo and Zola
// write it); without its closing line it is no front matter.
std::size_t proseStart(std::string_view document, LineIndex const& lines)
{
    std::size_t const first = document.starts_with(BOM) ? BOM.size() : 0;
    auto const fence = [&](std::size_t line)
    {
        std::string_view text = lines.lineText(document, line);
        if (line == 0)
            text.remove_prefix(first);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    };
    std::string_view const opening = fence(0);
    if (opening != "---" && opening != "+++")
        return first;
    auto const isClosing = [&](std::string_view text)
    { return text == opening || (opening == "---" && text == "..."); };
    for (std::size_t line = 1; line < lines.lineCount(); ++line)
        if (isClosing(fence(line)))
            return line + 1 < lines.lineCount() ? lines.lineStart(line + 1)
                                                : lines.lineEnd(document, line);
    return first;
}

bool isAsciiPunctuation(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// What an inline HTML tag is to the sentence around it.
enum class TagRole
{
    Transparent, // <b>, <span>...: its text is prose, the tag nothing
    Break,       // <br>
    Object,      // <img>, <input>...: something shown, read as a stand-in
    Code,        // <code>, <kbd>...: its text is code, read as a stand-in
    Comment,     // <!-- ... -->
};

struct Tag
{
    TagRole role = TagRole::Transparent;
    bool closing = false;
};

Tag classifyTag(std::string_view html)
{
    if (html.starts_with("<!--"))
        return Tag{TagRole::Comment, false};
    std::size_t i = 1;
    bool const closing = i < html.size() && html[i] == '/';
    if (closing)
        ++i;
    std::string name;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++]))));
    static constexpr std::string_view aObjects[] = {"img",    "input",  "svg",    "video",
                                                    "audio",  "iframe", "embed",  "object",
                                                    "canvas", "math",   "picture"};
    static constexpr std::string_view aCode[] = {"code", "kbd", "samp", "var", "tt"};
    if (name == "br")
        return Tag{TagRole::Break, closing};
    for (std::string_view object : aObjects)
        if (name == object)
            return Tag{TagRole::Object, closing};
    for (std::string_view code : aCode)
        if (name == code)
            return Tag{TagRole::Code, closing};
    return Tag{TagRole::Transparent, closing};
}

// A source range gathered piece by piece: inline code, a formula, a link's text.
struct Range
{
    std::size_t start = std::string_view::npos;
    std::size_t end = 0;
    void add(std::size_t from, std::size_t to)
    {
        start = std::min(start, from);
        end = std::max(end, to);
    }
    bool empty() const { return start == std::string_view::npos || end <= start; }
};

// Gathers the prose of one document from md4c's callbacks.
class ProseCollector
{
public:
    ProseCollector(std::string_view document, std::string const& name, bool keepLineBreaks)
        : m_document(document), m_lines(document), m_name(name),
          m_prose(document, name, keepLineBreaks)
    {
    }

    std::vector<Paragraph> collect()
    {
        std::size_t const start = proseStart(m_document, m_lines);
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
        return m_prose.finish();
    }

    std::vector<ReaderWarning> takeWarnings() { return m_prose.takeWarnings(); }

private:
    struct OpenLink
    {
        ProseBuilder::Mark mark; // where the paragraph stood when the link began
        std::string href;
        std::string content; // the link's text as written
        Range source;        // and where it lies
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
        endParagraph();
        bool const afterParagraph = std::exchange(m_paragraphJustEnded, false);
        if (type == MD_BLOCK_CODE)
        {
            m_codeFollowsParagraph = afterParagraph;
            m_code = Range{};
        }
        else if (type != MD_BLOCK_P)
            m_prose.noContinuation();
        if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML)
            ++m_verbatimDepth;
        m_inHeading = type == MD_BLOCK_H;
    }

    void leaveBlock(MD_BLOCKTYPE type)
    {
        endParagraph();
        m_inHeading = false;
        m_paragraphJustEnded = type == MD_BLOCK_P;
        if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML)
            --m_verbatimDepth;
        if (type == MD_BLOCK_CODE)
        {
            if (m_codeFollowsParagraph && !m_code.empty())
                m_prose.blockAfterParagraph(m_code.start, m_code.end);
            else
                m_prose.noContinuation();
        }
        else if (type != MD_BLOCK_P)
            m_prose.noContinuation();
    }

    void endParagraph()
    {
        m_links.clear();
        m_inlineCode.reset();
        m_htmlCode.reset();
        m_prose.endParagraph();
    }

    void enterSpan(MD_SPANTYPE type, void* detail)
    {
        if (type == MD_SPAN_CODE || type == MD_SPAN_LATEXMATH || type == MD_SPAN_LATEXMATH_DISPLAY)
            m_inlineCode = Range{};
        else if (type == MD_SPAN_A)
        {
            auto const& link = *static_cast<MD_SPAN_A_DETAIL const*>(detail);
            m_links.push_back(
                OpenLink{m_prose.mark(), std::string(link.href.text, link.href.size), {}, {}});
        }
    }

    void leaveSpan(MD_SPANTYPE type)
    {
        if (type == MD_SPAN_CODE || type == MD_SPAN_LATEXMATH || type == MD_SPAN_LATEXMATH_DISPLAY)
        {
            if (m_inlineCode && !m_inlineCode->empty())
                m_prose.standIn(m_inlineCode->start, m_inlineCode->end);
            else
                m_prose.removed();
            m_inlineCode.reset();
        }
        else if (type == MD_SPAN_A && !m_links.empty())
        {
            OpenLink const link = std::move(m_links.back());
            m_links.pop_back();
            if (isBareUrl(link))
            {
                m_prose.rewind(link.mark);
                if (link.source.empty())
                    m_prose.removed();
                else
                    m_prose.standIn(link.source.start, link.source.end);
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
        std::string_view const piece(text, size);
        if (m_verbatimDepth > 0)
        {
            if (inSource && type == MD_TEXT_CODE)
                m_code.add(at, at + size);
            if (inSource && type == MD_TEXT_HTML)
                scanDirectives(piece, at);
            return;
        }
        if (m_htmlCode && inSource && type == MD_TEXT_HTML)
        {
            Tag const tag = classifyTag(piece);
            if (tag.role == TagRole::Code && tag.closing)
            {
                m_htmlCode->add(at, at + size);
                m_prose.standIn(m_htmlCode->start, m_htmlCode->end);
                m_htmlCode.reset();
                return;
            }
        }
        if (m_inlineCode || m_htmlCode)
        {
            if (inSource)
                (m_inlineCode ? *m_inlineCode : *m_htmlCode).add(at, at + size);
            return;
        }
        if (!m_links.empty() && inSource)
            m_links.back().source.add(at, at + size);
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
                m_prose.character(static_cast<unsigned char>(piece.front()), at - 1, at + 1);
                m_prose.copy(piece.substr(1), at + 1);
            }
            else
            {
                std::size_t const prose = beforeAttributes(piece, at);
                m_prose.copy(piece.substr(0, prose), at);
                if (prose < piece.size())
                    m_prose.removed();
            }
            break;
        case MD_TEXT_ENTITY:
            if (!m_links.empty())
                m_links.back().content += piece;
            if (auto const decoded = decodeEntity(piece); decoded && inSource)
                m_prose.character(*decoded, at, at + size);
            else if (inSource)
                m_prose.copy(piece, at);
            break;
        case MD_TEXT_NULLCHAR:
            m_prose.character(0xFFFD, inSource ? at : anchor(), inSource ? at + size : anchor());
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            m_prose.lineBreak();
            break;
        case MD_TEXT_HTML:
            if (inSource)
                inlineHtml(piece, at);
            else
                m_prose.removed();
            break;
        case MD_TEXT_CODE:
        case MD_TEXT_LATEXMATH:
            if (inSource)
                m_prose.standIn(at, at + size);
            break;
        }
    }

    void inlineHtml(std::string_view html, std::size_t at)
    {
        Tag const tag = classifyTag(html);
        switch (tag.role)
        {
        case TagRole::Transparent:
            break;
        case TagRole::Break:
            m_prose.lineBreak();
            break;
        case TagRole::Object:
            m_prose.standIn(at, at + html.size());
            break;
        case TagRole::Code:
            if (!tag.closing)
                m_htmlCode = Range{at, at + html.size()};
            break;
        case TagRole::Comment:
            scanDirectives(html, at);
            m_prose.removed();
            break;
        }
    }

    // The directive comments in a piece of HTML at byte `at`.
    void scanDirectives(std::string_view html, std::size_t at)
    {
        for (std::size_t open = html.find("<!--"); open != std::string_view::npos;
             open = html.find("<!--", open + 4))
        {
            std::size_t body = open + 4;
            while (body < html.size() && (html[body] == ' ' || html[body] == '\t'))
                ++body;
            if (html.compare(body, DIRECTIVE_MARKER.size(), DIRECTIVE_MARKER) != 0)
                continue;
            body += DIRECTIVE_MARKER.size();
            std::size_t const close = html.find("-->", body);
            m_prose.directive(html.substr(body, close == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : close - body),
                              at + open);
        }
    }

    // Attributes, no prose: a brace group opening with #, . or : that ends a
    // heading's line, "## Options {#options}" (Pandoc, kramdown, Hugo,
    // MkDocs), or kramdown's "{: .note}" on a line of its own in a block.
    // Where they start in `piece` (the text at byte `at`), else its size.
    std::size_t beforeAttributes(std::string_view piece, std::size_t at) const
    {
        std::size_t const close = piece.find_last_not_of(" \t");
        if (close == std::string_view::npos || piece[close] != '}')
            return piece.size();
        std::size_t const open = piece.rfind('{', close);
        if (open == std::string_view::npos || open + 1 == close ||
            std::strchr("#.:", piece[open + 1]) == nullptr || piece.find('}', open) != close)
            return piece.size();
        if (!m_inHeading && (open != 0 || piece[1] != ':' || !startsLine(at)))
            return piece.size();
        std::size_t after = at + piece.size();
        while (after < m_document.size() &&
               (m_document[after] == ' ' || m_document[after] == '\t' ||
                (m_inHeading && m_document[after] == '#')))
            ++after;
        bool const endsLine =
            after == m_document.size() || m_document[after] == '\n' || m_document[after] == '\r';
        return endsLine ? open : piece.size();
    }

    // Whether only indentation and block quote marks come before byte `at` on its line.
    bool startsLine(std::size_t at) const
    {
        while (at > 0 && std::strchr(" \t>", m_document[at - 1]) != nullptr)
            --at;
        return at == 0 || m_document[at - 1] == '\n' || m_document[at - 1] == '\r';
    }

    // md4c drops the backslash of an escape: the text then starts right
    // behind a backslash that no earlier text covered.
    bool isEscaped(char const* text, char const* previousEnd) const
    {
        return text > m_document.data() && text[-1] == '\\' && previousEnd != text &&
               isAsciiPunctuation(text[0]);
    }

    // Where text that md4c made up itself (none is expected) is placed.
    std::size_t anchor() const
    {
        return m_lastTextEnd ? static_cast<std::size_t>(m_lastTextEnd - m_document.data()) : 0;
    }

    void appendStandIns(std::string_view utf8)
    {
        OUString const text = OUString::fromUtf8(utf8);
        for (std::int32_t i = 0; i < text.getLength();)
        {
            char32_t const c = text.iterateCodePoints(&i);
            m_prose.character(c, anchor(), anchor());
        }
    }

    std::string_view m_document;
    LineIndex m_lines;
    std::string const& m_name;
    ProseBuilder m_prose;

    std::vector<OpenLink> m_links;
    std::optional<Range> m_inlineCode; // inside inline code or math
    std::optional<Range> m_htmlCode;   // inside <code>, <kbd>...
    Range m_code;                      // of the code block being read
    bool m_paragraphJustEnded = false;
    bool m_codeFollowsParagraph = false;
    int m_verbatimDepth = 0;
    bool m_inHeading = false;
    char const* m_lastTextEnd = nullptr;
    std::exception_ptr m_failure;
};

} // namespace

std::vector<Paragraph> readMarkdown(std::string const& document, std::string const& displayName,
                                    bool keepLineBreaks, std::vector<ReaderWarning>* warnings)
{
    requireText(document, displayName);
    if (document.size() >= std::numeric_limits<MD_SIZE>::max())
        throw InputError(displayName + ": too large for the Markdown reader");
    ProseCollector collector(document, displayName, keepLineBreaks);
    std::vector<Paragraph> paragraphs = collector.collect();
    if (warnings)
        *warnings = collector.takeWarnings();
    return paragraphs;
}

} // namespace quillproof
