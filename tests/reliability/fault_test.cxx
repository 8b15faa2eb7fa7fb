// A GrammalecteChecker against a server that fails in every way we know of:
// refused connections, silence, stalls, broken connections, error statuses,
// redirect tricks, garbage and hostile JSON, and a body of a gigabyte. For
// each fault: the paragraph gets no errors (or only the valid ones), the
// right warning is written or none, a failure without an HTTP answer backs
// off while an HTTP failure does not, nothing is cached on failure, and the
// "IsReachable" probe answers without logging.
#include "reliability/ReliabilityTesting.hxx"
#include "support/FaultServer.hxx"

#include <linguistic/http.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using korvel::linguistic2::ProofreadingResult;
using quilltest::answerWith;
using quilltest::errorWith;
using quilltest::FaultServer;
using quilltest::paragraphWith;
using quilltest::Span;
using quilltest::spans;
using Behaviour = quilltest::FaultServer::Behaviour;
using namespace std::chrono_literals;

namespace
{
// Two lines: the server counts the second one's positions from its own start.
constexpr char16_t const TEXT[] = u"Les chat dorment.\nIls mange.";
constexpr Span CHAT{4, 4};   // line 1, code points 4 to 8
constexpr Span MANGE{22, 5}; // line 2, code points 4 to 9

std::string validAnswer()
{
    return answerWith({paragraphWith(1, {errorWith("4", "8")}),
                       paragraphWith(2, {errorWith("4", "9", "conj_1")})});
}
std::vector<Span> const VALID_ERRORS{CHAT, MANGE};

// What a second check of the same paragraph does once the server answers well.
enum class Then
{
    BacksOff,   // nothing is sent for 30 seconds; then the paragraph is sent again
    SendsAgain, // sent at once: nothing was cached and there is no back-off
    Cached,     // answered from the cache: the server is not asked
};

struct FaultCase
{
    char const* name;
    Behaviour behaviour; // "{port}" in its location stands for the server's port
    std::vector<Span> errors = {};
    // The status of the one "failed" warning; none: no such warning.
    std::optional<int> failedStatus = {};
    // The text of the one "Grammalecte: " warning (not cached either).
    std::optional<std::string> serverError = {};
    // A 200 answer that cannot be read: warned about, not cached.
    bool unreadable = false;
    Then then = Then::Cached;
    bool reachable = true;
    std::size_t requests = 1; // requests (and connections) of the first check
    std::function<void(ProofreadingResult const&)> inspect = {};
};

// An exchange that fails: no errors, one warning with `status`, the probe fails too.
FaultCase failing(char const* name, Behaviour behaviour, int status, Then then,
                  std::size_t requests = 1)
{
    FaultCase fault{name, std::move(behaviour)};
    fault.failedStatus = status;
    fault.then = then;
    fault.reachable = false;
    fault.requests = requests;
    return fault;
}

// A 200 answer with this body: its parsed errors are cached, nothing is logged.
FaultCase answered(char const* name, std::string body, std::vector<Span> errors = {},
                   std::function<void(ProofreadingResult const&)> inspect = {})
{
    FaultCase fault{name, Behaviour::answer(200, std::move(body))};
    fault.errors = std::move(errors);
    fault.inspect = std::move(inspect);
    return fault;
}

// A 200 answer with this body that cannot be read: no errors, one warning,
// nothing cached, so the next check asks again.
FaultCase unreadable(char const* name, std::string body)
{
    FaultCase fault = answered(name, std::move(body));
    fault.unreadable = true;
    fault.then = Then::SendsAgain;
    return fault;
}

std::string repeated(std::string const& piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string replaced(std::string text, std::string const& from, std::string const& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

class FaultTest : public quilltest::ServiceTest
{
protected:
    std::vector<std::string> warningsSince(std::size_t start) const
    {
        auto texts = m_log.texts();
        return {texts.begin() + static_cast<std::ptrdiff_t>(std::min(start, texts.size())),
                texts.end()};
    }

    // One warning "<url> failed: <message>, HTTP status <status>".
    static void expectFailedWarning(std::vector<std::string> const& warnings,
                                    std::string const& url, int status)
    {
        ASSERT_EQ(warnings.size(), 1u);
        std::string const& line = warnings[0];
        std::string const head = url + " failed: ";
        std::string const tail = ", HTTP status " + std::to_string(status);
        EXPECT_TRUE(line.starts_with(head)) << line;
        EXPECT_TRUE(line.ends_with(tail)) << line;
        EXPECT_GT(line.size(), head.size() + tail.size()) << "no message: " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }

    void runCase(FaultCase const& fault)
    {
        SCOPED_TRACE(fault.name);
        FaultServer server;
        Behaviour behaviour = fault.behaviour;
        behaviour.location = replaced(behaviour.location, "{port}", std::to_string(server.port()));
        server.setBehaviour(behaviour);
        useServer(server.baseUrl());
        auto const checker = makeChecker();
        std::size_t const logStart = m_log.texts().size();

        ProofreadingResult const first = proofread(checker, TEXT);
        quilltest::expectWellFormed(first);
        EXPECT_EQ(spans(first), fault.errors);
        if (fault.inspect)
            fault.inspect(first);
        EXPECT_EQ(server.requests().size(), fault.requests);
        EXPECT_EQ(server.connectionCount(), fault.requests);

        auto const warnings = warningsSince(logStart);
        if (fault.failedStatus)
            expectFailedWarning(warnings, server.baseUrl() + "/gc_text/fr", *fault.failedStatus);
        else
        {
            std::vector<std::string> expected;
            if (fault.serverError)
                expected.push_back("Grammalecte: " + *fault.serverError);
            if (fault.unreadable)
                expected.push_back(server.baseUrl() +
                                   "/gc_text/fr gave an answer that could not be read");
            EXPECT_EQ(warnings, expected);
        }

        EXPECT_EQ(isReachable(checker), fault.reachable);
        EXPECT_EQ(warningsSince(logStart).size(), warnings.size()) << "the probe logged";

        server.setBehaviour(Behaviour::answer(200, validAnswer()));
        std::size_t const sent = server.requestCount("/gc_text/fr");
        ProofreadingResult const second = proofread(checker, TEXT);
        switch (fault.then)
        {
        case Then::Cached:
            EXPECT_EQ(server.requestCount("/gc_text/fr"), sent);
            EXPECT_EQ(spans(second), fault.errors);
            break;
        case Then::SendsAgain:
            EXPECT_EQ(server.requestCount("/gc_text/fr"), sent + 1);
            EXPECT_EQ(spans(second), VALID_ERRORS);
            break;
        case Then::BacksOff:
        {
            EXPECT_EQ(server.requestCount("/gc_text/fr"), sent) << "no back-off";
            EXPECT_TRUE(second.aErrors.getLength() == 0);
            advanceClock(30s);
            ProofreadingResult const third = proofread(checker, TEXT);
            EXPECT_EQ(server.requestCount("/gc_text/fr"), sent + 1);
            EXPECT_EQ(spans(third), VALID_ERRORS) << "the failure was cached";
            break;
        }
        }
        EXPECT_EQ(warningsSince(logStart).size(), warnings.size());
    }
};

// A file that holds a valid answer: a redirect there must not be followed.
class AnswerFile
{
public:
    AnswerFile()
    {
        char pattern[] = "/tmp/quill-answer-XXXXXX";
        int const fd = mkstemp(pattern);
        if (fd >= 0)
            ::close(fd);
        m_path = pattern;
        std::ofstream(m_path) << validAnswer();
    }
    ~AnswerFile() { std::filesystem::remove(m_path); }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};
} // namespace

TEST_F(FaultTest, Proofreading_ConnectionFaultsAndErrorStatuses_NoErrorsAndBackOffOnlyWithoutAnswer)
{
    AnswerFile const file;
    FaultCase emptyBody = answered("status 200, empty body", "");
    emptyBody.then = Then::SendsAgain;
    FaultCase const cases[] = {
        failing("refused", Behaviour::refuse(), 0, Then::BacksOff, 0),
        failing("closed without an answer", Behaviour::closeWithoutAnswer(), 0, Then::BacksOff),
        failing("closed mid-body", Behaviour::closeMidBody(validAnswer()), 200, Then::SendsAgain),
        // libcurl ends the exchange once the headers pass its bound.
        failing("endless headers", Behaviour::endlessHeaders(), 200, Then::SendsAgain),
        failing("status 500", Behaviour::answer(500, validAnswer()), 500, Then::SendsAgain),
        failing("status 404", Behaviour::answer(404, "<html>Not Found</html>"), 404,
                Then::SendsAgain),
        // At most three redirects are followed: four requests, then a failure with the last status.
        failing("301 loop", Behaviour::redirect(301, "/loop"), 301, Then::SendsAgain, 4),
        failing("redirect to ftp", Behaviour::redirect(302, "ftp://127.0.0.1:{port}/gc_text/fr"),
                302, Then::SendsAgain),
        failing("redirect to file", Behaviour::redirect(301, "file://" + file.path()), 301,
                Then::SendsAgain),
        emptyBody,
    };
    for (FaultCase const& fault : cases)
        runCase(fault);
}

TEST_F(FaultTest, Proofreading_UnreadableAnswers_NoErrorsOneWarningAndAskedAgain)
{
    std::string const answer = validAnswer();
    FaultCase serverError =
        unreadable("a server-reported error",
                   replaced(answer, R"("error":"")", R"("error":"texte trop long")"));
    serverError.serverError = "texte trop long";
    serverError.unreadable = false; // told in the server's words only
    FaultCase const cases[] = {
        unreadable("an HTML page", "<html><body>Bad Gateway</body></html>"),
        unreadable("truncated JSON", answer.substr(0, answer.size() / 2)),
        unreadable("JSON without data", R"({"program":"grammalecte-fr","error":""})"),
        unreadable("arrays nested 1,000,000 deep",
                   std::string(1'000'000, '[') + std::string(1'000'000, ']')),
        unreadable("objects nested 1,000,000 deep",
                   repeated(R"({"data":)", 1'000'000) + "[]" + std::string(1'000'000, '}')),
        serverError,
        answered("a clean paragraph, cached", answerWith({})),
    };
    for (FaultCase const& fault : cases)
        runCase(fault);
}

TEST_F(FaultTest, Proofreading_HostileValuesInAnswer_OnlyValidErrorsKeptAndCached)
{
    // Every value here is wrong in its own way; many would land on a real span
    // of the text if they were truncated to 32 or 64 bits or rounded.
    std::vector<std::string> line1{
        // past the end of the text, before its start, empty, reversed
        errorWith("4", "29"), errorWith("-1", "3"), errorWith("4", "4"), errorWith("8", "4"),
        // 2^32 + 4, -2^32 + 4, 2^64 + 4, the 64-bit extremes
        errorWith("4294967300", "4294967304"), errorWith("-4294967292", "-4294967288"),
        errorWith("18446744073709551620", "18446744073709551624"),
        errorWith("-9223372036854775808", "9223372036854775807"),
        // no integers
        errorWith("4.0", "8"), errorWith("4", "8.0"), errorWith("4e0", "8"), errorWith("true", "8"),
        errorWith("null", "8"), errorWith("[4]", "8"), errorWith("{}", "8"),
        errorWith(R"("")", "8"), errorWith(R"("4a")", "8"),
        // the one valid error
        errorWith("4", "8")};
    std::vector<std::string> line2{
        // before the text, counted from line 2; sums with the line start that overflow
        errorWith("-19", "2"), errorWith("0", "9223372036854775807"),
        errorWith("-9223372036854775808", "3"),
        // the one valid error
        errorWith("4", "9", "conj_1")};
    auto const onLine = [](std::string const& line)
    {
        return replaced(paragraphWith(1, {errorWith("4", "8")}), R"("iParagraph":1)",
                        R"("iParagraph":)" + line);
    };
    std::string const positions = answerWith({
        paragraphWith(1, line1), paragraphWith(2, line2),
        // lines that the two-line text does not have, or no line number at all
        onLine("0"), onLine("-1"), onLine("3"), onLine("4294967297"),
        onLine("18446744073709551617"), onLine("1.0"), onLine(R"("")"),
        R"({"lGrammarErrors":[)" + errorWith("4", "8") + "]}",
        R"({"iParagraph":1})", // no lGrammarErrors
    });

    std::string suggestions;
    for (int i = 0; i < 1000; ++i)
        suggestions += (i ? ",\"s" : "\"s") + std::to_string(i) + '"';
    std::string const manySuggestions =
        answerWith({paragraphWith(1, {replaced(errorWith("4", "8"), R"("aSuggestions":["chats"])",
                                               R"("aSuggestions":[)" + suggestions + "]")})});

    // Bytes that are no UTF-8 at all (a lone continuation byte, a truncated
    // sequence) make the JSON reader refuse the answer, which is then
    // unreadable; the forms it lets
    // through (an encoded surrogate, a code point beyond U+10FFFF, an overlong
    // form) must still become well-formed UTF-16.
    auto const withStrings = [](std::string const& bytes)
    {
        return answerWith(
            {paragraphWith(1, {R"({"nStart":4,"nEnd":8,"sRuleId":"gn_)" + bytes +
                               R"(","sType":"gn","sMessage":"Accord )" + bytes +
                               R"(","aSuggestions":[")" + bytes + R"(","chats"],"URL":""})"})});
    };

    std::string const emptyKeys =
        R"({"":"","data":[{"":1,"iParagraph":1,"lGrammarErrors":[{"":"x","nStart":4,"nEnd":8,)"
        R"("sRuleId":"","sMessage":""}]}],"":{"":[]}})";
    // The first of two equal members counts, as in the property tree's lookups.
    std::string const duplicateKeys =
        R"({"error":"","error":"boom","data":[{"iParagraph":1,"iParagraph":2,"lGrammarErrors":[)"
        R"({"nStart":4,"nStart":0,"nEnd":8,"nEnd":3,"sRuleId":"a","sRuleId":"b"}]}],)"
        R"("data":[{"iParagraph":2,"lGrammarErrors":[{"nStart":4,"nEnd":9}]}]})";

    FaultCase slow{"a valid answer, one byte per millisecond",
                   Behaviour::slowAnswer(validAnswer(), 1ms)};
    slow.errors = VALID_ERRORS;
    FaultCase const cases[] = {
        answered("positions out of range, huge or no integers", positions, VALID_ERRORS),
        answered("1,000 suggestions", manySuggestions, {CHAT},
                 [](ProofreadingResult const& result)
                 {
                     ASSERT_EQ(result.aErrors.getLength(), 1);
                     auto const& taken = result.aErrors[0].aSuggestions;
                     ASSERT_EQ(taken.getLength(), 10);
                     for (std::int32_t i = 0; i < 10; ++i)
                         EXPECT_EQ(taken[i], OUString::fromUtf8("s" + std::to_string(i)));
                 }),
        unreadable("bytes that are no UTF-8", withStrings("\xff\xfe \xe2\x82")),
        unreadable("an escaped lone surrogate", withStrings("\\ud800")),
        answered(
            "ill-formed UTF-8 that the JSON reader lets through",
            withStrings("\xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf"), {CHAT},
            [](ProofreadingResult const& result)
            {
                // expectWellFormed has checked that no surrogate is left unpaired.
                ASSERT_EQ(result.aErrors.getLength(), 1);
                auto const& error = result.aErrors[0];
                EXPECT_TRUE(error.aRuleIdentifier.view().starts_with(u"gn_"));
                EXPECT_NE(error.aRuleIdentifier.view().find(u'\uFFFD'), std::u16string_view::npos);
                EXPECT_NE(error.aShortComment.view().find(u'\uFFFD'), std::u16string_view::npos);
                ASSERT_EQ(error.aSuggestions.getLength(), 2);
                EXPECT_EQ(error.aSuggestions[1], OUString(u"chats"));
            }),
        answered("empty keys", emptyKeys, {CHAT},
                 [](ProofreadingResult const& result)
                 {
                     ASSERT_EQ(result.aErrors.getLength(), 1);
                     EXPECT_TRUE(result.aErrors[0].aRuleIdentifier.isEmpty());
                 }),
        answered("duplicate keys", duplicateKeys, {CHAT},
                 [](ProofreadingResult const& result)
                 {
                     ASSERT_EQ(result.aErrors.getLength(), 1);
                     EXPECT_EQ(result.aErrors[0].aRuleIdentifier, OUString(u"a"));
                 }),
        slow,
    };
    for (FaultCase const& fault : cases)
        runCase(fault);
}

// The one test that waits for the proofreading timeout (10 seconds); the
// probe's (5 seconds) runs meanwhile.
TEST_F(FaultTest, Proofreading_ServerNeverAnswers_TimesOutThenBacksOff)
{
    FaultServer server(Behaviour::silent());
    useServer(server.baseUrl());
    auto const checker = makeChecker();

    auto probe =
        std::async(std::launch::async,
                   [&]
                   {
                       auto const begin = std::chrono::steady_clock::now();
                       auto const reachable = isReachable(checker);
                       return std::pair(reachable, std::chrono::steady_clock::now() - begin);
                   });
    auto const start = std::chrono::steady_clock::now();
    ProofreadingResult const first = proofread(checker, TEXT);
    auto const elapsed = std::chrono::steady_clock::now() - start;
    auto const [reachable, probeTime] = probe.get();
    EXPECT_EQ(reachable, false);
    EXPECT_GE(probeTime, 4s);
    EXPECT_LT(probeTime, 8s) << "the probe gives up after 5 seconds";

    EXPECT_EQ(first.aErrors.getLength(), 0);
    EXPECT_GE(elapsed, 9s);
    EXPECT_LT(elapsed, 20s);
    auto const warnings = m_log.texts();
    expectFailedWarning(warnings, server.baseUrl() + "/gc_text/fr", 0);

    server.setBehaviour(Behaviour::answer(200, validAnswer()));
    EXPECT_EQ(proofread(checker, TEXT).aErrors.getLength(), 0);
    EXPECT_EQ(server.requestCount("/gc_text/fr"), 1u) << "no back-off";
    advanceClock(30s);
    EXPECT_EQ(spans(proofread(checker, TEXT)), VALID_ERRORS);
    EXPECT_EQ(m_log.texts().size(), 1u);
}

namespace
{
// The process's resident set now and at its peak, in KiB; none when unknown.
struct Memory
{
    long rss = -1;
    long peak = -1;
};

Memory readMemory()
{
    Memory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.starts_with("VmRSS:"))
            memory.rss = std::stol(line.substr(6));
        else if (line.starts_with("VmHWM:"))
            memory.peak = std::stol(line.substr(6));
    }
    return memory;
}

// Makes VmHWM start again from the current resident set.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true; // shadow memory inflates the resident set
#else
constexpr bool SANITIZED = false;
#endif
} // namespace

TEST_F(FaultTest, Proofreading_AnswerOfOneGibibyte_CutAtLimitWithMemoryBounded)
{
    for (bool const chunked : {false, true})
    {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        FaultServer server(Behaviour::huge(chunked));
        useServer(server.baseUrl());
        auto const checker = makeChecker();
        std::size_t const logStart = m_log.texts().size();

        bool const peakReset = resetPeak();
        Memory const before = readMemory();
        ProofreadingResult const result = proofread(checker, TEXT);
        Memory const after = readMemory();

        EXPECT_EQ(result.aErrors.getLength(), 0);
        auto const warnings = warningsSince(logStart);
        expectFailedWarning(warnings, server.baseUrl() + "/gc_text/fr", 200);
        if (!warnings.empty())
        {
            EXPECT_NE(warnings[0].find("larger than"), std::string::npos) << warnings[0];
        }
        // The client stopped reading at the limit, long before the gigabyte.
        std::uint64_t const sent = server.hugeBytesSent();
        EXPECT_GE(sent, linguistic::http::MAX_RESPONSE_BYTES);
        EXPECT_LT(sent, 4 * linguistic::http::MAX_RESPONSE_BYTES);

        long const growthKiB = after.peak - before.rss;
        std::printf("[ memory   ] %s: VmRSS before %ld KiB, VmHWM after %ld KiB (growth %ld KiB), "
                    "VmRSS after %ld KiB, server sent %llu bytes\n",
                    chunked ? "chunked" : "Content-Length", before.rss, after.peak, growthKiB,
                    after.rss, static_cast<unsigned long long>(sent));
        if (!SANITIZED && peakReset && before.rss > 0 && after.peak > 0)
        {
            EXPECT_LT(growthKiB, 64 * 1024) << "the answer was held in memory";
        }

        EXPECT_EQ(isReachable(checker), false);
        // A failure with an HTTP status: no back-off, and nothing cached.
        server.setBehaviour(Behaviour::answer(200, validAnswer()));
        EXPECT_EQ(spans(proofread(checker, TEXT)), VALID_ERRORS);
    }
}
