// The private server put off until a paragraph is not remembered: sessions as
// the front ends open them, with no server configured, each starting the real
// server through a wrapper of the launcher that counts its starts (the
// identity question aside) and that can fail on request, or serve a stand-in.
#include "server/ServerRunner.hxx"
#include "session/Session.hxx"
#include "support/InstalledGrammalecte.hxx"
#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using quillproof::CheckedParagraph;
using quillproof::ServerState;
using quillproof::Session;
using quillproof::SettingsFlags;

struct RunResult
{
    ServerState server = ServerState::Answered;
    std::vector<std::string> errors; // "paragraph: rule"
    bool serverAtOpen = false;       // the server ran once open() returned
    bool serverAtEnd = false;        // ... once the round ended
};

class PutOffServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_launcher = quillproof::ServerRunner::defaultLauncher();
        if (m_launcher.empty() || !quillproof::ServerRunner::findProgram(std::nullopt))
            GTEST_SKIP() << "needs grammalecte-cli and the launcher";
        ::setenv("XDG_CACHE_HOME", (m_folder.path() / "cache").c_str(), 1);
        // Serving fails while the file "fail" exists; --identity as FAIL_IDENTITY says.
        fs::path const wrapper = m_folder.path() / "launcher";
        std::ofstream(wrapper) << "#!/bin/sh\n"
                                  "for a; do if [ \"$a\" = --identity ]; then\n"
                                  "  [ -e '"
                               << (m_folder.path() / "no-identity").string()
                               << "' ] && exit 1\n"
                                  "  exec '"
                               << m_launcher.string()
                               << "' \"$@\"\n"
                                  "fi; done\n"
                                  "echo start >> '"
                               << (m_folder.path() / "starts").string()
                               << "'\n"
                                  "[ -e '"
                               << (m_folder.path() / "fail").string()
                               << "' ] && { echo 'no engine today' >&2; exit 3; }\n"
                                  "[ -e '"
                               << (m_folder.path() / "stand-in.py").string()
                               << "' ] && exec python3 '"
                               << (m_folder.path() / "stand-in.py").string()
                               << "' \"$@\"\n"
                                  "exec '"
                               << m_launcher.string() << "' \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        ::setenv("QUILLPROOF_SERVER_LAUNCHER", wrapper.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("QUILLPROOF_SERVER_LAUNCHER");
        ::unsetenv("PYTHONPATH");
    }

    std::string write(std::string const& text)
    {
        fs::path const path = m_folder.path() / "texte.txt";
        std::ofstream(path) << text;
        return path.string();
    }
    void mark(char const* name, bool on)
    {
        if (on)
            std::ofstream(m_folder.path() / name);
        else
            fs::remove(m_folder.path() / name);
    }
    // Lines added to the file `name` since `seen` were counted.
    std::size_t takeLines(char const* name, std::size_t& seen) const
    {
        std::ifstream file(m_folder.path() / name);
        std::size_t lines = 0;
        for (std::string line; std::getline(file, line);)
            ++lines;
        std::size_t const now = lines - seen;
        seen = lines;
        return now;
    }
    // Starts of the server since the last call.
    std::size_t takeStarts() { return takeLines("starts", m_starts); }
    // Requests of the reachability probe's path that reached the stand-in.
    std::size_t takeProbes() { return takeLines("probes", m_probes); }

    // One run of the program: a session of its own, several jobs.
    RunResult check(std::string const& file, SettingsFlags flags = {})
    {
        flags.noSpelling = true;
        flags.jobs = 4;
        flags.jobsGiven = true;
        flags.serverWorkers = 2;
        auto const session = Session::open(flags, quillproof::SessionCallbacks{});
        RunResult run;
        run.serverAtOpen = session->server() != nullptr;
        quillproof::ProofreaderCallbacks callbacks;
        std::size_t paragraph = 0;
        callbacks.deliver = [&](CheckedParagraph const& checked)
        {
            ++paragraph;
            for (auto const& error : checked.errors)
                run.errors.push_back(std::to_string(paragraph) + ": " + error.rule);
        };
        run.server = session->check({file}, {}, {}, callbacks).server;
        run.serverAtEnd = session->server() != nullptr;
        return run;
    }

    quilltest::TemporaryFolder const m_folder;
    fs::path m_launcher;
    std::size_t m_starts = 0;
    std::size_t m_probes = 0;
};

std::string const TEXT = "Il mange une pommes.\n\n"
                         "Les enfant joue dans le jardin depuis ce matin.\n\n"
                         "Tout va bien ici.\n\n"
                         "Elle a dit « bonjour » et elles sont revenu.\n\n"
                         "Nous avons vu trois chat noirs.\n\n"
                         "Ce sont des phrases sans fautes, je crois.\n";

TEST_F(PutOffServerTest, RememberedRunStartsNoServer_AChangedParagraphStartsItOnce)
{
    std::string const file = write(TEXT);
    RunResult const first = check(file);
    EXPECT_EQ(ServerState::Answered, first.server);
    EXPECT_FALSE(first.serverAtOpen) << "put off";
    EXPECT_TRUE(first.serverAtEnd);
    EXPECT_EQ(1u, takeStarts()) << "once for six paragraphs on four jobs";
    ASSERT_GE(first.errors.size(), 4u);

    RunResult const again = check(file);
    EXPECT_EQ(ServerState::Answered, again.server);
    EXPECT_FALSE(again.serverAtEnd);
    EXPECT_EQ(0u, takeStarts());
    EXPECT_EQ(first.errors, again.errors);

    // Even a failing server is not noticed when it is not needed.
    mark("fail", true);
    EXPECT_EQ(first.errors, check(file).errors);
    EXPECT_EQ(0u, takeStarts());
    mark("fail", false);

    std::string changed = TEXT;
    changed.replace(changed.find("Tout va bien"), 12, "Ils va bien");
    RunResult const edited = check(write(changed));
    EXPECT_EQ(ServerState::Answered, edited.server);
    EXPECT_TRUE(edited.serverAtEnd);
    EXPECT_EQ(1u, takeStarts());
    EXPECT_GT(edited.errors.size(), first.errors.size());
    EXPECT_NE(std::find_if(edited.errors.begin(), edited.errors.end(),
                           [](std::string const& error) { return error.starts_with("3: "); }),
              edited.errors.end())
        << "the changed paragraph checked";
}

// A stand-in for the server, started through the launcher's wrapper, that
// counts the requests of the probe's path; with the file "probe-fails" it
// answers only the first (the start's question whether it is ready).
constexpr char const STAND_IN[] = R"(import http.server, os, sys
HERE = os.path.dirname(os.path.abspath(__file__))
port = int(sys.argv[sys.argv.index("--port") + 1])
answered = 0
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global answered
        status = 404
        if self.path == "/get_options/fr":
            with open(os.path.join(HERE, "probes"), "a") as probes:
                probes.write("probe\n")
            fails = answered > 0 and os.path.exists(os.path.join(HERE, "probe-fails"))
            status = 500 if fails else 200
            answered += 1
        body = b"{}"
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
)";

// What --check-server asks of a session whose server is put off: its start
// probes it once, beside the start's own question whether it is ready, and
// that answer is the one told. The server started, each call after probes it.
TEST_F(PutOffServerTest, ReachabilityOfAPutOffServer_ProbedOnceAsItStarts)
{
    std::ofstream(m_folder.path() / "stand-in.py") << STAND_IN;
    struct Case
    {
        char const* name;
        bool probeFails;
        bool reachable;
    };
    for (Case const& c : {Case{"answers", false, true}, Case{"answers once", true, false}})
    {
        SCOPED_TRACE(c.name);
        mark("probe-fails", c.probeFails);
        SettingsFlags flags;
        flags.noSpelling = true;
        auto const session = Session::open(flags, quillproof::SessionCallbacks{});
        ASSERT_EQ(nullptr, session->server()) << "put off";
        EXPECT_EQ(c.reachable, session->isReachable());
        EXPECT_NE(nullptr, session->server());
        EXPECT_EQ(1u, takeStarts());
        EXPECT_EQ(2u, takeProbes()) << "whether it is ready, then one probe";
        EXPECT_EQ(c.reachable, session->isReachable());
        EXPECT_EQ(1u, takeProbes());
    }
}

// An upgraded Grammalecte (the real engine under another version, first on
// PYTHONPATH for the launcher and the server alike) is another identity: its
// results are its own.
TEST_F(PutOffServerTest, UpgradedGrammalecte_NothingRemembered)
{
    if (quilltest::installedGrammalecte().empty())
        GTEST_SKIP() << "no installed package";
    std::string const file = write(TEXT);
    RunResult const first = check(file);
    EXPECT_EQ(1u, takeStarts());

    ::setenv("PYTHONPATH",
             quilltest::upgradedGrammalecte(m_folder.path() / "upgraded", "2.1.3").c_str(), 1);
    RunResult const upgraded = check(file);
    EXPECT_EQ(ServerState::Answered, upgraded.server);
    EXPECT_EQ(1u, takeStarts()) << "every paragraph sent again";
    EXPECT_EQ(first.errors, upgraded.errors) << "the same engine underneath";
    check(file);
    EXPECT_EQ(0u, takeStarts()) << "then remembered for it";

    ::unsetenv("PYTHONPATH");
    check(file);
    EXPECT_EQ(0u, takeStarts()) << "the installed one's still there";
}

// Without a store, or an identity that cannot be read, open() starts the
// server and the results are remembered under what it says of itself.
TEST_F(PutOffServerTest, NoStoreOrNoIdentity_StartedAtOpen)
{
    std::string const file = write(TEXT);
    SettingsFlags noCache;
    noCache.noCache = true;
    RunResult const uncached = check(file, noCache);
    EXPECT_TRUE(uncached.serverAtOpen);
    EXPECT_EQ(ServerState::Answered, uncached.server);
    EXPECT_EQ(1u, takeStarts());

    mark("no-identity", true);
    RunResult const asked = check(file);
    EXPECT_TRUE(asked.serverAtOpen);
    EXPECT_EQ(uncached.errors, asked.errors);
    RunResult const again = check(file);
    EXPECT_TRUE(again.serverAtOpen);
    EXPECT_EQ(uncached.errors, again.errors);
    EXPECT_EQ(2u, takeStarts());
}

// A server that cannot start when a paragraph needs it: what was remembered
// is delivered, then the start's error as open() would have thrown it;
// nothing unanswered is remembered.
TEST_F(PutOffServerTest, StartFails_RememberedDeliveredThenTheError)
{
    std::string const remembered = "Il mange une pommes.\n";
    check(write(remembered));
    EXPECT_EQ(1u, takeStarts());

    mark("fail", true);
    std::string const file = write(remembered + "\nLes enfant joue.\n\nIls va bien.\n");
    SettingsFlags flags;
    flags.noSpelling = true;
    auto const session = Session::open(flags, quillproof::SessionCallbacks{});
    std::vector<std::string> delivered;
    quillproof::ProofreaderCallbacks callbacks;
    callbacks.deliver = [&](CheckedParagraph const& checked)
    {
        for (auto const& error : checked.errors)
            delivered.push_back(error.rule);
    };
    try
    {
        session->check({file}, {}, {}, callbacks);
        ADD_FAILURE() << "no error";
    }
    catch (quillproof::ServerStartError const& error)
    {
        EXPECT_NE(std::string(error.what()).find("no engine today"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(delivered.empty()) << "the remembered paragraph's errors";
    EXPECT_EQ(nullptr, session->server());
    EXPECT_EQ(1u, takeStarts()) << "tried once, not for each paragraph";

    // The front end that checks paragraphs itself is told by assess().
    session->beginRound();
    auto const settings = session->proofreaderSettings();
    ASSERT_TRUE(settings.serverNeeded);
    EXPECT_FALSE(settings.serverNeeded()) << "not tried again until the settings change";
    quillproof::CheckOutcome const outcome = session->assess({});
    EXPECT_EQ(ServerState::NotStarted, outcome.server);
    EXPECT_EQ("the Grammalecte server did not start: " + outcome.report,
              quillproof::describeServerTrouble(outcome, session->serverName()).value());

    mark("fail", false);
    RunResult const healthy = check(file);
    EXPECT_EQ(ServerState::Answered, healthy.server);
    EXPECT_EQ(1u, takeStarts());
    for (char const* paragraph : {"2: ", "3: "})
        EXPECT_NE(std::find_if(healthy.errors.begin(), healthy.errors.end(),
                               [&](std::string const& error)
                               { return error.starts_with(paragraph); }),
                  healthy.errors.end())
            << paragraph << "nothing unanswered was remembered";
}
} // namespace
