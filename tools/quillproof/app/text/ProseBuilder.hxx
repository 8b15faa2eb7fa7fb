// Builds the paragraphs of a document held whole in memory from the pieces a
// reader finds in it: prose copied as written, characters that stand for
// markup (an entity, an accent macro), markup removed, line breaks, stand-ins
// and directive comments. The Markdown and the LaTeX readers share it, so
// that both join, map and steer their prose the same way.
//
//   ProseBuilder prose(document, "guide.md", keepLineBreaks);
//   prose.copy("Tapez ", 0);
//   prose.standIn(7, 12);            // `ls -l`: a word the sentence can read
//   prose.copy(" puis lisez.", 13);
//   prose.endParagraph();
//   std::vector<Paragraph> paragraphs = prose.finish();   // "Tapez X puis lisez."
//
// Joining: after removed markup a space goes in only where two words would
// glue (not after an opening bracket or apostrophe, not before . , ) ] } …);
// blanks at either end of a paragraph go. A stand-in reads as a name, X (chosen
// by measuring the alarms of candidates against the real server: see
// docs/markdown.md); stand-ins with nothing but blanks between are one.
// Directives: off/on, the language of a passage and skip-next-line turn the
// prose they cover into stand-ins (a paragraph of nothing else is dropped);
// disable/enable give each paragraph the rules silenced over its bytes.
//
// One builder per document, used from one thread.
#pragma once

#include "text/Directive.hxx"
#include "text/LineIndex.hxx"
#include "text/Paragraph.hxx"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillproof
{
class ProseBuilder
{
public:
    // The stand-in's text.
    static constexpr char16_t STAND_IN = u'X';

    ProseBuilder(std::string_view document, std::string const& name, bool keepLineBreaks);

    // Source text as written: the well-formed UTF-8 `utf8` at byte `at`.
    void copy(std::string_view utf8, std::size_t at);
    // One character standing for the source bytes [byteStart, byteEnd).
    void character(char32_t c, std::size_t byteStart, std::size_t byteEnd);
    // Markup left out between pieces of prose: a space where words would glue.
    void removed();
    // A line break: one space, or a line feed with keepLineBreaks.
    void lineBreak();
    // Blanks that read as one space whatever they hold (TeX's spaces).
    void space();
    // The no-break space French puts before `at` (before ; : ! ? », after «):
    // it takes the place of the blanks written there, or stands alone.
    void noBreakSpace(char16_t space, std::size_t at);
    // A word in place of removed source that the sentence needs, [byteStart, byteEnd).
    void standIn(std::size_t byteStart, std::size_t byteEnd);
    // The body of a directive comment (what follows DIRECTIVE_MARKER), the
    // comment starting at byte `at`; an unknown one is a warning.
    void directive(std::string_view body, std::size_t at);

    // Ends the paragraph being built, if it holds prose.
    void endParagraph();
    // A paragraph inside the current one (a footnote, a caption): the current
    // one waits until endNested().
    void beginNested();
    void endNested();
    // A block of code [byteStart, byteEnd) came right after the paragraph
    // just ended: prose that goes on in lower case continues that paragraph,
    // with the block as a stand-in. Anything else drops the chance.
    void blockAfterParagraph(std::size_t byteStart, std::size_t byteEnd);
    void noContinuation() { m_continuation.reset(); }

    // Where the paragraph stands, to go back there (a bare URL found to be one at its end).
    struct Mark
    {
        std::int32_t length = 0;
        int pending = 0;
    };
    Mark mark() const { return Mark{length(), static_cast<int>(m_pending)}; }
    void rewind(Mark const& mark);

    // Whether prose at `byte` is not to be checked (off, another language, a skipped line).
    bool quietAt(std::size_t byte) const;
    std::int32_t length() const { return static_cast<std::int32_t>(m_text.size()); }
    void truncate(std::int32_t length);

    // Ends the last paragraph; every paragraph in the order of its first byte,
    // each told where the next one begins (Paragraph::nextStart).
    std::vector<Paragraph> finish();
    std::vector<ReaderWarning> takeWarnings() { return std::move(m_warnings); }

private:
    enum class Separator
    {
        None,
        Join,  // removed markup: a space only where words would glue
        Space, // one space
        Break  // a line break
    };
    struct Draft
    {
        std::u16string text;
        PositionMap positions;
        Separator pending = Separator::None;
    };

    bool settleSeparator(char32_t next, std::size_t at);
    void appendJoint(char16_t joint, std::size_t at);
    void appendUnit(char32_t c, std::size_t byteStart, std::size_t byteEnd, bool standIn);
    void dropTrailingBlanks();
    std::int32_t lastNonBlank() const;
    // Before the first character of a paragraph: goes on the one before it
    // when a code block came between and `first` is lower case.
    void beginning(char32_t first);
    void flush();
    std::vector<RuleSilence> silencesWithin(std::size_t first, std::size_t last) const;

    std::string_view m_document;
    LineIndex m_lines;
    std::string const& m_name;
    bool m_keepLineBreaks;

    std::u16string m_text;
    PositionMap m_positions;
    Separator m_pending = Separator::None;
    std::vector<Draft> m_outer;
    std::optional<std::pair<std::size_t, std::size_t>> m_continuation;

    bool m_off = false;
    bool m_foreign = false;
    std::size_t m_skippedLine = std::string::npos;
    std::vector<RuleSilence> m_silences; // open ones end at npos

    std::vector<Paragraph> m_paragraphs;
    std::vector<ReaderWarning> m_warnings;
};

// The first code point of the well-formed UTF-8 `utf8` (0 for nothing).
char32_t firstCodePoint(std::string_view utf8);
} // namespace quillproof
