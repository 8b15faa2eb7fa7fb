// quillproof --fix and --diff as a user runs them: the built program against
// the real Grammalecte server on a French text, and against servers that fail.
#include "cli/ProgramTest.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/TemporaryFolder.hxx"
#include "support/TestHttpServer.hxx"
#include "support/TextFiles.hxx"

#include "checking/ErrorClass.hxx"

#include <linguistic/http.hxx>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

namespace
{
using quilltest::Invocation;
using quilltest::Outcome;
using quilltest::readFile;
namespace fs = std::filesystem;

// Named so that the expected strings show where a no-break space stands; in the source it would
// look like an ordinary one.
std::string const NBSP = "\u00a0";

// A short FAQ with the usual typography of a hurried writer, a grammar error
// and a word the dictionary does not know.
std::string const FAQ =
    "Qu'est-ce que Quillwork ? C'est une suite bureautique libre , gratuite et ouverte.\n"
    "\n"
    "Comment l'installer ? Téléchargez le paquet , puis lancez l'installateur : il vous\n"
    "guide pas à pas...\n"
    "Les mises à jour arrivent d'elles-mêmes  ; rien à faire.\n"
    "\n"
    "Le logiciel dit « Bienvenue » au premier lancement ; les réglages sont dans le menu.\n"
    "\n"
    "Les utilisateur peuvent aussi poser leurs questions sur le forum !\n";

// One error of the JSON output, with the bytes of its file line it covers.
struct Found
{
    // The line counts from 1, as in the JSON. The bytes count from 0 within that line, and byteEnd
    // is one past the last byte covered.
    int line = 0;
    std::size_t byteStart = 0;
    std::size_t byteEnd = 0;
    std::string rule;
    std::vector<std::string> suggestions;
};

// The bytes of `line` from code point `column` (1-based) on, `units` UTF-16 units long.
std::pair<std::size_t, std::size_t> bytesOf(std::string const& line, int column, int units)
{
    // Gives the size of a UTF-8 sequence from its lead byte, so `at` must stand on the first byte
    // of a character: a continuation byte would be taken for a two-byte lead.
    auto const length = [&](std::size_t at)
    {
        unsigned char const lead = static_cast<unsigned char>(line[at]);
        return std::size_t(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
    };
    std::size_t start = 0;
    // Column 1 is the start of the line, so the loop skips column - 1 code points. It stops at the
    // end of the line when the column lies beyond it.
    for (int i = 1; i < column && start < line.size(); ++i)
        start += length(start);
    std::size_t end = start;
    // A character of four UTF-8 bytes takes two UTF-16 units, a shorter one takes one. In "é😀x",
    // column 2 with 3 units starts at byte 2; the emoji brings the count to 2 and the end to 6,
    // the x brings them to 3 and 7, giving {2, 7}.
    for (int counted = 0; counted < units && end < line.size();)
    {
        counted += length(end) == 4 ? 2 : 1;
        end += length(end);
    }
    return {start, end};
}

// Reads one JSON object per line of `out`. `text` must be the very text that was checked, since
// its lines turn columns and lengths into byte offsets.
std::vector<Found> parseJson(std::string const& out, std::string const& text)
{
    std::vector<std::string> const lines = quilltest::linesOf(text);
    std::vector<Found> found;
    for (std::string const& line : quilltest::linesOf(out))
    {
        auto const tree = linguistic::http::parseJson(line);
        // A line that does not parse fails the test but does not end the loop, so the errors after
        // it are still gathered.
        if (!tree)
        {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        Found error;
        error.line = tree->get<int>("line");
        // at() throws when the reported line is not in the text, a line of 0 included, so a wrong
        // place fails the test instead of reading out of bounds.
        auto const [start, end] = bytesOf(lines.at(static_cast<std::size_t>(error.line - 1)),
                                          tree->get<int>("column"), tree->get<int>("length"));
        error.byteStart = start;
        error.byteEnd = end;
        error.rule = tree->get<std::string>("rule");
        // A property tree holds a JSON array as children with empty keys, so only the values
        // matter.
        for (auto const& [unused, suggestion] : tree->get_child("suggestions"))
            error.suggestions.push_back(suggestion.get_value<std::string>());
        found.push_back(error);
    }
    return found;
}

// Tells which errors plain --fix is expected to correct: those with exactly one suggestion whose
// rule is classed as typography. Only the rule is filled in, so the class must follow from it
// alone.
bool sure(Found const& error)
{
    quillproof::FoundError as;
    as.rule = error.rule;
    return error.suggestions.size() == 1 &&
           quillproof::classify(as) == quillproof::ErrorClass::Typography;
}

class FixTest : public quilltest::ProgramTest
{
};

TEST_F(FixTest, RealText_FixedInPlaceOnlyInsideTheSureErrorsAndNothingLeftOfThem)
{
    write("faq.txt", FAQ);
    Outcome const first = check({"--format", "json", "faq.txt"});
    ASSERT_EQ(first.status, 1) << first.err;
    std::vector<Found> const before = parseJson(first.out, FAQ);
    std::set<std::string> fixedRules;
    for (Found const& error : before)
        if (sure(error))
            fixedRules.insert(error.rule);
    // Without several different rules to fix, the checks below could pass while proving very
    // little.
    ASSERT_GE(fixedRules.size(), 5u);

    Outcome const fixed = check({"--fix", "--format", "gnu", "faq.txt"});
    EXPECT_EQ(fixed.status, 1) << fixed.err; // the grammar and spelling errors are left
    std::string const after = read("faq.txt");
    EXPECT_NE(fixed.err.find(" corrections made in 1 file\n"), std::string::npos) << fixed.err;
    EXPECT_NE(fixed.out.find("[g3__gn_les_1m__b3_a1_1]"), std::string::npos) << fixed.out;

    // The places are now those of the corrected text, so they are parsed against `after`. A fixed
    // rule may still be reported with no suggestion or with several, since such an error is not a
    // sure one.
    Outcome const second = check({"--format", "json", "faq.txt"});
    for (Found const& error : parseJson(second.out, after))
        EXPECT_FALSE(fixedRules.contains(error.rule) && error.suggestions.size() == 1)
            << error.rule << " on line " << error.line;

    // Line by line, every changed byte lies in an error span of the first check.
    std::vector<std::string> const oldLines = quilltest::linesOf(FAQ);
    std::vector<std::string> const newLines = quilltest::linesOf(after);
    // The loop below indexes both lists with the same number, so a line added or lost must stop
    // the test here.
    ASSERT_EQ(oldLines.size(), newLines.size());
    for (std::size_t i = 0; i < oldLines.size(); ++i)
    {
        std::string const& a = oldLines[i];
        std::string const& b = newLines[i];
        // `at` walks the old line and `bt` the new one, side by side. Bytes left over at the end
        // of either line count as a change too, and must be covered by a span.
        for (std::size_t at = 0, bt = 0; at < a.size() || bt < b.size();)
        {
            if (at < a.size() && bt < b.size() && a[at] == b[bt])
            {
                ++at, ++bt;
                continue;
            }
            // A changed stretch: it must start inside an error span of this line,
            // and it resumes where that span ends.
            auto const span = std::find_if(before.begin(), before.end(),
                                           [&](Found const& error)
                                           {
                                               return error.line == static_cast<int>(i + 1) &&
                                                      sure(error) && error.byteStart <= at &&
                                                      at < error.byteEnd;
                                           });
            // This has to stop the test, because the span is dereferenced just below.
            ASSERT_NE(span, before.end()) << "line " << i + 1 << " byte " << at;
            std::size_t const resume = span->byteEnd;
            // The bytes of the suggestion that already matched are not skipped twice. If "l'" at
            // bytes 4 to 6 becomes "l’" (4 bytes), the l matches and the walk stops at 5; `bt`
            // then moves on by 4 - 1 = 3 and `at` goes to 6, both just after the replacement.
            bt += span->suggestions.front().size() - (at - span->byteStart);
            at = resume;
        }
    }

    // Correcting must settle in one run: a second --fix finds nothing to do and leaves the same
    // bytes.
    Outcome const again = check({"--fix", "faq.txt"});
    EXPECT_EQ(read("faq.txt"), after);
    EXPECT_NE(again.err.find("quillproof: nothing to correct\n"), std::string::npos) << again.err;
}

TEST_F(FixTest, Diff_IsWhatDiffUPrintsAndWritesNothing)
{
    write("faq.txt", FAQ);
    // A second copy of the same text, corrected in place below, gives the system's diff something
    // to compare with, while faq.txt must stay as it is.
    write("fixed.txt", FAQ);
    Outcome const diff = check({"--diff", "faq.txt"});
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_EQ(read("faq.txt"), FAQ);
    EXPECT_NE(diff.err.find(" corrections to make in 1 file\n"), std::string::npos) << diff.err;
    ASSERT_EQ(check({"--fix", "fixed.txt"}).status, 1);

    Invocation system;
    system.program = "/usr/bin/diff";
    system.arguments = {"-u", "faq.txt", "fixed.txt"};
    system.directory = m_dir.string();
    Outcome const expected = quilltest::runToEnd(system);
    // diff exits with 1 when the files differ and with 2 on trouble, so this also shows that it
    // could read both files.
    ASSERT_EQ(expected.status, 1);
    // The two header lines cannot agree, since diff adds times and names fixed.txt, so the
    // comparison starts at the first hunk. With no hunk at all, substr throws and the test fails.
    auto const hunks = [](std::string const& text) { return text.substr(text.find("\n@@")); };
    EXPECT_EQ(hunks(diff.out), hunks(expected.out));
    EXPECT_TRUE(diff.out.starts_with("--- faq.txt\n+++ faq.txt\n")) << diff.out;

    // fixed.txt still holds the errors for which --fix exited with 1, yet --diff gives 0 here: it
    // has no correction to show.
    Outcome const clean = check({"--diff", "fixed.txt"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "");
}

TEST_F(FixTest, StandardInput_TheCorrectedTextGoesToStdoutWithItsLineEndsAndMark)
{
    // The text starts with a UTF-8 byte order mark and has CRLF line ends, both of which must
    // survive the correction.
    std::string crlf = "\xEF\xBB\xBF";
    for (std::string const& line : quilltest::linesOf(FAQ))
        crlf += line + "\r\n";
    write("faq.txt", crlf);
    ASSERT_EQ(check({"--fix", "faq.txt"}).status, 1);
    std::string const inPlace = read("faq.txt");
    EXPECT_TRUE(inPlace.starts_with("\xEF\xBB\xBFQu’est-ce que Quillwork" + NBSP + "?"));
    // Equal counts mean that no line feed stands without its carriage return; the next check shows
    // that no line was added or lost.
    EXPECT_EQ(quilltest::countOf(inPlace, "\r\n"), quilltest::countOf(inPlace, "\n"));
    EXPECT_EQ(quilltest::countOf(inPlace, "\n"), quilltest::countOf(crlf, "\n"));

    Outcome const piped = check({"--fix", "--format", "gnu", "-"}, crlf);
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_EQ(piped.out, inPlace);
    // What is left goes to stderr, beside the summary.
    EXPECT_NE(piped.err.find("<stdin>:9:5: "), std::string::npos) << piped.err;
}

TEST_F(FixTest, Markdown_ProseIsCorrectedFrontMatterAndCodeAreNot)
{
    // Each part holds a straight apostrophe and a space before a colon, which are corrected in the
    // prose around them, so a part read as prose would change.
    std::string const untouched[]{
        "---\ntitre : L'essai\n---\n",
        "```\nL'exemple : du code\n```\n",
        "    L'indenté : du code\n",
        "<div>\nL'html : aussi\n</div>\n",
    };
    std::string const document = untouched[0] + "\n# L'atelier : mode d'emploi\n\n" + untouched[1] +
                                 "\nVoir `L'avis : x` : c'est clair.\n\n" + untouched[2] + "\n" +
                                 untouched[3];
    write("guide.md", document);
    Outcome const outcome = check({"--fix", "--format", "gnu", "guide.md"});
    // The space before the colon follows inline code: its span takes in the
    // code, so it is left to the writer, and reported.
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with("guide.md:11:")) << outcome.out;
    EXPECT_TRUE(outcome.out.ends_with(" [nbsp_avant_deux_points]\n")) << outcome.out;
    EXPECT_EQ(quilltest::countOf(outcome.out, "\n"), 1u) << outcome.out;
    std::string const fixed = read("guide.md");
    for (std::string const& part : untouched)
        EXPECT_NE(fixed.find(part), std::string::npos) << part;
    EXPECT_NE(fixed.find("# L’atelier" + NBSP + ": mode d’emploi\n"), std::string::npos) << fixed;
    EXPECT_NE(fixed.find("`L'avis : x`"), std::string::npos) << fixed;
    EXPECT_NE(fixed.find("c’est clair."), std::string::npos) << fixed;
}

// A check that fails, at once or once the text is corrected, leaves the file
// as it was: what the first round found is not written half checked.
TEST_F(FixTest, FailedCheck_LeavesTheFileUntouchedAndExits2)
{
    std::string const real = serverUrl();
    // With 0 the very first check fails. With 3 the three paragraphs of the text get real answers,
    // and the failure comes only in a later check.
    for (int answered : {0, 3})
    {
        SCOPED_TRACE(answered);
        // Atomic because the server's handler counts on another thread than the one the test reads
        // it from.
        std::atomic<int> checks{0};
        quilltest::TestHttpServer server(
            [&](httplib::Request const& request, httplib::Response& response)
            {
                // A request for the options is passed on without being counted, as the left side
                // ends the test first. fetch_add gives the count before this check, so with
                // `answered` at 3 the checks numbered 0, 1 and 2 are forwarded and the fourth
                // fails.
                if (request.path != "/get_options/fr" && checks.fetch_add(1) >= answered)
                    return quilltest::answersProbeFailsChecks(request, response);
                linguistic::http::Request forwarded;
                forwarded.url = OUString::fromUtf8(real + request.path);
                forwarded.body = OString(request.body);
                forwarded.contentType = "application/x-www-form-urlencoded";
                auto const answer = request.path == "/get_options/fr"
                                        ? linguistic::http::get(forwarded)
                                        : linguistic::http::post(forwarded);
                response.status = static_cast<int>(answer.status);
                response.set_content(answer.body, "application/json");
            });
        std::string const text = "L'avis : oui.\n\nLes chat.\n\nC'est fini !\n";
        write("notes.txt", text);
        Outcome const outcome =
            run({"--server", server.baseUrl(), "--jobs", "1", "--fix", "notes.txt"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(read("notes.txt"), text);
        EXPECT_NE(outcome.err.find("notes.txt was not written: it could not be checked whole"),
                  std::string::npos)
            << outcome.err;
        // Shows that a check beyond the answered ones really arrived, so the failure meant by this
        // round took place.
        EXPECT_GT(checks.load(), answered);
    }
}
} // namespace

namespace
{
// "Ignore this rule" from the editor is kept beside the word list; the
// command line hides the rule too, and --fix does not correct it.
TEST_F(FixTest, ARuleIgnoredInTheEditor_IsNeitherReportedNorFixed)
{
    fs::create_directories(m_dir / "xdg" / "quillproof");
    // One rule to a line: the one reported for a plural article before a singular noun, and the
    // one for the space before a colon. The text below breaks both.
    write("xdg/quillproof/ignored-rules.txt", "g3__gn_les_1m__b3_a1_1\nnbsp_avant_deux_points\n");
    std::string const text = "Les chat dorment : oui.\n";
    write("notes.txt", text);
    Outcome const outcome =
        check({"--fix", "--fix-all-single", "--no-spelling", "--format", "gnu", "notes.txt"});
    // Status 0 needs both rules hidden, since a single error left over would give 1.
    EXPECT_EQ(outcome.status, 0) << outcome.err << outcome.out;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read("notes.txt"), text);
}
} // namespace
