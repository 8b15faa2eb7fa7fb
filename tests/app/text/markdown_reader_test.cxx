// The Markdown reader: which text of a document is prose, what the checker
// receives of it, and where each character of it lies in the source.
#include "app/text/ReaderFixtures.hxx"
#include "text/InputFormat.hxx"
#include "text/MarkdownReader.hxx"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using namespace quillproof;

// Feeds Markdown documents to the reader and checks the prose that comes out, its place in the
// source, and the errors for input that is not text. The fixture table drives readMarkdown(),
// whose paragraphs go through textsOf() and expectProbe(); separate tests cover kept line breaks,
// offsets in the whole document, and documents with nothing to check. MarkdownReader, which hands
// out one paragraph per next() call from a stream, is held to the same result as readMarkdown().
// The last test covers the choice of format from a file name or an explicit request.
struct Fixture
{
    char const* name;
    // The whole document, including a byte-order mark if there is one. The mark is left out of the
    // probe's columns and bytes: after it, "Titre **gras**" still has "gras" at column 9, bytes 8
    // to 12.
    std::string markdown;
    // One entry per paragraph, in source order. Code, formulas and bare addresses appear as "X",
    // so the sentence around them stays grammatical; neighbours merge, as in "Tapez `git` `status`
    // ici.", which gives "Tapez X ici.".
    std::vector<std::string> prose;
    // Three units meet here. Before "aller" in the emoji fixture come 26 characters but 29 bytes,
    // as the emoji is one character of four bytes: column 27, bytes 29 to 34. In the paragraph's
    // own UTF-16 text the same emoji counts as two units, which the lookup has to convert.
    Probe probe;
};

// Each probe's values are counted by hand on the source line.
Fixture const aFixtures[] = {
    {"emphasis, strong and strikethrough",
     "Il **vient** et *part* ~~vite~~.\n",
     {"Il vient et part vite."},
     {0, "part", 1, 18, 17, 21}},
    {"emphasis inside a word", "in**cro**yable\n", {"incroyable"}, {0, "yable", 1, 10, 9, 14}},
    {"link text kept, destination and title gone",
     "Voir [la page](https://exemple.fr \"Titre\") demain.\n",
     {"Voir la page demain."},
     {0, "demain", 1, 44, 43, 49}},
    {"a character inside link text",
     "Voir [la page](https://exemple.fr).\n",
     {"Voir la page."},
     {0, "page", 1, 10, 9, 13}},
    {"image alt text kept",
     "Le ![chat noir](chat.png) dort.\n",
     {"Le chat noir dort."},
     {0, "noir", 1, 11, 10, 14}},
    {"inline code in a sentence reads as a stand-in",
     "Tapez `ls -l` puis lisez la sortie.\n",
     {"Tapez X puis lisez la sortie."},
     {0, "puis", 1, 15, 14, 18}},
    {"a stand-in stands for the code inside the backticks",
     "Tapez `ls -l` puis lisez la sortie.\n",
     {"Tapez X puis lisez la sortie."},
     {0, "X", 1, 8, 7, 12}},
    // Spaces go around a stand-in glued to words; each stands for what lies between.
    {"inline code between two words",
     "Le mot`code`suivant\n",
     {"Le mot X suivant"},
     {0, " suivant", 1, 12, 11, 19}},
    {"inline code before a full stop", "Lancez `make`.\n", {"Lancez X."}, {0, ".", 1, 14, 13, 14}},
    {"a list of inline code keeps its commas",
     "Les commandes `cd`, `ls` et `mkdir` suffisent.\n",
     {"Les commandes X, X et X suffisent."},
     {0, "suffisent", 1, 37, 36, 45}},
    {"two pieces of code in a row are one stand-in",
     "Tapez `git` `status` ici.\n",
     {"Tapez X ici."},
     {0, "X", 1, 8, 7, 19}},
    {"inline math and an image read as stand-ins",
     "Si $n$ est pair, cliquez sur <img src=\"b.png\"> puis <kbd>Ctrl</kbd>.\n",
     {"Si X est pair, cliquez sur X puis X."},
     {0, "puis", 1, 48, 47, 51}},
    {"a paragraph going on in lower case after a code block",
     "Lancez la commande suivante :\n\n```\nmake install\n```\n\npuis redémarrez.\n",
     {"Lancez la commande suivante : X puis redémarrez."},
     {0, "redémarrez", 7, 6, 5, 16}},
    {"the code block inside it is the stand-in",
     "Lancez la commande suivante :\n\n```\nmake install\n```\n\npuis redémarrez.\n",
     {"Lancez la commande suivante : X puis redémarrez."},
     {0, "X", 4, 1, 0, 12}},
    {"after a code block, a capital starts a new paragraph",
     "Voici :\n\n    make\n\nEnsuite on part.\n",
     {"Voici :", "Ensuite on part."},
     {1, "part", 5, 12, 11, 15}},
    {"directives: off and on, a skipped line, another language",
     "Un.\n\n<!-- quillproof: off -->\nles enfant sont aller\n<!-- quillproof: on -->\n\n"
     "<!-- quillproof: skip-next-line -->\nils est là\n\nDeux <!-- quillproof: language en "
     "-->the cats<!-- quillproof: language fr --> ici.\n",
     {"Un.", "Deux X ici."},
     {1, "ici", 10, 79, 78, 81}},
    {"nested lists, each item its own paragraph",
     "- Premier point\n  - Sous-point ici\n    1. Plus bas\n- Dernier\n",
     {"Premier point", "Sous-point ici", "Plus bas", "Dernier"},
     {2, "bas", 3, 13, 12, 15}},
    {"a loose list item with two paragraphs",
     "1. Un\n\n   Deux mots\n\n2. Trois\n",
     {"Un", "Deux mots", "Trois"},
     {1, "mots", 3, 9, 8, 12}},
    {"block quote over two lines",
     "> Une citation\n> sur deux lignes.\n",
     {"Une citation sur deux lignes."},
     {0, "deux", 2, 7, 6, 10}},
    // The joining space is behind the first line; the span goes on past it.
    {"block quote line join",
     "> Une citation\n> sur deux lignes.\n",
     {"Une citation sur deux lignes."},
     {0, " sur", 1, 15, 14, 14}},
    {"table cells, each a paragraph",
     "| Nom | Rôle |\n|-----|------|\n| Léa | cheffe de projet |\n",
     {"Nom", "Rôle", "Léa", "cheffe de projet"},
     {3, "projet", 3, 19, 19, 25}},
    {"headings: ATX, setext, closed ATX",
     "# Grand titre\n\nSous-titre\n----------\n\n### Petit *titre* ###\n",
     {"Grand titre", "Sous-titre", "Petit titre"},
     {2, "titre", 6, 12, 11, 16}},
    {"a heading's attributes that end its line are no prose",
     "# Introduction {#sec:intro}\n\n## Options {.unnumbered} ##\n\nTitre {: #t}\n=====\n\n"
     "# Un {#mot} puis la suite\n\nUn paragraphe {#p}\n",
     {"Introduction", "Options", "Titre", "Un {#mot} puis la suite", "Un paragraphe {#p}"},
     {2, "Titre", 5, 1, 0, 5}},
    {"kramdown's attributes on a line of their own are no prose",
     "Un paragraphe.\n{: .note}\n\n> Une citation.\n> {: #cite}\n\nUn {: .x} au milieu.\n",
     {"Un paragraphe.", "Une citation.", "Un {: .x} au milieu."},
     {2, "milieu", 7, 14, 13, 19}},
    {"front matter is skipped",
     "---\ntitle: Les enfant sont aller\ntags: [a]\n---\nLe texte commence ici.\n",
     {"Le texte commence ici."},
     {0, "texte", 5, 4, 3, 8}},
    {"TOML front matter between +++ lines is skipped",
     "+++\ntitle = \"Les enfant sont aller\"\n+++\nLe texte commence ici.\n",
     {"Le texte commence ici."},
     {0, "texte", 4, 4, 3, 8}},
    {"+++ is closed by +++ only",
     "+++\ntitre\n---\nLe texte.\n",
     {"+++ titre", "Le texte."},
     {1, "texte", 4, 4, 3, 8}},
    {"an unclosed --- is a rule, not front matter",
     "---\nPas de fin\n",
     {"Pas de fin"},
     {0, "fin", 2, 8, 7, 10}},
    {"HTML block, inline tags and a line break tag",
     "<div class=\"note\">\nDu texte ignoré\n</div>\n\nUn mot <span>en</span> ligne<br>suivant.\n",
     {"Un mot en ligne suivant."},
     {0, "suivant", 5, 33, 32, 39}},
    {"an HTML comment in a sentence",
     "Voici <!-- note --> la suite.\n",
     {"Voici la suite."},
     {0, "la", 1, 21, 20, 22}},
    {"soft and hard breaks become spaces",
     "Ligne un\nligne deux  \nligne trois\\\nfin\n",
     {"Ligne un ligne deux ligne trois fin"},
     {0, "fin", 4, 1, 0, 3}},
    {"a hard break's space lies behind its line",
     "Ligne un\nligne deux  \nligne trois\\\nfin\n",
     {"Ligne un ligne deux ligne trois fin"},
     {0, " ligne trois", 2, 11, 10, 12}},
    {"CRLF line ends",
     "Premier\r\nsecond mot\r\n\r\nAutre\r\n",
     {"Premier second mot", "Autre"},
     {0, "mot", 2, 8, 7, 10}},
    {"a lone CR ends a line too",
     "Premier\rsecond mot\r",
     {"Premier second mot"},
     {0, "mot", 2, 8, 7, 10}},
    {"an emoji before an error",
     "Bravo 🎉 les enfant sont **aller** à l'école.\n",
     {"Bravo 🎉 les enfant sont aller à l'école."},
     {0, "aller", 1, 27, 29, 34}},
    {"code blocks, fenced and indented, are skipped",
     "```sh\nles enfant sont aller\n```\n\n    code indenté aller\n\nTexte.\n",
     {"Texte."},
     {0, "Texte", 7, 1, 0, 5}},
    {"entities and escapes stand for their whole source",
     "Tom &amp; Léa&nbsp;: \\*pas\\* d’emphase &#233;t&eacute; &bogus;.\n",
     {"Tom & Léa\u00A0: *pas* d’emphase été &bogus;."},
     {0, "*pas", 1, 22, 22, 27}},
    {"an entity", "Tom &amp; Léa\n", {"Tom & Léa"}, {0, "&", 1, 5, 4, 9}},
    {"autolinks and bare URLs read as stand-ins",
     "Voir <https://exemple.fr> et https://x.fr/page, ou www.exemple.fr et moi@exemple.fr "
     "pour [le site](https://a.fr).\n",
     {"Voir X et X, ou X et X pour le site."},
     {0, "pour", 1, 85, 84, 88}},
    {"a bare URL's stand-in covers the address",
     "Voir https://x.fr/page, ou pas.\n",
     {"Voir X, ou pas."},
     {0, "X", 1, 6, 5, 22}},
    {"a task list's box is markup",
     "- [x] tâche faite\n",
     {"tâche faite"},
     {0, "faite", 1, 13, 13, 18}},
    {"a byte-order mark is not on the line",
     "\xEF\xBB\xBFTitre **gras**\n",
     {"Titre gras"},
     {0, "gras", 1, 9, 8, 12}},
};

TEST(MarkdownReader, Fixtures_YieldTheirProseAtTheirSourcePlaces)
{
    // Some documents appear twice with different probes, because an entry can locate only one
    // needle: once for a word, once for the "X" or the joining space.
    for (Fixture const& fixture : aFixtures)
    {
        SCOPED_TRACE(fixture.name);
        // False turns line breaks into spaces, which the expected texts rely on.
        auto const paragraphs = readMarkdown(fixture.markdown, "t.md", false);
        EXPECT_EQ(textsOf(paragraphs), fixture.prose);
        // Still worth running after a text mismatch: a paragraph number out of range is reported
        // as a failure and not used as an index.
        expectProbe(paragraphs, fixture.markdown, fixture.probe);
    }
}

TEST(MarkdownReader, KeepLineBreaks_SendsSoftAndHardBreaksAsLineFeeds)
{
    // The sample mixes a plain line end, a line end right after inline code, and a backslash
    // break, then a list item that goes on over an indented line.
    auto const paragraphs =
        readMarkdown("Ligne un\nligne `x`\nligne trois\\\nfin\n\n- a\n  b\n", "t.md", true);
    // Both kinds of break come out as a single "\n", the backslash is dropped, and so is the
    // indentation before "b", which belongs to the list.
    EXPECT_EQ(textsOf(paragraphs),
              (std::vector<std::string>{"Ligne un\nligne X\nligne trois\nfin", "a\nb"}));
}

TEST(MarkdownReader, AbsoluteOffsets_CountFromTheStartOfTheDocument)
{
    // The language server works in document bytes: the mark, front matter and
    // the lines before count.
    std::string const document = "\xEF\xBB\xBF---\na: b\n---\n# Le **titre**\n";
    auto const paragraphs = readMarkdown(document, "t.md", false);
    // Fatal, since paragraphs[0] is used next.
    ASSERT_EQ(paragraphs.size(), 1u);
    PositionMap const& map = paragraphs[0].positions;
    // Expected at 18: 3 bytes for the mark, 13 for the front matter's three lines, 2 for "# ".
    EXPECT_EQ(map.sourceOffset(0), document.find("Le"));
    // Unit 3 of "Le titre" is the "t", which lies at byte 23 because the two asterisks before it
    // are in the source but not in the text.
    EXPECT_EQ(map.sourceOffset(3), document.find("titre"));
    // The end offset of the last unit, 7, is 28: just behind the word and before the closing
    // asterisks.
    EXPECT_EQ(map.sourceEnd(7), document.find("titre") + 5);
    // One past the last unit is a valid argument, needed for a span that ends with the text. It
    // gives the same 28 and does not skip over the closing markup.
    EXPECT_EQ(map.sourceOffset(8), document.find("titre") + 5); // the end of the text
}

TEST(MarkdownReader, NothingToCheck_GivesNoParagraphs)
{
    for (std::string const document :
         {"", "\n\n", "```\ncode\n```\n", "<p>html</p>\n", "---\n", "---\na: b\n---\n",
          "<https://exemple.fr>\n", "- `code`\n", "***\n"})
    {
        SCOPED_TRACE(document);
        EXPECT_TRUE(readMarkdown(document, "t.md", false).empty());
    }
}

TEST(MarkdownReader, BadBytes_ErrorNamesTheOffsetAndLine)
{
    try
    {
        readMarkdown("# Titre\r\n\r\nno\xFF\n", "t.md", false);
        // Without this the test would pass when nothing is thrown.
        FAIL() << "no error";
    }
    catch (InputError const& error)
    {
        EXPECT_STREQ(error.what(), "t.md: invalid UTF-8 at byte offset 13 (line 3)");
    }
}

// A NUL byte makes a file binary, as in plain text (found by the fuzzer:
// front matter, then NUL bytes).
TEST(MarkdownReader, NulBytes_NotATextFile)
{
    try
    {
        // The explicit length of 22 is needed: built from the literal alone, the string would stop
        // at the first NUL and hold just 19 bytes of valid text. Those 19 bytes, 17 of front
        // matter and 2 for "So", also give the offset in the message.
        readMarkdown(std::string("---\ntitle: x\n---\nSo\0\0\n", 22), "t.md", false);
        FAIL() << "no error";
    }
    catch (InputError const& error)
    {
        EXPECT_STREQ(error.what(), "t.md: not a text file (a NUL byte at byte offset 19)");
    }
}

TEST(MarkdownReader, Stream_GivesTheSameParagraphsAsTheDocument)
{
    std::string const document = "# Titre\n\nUn *paragraphe*.\n\n- un\n- deux\n";
    std::istringstream in(document);
    MarkdownReader reader(in, "t.md", false);
    std::vector<Paragraph> streamed;
    // The loop ends when next() returns an empty optional; until then each call gives the next
    // paragraph in document order.
    while (auto paragraph = reader.next())
        streamed.push_back(std::move(*paragraph));
    auto const whole = readMarkdown(document, "t.md", false);
    EXPECT_EQ(textsOf(streamed), textsOf(whole));
    // A heading, a sentence and two list items. The check is fatal and keeps the loop below from
    // passing over an empty result.
    ASSERT_EQ(streamed.size(), 4u);
    for (std::size_t i = 0; i < streamed.size(); ++i)
    {
        // Paragraph numbers start at 1 and run through the whole document, whatever kind of block
        // each one comes from.
        EXPECT_EQ(streamed[i].index, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(streamed[i].file, "t.md");
    }
    // Asking again after the end must still give nothing, not start over or throw.
    EXPECT_FALSE(reader.next());
}

TEST(InputFormat, ByRequestOrExtension)
{
    struct Case
    {
        std::string input;
        // Empty means no request was made, and the name alone decides.
        std::optional<InputFormat> requested;
        InputFormat chosen;
    };
    // The extension is matched whole and without regard to case: "Guide.MARKDOWN" counts,
    // "notes.mdx" does not, and "md" is a name without an extension. A request beats the name in
    // both directions: "notes.md" can be read as plain text, and "-", which is text by default, as
    // Markdown or LaTeX.
    Case const cases[] = {
        {"notes.md", std::nullopt, InputFormat::Markdown},
        {"docs/Guide.MARKDOWN", std::nullopt, InputFormat::Markdown},
        {"notes.txt", std::nullopt, InputFormat::Text},
        {"md", std::nullopt, InputFormat::Text},
        {"notes.mdx", std::nullopt, InputFormat::Text},
        {"rapport.Rmd", std::nullopt, InputFormat::Markdown},
        {"these.qmd", std::nullopt, InputFormat::Markdown},
        {"notes.mkd", std::nullopt, InputFormat::Markdown},
        {"notes.mdown", std::nullopt, InputFormat::Markdown},
        {"-", std::nullopt, InputFormat::Text},
        {"these.TEX", std::nullopt, InputFormat::Latex},
        {"-", InputFormat::Latex, InputFormat::Latex},
        {"-", InputFormat::Markdown, InputFormat::Markdown},
        {"notes.md", InputFormat::Text, InputFormat::Text},
    };
    for (Case const& c : cases)
    {
        // Several entries share the input "-", so a failure there has to be told apart by the
        // formats printed with it.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(inputFormatFor(c.input, c.requested), c.chosen);
    }
}
} // namespace
