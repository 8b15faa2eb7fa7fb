// The private-server runner against a stand-in server: a small Python HTTP
// server that takes grammalecte-server's flags and leaves a worker process in
// its group, so that starting, the private log, stopping the whole group and
// restarting on the same port are seen without the real server's start-up time.
#include "server/ServerRunner.hxx"

#include "support/TemporaryFolder.hxx"

#include <linguistic/http.hxx>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using quillproof::ServerRunner;
using quillproof::ServerRunnerOptions;
using quillproof::ServerStartError;

// The port is the argument after "-p", and a command line without that flag ends the script with
// an exception. The first printed line is flushed because output to a file is buffered, and the
// log test reads it while the server still runs. The worker is forked before the port is bound, so
// it already exists once the server answers. Each GET gets 200 and "{}", whatever its path.
constexpr char const FAKE_SERVER[] = R"(#!/usr/bin/env python3
import http.server, os, sys, time
port = int(sys.argv[sys.argv.index("-p") + 1])
print("fake server on port", port, flush=True)
if os.fork() == 0:
    time.sleep(60)  # a worker: it must go when the group is stopped
    os._exit(0)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
)";

// Processes of `group` that still run (zombies waiting for init do not count).
std::size_t liveMembers(pid_t group)
{
    std::size_t count = 0;
    DIR* proc = ::opendir("/proc");
    // A /proc that cannot be opened leaves the pointer null, so the loop ends at once and the
    // count is 0.
    while (dirent* entry = proc ? ::readdir(proc) : nullptr)
    {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries without a readable stat file, or a process that ended since it was listed, fail
        // at getline. The "." entry opens /proc/stat, whose first line has no ')', so the second
        // test skips it.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // The program name stands in parentheses and may itself hold spaces or a ')', so fields
        // are read only after the last one. From "812 (python3) S 790 812 812" this leaves state
        // S, parent 790 and group 812.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        fields >> state >> parent >> processGroup;
        if (processGroup == group && state != 'Z')
            ++count;
    }
    if (proc)
        ::closedir(proc);
    return count;
}

bool answers(std::string const& baseUrl)
{
    linguistic::http::Request request;
    request.url = OUString::fromUtf8(baseUrl + "/get_options/fr");
    request.timeout = 2;
    return linguistic::http::get(request).ok;
}

std::vector<fs::path> serverLogs(fs::path const& dir)
{
    std::vector<fs::path> logs;
    // The iterator throws when the directory is missing, so callers pass only directories that
    // SetUp made.
    for (auto const& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("quillproof-server-"))
            logs.push_back(entry.path());
    return logs;
}

class ServerRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(m_dir / "runtime");
        fs::create_directory(m_dir / "tmp");
        m_program = m_dir / "fake-server";
        // The unnamed stream closes at the end of the statement. That writes the script out in
        // full and matters for running it, since Linux refuses to execute a file still open for
        // writing.
        std::ofstream(m_program) << FAKE_SERVER;
        fs::permissions(m_program, fs::perms::owner_all);
        // Both variables are saved before a test body changes them; a test that sets another one
        // has to save it too, or it leaks into later tests.
        saveEnvironment("XDG_RUNTIME_DIR");
        saveEnvironment("TMPDIR");
    }
    void TearDown() override
    {
        // An empty optional means the variable was not set at all, which differs from being set to
        // an empty string, so it is removed again.
        for (auto const& [name, value] : m_saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    void saveEnvironment(std::string const& name)
    {
        char const* value = std::getenv(name.c_str());
        // The value is copied because a later setenv may invalidate the pointer getenv returned.
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    quilltest::TemporaryFolder const m_folder;
    // Initialised from m_folder, so it must stay declared after it.
    fs::path const& m_dir = m_folder.path();
    fs::path m_program;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ServerRunnerTest, Start_AnswersInAGroupOfItsOwn_StopEndsTheWholeGroupAndClosesThePort)
{
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
    // Declared before the server so that it is destroyed after it: the callback holds a reference
    // to it.
    std::vector<std::string> notes;
    ServerRunnerOptions options;
    options.note = [&](std::string const& text) { notes.push_back(text); };
    ServerRunner server(m_program, options);
    EXPECT_TRUE(answers(server.baseUrl()));
    // Kept in a variable because processGroup() gives 0 once the server is stopped, and the group
    // is still looked for then.
    pid_t const group = server.processGroup();
    ASSERT_GT(group, 0);
    EXPECT_NE(group, ::getpgrp());
    EXPECT_EQ(liveMembers(group), 2u); // the server and its worker
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "started " + m_program.string() + " (process group " +
                            std::to_string(group) + ") at " + server.baseUrl());

    server.stop();
    EXPECT_EQ(liveMembers(group), 0u);
    EXPECT_EQ(server.processGroup(), 0);
    EXPECT_FALSE(answers(server.baseUrl()));
    EXPECT_EQ(notes.back(), "stopped the Grammalecte server");
    server.stop(); // idempotent
    // Still the start and the stop: the second stop() adds no note.
    EXPECT_EQ(notes.size(), 2u);
}

// The log is made where only the user can look, under a name nobody can guess
// beforehand, and goes when the server stops.
TEST_F(ServerRunnerTest, Log_PrivateFileInTheRuntimeElseTheTemporaryDirectory_RemovedOnStop)
{
    struct Case
    {
        // Empty stands for XDG_RUNTIME_DIR not being set.
        std::optional<fs::path> runtime;
        fs::path expected;
    };
    Case const cases[] = {
        {m_dir / "runtime", m_dir / "runtime"},
        {std::nullopt, m_dir / "tmp"},
        {m_dir / "no-such-dir", m_dir / "tmp"},
    };
    ::setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
    std::set<std::string> names;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.runtime ? c.runtime->string() : "unset");
        c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1)
                  : ::unsetenv("XDG_RUNTIME_DIR");
        ServerRunner server(m_program, {});
        std::vector<fs::path> const logs = serverLogs(c.expected);
        // The last two cases share the "tmp" directory, so a log left by the one before would make
        // this 2.
        ASSERT_EQ(logs.size(), 1u);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(logs[0].c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(logs[0].filename().string().find(std::to_string(::getpid())), std::string::npos);
        names.insert(logs[0].filename().string());
        std::ifstream in(logs[0]);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "fake server on port " + std::to_string(server.port()));
        server.stop();
        EXPECT_TRUE(serverLogs(c.expected).empty());
    }
    // The set merges equal names, so 3 means that each start chose a new one.
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(ServerRunnerTest, Restart_SamePortNewGroup)
{
    ServerRunner server(m_program, {});
    int const port = server.port();
    pid_t const first = server.processGroup();
    server.restart();
    EXPECT_EQ(server.port(), port);
    EXPECT_NE(server.processGroup(), first);
    EXPECT_EQ(liveMembers(first), 0u);
    EXPECT_TRUE(answers(server.baseUrl()));
}

TEST_F(ServerRunnerTest, Ended_WaitsWithinForALeaderThatIsEnding)
{
    ServerRunner server(m_program, {});
    pid_t const group = server.processGroup();
    EXPECT_FALSE(server.ended(std::chrono::milliseconds(50))) << "a live server does not end";
    // Just after the kill the leader may not be reaped yet; the wait sees it end.
    ASSERT_EQ(::kill(group, SIGKILL), 0);
    // The kill went to a positive number, so it reached only the leader, whose process id is the
    // group's id. The worker outlives it until ended() clears the group, as the next check shows.
    EXPECT_TRUE(server.ended(std::chrono::seconds(10)));
    EXPECT_EQ(liveMembers(group), 0u) << "what was left of its group is stopped";
    EXPECT_TRUE(server.ended());
}

// On its first run the program lets another program (a process of another
// session) take its port, waits long enough for a runner that asks at once to
// be fooled, then fails to bind as the real server does; later runs are normal.
constexpr char const PORT_TAKEN_SERVER[] = R"(#!/usr/bin/env python3
import http.server, os, sys, time
port = int(sys.argv[sys.argv.index("-p") + 1])
here = os.path.dirname(os.path.abspath(__file__))
stranger = False
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if stranger:
            open(os.path.join(here, "stranger-asked"), "w").close()
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
marker = os.path.join(here, "stranger")
if not os.path.exists(marker):
    ready, told = os.pipe()
    if os.fork() == 0:
        os.setsid()
        stranger = True
        taken = http.server.HTTPServer(("127.0.0.1", port), Handler)
        with open(marker, "w") as out:
            out.write(f"{port} {os.getpid()}")
        os.write(told, b"x")
        taken.timeout = 0.1
        end = time.time() + 30
        while time.time() < end:
            taken.handle_request()
        os._exit(0)
    os.read(ready, 1)
    time.sleep(0.5)
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
)";

TEST_F(ServerRunnerTest, PortTakenByAnotherProgram_NeverAskedAndAnotherPortTaken)
{
    fs::path const program = m_dir / "port-taken-server";
    std::ofstream(program) << PORT_TAKEN_SERVER;
    fs::permissions(program, fs::perms::owner_all);
    ServerRunner server(program, {});
    int strangerPort = 0;
    pid_t stranger = 0;
    // The script closes this file before it lets its first run go on to fail, so port and process
    // id are both complete here.
    std::ifstream(m_dir / "stranger") >> strangerPort >> stranger;
    // Without the file the id would stay 0, and kill(0, SIGKILL) below would hit the test's own
    // process group.
    ASSERT_GT(stranger, 0);
    EXPECT_NE(server.port(), strangerPort);
    EXPECT_TRUE(answers(server.baseUrl()));
    // The stranger creates this file on any GET, so even one question whether the port answers
    // would show.
    EXPECT_FALSE(fs::exists(m_dir / "stranger-asked")) << "the other program was asked";
    ::kill(stranger, SIGKILL);
}

TEST_F(ServerRunnerTest, ProgramEndsBeforeAnswering_ErrorTellsHowAndItsLastOutput)
{
    fs::path const failing = m_dir / "failing-server";
    // The message goes to standard error, so finding it in the exception shows that this stream is
    // captured too.
    std::ofstream(failing) << "#!/bin/sh\necho 'no grammar today' >&2\nexit 3\n";
    fs::permissions(failing, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
    try
    {
        ServerRunner server(failing, {});
        FAIL() << "started";
    }
    catch (ServerStartError const& error)
    {
        std::string const what = error.what();
        EXPECT_NE(what.find("exited with status 3"), std::string::npos) << what;
        EXPECT_NE(what.find("no grammar today"), std::string::npos) << what;
    }
    // The constructor threw, so no destructor of the runner ran: the failed start itself has to
    // remove its log.
    EXPECT_TRUE(serverLogs(m_dir / "runtime").empty());
}
} // namespace
