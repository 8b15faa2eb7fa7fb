// Reading LaTeX documents as the paragraphs of prose sent to the checker.
//
//   std::vector<Paragraph> prose = readLatex(document, "these.tex", /*keepLineBreaks=*/false);
//
//   std::ifstream in("these.tex", std::ios::binary);
//   LatexReader reader(in, "these.tex", false);
//   while (auto paragraph = reader.next())
//       ...
//
// The body between \begin{document} and \end{document} is read (all of a file
// without them, as an \input chapter is; nothing of one with \documentclass
// but no body). Paragraphs end at blank lines, \par, sections, items, table
// cells and environments. Section titles, captions and footnotes are
// paragraphs of their own; emphasis and the other text commands keep their
// text; commands of a table that take no text have their arguments skipped,
// and so has a command the table does not know (a stand-in where it stands
// in a sentence). Math, inline and display, reads as a stand-in, except for
// the prose of \text{} in it, its own paragraph; \url, \ref, \cite, \texttt,
// \verb read as stand-ins. Comments, verbatim-like environments (verbatim,
// lstlisting, minted, comment...) and passages in another language
// (otherlanguage, \foreignlanguage, \selectlanguage) are not checked.
// Accent and ligature macros (\'e, \c{c}, \oe{}), babel-french's \og, \fg,
// \ier and the like, ~, \,, \\, --, ---, `` '' and ' read as the characters
// and spaces they make; French spacing (babel-french) puts the no-break
// space before ; : ! ? and inside « ». Directive comments are
// "% quillproof: ..." (Directive.hxx).
//
// Positions and lines as the Markdown reader has them (ProseBuilder). The
// document must be UTF-8; it is held whole while it is read. Stateless
// functions and one reader per stream: safe on different documents from
// several threads.
#pragma once

#include "text/DocumentReader.hxx"

#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// Throws InputError (naming `displayName` and the byte offset) for bytes
// that are no UTF-8 and for NUL bytes; unknown directives go to `warnings`.
std::vector<Paragraph> readLatex(std::string const& document, std::string const& displayName,
                                 bool keepLineBreaks,
                                 std::vector<ReaderWarning>* warnings = nullptr);

class LatexReader : public DocumentReader
{
public:
    LatexReader(std::istream& in, std::string displayName, bool keepLineBreaks)
        : DocumentReader(in, std::move(displayName), keepLineBreaks, &readLatex)
    {
    }
};
} // namespace quillproof
