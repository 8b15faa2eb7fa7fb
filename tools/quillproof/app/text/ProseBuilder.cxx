/*
 * Collects pieces of a document into paragraphs and settles the white space between them. removed,
 * space and lineBreak only note a pending separator; settleSeparator writes or discards it once
 * the next character is known. m_text and m_positions are the open draft and must keep the same
 * length; beginNested puts the draft on a stack and endNested brings it back. flush makes a
 * Paragraph of it, and finish, the last call, sorts and numbers the result. Directives change
 * state that outlasts a paragraph, so pieces and directives must come in document order.
 */
#include "text/ProseBuilder.hxx"

#include "text/TextInput.hxx"

#include <algorithm>
#include <limits>

namespace quillproof
{
namespace
{
constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t';
}

// No space goes between a removed piece and these: "voir `x`." reads "voir X.".
bool closesWithoutSpace(char32_t c)
{
    return c == '.' || c == ',' || c == ')' || c == ']' || c == '}' || c == 0x2026;
}

bool opensWithoutSpace(char32_t c)
{
    return c == '(' || c == '[' || c == '{' || c == '\'' || c == 0x2019;
}

bool isLowerCase(char32_t c)
{
    // ASCII and Latin-1 small letters without the division sign 0xF7, plus the oe ligature 0x153.
    // A letter outside these never continues an earlier paragraph.
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0x153;
}
} // namespace

char32_t firstCodePoint(std::string_view utf8)
{
    if (utf8.empty())
        return 0;
    auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    unsigned char const lead = byte(0);
    std::size_t const bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = bytes == 1 ? lead : lead & (0x7F >> bytes);
    for (std::size_t k = 1; k < bytes && k < utf8.size(); ++k)
        c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

ProseBuilder::ProseBuilder(std::string_view document, std::string const& name, bool keepLineBreaks)
    : m_document(document), m_lines(document), m_name(name), m_keepLineBreaks(keepLineBreaks)
{
}

bool ProseBuilder::quietAt(std::size_t byte) const
{
    // npos means that no line is to be skipped.
    return m_off || m_foreign ||
           (m_skippedLine != std::string::npos && m_lines.lineOf(byte) == m_skippedLine);
}

void ProseBuilder::copy(std::string_view utf8, std::size_t at)
{
    if (utf8.empty())
        return;
    if (quietAt(at))
    {
        standIn(at, at + utf8.size());
        return;
    }
    // Must run before the separator is settled: it may reopen the previous paragraph, and with an
    // empty draft settleSeparator would discard the separator. Blanks alone do not reopen
    // anything.
    if (std::size_t const word = utf8.find_first_not_of(" \t"); word != std::string_view::npos)
        beginning(firstCodePoint(utf8.substr(word)));
    // Each refused character is a space or tab, hence one byte; `at` moves along so that the rest
    // keeps its true offsets.
    while (!utf8.empty() && !settleSeparator(firstCodePoint(utf8), at))
    {
        utf8.remove_prefix(1);
        ++at;
    }
    if (utf8.empty())
        return;
    appendCopiedText(m_text, m_positions, utf8, at);
}

void ProseBuilder::character(char32_t c, std::size_t byteStart, std::size_t byteEnd)
{
    if (quietAt(byteStart))
    {
        standIn(byteStart, byteEnd);
        return;
    }
    if (!isBlank(c))
        beginning(c);
    if (!settleSeparator(c, byteStart))
        return;
    appendUnit(c, byteStart, byteEnd, false);
}

void ProseBuilder::removed()
{
    // Join is the weakest separator and does not replace a noted space or line break.
    if (m_pending == Separator::None)
        m_pending = Separator::Join;
}

void ProseBuilder::lineBreak()
{
    if (m_pending != Separator::Space || m_keepLineBreaks)
        m_pending = Separator::Break;
}

void ProseBuilder::space()
{
    // A noted line break stays, as it may have to become a line feed.
    if (m_pending == Separator::None || m_pending == Separator::Join)
        m_pending = Separator::Space;
}

void ProseBuilder::noBreakSpace(char16_t space, std::size_t at)
{
    if (m_text.empty())
        return;
    char16_t const last = m_text.back();
    // Repeated calls leave a single no-break space.
    if (last == 0xA0 || last == 0x202F)
        return;
    if (m_pending == Separator::Space || m_pending == Separator::Break || isBlank(last))
    {
        // The blanks written there become the no-break space.
        m_pending = Separator::None;
        std::size_t from = m_positions.sourceEnd(m_positions.length() - 1);
        dropTrailingBlanks();
        // Moves the start back over the blanks just dropped: for "mot " from byte 0 and `at` 4,
        // the no-break space stands for bytes [3, 4).
        if (!m_text.empty())
            from = std::min(from, m_positions.sourceEnd(m_positions.length() - 1));
        appendUnit(space, from, std::max(from, at), false);
        return;
    }
    m_pending = Separator::None;
    // No blank is replaced here, so the new unit stands for an empty range at `at`.
    appendUnit(space, at, at, false);
}

void ProseBuilder::standIn(std::size_t byteStart, std::size_t byteEnd)
{
    if (byteEnd <= byteStart)
        return;
    std::int32_t const last = lastNonBlank();
    if (last >= 0 && m_positions.isStandIn(last))
    {
        // One stand-in for both: two in a row read as a repeated word.
        std::size_t const from = m_positions.sourceOffset(last);
        std::size_t const to = std::max(m_positions.sourceEnd(last), byteEnd);
        truncate(last);
        appendUnit(STAND_IN, from, to, true);
        m_pending = Separator::Join;
        return;
    }
    beginning(STAND_IN);
    removed();
    settleSeparator(STAND_IN, byteStart);
    appendUnit(STAND_IN, byteStart, byteEnd, true);
    // The next word gets a space, while a full stop or closing bracket follows directly.
    m_pending = Separator::Join;
}

void ProseBuilder::directive(std::string_view body, std::size_t at)
{
    std::optional<Directive> const directive = parseDirective(body);
    std::size_t const line = m_lines.lineOf(at);
    if (!directive)
    {
        // A body of blanks ends up empty: the first erase removes everything, and in the second
        // npos + 1 wraps to 0.
        std::string text(body);
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        m_warnings.push_back(ReaderWarning{
            static_cast<std::int64_t>(line) + 1,
            "unknown directive \"" + text +
                "\" (known: off, on, skip-next-line, disable RULE..., enable [RULE...], "
                "language TAG)"});
        return;
    }
    switch (directive->kind)
    {
    case Directive::Kind::Off:
        m_off = true;
        break;
    case Directive::Kind::On:
        m_off = false;
        break;
    case Directive::Kind::SkipNextLine:
        m_skippedLine = line + 1;
        break;
    case Directive::Kind::Language:
        // Kept apart from m_off: "on" does not end a foreign passage, only a French language tag
        // does.
        m_foreign = !isFrenchTag(directive->language);
        break;
    case Directive::Kind::Disable:
        for (std::string const& rule : directive->rules)
        {
            bool const open =
                std::any_of(m_silences.begin(), m_silences.end(),
                            [&](RuleSilence const& silence) {
                                return silence.rule == rule && silence.byteEnd == std::string::npos;
                            });
            // An end of npos marks a silence as still open. Each rule has at most one open entry,
            // so disabling it twice changes nothing.
            if (!open)
                m_silences.push_back(RuleSilence{rule, at, std::string::npos});
        }
        break;
    case Directive::Kind::Enable:
        // Without rule names every open silence ends here; those already closed keep their range.
        for (RuleSilence& silence : m_silences)
            if (silence.byteEnd == std::string::npos &&
                (directive->rules.empty() ||
                 std::find(directive->rules.begin(), directive->rules.end(), silence.rule) !=
                     directive->rules.end()))
                silence.byteEnd = at;
        break;
    }
}

void ProseBuilder::endParagraph()
{
    flush();
}

void ProseBuilder::beginNested()
{
    // The separator is saved with the draft, as the nested text starts with none. A stack lets
    // notes lie within notes.
    m_outer.push_back(Draft{std::move(m_text), std::move(m_positions), m_pending});
    m_text.clear();
    m_positions = PositionMap();
    m_pending = Separator::None;
}

void ProseBuilder::endNested()
{
    flush();
    // Without a matching beginNested this only ends the paragraph.
    if (m_outer.empty())
        return;
    Draft draft = std::move(m_outer.back());
    m_outer.pop_back();
    m_text = std::move(draft.text);
    m_positions = std::move(draft.positions);
    // The note's place reads as removed markup.
    m_pending = draft.pending == Separator::None ? Separator::Join : draft.pending;
}

void ProseBuilder::blockAfterParagraph(std::size_t byteStart, std::size_t byteEnd)
{
    // The block is remembered only between top-level paragraphs, with no draft open and the last
    // paragraph wholly before it. Any other call forgets an earlier block.
    if (m_text.empty() && !m_paragraphs.empty() && m_outer.empty() && byteEnd > byteStart &&
        m_paragraphs.back().positions.lastByte() <= byteStart)
        m_continuation = std::pair(byteStart, byteEnd);
    else
        m_continuation.reset();
}

void ProseBuilder::beginning(char32_t first)
{
    if (!m_text.empty())
        return;
    // Taken out at once, so a block is used at most once, whether or not the text continues.
    auto const block = std::exchange(m_continuation, std::nullopt);
    if (!block || !isLowerCase(first))
        return;
    // Only text and positions are taken over; the next flush works out lines and silences again
    // for the longer range.
    Paragraph previous = std::move(m_paragraphs.back());
    m_paragraphs.pop_back();
    // Saved because standIn below leaves Join behind.
    Separator const pending = m_pending;
    m_text = std::u16string(previous.text.view());
    m_positions = std::move(previous.positions);
    m_pending = Separator::Break;
    standIn(block->first, block->second);
    m_pending = pending == Separator::None ? Separator::Break : pending;
}

void ProseBuilder::appendUnit(char32_t c, std::size_t byteStart, std::size_t byteEnd, bool standIn)
{
    if (c < 0x10000)
    {
        m_text.push_back(static_cast<char16_t>(c));
        m_positions.append(1, byteStart, byteEnd, standIn);
    }
    else
    {
        m_text.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
        m_text.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        m_positions.append(2, byteStart, byteEnd, standIn);
    }
}

// Writes the pending separator ahead of `next` and tells whether `next` itself is to be written.
// False means a blank that is dropped, at the start of a paragraph or beside a pending separator.
bool ProseBuilder::settleSeparator(char32_t next, std::size_t at)
{
    if (m_text.empty())
    {
        m_pending = Separator::None;
        return !isBlank(next);
    }
    if (m_pending == Separator::None)
        return true;
    // The separator stays pending, so it takes in a whole series of blanks.
    if (isBlank(next))
        return false;
    Separator const pending = std::exchange(m_pending, Separator::None);
    char32_t const last = m_text.back();
    if (pending == Separator::Break || pending == Separator::Space)
    {
        // Blanks already written go first, so that one joint stands for them and the break
        // together.
        dropTrailingBlanks();
        if (m_text.empty())
            return true;
        appendJoint(pending == Separator::Break && m_keepLineBreaks ? u'\n' : u' ', at);
    }
    else if (isBlank(last))
    {
        // A blank is there already, so none is added: "voir " with a removed piece and then "."
        // reads "voir.".
        if (closesWithoutSpace(next))
            dropTrailingBlanks();
    }
    else if (!opensWithoutSpace(last) && !closesWithoutSpace(next) && last != 0xA0 &&
             last != 0x202F)
        appendJoint(u' ', at);
    return true;
}

void ProseBuilder::appendJoint(char16_t joint, std::size_t at)
{
    // The joint stands for all source from the last character to the next one: with ends at 12 and
    // 20 it maps to [12, 20). The text must not be empty. If `at` lies before the last end, the
    // range is empty.
    std::size_t const from = m_positions.sourceEnd(m_positions.length() - 1);
    m_text.push_back(joint);
    m_positions.append(1, from, std::max(from, at));
}

std::int32_t ProseBuilder::lastNonBlank() const
{
    std::size_t length = m_text.size();
    while (length > 0 && isBlank(m_text[length - 1]))
        --length;
    // -1 when there is none, which makes dropTrailingBlanks cut to 0. A line feed is no blank
    // here.
    return static_cast<std::int32_t>(length) - 1;
}

void ProseBuilder::dropTrailingBlanks()
{
    truncate(lastNonBlank() + 1);
}

void ProseBuilder::truncate(std::int32_t length)
{
    if (length >= static_cast<std::int32_t>(m_text.size()))
        return;
    m_text.resize(static_cast<std::size_t>(std::max(length, 0)));
    m_positions.truncate(length);
}

void ProseBuilder::rewind(Mark const& mark)
{
    // Takes back text and separator only; directives and warnings since the mark stay in force.
    truncate(mark.length);
    m_pending = static_cast<Separator>(mark.pending);
}

std::vector<RuleSilence> ProseBuilder::silencesWithin(std::size_t first, std::size_t last) const
{
    std::vector<RuleSilence> within;
    for (RuleSilence const& silence : m_silences)
        if (silence.byteStart < last && silence.byteEnd > first)
            within.push_back(silence);
    return within;
}

void ProseBuilder::flush()
{
    dropTrailingBlanks();
    m_pending = Separator::None;
    if (m_text.empty())
        return;
    bool const onlyStandIns = [&]
    {
        for (std::int32_t unit = 0; unit < length(); ++unit)
            if (!isBlank(m_text[static_cast<std::size_t>(unit)]) && !m_positions.isStandIn(unit))
                return false;
        return true;
    }();
    if (onlyStandIns ||
        m_text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    {
        if (!onlyStandIns)
            throw InputError(m_name + ": a paragraph is too long");
        m_text.clear();
        m_positions = PositionMap();
        return;
    }
    Paragraph paragraph;
    paragraph.file = m_name;
    paragraph.text = OUString(m_text);
    paragraph.positions = std::move(m_positions);
    // From the line of the first byte to that of the last byte (not of the byte behind it).
    std::size_t const firstByte = paragraph.positions.firstByte();
    std::size_t const lastByte = paragraph.positions.lastByte();
    std::size_t const first = m_lines.lineOf(firstByte);
    // lastByte is exclusive: when it equals the start of the next line, that line is not included.
    // An empty range uses its own byte.
    std::size_t const last = m_lines.lineOf(lastByte > firstByte ? lastByte - 1 : firstByte);
    for (std::size_t line = first; line <= last; ++line)
    {
        std::string_view text = m_lines.lineText(m_document, line);
        std::size_t start = m_lines.lineStart(line);
        if (line == 0 && text.starts_with(BOM))
        {
            text.remove_prefix(BOM.size());
            // Moves with the text, so that offsets within the line, and so its columns, start
            // behind the mark.
            start += BOM.size();
        }
        paragraph.lines.push_back(
            SourceLine{static_cast<std::int64_t>(line) + 1, start, std::string(text)});
    }
    // An empty range is widened to one byte, or a silence starting right there would not overlap
    // it.
    paragraph.silencedRules = silencesWithin(firstByte, std::max(lastByte, firstByte + 1));
    m_paragraphs.push_back(std::move(paragraph));
    m_text.clear();
    m_positions = PositionMap();
}

std::vector<Paragraph> ProseBuilder::finish()
{
    // Notes left open are ended innermost first, each bringing back the draft around it.
    while (!m_outer.empty())
        endNested();
    flush();
    // Notes are ended before the paragraph around them.
    std::stable_sort(m_paragraphs.begin(), m_paragraphs.end(),
                     [](Paragraph const& a, Paragraph const& b)
                     { return a.positions.firstByte() < b.positions.firstByte(); });
    // Only the sorted order gives the right number and the right successor; the last paragraph
    // gets the document's size.
    for (std::size_t i = 0; i < m_paragraphs.size(); ++i)
    {
        m_paragraphs[i].index = static_cast<std::int64_t>(i) + 1;
        m_paragraphs[i].nextStart = i + 1 < m_paragraphs.size()
                                        ? m_paragraphs[i + 1].positions.firstByte()
                                        : m_document.size();
    }
    // A member is not moved by a plain return, so the move is spelled out; the builder's
    // paragraphs are gone afterwards.
    return std::move(m_paragraphs);
}
} // namespace quillproof
