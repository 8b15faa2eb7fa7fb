// A scanner of its own rather than a TeX engine: what matters here is which
// source bytes are prose and what each prose character stands for, which a
// typesetter does not tell. The tables name the commands and environments
// whose arguments are known; anything else has its arguments skipped.
#include "text/LatexReader.hxx"

#include "text/LineIndex.hxx"
#include "text/ProseBuilder.hxx"

#include <unicode/normalizer2.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quillproof
{
namespace
{
// How a command reads, one letter per argument or effect, in order:
//   s  an optional star          o  an optional [...] skipped
//   m  a {...} skipped           x  a {...} read as a stand-in
//   t  a {...} of prose, in the sentence
//   n  a {...} of prose, its own paragraph (a footnote)
//   T  a {...} of prose, its own paragraph between the ones around it (a title)
//   p  ends the paragraph        b  a line break
//   v  a verbatim argument (|...| or {...}) read as a stand-in: % and \ are
//      no markup in it (\verb, \url{https://x.fr/caf%C3%A9})
//   X  the command itself reads as a stand-in (\LaTeX, \today)
//   L  a {language} the text from here is in (\selectlanguage)
//   q  a {...} of prose in French quotation marks (\enquote)
//   r  a {...} of raised letters (\textsuperscript{e}, \up{me})
struct Command
{
    std::string_view name;
    std::string_view arguments;
    std::string_view text = {}; // what it makes, UTF-8
};

// clang-format off
constexpr Command aCommands[] = {
    // Structure.
    {"part", "soT"}, {"chapter", "soT"}, {"section", "soT"}, {"subsection", "soT"},
    {"subsubsection", "soT"}, {"paragraph", "soT"}, {"subparagraph", "soT"},
    {"caption", "oT"}, {"item", "po"}, {"par", "p"},
    {"footnote", "on"}, {"footnotetext", "on"}, {"marginpar", "on"}, {"thanks", "n"},
    {"title", "oT"}, {"author", "om"}, {"date", "m"},
    // Text kept.
    {"emph", "t"}, {"textbf", "t"}, {"textit", "t"}, {"textsl", "t"}, {"textsc", "t"},
    {"textup", "t"}, {"textmd", "t"}, {"textrm", "t"}, {"textsf", "t"}, {"textnormal", "t"},
    {"underline", "t"}, {"uline", "t"}, {"mbox", "t"}, {"makebox", "oot"}, {"fbox", "t"},
    {"text", "t"}, {"bsc", "t"}, {"up", "r"}, {"textsuperscript", "r"}, {"hbox", "t"},
    {"textcolor", "mt"}, {"colorbox", "mt"}, {"fcolorbox", "mmt"}, {"href", "mt"},
    {"hyperref", "ot"}, {"hyperlink", "mt"}, {"hypertarget", "mt"}, {"enquote", "sq"},
    {"foreignlanguage", "omx"}, {"selectlanguage", "L"},
    // Slides and letters (beamer, lettre, letter).
    {"frametitle", "T"}, {"framesubtitle", "T"}, {"alert", "t"}, {"structure", "t"},
    {"only", "t"}, {"uncover", "t"}, {"visible", "t"}, {"invisible", "t"}, {"pause", ""},
    {"onslide", ""}, {"opening", "T"}, {"closing", "T"}, {"signature", "m"},
    // Read as stand-ins.
    {"texttt", "x"}, {"url", "v"}, {"nolinkurl", "v"}, {"path", "v"}, {"verb", "sv"},
    {"lstinline", "ov"}, {"mintinline", "omv"}, {"ref", "sx"}, {"eqref", "x"},
    {"pageref", "sx"}, {"autoref", "sx"}, {"cref", "sx"}, {"Cref", "sx"}, {"nameref", "sx"},
    {"vref", "sx"}, {"cite", "soox"}, {"citep", "soox"}, {"citet", "soox"},
    {"parencite", "soox"}, {"textcite", "soox"}, {"autocite", "soox"}, {"footcite", "soox"},
    {"citeauthor", "soox"}, {"citeyear", "soox"}, {"nocite", "m"}, {"LaTeX", "X"},
    {"TeX", "X"}, {"LaTeXe", "X"}, {"today", "X"}, {"includegraphics", "som"},
    // Arguments that are no text.
    {"label", "m"}, {"index", "om"}, {"glossary", "m"}, {"input", "m"}, {"include", "m"},
    {"usepackage", "om"}, {"documentclass", "om"}, {"bibliography", "m"},
    {"bibliographystyle", "m"}, {"addbibresource", "om"}, {"vspace", "sm"}, {"hspace", "sm"},
    {"setlength", "mm"}, {"addtolength", "mm"}, {"setcounter", "mm"}, {"addtocounter", "mm"},
    {"stepcounter", "m"}, {"newcommand", "smoom"}, {"renewcommand", "smoom"},
    {"providecommand", "smoom"}, {"newenvironment", "smoomm"}, {"renewenvironment", "smoomm"},
    {"newtheorem", "smom"}, {"color", "om"}, {"pagestyle", "m"}, {"thispagestyle", "m"},
    {"pagenumbering", "m"}, {"phantom", "m"}, {"hphantom", "m"}, {"vphantom", "m"},
    {"graphicspath", "m"}, {"hypersetup", "m"}, {"cline", "m"}, {"multicolumn", "mmt"},
    {"multirow", "omot"}, {"linebreak", "ob"}, {"newline", "b"}, {"pagebreak", "o"},
    {"nopagebreak", "o"}, {"printbibliography", "o"}, {"frac", "mm"},
    // Nothing at all: layout and fonts.
    {"noindent", ""}, {"indent", ""}, {"centering", ""}, {"raggedright", ""},
    {"raggedleft", ""}, {"bfseries", ""}, {"itshape", ""}, {"mdseries", ""}, {"upshape", ""},
    {"slshape", ""}, {"scshape", ""}, {"rmfamily", ""}, {"sffamily", ""}, {"ttfamily", ""},
    {"normalfont", ""}, {"em", ""}, {"bf", ""}, {"it", ""}, {"rm", ""}, {"sf", ""}, {"tt", ""},
    {"sc", ""}, {"sl", ""}, {"tiny", ""}, {"scriptsize", ""}, {"footnotesize", ""},
    {"small", ""}, {"normalsize", ""}, {"large", ""}, {"Large", ""}, {"LARGE", ""},
    {"huge", ""}, {"Huge", ""}, {"selectfont", ""}, {"maketitle", ""},
    {"tableofcontents", ""}, {"listoffigures", ""}, {"listoftables", ""}, {"newpage", ""},
    {"clearpage", ""}, {"cleardoublepage", ""}, {"appendix", ""}, {"frontmatter", ""},
    {"mainmatter", ""}, {"backmatter", ""}, {"printindex", ""}, {"smallskip", ""},
    {"medskip", ""}, {"bigskip", ""}, {"relax", ""}, {"protect", ""}, {"hline", ""},
    {"toprule", ""}, {"midrule", ""}, {"bottomrule", ""}, {"frenchspacing", ""},
    {"nonfrenchspacing", ""}, {"xspace", ""}, {"sloppy", ""}, {"fussy", ""}, {"hfill", ""},
    {"vfill", ""}, {"null", ""}, {"nobreak", ""}, {"allowbreak", ""},
    // Characters and spaces.
    {"oe", "", "œ"}, {"OE", "", "Œ"}, {"ae", "", "æ"}, {"AE", "", "Æ"}, {"o", "", "ø"},
    {"O", "", "Ø"}, {"ss", "", "ß"}, {"aa", "", "å"}, {"AA", "", "Å"}, {"l", "", "ł"},
    {"L", "", "Ł"}, {"i", "", "ı"}, {"j", "", "ȷ"}, {"ldots", "", "…"}, {"dots", "", "…"},
    {"textellipsis", "", "…"}, {"textendash", "", "–"}, {"textemdash", "", "—"},
    {"textquoteright", "", "’"}, {"textquoteleft", "", "‘"}, {"S", "", "§"}, {"P", "", "¶"},
    {"copyright", "", "©"}, {"textregistered", "", "®"}, {"texttrademark", "", "™"},
    {"textdegree", "", "°"}, {"degre", "", "°"}, {"euro", "", "€"}, {"texteuro", "", "€"},
    {"pounds", "", "£"}, {"textbackslash", "", "\\"}, {"textasciitilde", "", "~"},
    {"textunderscore", "", "_"}, {"guillemotleft", "", "«"}, {"guillemotright", "", "»"},
    {"ier", "", "ᵉʳ"}, {"iere", "", "ʳᵉ"}, {"ieme", "", "ᵉ"}, {"eme", "", "ᵉ"},
    {"er", "", "ᵉʳ"}, {"ere", "", "ʳᵉ"}, {"nd", "", "ᵈ"}, {"nde", "", "ᵈᵉ"},
    {"no", "", "nᵒ"}, {"No", "", "Nᵒ"}, {"primo", "", "1ᵒ"}, {"secundo", "", "2ᵒ"},
    {"tertio", "", "3ᵒ"}, {"quad", "", " "}, {"qquad", "", " "}, {"enskip", "", " "},
    {"enspace", "", " "}, {"space", "", " "}, {"thinspace", "", "\u00A0"},
    {"nobreakspace", "", "\u00A0"},
};
// clang-format on

// What an environment's content is.
enum class Body
{
    Prose,    // paragraphs (itemize, quote, figure, theorem...)
    Table,    // prose cells: & and \\ end a paragraph
    Math,     // a stand-in, but for the prose of \text{} in it
    Verbatim, // skipped to its \end (verbatim, lstlisting, minted...)
    Foreign,  // another language: a stand-in, not checked
};

struct Environment
{
    std::string_view name;
    Body body;
    std::string_view arguments; // skipped, as for commands
};

// clang-format off
constexpr Environment aEnvironments[] = {
    {"document", Body::Prose, ""}, {"itemize", Body::Prose, "o"},
    {"enumerate", Body::Prose, "o"}, {"description", Body::Prose, "o"},
    {"figure", Body::Prose, "o"}, {"figure*", Body::Prose, "o"}, {"table", Body::Prose, "o"},
    {"table*", Body::Prose, "o"}, {"minipage", Body::Prose, "ooom"},
    {"wrapfigure", Body::Prose, "oomm"}, {"frame", Body::Prose, "oT"},
    {"tabular", Body::Table, "om"}, {"tabular*", Body::Table, "mom"},
    {"tabularx", Body::Table, "mm"}, {"tabulary", Body::Table, "mm"},
    {"longtable", Body::Table, "om"}, {"array", Body::Math, "om"},
    {"equation", Body::Math, ""}, {"equation*", Body::Math, ""}, {"align", Body::Math, ""},
    {"align*", Body::Math, ""}, {"alignat", Body::Math, "m"}, {"alignat*", Body::Math, "m"},
    {"gather", Body::Math, ""}, {"gather*", Body::Math, ""}, {"multline", Body::Math, ""},
    {"multline*", Body::Math, ""}, {"flalign", Body::Math, ""}, {"flalign*", Body::Math, ""},
    {"eqnarray", Body::Math, ""}, {"eqnarray*", Body::Math, ""},
    {"displaymath", Body::Math, ""}, {"math", Body::Math, ""},
    {"verbatim", Body::Verbatim, ""}, {"verbatim*", Body::Verbatim, ""},
    {"comment", Body::Verbatim, ""}, {"filecontents", Body::Verbatim, ""},
    {"filecontents*", Body::Verbatim, ""}, {"alltt", Body::Verbatim, ""},
    {"tikzpicture", Body::Verbatim, ""}, {"pspicture", Body::Verbatim, ""},
    {"thebibliography", Body::Verbatim, ""},
    {"otherlanguage", Body::Foreign, ""}, {"otherlanguage*", Body::Foreign, ""},
};
// clang-format on

Environment environmentNamed(std::string_view name)
{
    for (Environment const& environment : aEnvironments)
        if (environment.name == name)
            return environment;
    // Listings of every package: Verbatim, BVerbatim, lstlisting, minted, pycode...
    for (std::string_view part : {"erbatim", "listing", "minted", "code"})
        if (name.find(part) != std::string_view::npos)
            return Environment{name, Body::Verbatim, ""};
    return Environment{name, Body::Prose, "*"};
}

Command const* commandNamed(std::string_view name)
{
    for (Command const& command : aCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

// The combining mark of an accent command (\'e, \c{c}); 0 for none.
char32_t accentMark(std::string_view accent)
{
    static constexpr std::pair<std::string_view, char32_t> aMarks[] = {
        {"'", 0x301}, {"`", 0x300}, {"^", 0x302}, {"\"", 0x308}, {"~", 0x303},
        {"=", 0x304}, {".", 0x307}, {"c", 0x327}, {"v", 0x30C},  {"u", 0x306},
        {"H", 0x30B}, {"r", 0x30A}, {"k", 0x328}, {"d", 0x323},  {"b", 0x331}};
    for (auto const& [name, mark] : aMarks)
        if (name == accent)
            return mark;
    return 0;
}

char32_t composed(char32_t base, char32_t mark)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Normalizer2 const* const nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return base;
    UChar32 const result = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
    return result < 0 ? base : static_cast<char32_t>(result);
}

// The raised form Unicode has of a small letter or a digit (e: ᵉ); 0 for none (q).
char32_t raisedForm(char c)
{
    static constexpr char32_t aLetters[] = {0x1D43, 0x1D47, 0x1D9C, 0x1D48, 0x1D49, 0x1DA0, 0x1D4D,
                                            0x02B0, 0x2071, 0x02B2, 0x1D4F, 0x02E1, 0x1D50, 0x207F,
                                            0x1D52, 0x1D56, 0,      0x02B3, 0x02E2, 0x1D57, 0x1D58,
                                            0x1D5B, 0x02B7, 0x02E3, 0x02B8, 0x1DBB};
    static constexpr char32_t aDigits[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074,
                                           0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    if (c >= 'a' && c <= 'z')
        return aLetters[c - 'a'];
    if (c >= '0' && c <= '9')
        return aDigits[c - '0'];
    return 0;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Where the line holding `at` ends (its line end's first byte).
std::size_t lineEndFrom(std::string_view text, std::size_t at)
{
    std::size_t const end = text.find_first_of("\r\n", at);
    return end == std::string_view::npos ? text.size() : end;
}

// The byte after the line end at `at` (a CRLF is one).
std::size_t afterLineEnd(std::string_view text, std::size_t at)
{
    if (at < text.size() && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
        return at + 2;
    return std::min(text.size(), at + 1);
}

// The source of `at` as TeX starts reading: `%` begins a comment unless escaped.
bool isCommentStart(std::string_view text, std::size_t at)
{
    if (text[at] != '%')
        return false;
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\')
        ++backslashes;
    return backslashes % 2 == 0;
}

// TeX's own bound on grouping levels: a group inside a command's argument
// is read by a call within the argument's, and a document nesting deeper is
// no document TeX would take (and would overflow the stack).
constexpr int MAX_NESTING = 255;

class LatexScanner
{
public:
    LatexScanner(std::string_view document, std::string const& name, bool keepLineBreaks)
        : m_doc(document), m_name(name), m_prose(document, name, keepLineBreaks)
    {
    }

    std::vector<Paragraph> read()
    {
        auto const [start, end] = body();
        m_end = end;
        m_pos = start;
        if (m_pos == 0 && m_doc.starts_with("\xEF\xBB\xBF"))
            m_pos = std::min<std::size_t>(3, m_end);
        while (m_pos < m_end)
            prose(0);
        return m_prose.finish();
    }

    std::vector<ReaderWarning> takeWarnings() { return m_prose.takeWarnings(); }

private:
    // The body's byte range. The preamble's comments may hold directives.
    std::pair<std::size_t, std::size_t> body()
    {
        std::size_t const begin = findCommand("\\begin{document}", 0);
        if (begin == std::string_view::npos)
        {
            bool const preambleOnly = findCommand("\\documentclass", 0) != std::string_view::npos;
            return {0, preambleOnly ? 0 : m_doc.size()};
        }
        for (std::size_t at = m_doc.find('%'); at < begin; at = m_doc.find('%', at + 1))
            if (isCommentStart(m_doc, at))
                directiveIn(at, lineEndFrom(m_doc, at));
        // It ends at the \end{document} the reading meets (endEnvironment),
        // not at one quoted in verbatim before it.
        return {begin + std::strlen("\\begin{document}"), m_doc.size()};
    }

    // The first `command` from `from` that no comment hides.
    std::size_t findCommand(std::string_view command, std::size_t from) const
    {
        for (std::size_t at = m_doc.find(command, from); at != std::string_view::npos;
             at = m_doc.find(command, at + 1))
        {
            std::size_t lineStart = m_doc.find_last_of("\r\n", at);
            lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
            bool hidden = false;
            for (std::size_t i = lineStart; i < at && !hidden; ++i)
                hidden = isCommentStart(m_doc, i);
            if (!hidden)
                return at;
        }
        return std::string_view::npos;
    }

    bool atEnd() const { return m_pos >= m_end; }
    char peek(std::size_t ahead = 0) const
    {
        return m_pos + ahead < m_end ? m_doc[m_pos + ahead] : '\0';
    }

    // Reads prose until the end, or until the '}' that closes a group opened
    // `depth` levels up (consumed), when depth > 0.
    void prose(int depth)
    {
        if (depth > 0 && m_nesting == MAX_NESTING)
            throw InputError(m_name + ": arguments nested deeper than " +
                             std::to_string(MAX_NESTING) + " levels at line " +
                             std::to_string(LineIndex(m_doc).lineOf(m_pos) + 1) + ", not checked");
        m_nesting += depth > 0 ? 1 : 0;
        struct Leave
        {
            int& nesting;
            bool const nested;
            ~Leave() { nesting -= nested ? 1 : 0; }
        } const leave{m_nesting, depth > 0};
        int level = 0;
        while (!atEnd())
        {
            char const c = peek();
            if (c == '}')
            {
                ++m_pos;
                if (level == 0 && depth > 0)
                    return;
                level = std::max(level - 1, 0);
            }
            else if (c == '{')
            {
                ++m_pos;
                ++level;
            }
            else
                step();
        }
    }

    // One piece of prose at m_pos.
    void step()
    {
        char const c = peek();
        std::size_t const at = m_pos;
        switch (c)
        {
        case '%':
            comment();
            return;
        case '\n':
        case '\r':
            lineEnd();
            return;
        case ' ':
        case '\t':
            while (isBlank(peek()))
                ++m_pos;
            m_prose.space();
            return;
        case '\\':
            command();
            return;
        case '$':
            dollarMath();
            return;
        case '~':
            ++m_pos;
            m_prose.character(0xA0, at, m_pos);
            return;
        case '&':
            ++m_pos;
            if (m_tables > 0)
                m_prose.endParagraph();
            else
                m_prose.removed();
            return;
        case '^':
        case '_':
        case '#':
            ++m_pos;
            m_prose.removed();
            return;
        case '-':
        case '`':
        case '\'':
            ligature(c);
            return;
        default:
            break;
        }
        if (frenchPunctuation())
            return;
        // A run of plain text, up to the next character that means something.
        std::size_t end = m_pos;
        do
        {
            unsigned char const byte = static_cast<unsigned char>(m_doc[end]);
            end += byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        } while (end < m_end && !isSpecial(end));
        end = std::min(end, m_end);
        m_prose.copy(m_doc.substr(m_pos, end - m_pos), m_pos);
        m_pos = end;
    }

    bool isSpecial(std::size_t at) const
    {
        char const c = m_doc[at];
        if (c != '\0' && std::strchr("%\n\r \t\\$~&^_#-`'{};:!?", c) != nullptr)
            return true;
        std::string_view const rest = m_doc.substr(at);
        return rest.starts_with("«") || rest.starts_with("»");
    }

    // ; : ! ? » get babel-french's no-break space before them, « after it.
    // U+00A0 throughout, also for babel's thin spaces (and \,): the server
    // takes both, and a word breaker may count U+202F as part of a word.
    bool frenchPunctuation()
    {
        std::size_t const at = m_pos;
        std::string_view const rest = m_doc.substr(m_pos, m_end - m_pos);
        if (rest.starts_with("«"))
        {
            m_pos += std::strlen("«");
            m_prose.copy("«", at);
            spaceAfterOpening();
            return true;
        }
        if (rest.starts_with("»"))
        {
            m_prose.noBreakSpace(0xA0, at);
            m_pos += std::strlen("»");
            m_prose.copy("»", at);
            return true;
        }
        char const c = peek();
        if (c != ';' && c != ':' && c != '!' && c != '?')
            return false;
        char const before = at > 0 ? m_doc[at - 1] : ' ';
        bool const spaced = !(before >= '0' && before <= '9') && !std::strchr(";:!?", before) &&
                            before != '\n' && before != '\r' && at > 0;
        if (spaced)
            m_prose.noBreakSpace(0xA0, at);
        ++m_pos;
        m_prose.copy(m_doc.substr(at, 1), at);
        return true;
    }

    // The blanks after « are its no-break space; without any it stands alone.
    void spaceAfterOpening()
    {
        std::size_t const from = m_pos;
        while (isBlank(peek()))
            ++m_pos;
        m_prose.character(0xA0, from, m_pos);
    }

    void ligature(char c)
    {
        std::size_t const at = m_pos;
        auto const run = [&](std::string_view text) { return m_doc.substr(at).starts_with(text); };
        if (c == '-')
        {
            if (run("---"))
                m_prose.character(0x2014, at, m_pos += 3);
            else if (run("--"))
                m_prose.character(0x2013, at, m_pos += 2);
            else
                m_prose.copy("-", m_pos++);
        }
        else if (c == '`')
            m_prose.character(run("``") ? 0x201C : 0x2018, at, m_pos += run("``") ? 2 : 1);
        else if (run("''"))
            m_prose.character(0x201D, at, m_pos += 2);
        else
            m_prose.character(0x2019, at, m_pos += 1); // TeX prints ' as the apostrophe
    }

    void comment()
    {
        std::size_t const at = m_pos;
        std::size_t const end = lineEndFrom(m_doc, m_pos);
        directiveIn(at, end);
        // The comment takes its line end along, and the next line's indent.
        m_pos = std::min(afterLineEnd(m_doc, end), m_end);
        while (isBlank(peek()))
            ++m_pos;
        if (isLineEnd(peek()))
            endParagraphAtBlankLines();
    }

    void directiveIn(std::size_t at, std::size_t end)
    {
        std::string_view text = m_doc.substr(at + 1, end - at - 1);
        std::size_t const start = text.find_first_not_of(" \t%");
        if (start == std::string_view::npos)
            return;
        text.remove_prefix(start);
        if (text.starts_with(DIRECTIVE_MARKER))
            m_prose.directive(text.substr(DIRECTIVE_MARKER.size()), at);
    }

    // A line end: a space, or the end of the paragraph when a blank line follows.
    void lineEnd()
    {
        std::size_t next = afterLineEnd(m_doc, m_pos);
        while (next < m_end && isBlank(m_doc[next]))
            ++next;
        if (next >= m_end || isLineEnd(m_doc[next]))
        {
            m_pos = next;
            endParagraphAtBlankLines();
            return;
        }
        m_pos = afterLineEnd(m_doc, m_pos);
        m_prose.lineBreak();
    }

    void endParagraphAtBlankLines()
    {
        while (!atEnd() && (isLineEnd(peek()) || isBlank(peek())))
            ++m_pos;
        m_prose.endParagraph();
    }

    // At a backslash.
    void command()
    {
        std::size_t const at = m_pos;
        ++m_pos;
        if (atEnd())
            return;
        char const c = peek();
        if (static_cast<unsigned char>(c) >= 0x80)
            return; // no TeX: the backslash goes, the character is read as prose
        if (!isLetter(c))
        {
            ++m_pos;
            controlSymbol(c, at);
            return;
        }
        while (isLetter(peek()))
            ++m_pos;
        std::string_view const name = m_doc.substr(at + 1, m_pos - at - 1);
        if (name == "begin")
        {
            beginEnvironment(at);
            return;
        }
        if (name == "end")
        {
            endEnvironment();
            return;
        }
        if (name == "iffalse")
        {
            skipConditional();
            return;
        }
        if (accentMark(name) != 0 && name.size() == 1)
        {
            skipBlanks();
            accent(name, at);
            return;
        }
        Command const* const known = commandNamed(name);
        std::size_t const nameEnd = m_pos;
        skipBlanks();
        if (name == "og" || name == "fg")
        {
            guillemet(name == "og", at, nameEnd);
            return;
        }
        skipOverlay();
        if (!known)
        {
            unknownCommand(at);
            return;
        }
        if (known->text == " ")
        {
            m_prose.space();
            return;
        }
        if (!known->text.empty())
        {
            m_prose.character(firstCodePoint(known->text), at, nameEnd);
            std::string_view rest = known->text.substr(utf8Length(known->text));
            while (!rest.empty())
            {
                m_prose.character(firstCodePoint(rest), nameEnd, nameEnd);
                rest.remove_prefix(utf8Length(rest));
            }
            return;
        }
        arguments(known->arguments, at);
    }

    // \iffalse ... \fi, the way TeX writers leave a passage out: skipped up to
    // the \fi that closes it, the conditionals inside it counted (\iff and
    // \ifthenelse are none), as a comment.
    void skipConditional()
    {
        int open = 1;
        while (!atEnd() && open > 0)
        {
            char const c = peek();
            if (c == '%')
                m_pos = lineEndFrom(m_doc, m_pos);
            else if (c != '\\')
                ++m_pos;
            else
            {
                std::size_t const start = ++m_pos;
                while (isLetter(peek()))
                    ++m_pos;
                std::string_view const name = m_doc.substr(start, m_pos - start);
                if (name.empty())
                {
                    m_pos = start - 1;
                    skipEscaped();
                }
                else if (name == "fi")
                    --open;
                else if (name.starts_with("if") && name != "iff" && name != "ifthenelse")
                    ++open;
            }
        }
        skipBlanks();
    }

    static std::size_t utf8Length(std::string_view text)
    {
        unsigned char const lead = static_cast<unsigned char>(text.front());
        return std::min<std::size_t>(text.size(), lead < 0x80   ? 1
                                                  : lead < 0xE0 ? 2
                                                  : lead < 0xF0 ? 3
                                                                : 4);
    }

    // Beamer's overlay after a command (\item<2->, \only<1,3>{},
    // \alert<2| alert@3>{}): which slides show it, no text.
    void skipOverlay()
    {
        if (peek() != '<')
            return;
        std::size_t const close = m_doc.find('>', m_pos);
        if (close == std::string_view::npos || close >= m_end ||
            !std::all_of(m_doc.begin() + static_cast<long>(m_pos) + 1,
                         m_doc.begin() + static_cast<long>(close),
                         [](char c) {
                             return (c >= '0' && c <= '9') || isLetter(c) ||
                                    std::strchr("-+,|@.: ", c);
                         }))
            return;
        m_pos = close + 1;
        skipBlanks();
    }

    void skipBlanks()
    {
        while (isBlank(peek()))
            ++m_pos;
    }

    // \og and \fg: the quotation marks with babel-french's no-break spaces.
    void guillemet(bool opening, std::size_t at, std::size_t nameEnd)
    {
        if (opening)
        {
            m_prose.character(U'«', at, nameEnd);
            m_prose.character(0xA0, nameEnd, m_pos);
            return;
        }
        m_prose.noBreakSpace(0xA0, at);
        m_prose.character(U'»', at, nameEnd);
    }

    void controlSymbol(char c, std::size_t at)
    {
        switch (c)
        {
        case '\\':
            if (peek() == '*')
                ++m_pos;
            skipBlanks();
            if (peek() == '[')
                skipGroup('[', ']');
            if (m_tables > 0)
                m_prose.endParagraph();
            else
                m_prose.lineBreak();
            return;
        case ',':
            m_prose.character(0xA0, at, m_pos);
            return;
        case ' ':
        case '\n':
        case '\r':
        case ';':
        case ':':
            m_prose.space();
            return;
        case '(':
            math("\\)", at);
            return;
        case '[':
            math("\\]", at);
            return;
        case '%':
        case '&':
        case '$':
        case '#':
        case '_':
        case '{':
        case '}':
            m_prose.character(static_cast<unsigned char>(c), at, m_pos);
            return;
        default:
            if (accentMark(std::string_view(&c, 1)) != 0)
                accent(std::string_view(&m_doc[m_pos - 1], 1), at);
            return; // \@, \-, \/, \!: nothing to read
        }
    }

    // An accent command's letter: \'e, \'{e}, \c c, \'{\i}; the character
    // composed stands for the whole.
    void accent(std::string_view name, std::size_t at)
    {
        bool const braced = peek() == '{';
        if (braced)
        {
            ++m_pos;
            skipBlanks();
        }
        char32_t base = 0;
        if (peek() == '\\' && (peek(1) == 'i' || peek(1) == 'j') && !isLetter(peek(2)))
        {
            base = peek(1);
            m_pos += 2;
            skipBlanks(); // a control word's: \"\i ve is naïve
        }
        else if (!atEnd() && (static_cast<unsigned char>(peek()) < 0x80 ? isLetter(peek()) : true))
        {
            std::string_view const rest = m_doc.substr(m_pos, m_end - m_pos);
            base = firstCodePoint(rest);
            m_pos += utf8Length(rest);
        }
        if (braced)
        {
            skipBlanks();
            if (peek() == '}')
                ++m_pos;
        }
        if (base == 0)
            return;
        m_prose.character(composed(base, accentMark(name)), at, m_pos);
    }

    void unknownCommand(std::size_t at)
    {
        // Its arguments are not known to be text: skipped, and the command
        // read as a stand-in when it sits in a sentence.
        while (peek() == '[' || peek() == '{' || peek() == '*')
        {
            if (peek() == '*')
                ++m_pos;
            else
                skipGroup(peek(), peek() == '[' ? ']' : '}');
        }
        if (m_prose.length() > 0)
            m_prose.standIn(at, m_pos);
    }

    void arguments(std::string_view spec, std::size_t at)
    {
        for (char const argument : spec)
        {
            switch (argument)
            {
            case 's':
                if (peek() == '*')
                    ++m_pos;
                break;
            case 'o':
                skipBlanks();
                if (peek() == '[')
                    skipGroup('[', ']');
                break;
            case 'm':
                skipBlanks();
                skipArgument();
                break;
            case 'x':
            {
                skipBlanks();
                std::size_t const from = m_pos;
                skipArgument();
                m_prose.standIn(from, m_pos);
                break;
            }
            case 't':
                skipBlanks();
                proseArgument();
                break;
            case 'n':
                skipBlanks();
                m_prose.beginNested();
                proseArgument();
                m_prose.endNested();
                break;
            case 'T':
                skipBlanks();
                m_prose.endParagraph();
                if (peek() == '{')
                    proseArgument();
                m_prose.endParagraph();
                break;
            case 'p':
                m_prose.endParagraph();
                break;
            case 'b':
                m_prose.lineBreak();
                break;
            case 'v':
                verbatimArgument();
                break;
            case 'X':
                m_prose.standIn(at, m_pos);
                break;
            case 'L':
            {
                skipBlanks();
                std::size_t const from = m_pos;
                skipArgument();
                std::string_view language = m_doc.substr(from, m_pos - from);
                if (language.starts_with("{") && language.ends_with("}") && language.size() >= 2)
                    language = language.substr(1, language.size() - 2);
                m_prose.directive("language " + languageTag(language), at);
                break;
            }
            case 'r':
                skipBlanks();
                raisedArgument(at);
                break;
            case 'q':
                skipBlanks();
                m_prose.character(U'«', at, m_pos);
                m_prose.character(0xA0, m_pos, m_pos);
                proseArgument();
                m_prose.noBreakSpace(0xA0, m_pos);
                m_prose.character(U'»', m_pos - 1, m_pos);
                break;
            default:
                break;
            }
        }
    }

    // A babel language name as a tag: "french", "francais" are French.
    static std::string languageTag(std::string_view language)
    {
        for (std::string_view french : {"french", "francais", "français", "frenchb", "acadian"})
            if (language == french)
                return "fr";
        return language.empty() ? "und" : std::string(language);
    }

    void proseArgument()
    {
        if (peek() != '{')
        {
            // A single token: \emph x.
            if (!atEnd() && peek() != '\\')
                step();
            return;
        }
        ++m_pos;
        prose(1);
    }

    // French raises the endings of ordinals and abbreviations (XIX\up{e},
    // M\textsuperscript{me}): read as the raised letters Unicode has, they
    // are what the checker asks for (XIXᵉ, Mᵐᵉ), where plain letters are its
    // error. The first stands for the command too, the last for the brace.
    void raisedArgument(std::size_t at)
    {
        std::size_t const close = peek() == '{' ? m_doc.find('}', m_pos) : std::string_view::npos;
        if (close == std::string_view::npos || close >= m_end || close == m_pos + 1 ||
            !std::all_of(m_doc.begin() + static_cast<long>(m_pos) + 1,
                         m_doc.begin() + static_cast<long>(close),
                         [](char c) { return raisedForm(c) != 0; }))
        {
            proseArgument();
            return;
        }
        for (std::size_t letter = m_pos + 1; letter < close; ++letter)
            m_prose.character(raisedForm(m_doc[letter]), letter == m_pos + 1 ? at : letter,
                              letter + 1 == close ? close + 1 : letter + 1);
        m_pos = close + 1;
    }

    void skipArgument()
    {
        if (peek() == '{')
            skipGroup('{', '}');
        else if (peek() == '\\')
        {
            ++m_pos;
            while (isLetter(peek()))
                ++m_pos;
        }
        else if (!atEnd())
            m_pos = std::min(m_pos + utf8Length(m_doc.substr(m_pos)), m_end);
    }

    // Skips a balanced group from its opening character (at m_pos), escapes
    // and comments included; a blank line ends it as it ends TeX's arguments.
    void skipGroup(char open, char close)
    {
        int level = 0;
        while (!atEnd())
        {
            char const c = peek();
            if (c == '\\')
            {
                skipEscaped();
                continue;
            }
            if (c == '%')
            {
                m_pos = lineEndFrom(m_doc, m_pos);
                continue;
            }
            if (isLineEnd(c) && blankLineAt(m_pos))
                return;
            ++m_pos;
            if (c == open)
                ++level;
            else if (c == close && --level <= 0)
                return;
        }
    }

    bool blankLineAt(std::size_t at) const
    {
        std::size_t next = afterLineEnd(m_doc, at);
        while (next < m_end && isBlank(m_doc[next]))
            ++next;
        return next < m_end && isLineEnd(m_doc[next]);
    }

    // A backslash and the character after it, whole.
    void skipEscaped()
    {
        ++m_pos;
        if (!atEnd())
            m_pos = std::min(m_pos + utf8Length(m_doc.substr(m_pos)), m_end);
    }

    // \verb|...|, \lstinline{...}: a stand-in for the whole.
    void verbatimArgument()
    {
        std::size_t const from = m_pos;
        if (atEnd() || static_cast<unsigned char>(peek()) >= 0x80)
            return;
        char const delimiter = peek();
        char const close = delimiter == '{' ? '}' : delimiter;
        ++m_pos;
        while (!atEnd() && peek() != close && !isLineEnd(peek()))
            ++m_pos;
        if (peek() == close)
            ++m_pos;
        m_prose.standIn(from, m_pos);
    }

    // $...$ and $$...$$.
    void dollarMath()
    {
        std::size_t const at = m_pos;
        bool const display = peek(1) == '$';
        m_pos += display ? 2 : 1;
        math(display ? "$$" : "$", at);
    }

    // A formula up to `closer`: a stand-in, and the prose of its \text{}
    // groups as paragraphs of their own. A blank line ends it as it ends TeX's.
    void math(std::string_view closer, std::size_t at)
    {
        std::vector<std::size_t> texts;
        while (!atEnd() && !m_doc.substr(m_pos).starts_with(closer))
        {
            char const c = peek();
            if (c == '\\')
            {
                std::size_t const start = m_pos;
                ++m_pos;
                while (isLetter(peek()))
                    ++m_pos;
                std::string_view const name = m_doc.substr(start + 1, m_pos - start - 1);
                if (name.empty())
                {
                    m_pos = start;
                    skipEscaped();
                    continue;
                }
                if (isTextInMath(name))
                {
                    skipBlanks();
                    if (peek() == '{')
                    {
                        texts.push_back(m_pos);
                        skipGroup('{', '}');
                    }
                }
                continue;
            }
            if (c == '%')
            {
                m_pos = lineEndFrom(m_doc, m_pos);
                continue;
            }
            if (isLineEnd(c) && blankLineAt(m_pos))
                break;
            ++m_pos;
        }
        if (m_doc.substr(m_pos).starts_with(closer))
            m_pos += closer.size();
        std::size_t const end = std::min(m_pos, m_end);
        m_prose.standIn(at, end);
        for (std::size_t const text : texts)
        {
            m_pos = text + 1;
            m_prose.beginNested();
            prose(1);
            m_prose.endNested();
        }
        m_pos = end;
    }

    static bool isTextInMath(std::string_view name)
    {
        for (std::string_view text : {"text", "textrm", "textit", "textbf", "textup", "textnormal",
                                      "mbox", "intertext", "shortintertext", "emph"})
            if (name == text)
                return true;
        return false;
    }

    // The {name} of \begin or \end.
    std::string_view environmentName()
    {
        skipBlanks();
        if (peek() != '{')
            return {};
        std::size_t const from = m_pos + 1;
        std::size_t const close = m_doc.find('}', from);
        if (close == std::string_view::npos || close >= m_end)
        {
            m_pos = m_end;
            return {};
        }
        m_pos = close + 1;
        return m_doc.substr(from, close - from);
    }

    void beginEnvironment(std::size_t at)
    {
        std::string_view const name = environmentName();
        Environment const environment = environmentNamed(name);
        std::string const end = "\\end{" + std::string(name) + "}";
        switch (environment.body)
        {
        case Body::Math:
            arguments(environment.arguments, at);
            math(end, at);
            return;
        case Body::Verbatim:
        case Body::Foreign:
        {
            std::size_t const close = m_doc.find(end, m_pos);
            m_pos = close == std::string_view::npos || close + end.size() > m_end
                        ? m_end
                        : close + end.size();
            m_prose.standIn(at, m_pos);
            return;
        }
        case Body::Table:
        case Body::Prose:
            break;
        }
        m_prose.endParagraph();
        if (environment.arguments == "*")
            skipAllArguments();
        else
            arguments(environment.arguments, at);
        if (environment.body == Body::Table)
            ++m_tables;
        m_open.push_back(environment.body);
    }

    void skipAllArguments()
    {
        while (peek() == '[' || peek() == '{')
            skipGroup(peek(), peek() == '[' ? ']' : '}');
    }

    void endEnvironment()
    {
        // TeX reads nothing after \end{document}.
        if (environmentName() == "document")
            m_end = m_pos;
        m_prose.endParagraph();
        if (m_open.empty())
            return;
        if (m_open.back() == Body::Table)
            --m_tables;
        m_open.pop_back();
    }

    std::string_view m_doc;
    std::string const& m_name;
    ProseBuilder m_prose;
    int m_nesting = 0; // arguments being read, one inside another
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    int m_tables = 0;
    std::vector<Body> m_open;
};
} // namespace

std::vector<Paragraph> readLatex(std::string const& document, std::string const& displayName,
                                 bool keepLineBreaks, std::vector<ReaderWarning>* warnings)
{
    requireText(document, displayName);
    LatexScanner scanner(document, displayName, keepLineBreaks);
    std::vector<Paragraph> paragraphs = scanner.read();
    if (warnings)
        *warnings = scanner.takeWarnings();
    return paragraphs;
}
} // namespace quillproof
