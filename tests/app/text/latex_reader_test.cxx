// The LaTeX reader: which text of a document is prose, what the checker
// receives of it, and where each character of it lies in the source.
#include "app/text/ReaderFixtures.hxx"
#include "text/InputFormat.hxx"
#include "text/LatexReader.hxx"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using namespace quillproof;

// Feeds small LaTeX documents to readLatex() and checks the paragraphs that come out and where
// they lie in the source. Each table entry pairs a document with its expected prose and one Probe;
// textsOf() compares the texts, then expectProbe() finds the needle in the paragraph and maps it
// back to line, column and bytes. A second test builds deeply nested input with nested() and
// expects either a normal result or an InputError with an exact message. The readers run without
// keeping line breaks, so line ends inside a paragraph are expected as spaces.
struct Fixture
{
    char const* name;
    // Line ends are part of the data: the probe's line number counts them, so adding or removing
    // one moves the expected place.
    std::string latex;
    // In reading order, with text lifted out of a sentence after the paragraph that held it: "Il
    // part\footnote{Une note.} vite." gives "Il part vite." and then "Une note.".
    std::vector<std::string> prose;
    // Lines and columns count from 1, bytes from 0 with the end excluded, and columns count
    // characters. In "Après \verb|les enfant| ici." the word "ici" has 24 characters before it but
    // 25 bytes, because "è" takes two: column 25, bytes 25 to 28.
    Probe probe;
};

// Named because a no-break space looks like an ordinary one in a string; the expected French
// spacing depends on the difference.
std::string const NBSP = "\u00A0";

// Each probe's values are counted by hand on the source line.
Fixture const aFixtures[] = {
    {"the preamble is skipped, the body read",
     "\\documentclass{article}\n\\usepackage[french]{babel}\n\\title{Les enfant}\n"
     "\\begin{document}\nLe texte commence ici.\n\\end{document}\nFin ignorée.\n",
     {"Le texte commence ici."},
     {0, "texte", 5, 4, 3, 8}},
    {"the body ends at the \\end{document} read, not at one quoted in verbatim",
     "\\documentclass{article}\n\\begin{document}\nAvant.\n\\begin{verbatim}\n\\end{document}\n"
     "\\end{verbatim}\nAprès \\verb|\\end{document}| ici.\n\\end{document}\nHors du texte.\n",
     {"Avant. X Après X ici."},
     {0, "ici", 7, 29, 29, 32}},
    {"a file without a body is read whole",
     "Un chapitre.\n",
     {"Un chapitre."},
     {0, "chapitre", 1, 4, 3, 11}},
    {"blank lines end paragraphs, line ends are spaces",
     "Une ligne\net la suite.\n\n  Un autre.\n",
     {"Une ligne et la suite.", "Un autre."},
     {0, " et", 1, 10, 9, 9}},
    {"sections, emphasis and a footnote",
     "\\section{Les débuts}\nIl \\emph{vient} et \\textbf{part}\\footnote{Une note.} vite.\n",
     {"Les débuts", "Il vient et part vite.", "Une note."},
     {1, "part", 2, 28, 27, 31}},
    {"a footnote's text is located in it",
     "Il part\\footnote{Une note.} vite.\n",
     {"Il part vite.", "Une note."},
     {1, "note", 1, 22, 21, 25}},
    {"items and a caption are paragraphs",
     "\\begin{itemize}\n\\item Premier point\n\\item[b)] Second\n\\end{itemize}\n"
     "\\begin{figure}[h]\n\\includegraphics[width=3cm]{chat.png}\n\\caption{Un chat.}\n"
     "\\label{fig:chat}\n\\end{figure}\n",
     {"Premier point", "Second", "Un chat."},
     {2, "chat", 7, 13, 12, 16}},
    {"inline math is a stand-in for the formula",
     "Si $n^2$ est pair, alors \\(n\\) aussi.\n",
     {"Si X est pair, alors X aussi."},
     {0, "X", 1, 4, 3, 8}},
    {"display math within a sentence",
     "On a\n\\[ a = b \\]\ndonc la somme\n\\begin{equation}\nx = 1\n\\end{equation}\nest nulle.\n",
     {"On a X donc la somme X est nulle."},
     {0, "est", 7, 1, 0, 3}},
    {"\\text{} in math is prose of its own",
     "Soit $x = 1 \\text{ si les enfant}$ ici.\n",
     {"Soit X ici.", "si les enfant"},
     {1, "enfant", 1, 27, 26, 32}},
    {"commands with arguments that are no text",
     "Voir \\ref{sec:a} et \\cite[p.~3]{knuth} dans \\url{https://x.fr}, "
     "\\vspace{2mm}puis \\texttt{main.c}.\n",
     {"Voir X et X dans X, puis X."},
     {0, "puis", 1, 77, 76, 80}},
    {"a URL is read verbatim: its percent signs start no comment",
     "Voir \\url{https://fr.wikipedia.org/wiki/Caf%C3%A9} ou \\path|C:\\tmp%x| ici.\nLes enfant.\n",
     {"Voir X ou X ici. Les enfant."},
     {0, "enfant", 2, 5, 4, 10}},
    {"beamer's overlays are no text, its titles and emphasis are",
     "\\begin{frame}{Titre}\n\\frametitle<2>{Le plan}\n\\begin{itemize}\n\\item<1-> Un point.\n"
     "\\item<2-| alert@2> Deux \\alert<3>{points} et "
     "\\only<4>{plus}.\n\\end{itemize}\n\\end{frame}\n",
     {"Titre", "Le plan", "Un point.", "Deux points et plus."},
     {3, "points", 5, 35, 34, 40}},
    {"an unknown command's arguments are skipped",
     "Le \\monlogiciel{les enfant sont aller} marche.\n",
     {"Le X marche."},
     {0, "marche", 1, 40, 39, 45}},
    {"comments are skipped, with their line end",
     "Il part% les enfant sont aller\n   vite. % encore\n",
     {"Il partvite."},
     {0, "vite", 2, 4, 3, 7}},
    {"\\iffalse leaves out all up to its own \\fi",
     "Avant \\iffalse les enfant % \\fi\n\\ifx a b \\iff \\fi sont\n\naller \\fi après.\n\nFin.\n",
     {"Avant après.", "Fin."},
     {0, "après", 4, 11, 10, 16}},
    {"verbatim-like environments are skipped",
     "Avant.\n\n\\begin{verbatim}\nles enfant sont aller\n\\end{verbatim}\n\n"
     "\\begin{lstlisting}[language=C]\nint x;\n\\end{lstlisting}\n\n"
     "\\begin{minted}{python}\nx = 1\n\\end{minted}\n\nAprès \\verb|les enfant| ici.\n",
     {"Avant.", "Après X ici."},
     {1, "ici", 15, 25, 25, 28}},
    {"accents and ligatures",
     "L'\\'el\\`eve, le c\\oe{}ur, \\c{c}a, na\\\"\\i{}f, \\^{i}le, na\\\"\\i ve.\n",
     {"L’élève, le cœur, ça, naïf, île, naïve."},
     {0, "cœur", 1, 17, 16, 24}},
    {"an accent macro stands for the whole macro",
     "L'\\'el\\`eve\n",
     {"L’élève"},
     {0, "é", 1, 3, 2, 5}},
    {"raised endings are the raised letters, the first standing for the command",
     "Au XIX\\textsuperscript{e} siècle, le 1\\up{er} mai, M\\up{me} Roy, au 5\\up{ème}, "
     "\\textsuperscript{Q}.\n",
     {"Au XIXᵉ siècle, le 1ᵉʳ mai, Mᵐᵉ Roy, au 5ème, Q."},
     {0, "Mᵐᵉ", 1, 52, 52, 60}},
    {"babel-french quotes and spacing",
     "Il dit \\og bonjour\\fg{} : oui ! Vraiment?\n",
     {"Il dit «" + NBSP + "bonjour" + NBSP + "»" + NBSP + ": oui" + NBSP + "! Vraiment" + NBSP +
      "?"},
     {0, "oui", 1, 27, 26, 29}},
    {"ties, thin spaces, dashes, quotes and line breaks",
     "M.~Dupont, 10\\,000 gens --- ou ``plus'' ---\\\\ enfin.\n",
     {"M." + NBSP + "Dupont, 10" + NBSP + "000 gens — ou “plus” — enfin."},
     {0, "enfin", 1, 47, 46, 51}},
    {"another language is not checked",
     "Il dit \\foreignlanguage{english}{the cats} ici.\n\n"
     "\\begin{otherlanguage}{english}\nThe cats is here.\n\\end{otherlanguage}\n\n"
     "\\selectlanguage{english}\nNo check.\n\n\\selectlanguage{french}\nVérifié.\n",
     {"Il dit X ici.", "Vérifié."},
     {1, "Vérifié", 11, 1, 0, 9}},
    {"table cells are paragraphs",
     "\\begin{tabular}{|l|c|}\nNom & Rôle \\\\ \\hline\nLéa & cheffe de projet "
     "\\\\\n\\end{tabular}\n",
     {"Nom", "Rôle", "Léa", "cheffe de projet"},
     {3, "projet", 3, 17, 17, 23}},
    {"a backslash before a character that is no command",
     "Il \\é part, $\\é$ ici.\n",
     {"Il é part, X ici."},
     {0, "é", 1, 5, 4, 6}},
    {"directives in comments",
     "Un.\n\n% quillproof: off\nles enfant sont aller\n% quillproof: on\n\n"
     "% quillproof: skip-next-line\nils est là\nDeux.\n",
     {"Un.", "X Deux."},
     {1, "Deux", 9, 1, 0, 4}},
};

TEST(LatexReader, Fixtures_YieldTheirProseAtTheirSourcePlaces)
{
    // The checks in the loop are not fatal, so one broken fixture does not hide the others; the
    // trace adds its name to each failure.
    for (Fixture const& fixture : aFixtures)
    {
        SCOPED_TRACE(fixture.name);
        auto const paragraphs = readLatex(fixture.latex, "t.tex", false);
        EXPECT_EQ(textsOf(paragraphs), fixture.prose);
        // A needle may begin with the space that stands for a line end. For "Une ligne\net la
        // suite." the needle " et" is located behind the 9 bytes of the first line: column 10,
        // bytes 9 to 9, an empty span, because a span does not run on into the next line.
        expectProbe(paragraphs, fixture.latex, fixture.probe);
    }
}

// Wraps one sentence in `levels` pairs of `open` and `close`. With "\emph{", "}" and 2 the middle
// line is "\emph{\emph{Ils était là.}}". Zero levels would leave the bare sentence.
std::string nested(std::string const& open, std::string const& close, std::size_t levels)
{
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += open;
    text += "Ils était là.";
    for (std::size_t i = 0; i < levels; ++i)
        text += close;
    return "Un début.\n\n" + text + "\n";
}

// Arguments inside arguments are read one call inside another: past TeX's
// own 255 levels the document is refused with its line, not read until the
// stack runs out. Bare groups cost no call and may nest without end.
TEST(LatexReader, DeepNesting_RefusedPastTeXsBoundNeverACrash)
{
    struct Case
    {
        char const* name;
        std::string latex;
        // Doubles as the switch between the two outcomes: the try branch demands that it is empty,
        // the catch branch that it equals the error.
        std::string refusal; // empty: read
    };
    std::string const tooDeep =
        "t.tex: arguments nested deeper than 255 levels at line 3, not checked";
    // The first two cases sit on either side of the bound: 255 levels are read, 256 are refused.
    // The cases with 100000 levels show that the refusal comes early enough to spare the stack,
    // through footnotes and through math alike, while the same number of plain braces is still
    // read.
    Case const cases[] = {
        {"255 emphases", nested("\\emph{", "}", 255), ""},
        {"256 emphases", nested("\\emph{", "}", 256), tooDeep},
        {"footnotes in footnotes", nested("\\footnote{", "}", 100000), tooDeep},
        {"\\text in math in \\text", nested("$\\text{", "}$", 100000), tooDeep},
        {"bare groups", nested("{", "}", 100000), ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            auto const paragraphs = readLatex(c.latex, "t.tex", false);
            // Reached only when nothing was thrown, so a case that should have been refused fails
            // here with its missing message.
            EXPECT_EQ(c.refusal, "");
            // Fatal, because back() on an empty vector is undefined.
            ASSERT_FALSE(paragraphs.empty());
            // The nested sentence is the last text of the document, so it must turn up in the last
            // paragraph. Searching for it, instead of comparing everything, lets one check serve
            // both emphasis and groups.
            EXPECT_NE(paragraphs.back().text.toStdUtf8().find("Ils était là."), std::string::npos);
        }
        catch (InputError const& error)
        {
            // One side is a std::string, so the characters are compared and not the pointers. A
            // case meant to be read fails here if it throws, as its refusal is empty.
            EXPECT_EQ(error.what(), c.refusal);
        }
    }
}
} // namespace
