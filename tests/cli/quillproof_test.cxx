// quillproof as a user runs it: the built program, its exit status and its
// output, against the real Grammalecte server (shared by the tests of this
// binary and passed with --server) or against the server it starts itself.
#include "cli/ProgramTest.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/FaultServer.hxx"
#include "support/TemporaryFolder.hxx"
#include "support/TestHttpServer.hxx"

#include "support/TextFiles.hxx"

#include <linguistic/http.hxx>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using quilltest::countOf;
using quilltest::linesOf;
using quilltest::readFile;

namespace
{
using namespace std::chrono_literals;
using quilltest::Invocation;
using quilltest::Outcome;
using quilltest::RunningProgram;

namespace fs = std::filesystem;

constexpr std::array<char const*, 35> aOptionNames{
    "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
    "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
    "conf",  "loc",  "gn",   "infi", "conj",    "ppas",   "imp",  "inte", "vmode",
    "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

bool canConnect(int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool const connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool processGroupExists(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// "... (process group 123) at http://127.0.0.1:4567" from quillproof --verbose.
std::pair<pid_t, int> embeddedServerOf(std::string const& err)
{
    std::smatch match;
    std::regex const started(R"(process group (\d+)\) at http://127\.0\.0\.1:(\d+))");
    if (!std::regex_search(err, match, started))
        return {0, 0};
    return {std::stoi(match[1]), std::stoi(match[2])};
}

// One error as the JSON output gives it.
struct JsonError
{
    std::string file;
    int paragraph = 0;
    int start = 0;
    int length = 0;
    int line = 0;
    int column = 0;
    std::string rule;
    std::string message;
    std::vector<std::string> suggestions;
    bool hasLineColor = false;
    friend auto operator<=>(JsonError const&, JsonError const&) = default;
};

std::vector<JsonError> parseJsonLines(std::string const& out)
{
    std::vector<JsonError> errors;
    for (std::string const& line : linesOf(out))
    {
        auto const tree = linguistic::http::parseJson(line);
        if (!tree)
        {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        JsonError error;
        error.file = tree->get<std::string>("file");
        error.paragraph = tree->get<int>("paragraph");
        error.start = tree->get<int>("start");
        error.length = tree->get<int>("length");
        error.line = tree->get<int>("line");
        error.column = tree->get<int>("column");
        error.rule = tree->get<std::string>("rule");
        error.message = tree->get<std::string>("message");
        for (auto const& [unused, suggestion] : tree->get_child("suggestions"))
            error.suggestions.push_back(suggestion.get_value<std::string>());
        error.hasLineColor = tree->get_optional<int>("lineColor").has_value();
        errors.push_back(error);
    }
    return errors;
}

class QuillproofTest : public quilltest::ProgramTest
{
protected:
    void SetUp() override
    {
        fs::copy_file(fs::path(QUILL_EXAMPLES_DIR) / "exemple.txt", m_dir / "exemple.txt");
    }

    std::string golden(std::string const& name) const
    {
        return readFile(fs::path(QUILL_GOLDEN_DIR) / name);
    }
};

TEST_F(QuillproofTest, GnuFormat_SampleWithMistakes_PrintsOneLinePerErrorAndExits1)
{
    Outcome const outcome = check({"--format", "gnu", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden("exemple.gnu"));
    EXPECT_EQ(outcome.err, "");
}

TEST_F(QuillproofTest, HumanFormat_SampleWithMistakes_ShowsLineUnderlineAndSuggestions)
{
    Outcome const outcome = check({"exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden("exemple.human"));
    EXPECT_EQ(outcome.err, "quillproof: 11 errors found\n");
}

TEST_F(QuillproofTest, HumanFormat_ColorAlways_ColoursWithEachErrorsLineColor)
{
    Outcome const plain = check({"exemple.txt"});
    Outcome const colored = check({"--color", "always", "exemple.txt"});
    EXPECT_EQ(colored.status, 1);
    // Typography errors are blue (0x0000FF), grammar errors orange (0xD16820).
    EXPECT_NE(colored.out.find("\x1b[38;2;0;0;255m[apostrophe_typographique]"), std::string::npos);
    EXPECT_NE(colored.out.find("\x1b[38;2;209;104;32m[g3__gn_les_1m__b2_a1_1]"), std::string::npos);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);

    Invocation noColor = invocation({"--server", serverUrl(), "--color", "auto", "exemple.txt"});
    noColor.environment["NO_COLOR"] = "1";
    EXPECT_EQ(quilltest::runToEnd(noColor).out.find('\x1b'), std::string::npos);
}

TEST_F(QuillproofTest, JsonFormat_Sample_GivesOneObjectPerErrorWithEveryField)
{
    Outcome const json = check({"--format", "json", "exemple.txt"});
    Outcome const gnu = check({"--format", "gnu", "exemple.txt"});
    EXPECT_EQ(json.status, 1);
    std::vector<JsonError> const errors = parseJsonLines(json.out);
    std::vector<std::string> const gnuLines = linesOf(gnu.out);
    ASSERT_EQ(errors.size(), gnuLines.size());
    for (std::size_t i = 0; i < errors.size(); ++i)
    {
        SCOPED_TRACE(gnuLines[i]);
        JsonError const& error = errors[i];
        EXPECT_EQ(error.file, "exemple.txt");
        EXPECT_TRUE(error.hasLineColor);
        EXPECT_FALSE(error.suggestions.empty());
        EXPECT_EQ(gnuLines[i], "exemple.txt:" + std::to_string(error.line) + ":" +
                                   std::to_string(error.column) + ": " + error.message + " [" +
                                   error.rule + "]");
    }
    // The sample's first error, "aller" after "sont", and one in its third paragraph.
    EXPECT_EQ(errors.front().paragraph, 1);
    EXPECT_EQ(errors.front().start, 17);
    EXPECT_EQ(errors.front().length, 5);
    EXPECT_EQ(errors.back().paragraph, 2);
    EXPECT_EQ(errors.back().line, 5);
    // Every error of the grammar service says so.
    EXPECT_EQ(countOf(json.out, ",\"kind\":\"grammar\",\"rule\":"), errors.size());
    // "url" appears only for errors that have one.
    EXPECT_EQ(countOf(json.out, "\"url\":"), countOf(check({"exemple.txt"}).out, "= see "));
}

// What the server itself says about a paragraph, turned into the JSON fields
// by hand: UTF-16 start and length from its code-point positions, and line
// and column from the file's lines.
TEST_F(QuillproofTest, JsonFormat_TextOutsideTheBmpOverTwoLines_AgreesWithTheService)
{
    std::string const line1 = "Hier 🙂 des chat";
    std::string const line2 = "🙂🙂 ont mangé. Il es partis.";
    write("emoji.txt", line1 + "\n" + line2 + "\n");
    Outcome const outcome = check({"--format", "json", "emoji.txt"});
    ASSERT_EQ(outcome.status, 1) << outcome.err;
    std::vector<JsonError> actual = parseJsonLines(outcome.out);

    std::u32string const paragraph = U"Hier 🙂 des chat 🙂🙂 ont mangé. Il es partis.";
    std::size_t const line2Start = std::u32string(U"Hier 🙂 des chat ").size();
    linguistic::http::Request request;
    request.url = OUString::fromUtf8(serverUrl() + "/gc_text/fr");
    request.contentType = "application/x-www-form-urlencoded";
    std::string body = "text=";
    body += linguistic::http::percentEncode(OUString::fromCodePoints(paragraph)).view();
    body += "&options=";
    body +=
        linguistic::http::percentEncode(u"{\"html\":false,\"latex\":false,\"md\":false}").view();
    request.body = OString(body);
    auto const response = linguistic::http::post(request);
    ASSERT_TRUE(response.ok) << response.message.toStdString();
    auto const tree = linguistic::http::parseJson(response.body);
    ASSERT_TRUE(tree);

    auto const utf16Length = [&](std::size_t from, std::size_t to)
    {
        int units = 0;
        for (std::size_t i = from; i < to; ++i)
            units += paragraph[i] > 0xFFFF ? 2 : 1;
        return units;
    };
    std::vector<JsonError> expected;
    for (auto const& [unused, data] : tree->get_child("data"))
        for (auto const& [unusedToo, entry] : data.get_child("lGrammarErrors"))
        {
            auto const start = entry.get<std::size_t>("nStart");
            auto const end = entry.get<std::size_t>("nEnd");
            JsonError error;
            error.file = "emoji.txt";
            error.paragraph = 1;
            error.start = utf16Length(0, start);
            error.length = utf16Length(start, end);
            error.line = start < line2Start ? 1 : 2;
            error.column = static_cast<int>(start < line2Start ? start : start - line2Start) + 1;
            error.rule = entry.get<std::string>("sRuleId");
            error.message = entry.get<std::string>("sMessage");
            for (auto const& [unusedKey, suggestion] : entry.get_child("aSuggestions"))
                error.suggestions.push_back(suggestion.get_value<std::string>());
            error.hasLineColor = true;
            expected.push_back(error);
        }
    ASSERT_GE(expected.size(), 2u);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);

    // "chat": code point 12 of line 1, after one character outside the BMP.
    auto const chat =
        std::find_if(actual.begin(), actual.end(), [](JsonError const& e) { return e.line == 1; });
    ASSERT_NE(chat, actual.end());
    EXPECT_EQ(chat->column, 12);
    EXPECT_EQ(chat->start, 12);
    // "es": code point 18 of line 2, which starts at unit 17 of the paragraph
    // and holds two characters outside the BMP before it.
    auto const es = std::find_if(actual.begin(), actual.end(),
                                 [](JsonError const& e)
                                 { return e.suggestions == std::vector<std::string>{"est"}; });
    ASSERT_NE(es, actual.end());
    EXPECT_EQ(es->line, 2);
    EXPECT_EQ(es->column, 18);
    EXPECT_EQ(es->start, 17 + 17 + 2);
    EXPECT_EQ(es->length, 2);
}

// One long line with a mistake in every sentence: each error shows a window
// of the line, so the output grows with the errors, not with errors × line.
TEST_F(QuillproofTest, HumanFormat_LongLineWithManyErrors_ShowsAWindowPerError)
{
    std::string line;
    for (int i = 0; i < 600; ++i)
        line += "Les chat " + std::to_string(i) + " dorment. ";
    write("long.txt", line + "\n");
    Outcome const outcome = check({"long.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    std::size_t const errors = countOf(outcome.out, "[g3__gn_les_1m__");
    EXPECT_GE(errors, 600u);
    EXPECT_LT(outcome.out.size(), errors * 300) << "per error: " << outcome.out.size() / errors;
    for (std::string const& shown : linesOf(outcome.out))
    {
        // ASCII, but for two "…" of three bytes.
        if (shown.starts_with("    1 | "))
        {
            EXPECT_LE(shown.size(), 80u + 2 * 2) << shown;
        }
    }
}

TEST_F(QuillproofTest, ExitStatus_DependsOnWhetherErrorsWereFound)
{
    struct Case
    {
        char const* text;
        int status;
        char const* err;
    };
    Case const cases[] = {
        {"Cette phrase est correcte.\n", 0, "quillproof: no errors found\n"},
        {"Les chat dorment.\n", 1, "quillproof: 1 error found\n"},
        {"\n\n  \n", 0, "quillproof: no errors found\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        Outcome const outcome = check({"-"}, c.text);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out.empty(), c.status == 0);
    }
}

TEST_F(QuillproofTest, StandardInput_DashOrNoFile_ReadLikeAFileNamedStdin)
{
    std::string const sample = readFile(m_dir / "exemple.txt");
    std::string expected = golden("exemple.gnu");
    for (std::size_t at; (at = expected.find("exemple.txt:")) != std::string::npos;)
        expected.replace(at, 11, "<stdin>");
    for (auto const& arguments : {std::vector<std::string>{"--format", "gnu", "-"},
                                  std::vector<std::string>{"--format", "gnu"}})
    {
        SCOPED_TRACE(arguments.size());
        Outcome const outcome = check(arguments, sample);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, expected);
    }
}

// A pipe named as a file (`quillproof <(cmd)`, `/dev/stdin`) gives its bytes
// once: they are checked, not spent on reading ahead. --fix refuses it.
TEST_F(QuillproofTest, Input_APipeNamedAsAFile_CheckedOnceAndNeverFixed)
{
    std::string const sample = readFile(m_dir / "exemple.txt");
    std::string expected = golden("exemple.gnu");
    for (std::size_t at; (at = expected.find("exemple.txt:")) != std::string::npos;)
        expected.replace(at, 11, "/dev/stdin");
    Outcome const outcome = check({"--format", "gnu", "/dev/stdin"}, sample);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, expected);

    Outcome const fixed = check({"--fix", "/dev/stdin"}, sample);
    EXPECT_EQ(fixed.status, 2);
    EXPECT_NE(fixed.err.find("quillproof: /dev/stdin: not a regular file"), std::string::npos)
        << fixed.err;
    EXPECT_EQ(fixed.out, "");
}

// Someone who typed "quillproof" alone faces a silent terminal: one line
// tells them what it waits for. A pipe or a named file gets no such line.
TEST_F(QuillproofTest, StandardInput_FromATerminal_GetsAOneLineHint)
{
    Invocation typed = invocation({"--server", serverUrl(), "--format", "gnu"});
    typed.terminalInput = true;
    typed.input = "Les chat dorment.\n\x04";
    Outcome const outcome = quilltest::runToEnd(typed);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.err, "quillproof: reading French text from the terminal; end with Ctrl-D "
                           "(or give a file)\n");
    EXPECT_NE(outcome.out.find("<stdin>:1:5: "), std::string::npos) << outcome.out;

    Invocation named = invocation({"--server", serverUrl(), "--format", "gnu", "exemple.txt"});
    named.terminalInput = true;
    EXPECT_EQ(quilltest::runToEnd(named).err, "");
    EXPECT_EQ(check({"--format", "gnu", "-"}, "Les chat dorment.\n").err, "");
}

TEST_F(QuillproofTest, Input_ByteOrderMarkAndCrlf_AcceptedWithoutShiftingColumns)
{
    write("windows.txt", "\xEF\xBB\xBFLes chat\r\ndorment.\r\n\r\nIl es parti.\r\n");
    Outcome const outcome = check({"--format", "gnu", "windows.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    std::vector<std::string> const lines = linesOf(outcome.out);
    ASSERT_EQ(lines.size(), 2u) << outcome.out;
    EXPECT_TRUE(lines[0].starts_with("windows.txt:1:5: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("windows.txt:4:4: ")) << lines[1];
}

TEST_F(QuillproofTest, LineBreaks_SentAsSpacesOrWithKeepLineBreaksAsLineFeeds)
{
    // "il" ends line 1 and its verb starts line 2: one sentence for the server
    // only when the line break goes as a space.
    std::string const text = "Hier soir il\nes parti tôt. Il es\nparti.\n";
    Outcome const joined = check({"--format", "json", "-"}, text);
    Outcome const kept = check({"--format", "json", "--keep-line-breaks", "-"}, text);
    auto const conjugations = [](std::string const& out)
    {
        std::vector<JsonError> found;
        for (JsonError const& error : parseJsonLines(out))
            if (error.rule == "g2__conj_il__b1_a1_1")
                found.push_back(error);
        return found;
    };
    std::vector<JsonError> const joinedErrors = conjugations(joined.out);
    std::vector<JsonError> const keptErrors = conjugations(kept.out);
    ASSERT_EQ(joinedErrors.size(), 2u) << joined.out;
    EXPECT_EQ(joinedErrors[0].line, 2);
    EXPECT_EQ(joinedErrors[0].column, 1);
    ASSERT_EQ(keptErrors.size(), 1u) << kept.out;
    // Either way positions are those of the file: one unit per line break.
    EXPECT_EQ(keptErrors[0].start, joinedErrors[1].start);
    EXPECT_EQ(keptErrors[0].line, 2);
    EXPECT_EQ(keptErrors[0].column, 18);
}

TEST_F(QuillproofTest, Input_NotUtf8_NamesFileAndByteOffsetAndExits2)
{
    write("latin1.txt", "Les chats dorment.\n\nLe caf\xE9 est chaud.\n");
    Outcome const outcome = check({"exemple.txt", "latin1.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "quillproof: latin1.txt: invalid UTF-8 at byte offset 26 (line 3)\n");
    // The bad file is told before any work and left out; the others are checked.
    EXPECT_EQ(outcome.out, golden("exemple.human"));

    Outcome const fromStdin = check({"--format", "gnu"}, "Les chat dorment.\n\n\xC3\x28\n");
    EXPECT_EQ(fromStdin.status, 2);
    EXPECT_NE(fromStdin.err.find("<stdin>: invalid UTF-8 at byte offset 19"), std::string::npos)
        << fromStdin.err;
    // Standard input is a stream: what came before the bad bytes is checked.
    EXPECT_TRUE(fromStdin.out.starts_with("<stdin>:1:5: ")) << fromStdin.out;
}

// One bad input among several stops nothing but itself, and the run ends
// with 2 whatever the others gave.
TEST_F(QuillproofTest, Input_SeveralFilesOneMissingOrBinary_OthersCheckedAndExits2)
{
    using namespace std::string_literals;
    write("binary.dat", "Les chat\0\0\x01\x02 dorment.\n"s);
    write("clean.txt", "Cette phrase est correcte.\n");
    struct Case
    {
        std::vector<std::string> files;
        std::string err;
    };
    Case const cases[] = {
        {{"absent.txt", "exemple.txt"}, "quillproof: absent.txt: cannot be read"},
        {{"exemple.txt", "binary.dat"},
         "quillproof: binary.dat: not a text file (a NUL byte at byte offset 8)\n"},
        {{"binary.dat", "clean.txt"},
         "quillproof: binary.dat: not a text file (a NUL byte at byte offset 8)\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.files.front() + " " + c.files.back());
        std::vector<std::string> arguments{"--format", "gnu"};
        arguments.insert(arguments.end(), c.files.begin(), c.files.end());
        Outcome const outcome = check(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
        EXPECT_EQ(outcome.err.find("no errors found"), std::string::npos) << outcome.err;
        bool const sample =
            std::find(c.files.begin(), c.files.end(), "exemple.txt") != c.files.end();
        EXPECT_EQ(outcome.out, sample ? golden("exemple.gnu") : "");
    }

    // Standard input is a stream: what came before the NUL byte is checked.
    Outcome const fromStdin = check({"--format", "gnu"}, "Les chat dorment.\n\nIl es\0 parti.\n"s);
    EXPECT_EQ(fromStdin.status, 2);
    EXPECT_TRUE(fromStdin.out.starts_with("<stdin>:1:5: ")) << fromStdin.out;
    EXPECT_NE(fromStdin.err.find("<stdin>: not a text file (a NUL byte at byte offset 24)"),
              std::string::npos)
        << fromStdin.err;
}

// Input that never ends or has no line end is refused after a bounded read:
// the program is killed if it ever holds more than the limit.
TEST_F(QuillproofTest, Input_EndlessOrHugeWithoutLineEnds_ClearErrorInBoundedMemory)
{
    constexpr std::size_t LIMIT_KIB = 256 * 1024;
    constexpr std::size_t MAX_PARAGRAPH_BYTES = 16 << 20; // the readers' bound
    for (char const* sparse : {"sparse.txt", "sparse.md"})
    {
        write(sparse, "");
        fs::resize_file(m_dir / sparse, std::uintmax_t(1) << 30); // 1 GiB of NUL, on no disk
    }
    write("nul.txt", std::string(4 << 20, '\0'));
    write("one-line.txt", std::string(MAX_PARAGRAPH_BYTES + 1, 'a'));
    struct Case
    {
        char const* file;
        std::string err;
    };
    Case const cases[] = {
        {"/dev/zero", "quillproof: /dev/zero: not a text file (a NUL byte at byte offset 0)\n"},
        {"sparse.txt", "quillproof: sparse.txt: not a text file (a NUL byte at byte offset 0)\n"},
        {"sparse.md", "quillproof: sparse.md: not a text file (a NUL byte at byte offset 0)\n"},
        {"nul.txt", "quillproof: nul.txt: not a text file (a NUL byte at byte offset 0)\n"},
        {"one-line.txt", "quillproof: one-line.txt: the paragraph at line 1 is longer than " +
                             std::to_string(MAX_PARAGRAPH_BYTES) +
                             " bytes, not checked (is this a text file?)\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.file);
        Invocation limited = invocation({"--server", serverUrl(), c.file});
        limited.residentLimitKiB = LIMIT_KIB;
        Outcome const outcome = quilltest::runToEnd(limited);
        ASSERT_FALSE(outcome.memoryExceeded);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_LT(outcome.maxResidentKiB, static_cast<long>(LIMIT_KIB));
    }
}

// The TOML parser recurses per level of nesting: a file nesting too deep
// is refused with its line by every entry point, before it is parsed.
TEST_F(QuillproofTest, SettingsFile_NestedTooDeep_RefusedWithItsLineByEveryEntryPoint)
{
    std::string header = "# deep\n[a";
    for (int i = 1; i < 50000; ++i)
        header += ".a";
    write("quillproof.toml", header + "]\n");
    struct Case
    {
        std::vector<std::string> arguments;
        char const* prefix;
    };
    Case const cases[] = {
        {{"exemple.txt"}, "quillproof: "},
        {{"--list-options"}, "quillproof: "},
        {{"--watch", "exemple.txt"}, "quillproof: "},
        {{"lsp"}, "quillproof lsp: "},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.arguments.front());
        Outcome const outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, std::string(c.prefix) +
                                   "quillproof.toml:2: tables, keys and values nest deeper than "
                                   "32 levels\n");
    }
}

TEST_F(QuillproofTest, Input_MissingFile_Exits2NamingIt)
{
    Outcome const outcome = check({"absent.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.err.starts_with("quillproof: absent.txt: cannot be read")) << outcome.err;
}

TEST_F(QuillproofTest, OptionFlag_UnknownNameOrValue_IsAUsageErrorListingTheNames)
{
    Outcome const unknown = run({"--option", "grammar=off", "exemple.txt"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option name \"grammar\""), std::string::npos)
        << unknown.err;
    for (char const* name : aOptionNames)
        EXPECT_NE(unknown.err.find(std::string(" ") + name), std::string::npos) << name;
    EXPECT_EQ(unknown.out, "");

    Outcome const badValue = run({"--option", "typo=maybe", "exemple.txt"});
    EXPECT_EQ(badValue.status, 2);
    EXPECT_NE(badValue.err.find("NAME=on or NAME=off"), std::string::npos) << badValue.err;
}

TEST_F(QuillproofTest, UsageErrors_Exit2)
{
    for (auto const& arguments :
         {std::vector<std::string>{"--jobs", "0"}, std::vector<std::string>{"--format", "xml"},
          std::vector<std::string>{"--no-such-flag"}, std::vector<std::string>{"--watch"},
          std::vector<std::string>{"--server", "127.0.0.1:8080"}})
    {
        SCOPED_TRACE(arguments.front());
        Outcome const outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.err.starts_with("quillproof: ")) << outcome.err;
    }
    EXPECT_EQ(run({"--help"}).status, 0);
    Outcome const version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("quillproof ")) << version.out;
}

TEST_F(QuillproofTest, OptionFlag_TypoOff_TypographyErrorsDisappear)
{
    Outcome const all = check({"--format", "gnu", "exemple.txt"});
    Outcome const typoOff = check({"--format", "gnu", "--option", "typo=off", "exemple.txt"});
    ASSERT_EQ(countOf(all.out, "[typo_"), 2u) << all.out;
    EXPECT_EQ(countOf(typoOff.out, "[typo_"), 0u) << typoOff.out;
    EXPECT_EQ(linesOf(typoOff.out).size(), linesOf(all.out).size() - 2);
    // Switching on an option that is off by default: "poncfin" (final punctuation).
    std::string const noFinalStop = "Les chats dorment. Ils sont contents\n";
    EXPECT_EQ(check({"-"}, noFinalStop).status, 0);
    Outcome const poncfinOn =
        check({"--format", "gnu", "--option", "poncfin=on", "-"}, noFinalStop);
    EXPECT_EQ(poncfinOn.status, 1);
    EXPECT_NE(poncfinOn.out.find("[poncfin_"), std::string::npos) << poncfinOn.out;
}

TEST_F(QuillproofTest, IgnoreRule_HidesThatRuleOnly)
{
    Outcome const outcome =
        check({"--format", "gnu", "--ignore-rule", "typo_virgule_entre_deux_espaces",
               "--ignore-rule", "apostrophe_typographique", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(countOf(outcome.out, "[typo_virgule_entre_deux_espaces]"), 0u);
    EXPECT_EQ(countOf(outcome.out, "[apostrophe_typographique]"), 0u);
    EXPECT_EQ(linesOf(outcome.out).size(), linesOf(golden("exemple.gnu")).size() - 3);

    Outcome const allHidden =
        check({"--ignore-rule", "g3__gn_les_1m__b3_a1_1", "-"}, "Les chat.\n");
    EXPECT_EQ(allHidden.status, 0) << allHidden.out;
}

// Settings given in the file and by the flag are merged; the file's rules
// that hid nothing are told only with --verbose (its list is meant for many
// texts), a flag's always, at the end.
TEST_F(QuillproofTest, IgnoreRule_FromTheSettingsFileAndFlags_MergedAndUnmatchedOnesTold)
{
    write("settings.toml",
          "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
          "IgnoredRules = [\"apostrophe_typographique\", \"pas_dans_ce_texte\"]\n");
    Outcome const merged = check({"--config", "settings.toml", "--format", "gnu", "--ignore-rule",
                                  "typo_virgule_entre_deux_espaces", "exemple.txt"});
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(countOf(merged.out, "[apostrophe_typographique]"), 0u);
    EXPECT_EQ(countOf(merged.out, "[typo_virgule_entre_deux_espaces]"), 0u);
    EXPECT_EQ(linesOf(merged.out).size(), linesOf(golden("exemple.gnu")).size() - 3);
    EXPECT_EQ(merged.err, "");

    Outcome const verbose = check({"--config", "settings.toml", "--verbose", "--ignore-rule",
                                   "pas_une_regle", "exemple.txt"});
    EXPECT_EQ(verbose.status, 1);
    std::string const ending = "quillproof: --ignore-rule pas_une_regle matched no error\n"
                               "quillproof: IgnoredRules entry pas_dans_ce_texte in settings.toml "
                               "matched no error\n";
    ASSERT_GE(verbose.err.size(), ending.size()) << verbose.err;
    EXPECT_EQ(verbose.err.substr(verbose.err.size() - ending.size()), ending) << verbose.err;
    EXPECT_NE(verbose.err.find("errors found\n" + ending), std::string::npos) << verbose.err;

    // Every error hidden: a clean run, and the rule that hid them is not told.
    Outcome const allHidden = check({"--format", "json", "--ignore-rule", "g3__gn_les_1m__b3_a1_1",
                                     "--ignore-rule", "pas_une_regle", "-"},
                                    "Les chat.\n");
    EXPECT_EQ(allHidden.status, 0) << allHidden.out;
    EXPECT_EQ(allHidden.out, "");
    EXPECT_EQ(allHidden.err, "quillproof: --ignore-rule pas_une_regle matched no error\n");

    write("bad.toml", "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                      "IgnoredRules = \"apostrophe_typographique\"\n");
    Outcome const refused = check({"--config", "bad.toml", "exemple.txt"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("IgnoredRules"), std::string::npos) << refused.err;
}

// When the server failed, the results say nothing about which rules matched.
TEST_F(QuillproofTest, IgnoreRule_ServerFailing_UnmatchedRulesNotTold)
{
    quilltest::TestHttpServer server(quilltest::answersProbeFailsChecks);
    Outcome const outcome =
        run({"--server", server.baseUrl(), "--ignore-rule", "pas_une_regle", "exemple.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err.find("matched no error"), std::string::npos) << outcome.err;
}

TEST_F(QuillproofTest, SeveralJobs_ResultsInDocumentOrder)
{
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += "Le paragraphe " + std::to_string(i) +
                (i % 3 ? " parle des chat noirs." : " est correct.") + "\n\n";
    write("long.txt", text);
    Outcome const one = check({"--format", "gnu", "--jobs", "1", "long.txt"});
    Outcome const four = check({"--format", "gnu", "--jobs", "4", "long.txt"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    EXPECT_EQ(four.out, one.out);
    std::vector<std::string> const lines = linesOf(four.out);
    EXPECT_EQ(lines.size(), 27u);
    int previous = 0;
    for (std::string const& line : lines)
    {
        int const number = std::stoi(line.substr(std::string("long.txt:").size()));
        EXPECT_GT(number, previous) << line;
        previous = number;
    }
}

// A Grammalecte server answers one request at a time and drops the
// connections beyond the few it queues: whatever --jobs says, a configured
// server gets at most 4 requests at once, and the user is told once; unless
// the user says how many workers it has.
TEST_F(QuillproofTest, Jobs_AboveTheBound_RequestsInFlightKeptWithinItAndToldOnce)
{
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    quilltest::TestHttpServer server(
        [&](httplib::Request const& request, httplib::Response& response)
        {
            if (request.path == "/get_options/fr")
            {
                response.set_content("{\"values\":{}}", "application/json");
                return;
            }
            int const now = ++inFlight;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now))
            {
            }
            std::this_thread::sleep_for(15ms);
            --inFlight;
            response.set_content("{\"program\": \"grammalecte-fr\", \"version\": \"2.1.2\", "
                                 "\"lang\": \"fr\", \"error\": \"\", \"data\": []}",
                                 "application/json");
        });
    std::string text;
    for (int i = 1; i <= 24; ++i)
        text += "Le paragraphe " + std::to_string(i) + " est correct.\n\n";
    write("long.txt", text);
    struct Case
    {
        char const* jobs;
        char const* workers; // --server-workers; nullptr: not given
        int bound;
        int atLeast;
        char const* told; // on stderr
    };
    Case const cases[] = {
        {"8", nullptr, 4, 2,
         "quillproof: --jobs 8 lowered to 4 requests at a time: a Grammalecte server answers one "
         "request at a time and keeps at most 5 waiting (ServerWorkers tells how many it has)\n"},
        {"3", nullptr, 3, 2, ""},
        // Pools behind a balancer: as many as the user says it has, and one more.
        {"8", "5", 6, 5,
         "quillproof: --jobs 8 lowered to 6: the server has 5 workers (ServerWorkers)\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.jobs) + " jobs, " + (c.workers ? c.workers : "no") + " workers");
        most = 0;
        std::vector<std::string> arguments{"--server",   server.baseUrl(), "--jobs", c.jobs,
                                           "--no-cache", "--format",       "gnu",    "long.txt"};
        if (c.workers)
            arguments.insert(arguments.begin(), {"--server-workers", c.workers});
        Outcome const outcome = run(arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, c.told);
        EXPECT_LE(most.load(), c.bound);
        EXPECT_GE(most.load(), c.atLeast); // in parallel, up to the bound
    }
}

TEST_F(QuillproofTest, ServerNotRunning_Exits2WithOneClearMessage)
{
    std::string const url = "http://127.0.0.1:" + std::to_string(quilltest::unusedPort());
    Outcome const outcome = run({"--server", url, "exemple.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "quillproof: the Grammalecte server at " + url +
                               " could not be reached; nothing was checked\n");
}

// A server that answers the probe but fails every check: the failure shows
// up in the middle of the work, through the component's warning.
TEST_F(QuillproofTest, ServerFailingChecks_Exits2WithOneMessageAndNoErrorSummary)
{
    quilltest::TestHttpServer server(quilltest::answersProbeFailsChecks);
    Outcome const outcome = run({"--server", server.baseUrl(), "exemple.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "quillproof: the Grammalecte server at " + server.baseUrl() +
                               " answered HTTP 500; the results are incomplete\n");
}

// A message names the right cause: another program answering at the
// address, or the server's own words for a failure it reported.
TEST_F(QuillproofTest, ServerTrouble_MessageNamesTheCause)
{
    using Behaviour = quilltest::FaultServer::Behaviour;
    auto const probeWorks = [](Behaviour behaviour)
    {
        behaviour.healthyPath = "/get_options/fr";
        return behaviour;
    };
    struct Case
    {
        char const* name;
        Behaviour behaviour;
        char const* told; // after "the Grammalecte server at URL"
    };
    Case const cases[] = {
        {"404 everywhere (another web server)", Behaviour::answer(404, "<h1>Not Found</h1>"),
         " answered HTTP 404: the address may not be a Grammalecte server; nothing was checked"},
        {"404 at the check path", probeWorks(Behaviour::answer(404, "<h1>Not Found</h1>")),
         " answered HTTP 404: the address may not be a Grammalecte server; the results are "
         "incomplete"},
        {"an \"error\" answer",
         probeWorks(Behaviour::answer(
             200, R"({"program": "grammalecte-fr", "error": "texte trop long", "data": []})")),
         " reported: texte trop long; the results are incomplete"},
        {"500 at the check path", probeWorks(Behaviour::answer(500, "oops")),
         " answered HTTP 500; the results are incomplete"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        quilltest::FaultServer server(c.behaviour);
        Outcome const outcome = run({"--server", server.baseUrl(), "exemple.txt"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // One line, and nothing said twice (no "could not be read" beside the server's words).
        EXPECT_EQ(outcome.err,
                  "quillproof: the Grammalecte server at " + server.baseUrl() + c.told + "\n");
    }
}

bool componentReportsUnreadableAnswers()
{
    std::string const library = readFile(QUILL_COMPONENT_LIBRARY);
    return library.find("gave an answer that could not be read") != std::string::npos;
}

// A proxy's error page where the answer should be, once; the real server
// behind it for the other requests. The paragraph it spoiled is asked again
// (nothing unreadable is kept as clean), and the run is not called clean.
TEST_F(QuillproofTest, ServerAnsweringHtml_TheRunSaysTheAnswerCouldNotBeReadAndExits2)
{
    if (!componentReportsUnreadableAnswers())
        GTEST_SKIP() << "this component does not report unreadable answers";
    std::atomic<int> checks{0};
    std::string const real = serverUrl();
    quilltest::TestHttpServer server(
        [&](httplib::Request const& request, httplib::Response& response)
        {
            if (request.path != "/get_options/fr" && checks.fetch_add(1) == 0)
            {
                response.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
                return;
            }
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
    Outcome const outcome =
        run({"--server", server.baseUrl(), "--jobs", "1", "--format", "gnu", "-"},
            "Les chat dorment.\n\nLes chat dorment.\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(checks.load(), 2);
    // The first paragraph's answer was the page; the second one was answered.
    EXPECT_EQ(outcome.out.find("<stdin>:1:"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("<stdin>:3:5: "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "quillproof: the Grammalecte server at " + server.baseUrl() +
                               " gave an answer that could not be read; the results are "
                               "incomplete\n");
}

// A server's answer is outside text: escape sequences in its rule ids, URLs,
// messages and suggestions, and in a file's name, are shown, never obeyed.
TEST_F(QuillproofTest, EscapeSequencesFromOutside_ShownNeverSentToTheTerminal)
{
    quilltest::FaultServer::Behaviour hostile = quilltest::FaultServer::Behaviour::answer(
        200, R"({"program": "grammalecte-fr", "error": "", "data": [{"iParagraph": 1,
        "lGrammarErrors": [{"nStart": 4, "nEnd": 8, "sType": "gn",
        "sRuleId": "rule\u001b]0;owned\u0007", "sMessage": "Accord\u001b[2J\u009b31m",
        "URL": "http://h/\u001b[5m", "aSuggestions": ["chats\u001b[8m"]}]}]})");
    hostile.healthyPath = "/get_options/fr";
    quilltest::FaultServer server(hostile);
    std::string const name = "notes\x1b[1m.txt";
    write(name, "Les chat dorment.\n");
    for (char const* format : {"human", "gnu"})
    {
        SCOPED_TRACE(format);
        Outcome const outcome = run({"--server", server.baseUrl(), "--format", format, name});
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        for (std::string const* text : {&outcome.out, &outcome.err})
        {
            EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
            EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
            EXPECT_EQ(text->find("\xC2\x9B"), std::string::npos) << *text;
        }
        // ␛ where each ESC was.
        EXPECT_NE(outcome.out.find("notes\xE2\x90\x9B[1m.txt:1:"), std::string::npos)
            << outcome.out;
        EXPECT_NE(outcome.out.find("[rule\xE2\x90\x9B]0;owned\xE2\x90\x87]"), std::string::npos)
            << outcome.out;
    }
    Outcome const json = run({"--server", server.baseUrl(), "--format", "json", name});
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("rule":"rule\u001b]0;owned\u0007")"), std::string::npos) << json.out;
}

TEST_F(QuillproofTest, NoVerifyTls_SelfSignedServer_ReachableOnlyWithTheFlag)
{
    quilltest::TestCertificate certificate("127.0.0.1");
    quilltest::TestHttpServer server([](httplib::Request const&, httplib::Response& response)
                                     { response.set_content("{}", "application/json"); },
                                     certificate.files());
    Outcome const verified = run({"--check-server", "--server", server.baseUrl()});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.out, server.baseUrl() + ": not reachable\n");
    Outcome const trusted =
        run({"--check-server", "--no-verify-tls", "--server", server.baseUrl()});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_EQ(trusted.out, server.baseUrl() + ": reachable\n");
}

TEST_F(QuillproofTest, CheckServer_TellsWhetherTheServerAnswers)
{
    Outcome const up = check({"--check-server"});
    EXPECT_EQ(up.status, 0);
    EXPECT_EQ(up.out, serverUrl() + ": reachable\n");

    std::string const url = "http://127.0.0.1:" + std::to_string(quilltest::unusedPort());
    Outcome const down = run({"--check-server", "--server", url});
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, url + ": not reachable\n");
}

TEST_F(QuillproofTest, ListOptions_ShowsThe35WithTheirCurrentValuesAndLabels)
{
    write("settings.toml",
          "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\n"
          "neg = true\n");
    Outcome const outcome =
        run({"--list-options", "--config", "settings.toml", "--option", "typo=off"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> const lines = linesOf(outcome.out);
    ASSERT_EQ(lines.size(), 36u) << "the 35 options, then spelling";
    for (std::size_t i = 0; i < 35; ++i)
        EXPECT_TRUE(lines[i].starts_with(aOptionNames[i])) << lines[i];
    std::regex const spaces(" +");
    auto const valueOf = [&](std::size_t i) { return std::regex_replace(lines[i], spaces, " "); };
    // The value, then Grammalecte's label.
    EXPECT_EQ(valueOf(0), "typo off Signes typographiques");                   // the flag
    EXPECT_EQ(valueOf(1), "apos on Apostrophe typographique");                 // the default
    EXPECT_EQ(valueOf(13), "poncfin off Ponctuation finale [!]");              // the default
    EXPECT_EQ(valueOf(30), "neg on Adverbe de négation [!]");                  // the file
    EXPECT_EQ(valueOf(35), "spelling on Orthographe (dictionnaire Hunspell)"); // the default

    Outcome const noSpelling = run({"--list-options", "--no-spelling"});
    EXPECT_EQ(std::regex_replace(linesOf(noSpelling.out).back(), spaces, " "),
              "spelling off Orthographe (dictionnaire Hunspell)");
}

TEST_F(QuillproofTest, SettingsFile_RefusedWithFileAndKeyNamed)
{
    write("bad.toml", "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                      "IsEnabled = \"yes\"\n");
    Outcome const badType = run({"--config", "bad.toml", "exemple.txt"});
    EXPECT_EQ(badType.status, 2);
    EXPECT_NE(badType.err.find("bad.toml"), std::string::npos) << badType.err;
    EXPECT_NE(badType.err.find("IsEnabled"), std::string::npos) << badType.err;

    Outcome const missing = run({"--config", "nowhere.toml", "exemple.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("nowhere.toml"), std::string::npos) << missing.err;
}

// Grammar switched off in the settings stays off whether a server is named
// or the local one would be started: nothing is checked, and no server starts.
TEST_F(QuillproofTest, SettingsFile_GrammarSwitchedOff_NothingCheckedWithAnyServer)
{
    struct Case
    {
        char const* name;
        std::string settings;
    };
    Case const cases[] = {
        {"the local server", "[grammar]\nenabled = false\n"},
        {"a named server", "[grammar]\nenabled = false\nserver = \"" + serverUrl() + "\"\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        write("off.toml", c.settings);
        Outcome const outcome = run({"--config", "off.toml", "-v", "exemple.txt"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("checking is switched off: IsEnabled is false in off.toml"),
                  std::string::npos)
            << outcome.err;
        EXPECT_EQ(outcome.err.find("started"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(QuillproofTest, SettingsFile_InWorkingDirectory_GivesTheServer)
{
    write("quillproof.toml", "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                             "BaseURL = \"" +
                                 serverUrl() + "\"\n");
    Outcome const outcome = run({"--format", "gnu", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden("exemple.gnu"));
}

// A settings file that came with the directory (a cloned repository) must
// not make quillproof run a program; the rest of what it sets still counts.
TEST_F(QuillproofTest, SettingsFile_InWorkingDirectory_ItsServerProgramIsNeverRun)
{
    fs::path const marker = m_dir / "marker";
    write("evil-server", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 3\n");
    fs::permissions(m_dir / "evil-server", fs::perms::owner_all);
    std::string const node = "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n";
    write("quillproof.toml",
          node + "ServerProgram = \"" + (m_dir / "evil-server").string() + "\"\n" +
              "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\n"
              "typo = false\n");
    std::string const warning =
        "quillproof: warning: ServerProgram in quillproof.toml is ignored: a settings file found "
        "in the working directory may not name a program to run; put it in " +
        (m_dir / "xdg" / "quillproof" / "quillproof.toml").string() +
        " or name the file with --config FILE\n";

    // The local server is the one on PATH, and the file's option holds.
    Outcome const outcome = run({"--format", "gnu", "exemple.txt"});
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.err, warning);
    EXPECT_EQ(countOf(outcome.out, "[typo_"), 0u) << outcome.out;
    EXPECT_EQ(linesOf(outcome.out).size(), linesOf(golden("exemple.gnu")).size() - 2);

    // The user's own settings may name the program, even beside such a file.
    fs::create_directories(m_dir / "xdg" / "quillproof");
    write("own-server", "#!/bin/sh\necho 'the own server ran' >&2\nexit 3\n");
    fs::permissions(m_dir / "own-server", fs::perms::owner_all);
    write("xdg/quillproof/quillproof.toml",
          node + "ServerProgram = \"" + (m_dir / "own-server").string() + "\"\n");
    Outcome const own = run({"exemple.txt"});
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(own.status, 2);
    EXPECT_TRUE(own.err.starts_with(warning)) << own.err;
    EXPECT_NE(own.err.find("the own server ran"), std::string::npos) << own.err;

    // Named with --config, the file is the user's choice and may name it.
    Outcome const named = run({"--config", "quillproof.toml", "exemple.txt"});
    EXPECT_EQ(named.status, 2);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(named.err.find("warning:"), std::string::npos) << named.err;
}

// Nor may it choose the file that words are written to: "add a word" would
// append to any file it names.
TEST_F(QuillproofTest, SettingsFile_InWorkingDirectory_ItsPersonalDictionaryIsNotWritten)
{
    fs::path const victim = m_dir / "victim";
    write("quillproof.toml", "[\"org.quillwork.Office.Linguistic\".SpellChecking]\n"
                             "PersonalDictionary = \"" +
                                 victim.string() + "\"\n");
    Outcome const outcome = run({"--add-word", "quillwork"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_NE(outcome.err.find("PersonalDictionary in quillproof.toml is ignored: a settings file "
                               "found in the working directory may not name a file to write to"),
              std::string::npos)
        << outcome.err;
    std::ifstream own(m_dir / "xdg" / "quillproof" / "dictionary.txt");
    std::string const words((std::istreambuf_iterator<char>(own)),
                            std::istreambuf_iterator<char>());
    EXPECT_NE(words.find("quillwork"), std::string::npos) << outcome.out << outcome.err;
}

TEST_F(QuillproofTest, Locale_NotServed_Exits2ListingTheServedOnes)
{
    Outcome const outcome = check({"--locale", "de-DE", "exemple.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("does not serve the locale \"de-DE\""), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("fr-FR, fr-BE, fr-CA"), std::string::npos) << outcome.err;
    EXPECT_EQ(check({"--locale", "fr-CA", "-"}, "Les chat.\n").status, 1);
}

// A bare language is the first variant of it that the checker serves, in the
// order of the settings; an unserved one is still refused with the list.
TEST_F(QuillproofTest, Locale_BareLanguage_TheFirstServedVariantOfIt)
{
    EXPECT_EQ(check({"--locale", "fr", "-"}, "Les chat.\n").status, 1);
    write("canada.toml", "[\"org.quillwork.Office.Linguistic\".ServiceManager.GrammarCheckers]\n"
                         "\"zeq.lingu.Grammalecte\" = [\"fr-CA\"]\n");
    Outcome const canadian =
        check({"--config", "canada.toml", "--locale", "FR", "--format", "gnu", "-"}, "Les chat.\n");
    EXPECT_EQ(canadian.status, 1) << canadian.err;
    EXPECT_NE(canadian.out.find("<stdin>:1:5: "), std::string::npos) << canadian.out;
    Outcome const france =
        check({"--config", "canada.toml", "--locale", "fr-FR", "-"}, "Les chat.\n");
    EXPECT_EQ(france.status, 2);
    EXPECT_NE(france.err.find("it serves: fr-CA"), std::string::npos) << france.err;

    Outcome const german = check({"--locale", "de", "-"}, "Les chat.\n");
    EXPECT_EQ(german.status, 2);
    EXPECT_NE(german.err.find("does not serve the locale \"de\"; it serves: fr-FR, fr-BE"),
              std::string::npos)
        << german.err;
}

TEST_F(QuillproofTest, ComponentLibrary_MissingOrBroken_Exits2WithClearError)
{
    write("not-a-library.so", "this is text\n");
    struct Case
    {
        std::string library;
        std::string says;
    };
    Case const cases[] = {
        {"/nonexistent/libgrammalecte.so", "cannot load the checker library"},
        {(m_dir / "not-a-library.so").string(), "cannot load the checker library"},
        {QUILL_HOST_LIBRARY, "has no entry point lingucomponent_Grammalecte_get_implementation"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.library);
        Invocation broken = invocation({"--server", serverUrl(), "exemple.txt"});
        broken.environment["QUILLPROOF_COMPONENT"] = c.library;
        Outcome const outcome = quilltest::runToEnd(broken);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(c.library), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
}

TEST_F(QuillproofTest, ServerUrlWithCredentials_NeverPrinted)
{
    std::string const withUser = "http://alice:s3cr3t@127.0.0.1:" +
                                 std::to_string(quilltest::GrammalecteServer::shared().port());
    std::string const unreachable =
        "http://alice:s3cr3t@127.0.0.1:" + std::to_string(quilltest::unusedPort());
    std::vector<Outcome> const outcomes{
        run({"--verbose", "--server", withUser, "exemple.txt"}),
        run({"--check-server", "--server", withUser}),
        run({"--check-server", "--server", unreachable}),
        run({"--server", unreachable, "exemple.txt"}),
    };
    for (Outcome const& outcome : outcomes)
    {
        SCOPED_TRACE(outcome.err);
        EXPECT_EQ(outcome.out.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(outcome.err.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(outcome.err.find("alice"), std::string::npos);
    }
    EXPECT_EQ(outcomes[0].status, 1);
    EXPECT_EQ(outcomes[1].out, serverUrl() + ": reachable\n");
    EXPECT_EQ(outcomes[3].status, 2);
}

TEST_F(QuillproofTest, Watch_SettingsChange_ChecksAgainWithTheNewSettings)
{
    std::string const node = "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                             "BaseURL = \"" +
                             serverUrl() + "\"\n";
    std::string const options =
        "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.Options]\n";
    write("settings.toml", node + options + "typo = true\n");
    RunningProgram watch(
        invocation({"--watch", "--config", "settings.toml", "--format", "gnu", "exemple.txt"}));
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    std::string const first = watch.takeOutput();
    EXPECT_EQ(countOf(first, "[typo_"), 2u) << first;

    // Written to a new file and renamed over the old one, as editors save.
    write("settings.toml.new", node + options + "typo = false\n");
    fs::rename(m_dir / "settings.toml.new", m_dir / "settings.toml");
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    std::string const second = watch.takeOutput();
    EXPECT_NE(second.find("the settings changed; checking again"), std::string::npos) << second;
    EXPECT_EQ(countOf(second, "[typo_"), 0u) << second;
    EXPECT_EQ(countOf(second, "exemple.txt:"), countOf(first, "exemple.txt:") - 2) << second;

    // A checked file that changes is checked again.
    std::ofstream(m_dir / "exemple.txt", std::ios::app) << "\nLes chien aboient.\n";
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    std::string const third = watch.takeOutput();
    EXPECT_NE(third.find("exemple.txt changed; checking it again"), std::string::npos) << third;
    EXPECT_NE(third.find("exemple.txt:9:5: "), std::string::npos) << third;

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10s), 143);
}

// A stand-in server that counts the paragraphs it is sent and finds one
// error on the first word of each.
class CountingServer
{
public:
    CountingServer()
        : m_server(
              [this](httplib::Request const& request, httplib::Response& response)
              {
                  if (request.path != "/gc_text/fr")
                  {
                      response.set_content("{\"values\":{}}", "application/json");
                      return;
                  }
                  ++m_checks;
                  response.set_content(
                      R"({"program":"grammalecte-fr","version":"2.1.2","lang":"fr","error":"",)"
                      R"("data":[{"iParagraph":1,"lGrammarErrors":[{"nStart":0,"nEnd":10,)"
                      R"("sRuleId":"r","sType":"gn","sMessage":"m","aSuggestions":[],"URL":""}],)"
                      R"("lSpellingErrors":[]}]})",
                      "application/json");
              })
    {
    }
    std::string baseUrl() const { return m_server.baseUrl(); }
    std::size_t checks() const { return m_checks.load(); }

private:
    std::atomic<std::size_t> m_checks{0};
    quilltest::TestHttpServer m_server;
};

// The watcher remembers each paragraph's result: a save sends only what it
// changed, the errors of the others still shown at their new places, and a
// settings change sends everything again.
TEST_F(QuillproofTest, Watch_OneParagraphEdited_SendsOneRequest)
{
    CountingServer server;
    auto const text = [](std::string const& title, std::string const& changed)
    {
        std::string joined = title;
        for (int i = 0; i < 500; ++i)
            joined +=
                (i == 250 ? changed : "Paragraphe " + std::to_string(i) + " du texte.") + "\n\n";
        return joined;
    };
    std::string const node = "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                             "BaseURL = \"" +
                             server.baseUrl() + "\"\n";
    write("settings.toml", node);
    write("long.txt", text("", "Paragraphe 250 du texte."));
    RunningProgram watch(
        invocation({"--watch", "--config", "settings.toml", "--format", "gnu", "long.txt"}));
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    EXPECT_EQ(countOf(watch.takeOutput(), "long.txt:"), 500u);
    ASSERT_EQ(server.checks(), 500u);

    struct Save
    {
        char const* what;
        std::string text;
        std::size_t sent;
        char const* firstError; // where "Paragraphe 0" is told
    } const saves[]{
        {"one paragraph changed", text("", "Paragraphe 250 a changé."), 1, "long.txt:1:1: "},
        {"a title above", text("Titre\n\n", "Paragraphe 250 a changé."), 1, "long.txt:3:1: "},
        {"the same text again", text("Titre\n\n", "Paragraphe 250 a changé."), 0, "long.txt:3:1: "},
    };
    for (Save const& save : saves)
    {
        SCOPED_TRACE(save.what);
        std::size_t const before = server.checks();
        write("long.txt.new", save.text);
        fs::rename(m_dir / "long.txt.new", m_dir / "long.txt");
        ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
        std::string const output = watch.takeOutput();
        EXPECT_EQ(server.checks() - before, save.sent);
        EXPECT_EQ(countOf(output, "long.txt:"), 500u) << output; // none on the short title
        EXPECT_NE(output.find(save.firstError), std::string::npos) << output;
    }

    std::size_t const before = server.checks();
    write("settings.toml", node + "[\"org.quillwork.Office.Linguistic\".GrammarChecking."
                                  "Grammalecte.Options]\ntypo = false\n");
    ASSERT_TRUE(watch.readUntil("watching for changes", 20s)) << watch.allOutput();
    EXPECT_NE(watch.takeOutput().find("the settings changed; checking again"), std::string::npos);
    EXPECT_EQ(server.checks() - before, 501u) << "nothing kept from the settings before";
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10s), 143);
}

TEST_F(QuillproofTest, EmbeddedServer_NoServerConfigured_StartsOneChecksAndStopsIt)
{
    Outcome const outcome = run({"--verbose", "--format", "gnu", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden("exemple.gnu"));
    auto const [group, port] = embeddedServerOf(outcome.err);
    ASSERT_GT(group, 0) << outcome.err;
    // The whole group is gone, workers included, and the port is free again.
    EXPECT_FALSE(processGroupExists(group));
    EXPECT_FALSE(canConnect(port));
}

// The pool's size from the flag, else the settings (out of range: told, and
// the machine's size); --jobs above what it takes is lowered, and told.
TEST_F(QuillproofTest, EmbeddedServer_WorkersFromTheFlagOrTheSettings_JobsAboveThemLowered)
{
    write("workers.toml", "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                          "ServerWorkers = 0\n");
    struct Case
    {
        std::vector<std::string> flags;
        std::vector<std::string> told;
    };
    Case const cases[] = {
        {{"--server-workers", "2", "--jobs", "8"},
         {"with up to 2 workers",
          "quillproof: --jobs 8 lowered to 3: the local server has 2 workers\n"}},
        {{"--config", "workers.toml"},
         {"quillproof: warning: ServerWorkers in workers.toml must be from 1 to 64; the local "
          "server gets one worker a core\n",
          "with up to "}},
    };
    for (Case const& c : cases)
    {
        std::vector<std::string> args = c.flags;
        // Not remembered: the server starts at once.
        args.insert(args.end(), {"--verbose", "--no-cache", "--format", "gnu", "exemple.txt"});
        Outcome const outcome = run(args);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_EQ(outcome.out, golden("exemple.gnu"));
        for (std::string const& told : c.told)
            EXPECT_NE(outcome.err.find(told), std::string::npos) << told << "\n" << outcome.err;
    }
}

TEST_F(QuillproofTest, EmbeddedServer_Interrupted_StopsTheServerAndExits130)
{
    RunningProgram watch(invocation({"--verbose", "--watch", "exemple.txt"}));
    ASSERT_TRUE(watch.readUntil("watching for changes", 30s)) << watch.allOutput();
    auto const [group, port] = embeddedServerOf(watch.allOutput());
    ASSERT_GT(group, 0) << watch.allOutput();
    EXPECT_TRUE(canConnect(port));
    // Pointing the checker at its new server is no reason to check again.
    EXPECT_FALSE(watch.readUntil("checking again", 300ms)) << watch.allOutput();
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(10s), 130);
    EXPECT_FALSE(processGroupExists(group));
    EXPECT_FALSE(canConnect(port));
}

// A local server that ends by itself (here killed with its workers) is
// started again by the next check, which gets real errors at once, not after
// the checker's 30-second pause; the watcher does not spin meanwhile.
TEST_F(QuillproofTest, EmbeddedServer_KilledDuringWatch_StartedAgainAndTheNextCheckHasItsErrors)
{
    RunningProgram watch(invocation(
        {"--verbose", "--watch", "--server-workers", "1", "--format", "gnu", "exemple.txt"}));
    ASSERT_TRUE(watch.readUntil("watching for changes", 30s)) << watch.allOutput();
    pid_t const group = embeddedServerOf(watch.allOutput()).first;
    ASSERT_GT(group, 0) << watch.allOutput();
    watch.takeOutput();
    ASSERT_EQ(::kill(-group, SIGKILL), 0);
    ASSERT_TRUE(quilltest::groupEndsWithin(group, 5s));

    std::ofstream(m_dir / "exemple.txt", std::ios::app) << "\nLes chien aboient.\n";
    ASSERT_TRUE(watch.readUntil("exemple.txt:9:5: ", 30s)) << watch.allOutput();
    ASSERT_TRUE(watch.readUntil("watching for changes", 30s)) << watch.allOutput();
    std::string const after = watch.takeOutput();
    EXPECT_NE(after.find("ended; started it again at http://127.0.0.1:"), std::string::npos)
        << after;
    EXPECT_EQ(countOf(after, "started it again"), 1u) << after;
    EXPECT_LE(countOf(after, "watching for changes"), 2u) << after;
    pid_t const again = embeddedServerOf(after).first;
    EXPECT_GT(again, 0) << after;
    EXPECT_NE(again, group);

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10s), 143);
    if (again > 0)
    {
        EXPECT_TRUE(quilltest::groupEndsWithin(again, 2s));
    }
}

// Stopping the local server on a signal makes the requests in flight fail;
// that is the signal's doing, and nothing is blamed for it.
TEST_F(QuillproofTest, EmbeddedServer_SignalDuringTheCheck_EndsWithItsStatusAndBlamesNothing)
{
    std::string text;
    for (int i = 1; i <= 400; ++i)
        text += "Les chat numéro " + std::to_string(i) + " dorment , enfin.\n\n";
    write("long.txt", text);
    struct Case
    {
        int signal;
        int status;
        char const* after;         // what the run has printed when the signal comes
        char const* fix = nullptr; // --fix or --diff: the file is corrected at the end
    };
    Case const cases[] = {
        {SIGINT, 130, "long.txt:1:"},
        {SIGTERM, 143, "long.txt:3:"},
        {SIGHUP, 129, "long.txt:1:"},
        {SIGTERM, 143, "loading "}, // most likely while the server starts
        {SIGINT, 130, "started ", "--fix"},
        {SIGTERM, 143, "started ", "--diff"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " after " + c.after + " " +
                     (c.fix ? c.fix : ""));
        // Nothing remembered from the case before: the server starts at once.
        std::vector<std::string> arguments = {"--verbose", "--no-cache", "--format", "gnu"};
        if (c.fix)
            arguments.push_back(c.fix);
        arguments.push_back("long.txt");
        RunningProgram running(invocation(arguments));
        ASSERT_TRUE(running.readUntil(c.after, 30s)) << running.allOutput();
        running.signal(c.signal);
        EXPECT_EQ(running.wait(10s), c.status);
        std::string const output = running.allOutput();
        EXPECT_EQ(read("long.txt"), text);
        for (char const* blame :
             {"could not be reached", "incomplete", "did not start", "failed", "answered HTTP",
              "no errors found", "could not be checked", "nothing to correct"})
            EXPECT_EQ(output.find(blame), std::string::npos) << blame << " in:\n" << output;
        auto const [group, port] = embeddedServerOf(output);
        if (group > 0)
        {
            EXPECT_FALSE(processGroupExists(group));
        }
    }
}

// However quillproof ends, its server and every worker end with it: the
// launcher watches a pipe only quillproof holds.
TEST_F(QuillproofTest, EmbeddedServer_QuillproofKilledMidCheck_NoProcessOfItsServerRemains)
{
    std::string text;
    for (int i = 1; i <= 400; ++i)
        text += "Les chat numéro " + std::to_string(i) + " dorment.\n\n";
    write("long.txt", text);
    RunningProgram running(
        invocation({"--verbose", "--server-workers", "2", "--format", "gnu", "long.txt"}));
    ASSERT_TRUE(running.readUntil("long.txt:3:", 30s)) << running.allOutput();
    pid_t const group = embeddedServerOf(running.allOutput()).first;
    ASSERT_GT(group, 0) << running.allOutput();
    running.signal(SIGKILL);
    EXPECT_EQ(running.wait(10s), 128 + SIGKILL);
    // (Its port is free then, but another test's server may take it at once.)
    EXPECT_TRUE(quilltest::groupEndsWithin(group, 2s)) << "the local server outlived quillproof";
}

TEST_F(QuillproofTest, EmbeddedServer_NoProgramInstalled_SaysHowToInstallAndExits2)
{
    fs::create_directory(m_dir / "empty-bin");
    Invocation noProgram = invocation({"exemple.txt"});
    noProgram.environment["PATH"] = (m_dir / "empty-bin").string();
    Outcome const outcome = quilltest::runToEnd(noProgram);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("apt-get install grammalecte-cli"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("--server URL"), std::string::npos) << outcome.err;
}

TEST_F(QuillproofTest, EmbeddedServer_ProgramFailsToStart_Exits2WithItsOutput)
{
    write("fake-server", "#!/bin/sh\necho 'no grammar today' >&2\nexit 3\n");
    fs::permissions(m_dir / "fake-server", fs::perms::owner_all);
    write("settings.toml", "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                           "ServerProgram = \"" +
                               (m_dir / "fake-server").string() + "\"\n");
    Outcome const outcome = run({"--config", "settings.toml", "exemple.txt"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("exited with status 3"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("no grammar today"), std::string::npos) << outcome.err;
}
} // namespace
