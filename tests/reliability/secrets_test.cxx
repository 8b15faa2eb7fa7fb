// Credentials in the base URL ("http://user:secret@host") reach the server
// but no log line and no output of the command-line host: the component's
// warning shows the URL without its user-info part, whatever the failure.
#include "reliability/ReliabilityTesting.hxx"
#include "support/FaultServer.hxx"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

using quilltest::FaultServer;
using Behaviour = quilltest::FaultServer::Behaviour;

namespace
{
constexpr char16_t const TEXT[] = u"Les chat dorment.";

// A base URL with credentials, and the same URL as a log line may show it.
struct UrlForm
{
    std::string withCredentials;
    std::string shown;
    std::string secret;   // must appear nowhere
    bool sendable = true; // false: libcurl refuses the URL itself, so the failure has status 0
};

std::vector<UrlForm> urlForms(int port)
{
    std::string const host = "127.0.0.1:" + std::to_string(port);
    return {
        {"http://user:secret@" + host, "http://" + host, "secret"},
        {"http://:secret@" + host, "http://" + host, "secret"},
        {"http://secret@" + host, "http://" + host, "secret"},
        {"HTTP://user:secret@" + host, "HTTP://" + host, "secret"},
        {"http://user:se%40cret@" + host, "http://" + host, "cret"},
        {"http://user:se@cret@" + host, "http://" + host, "cret", false},
        {"http://user:secret@" + host + "/base", "http://" + host + "/base", "secret"},
        // libcurl takes one or three slashes as well as two.
        {"http:/user:secret@" + host, "http:/" + host, "secret"},
        {"http:///user:secret@" + host, "http:///" + host, "secret"},
        // No scheme at all: refused before sending, but logged without the secret.
        {"user:secret@" + host, host, "secret", false},
    };
}

class SecretsTest : public quilltest::ServiceTest
{
protected:
    // No record, in its text or anywhere else, holds `secret`.
    void expectNowhereInLog(std::string const& secret) const
    {
        for (auto const& record : m_log.records())
        {
            EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
            EXPECT_EQ(record.area.find(secret), std::string::npos) << record.area;
            EXPECT_EQ(record.file.find(secret), std::string::npos) << record.file;
        }
    }
};
} // namespace

TEST_F(SecretsTest, BaseUrlWithCredentials_FailedRequest_WarningShowsUrlWithoutThem)
{
    struct Fault
    {
        char const* name;
        Behaviour behaviour;
        int status;
    };
    Fault const faults[] = {
        {"refused", Behaviour::refuse(), 0},
        {"closed without an answer", Behaviour::closeWithoutAnswer(), 0},
        {"status 401", Behaviour::answer(401, "Unauthorized"), 401},
        {"status 500", Behaviour::answer(500, "Internal Server Error"), 500},
        {"redirect to ftp", Behaviour::redirect(302, "ftp://127.0.0.1/"), 302},
    };
    for (Fault const& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        FaultServer server(fault.behaviour);
        for (UrlForm const& url : urlForms(server.port()))
        {
            SCOPED_TRACE(url.withCredentials);
            std::size_t const logStart = m_log.texts().size();
            useServer(url.withCredentials);
            auto const checker = makeChecker();
            EXPECT_EQ(proofread(checker, TEXT).aErrors.getLength(), 0);
            EXPECT_EQ(isReachable(checker), false);

            auto const texts = m_log.texts();
            ASSERT_EQ(texts.size(), logStart + 1);
            std::string const& line = texts.back();
            EXPECT_TRUE(line.starts_with(url.shown + "/gc_text/fr failed: ")) << line;
            int const status = url.sendable ? fault.status : 0;
            EXPECT_TRUE(line.ends_with(", HTTP status " + std::to_string(status))) << line;
            expectNowhereInLog(url.secret);
        }
    }
}

#ifdef QUILLPROOF_BINARY
namespace
{
struct RunResult
{
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

#if defined(__SANITIZE_THREAD__)
// A sanitized program otherwise sleeps for a second when it exits.
constexpr char const ENVIRONMENT[] = "TSAN_OPTIONS=\"$TSAN_OPTIONS:atexit_sleep_ms=0\" ";
#else
constexpr char const ENVIRONMENT[] = "";
#endif

RunResult runQuillproof(std::string const& arguments)
{
    std::string const command = std::string(ENVIRONMENT) + "timeout 60 '" +
                                std::string(QUILLPROOF_BINARY) + "' " + arguments + " 2>&1";
    RunResult run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    int const status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class TextFile
{
public:
    explicit TextFile(std::string const& text)
    {
        char pattern[] = "/tmp/quill-text-XXXXXX";
        int const fd = ::mkstemp(pattern);
        if (fd >= 0)
            ::close(fd);
        m_path = pattern;
        std::ofstream(m_path) << text;
    }
    ~TextFile() { std::filesystem::remove(m_path); }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

std::string settingsWithBaseUrl(std::string const& url)
{
    return "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\nBaseURL = \"" + url +
           "\"\nIsEnabled = true\n";
}
} // namespace

// The command-line host loads the built component and prints what it
// reports; its own messages name the server too.
TEST(SecretsCommandLine, BaseUrlWithCredentials_FailingServer_SecretInNoOutput)
{
    if (!std::filesystem::exists(QUILLPROOF_BINARY))
        GTEST_SKIP() << "quillproof is not built: " << QUILLPROOF_BINARY;
    TextFile const text("Les chat dorment.\n\nIls mange.\n");

    struct Fault
    {
        char const* name;
        Behaviour behaviour;
    };
    // The probe succeeds where it can, so that the paragraphs are sent and
    // the component's own warnings come out too.
    auto healthyProbe = [](Behaviour behaviour)
    {
        behaviour.healthyPath = "/get_options/fr";
        return behaviour;
    };
    Fault const faults[] = {
        {"refused", Behaviour::refuse()},
        {"closed without an answer", healthyProbe(Behaviour::closeWithoutAnswer())},
        {"status 500", healthyProbe(Behaviour::answer(500, "Internal Server Error"))},
        {"status 401", healthyProbe(Behaviour::answer(401, "Unauthorized"))},
    };
    for (Fault const& fault : faults)
    {
        FaultServer server(fault.behaviour);
        std::string const host = "127.0.0.1:" + std::to_string(server.port());
        // A settings file may hold forms that --server refuses.
        TextFile const oneSlash(settingsWithBaseUrl("http:/user:secret@" + host));
        TextFile const threeSlashes(settingsWithBaseUrl("http:///user:secret@" + host));
        std::string const file = " '" + text.path() + "'";
        std::string const withServer = " --server 'http://user:secret@" + host + "'";
        std::string const runs[] = {
            withServer + file,
            "-v" + withServer + file,
            "--format json" + withServer + file,
            "--check-server -v" + withServer,
            "-v --config '" + oneSlash.path() + "'" + file,
            "-v --config '" + threeSlashes.path() + "'" + file,
            "--check-server --config '" + oneSlash.path() + "'",
        };
        for (std::string const& arguments : runs)
        {
            SCOPED_TRACE(std::string(fault.name) + ": " + arguments);
            RunResult const run = runQuillproof(arguments);
            EXPECT_NE(run.exitCode, -1) << run.output;
            EXPECT_NE(run.exitCode, 124) << "timed out: " << run.output;
            EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(host), std::string::npos)
                << "the server is not named: " << run.output;
        }
    }
}
#endif
