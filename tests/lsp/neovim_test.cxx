// A real editor as the client: headless Neovim from Debian with its built-in
// LSP client, driven by neovim_client.lua, against the built quillproof and
// the real Grammalecte server. Plus the local server's life: started by
// `quillproof lsp` and gone once the editor goes away.
#include "realserver/GrammalecteServer.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell returns a status other than 0 when it cannot find nvim, so a missing program and a
// broken one both lead to a skipped test.
bool haveNeovim()
{
    return std::system("nvim --version >/dev/null 2>&1") == 0;
}

// Owns a fresh folder for one test. The destructor also runs when an ASSERT leaves the test early,
// so the folder goes away on failure too.
struct TempDir
{
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
        // change.
        std::string pattern = (fs::temp_directory_path() / "quill-lsp-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A file that cannot be opened gives an empty string. A script that wrote no result therefore
// shows up as missing steps in the caller.
std::string readFile(fs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `command` with a time limit; kills its process group when it is over.
int runBounded(std::vector<std::string> command, std::chrono::seconds limit,
               std::vector<std::pair<std::string, std::string>> const& environment)
{
    // The child makes itself the leader of a new process group, so that the kill at the time limit
    // also reaches the programs it started.
    pid_t const child = ::fork();
    if (child == 0)
    {
        ::setpgid(0, 0);
        // Set after the fork, so the test program's own environment stays as it was. The last
        // argument of setenv replaces inherited values such as HOME.
        for (auto const& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        // execvp wants writable pointers with a null at the end. They point into command, a copy
        // of the caller's list, which stays alive until the program is replaced.
        std::vector<char*> argv;
        for (std::string& part : command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    auto const deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs, so the loop can watch the clock
    // between two looks.
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    // A child ended by a signal also gives -1, and a program that could not be started gives the
    // 127 from above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(Neovim, DiagnosticsQuickFixAndSettings_WorkInTheBuiltInClient)
{
    if (!haveNeovim())
        GTEST_SKIP() << "nvim is not installed";
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    auto& server = quilltest::GrammalecteServer::shared();
    TempDir dir;
    fs::path const document = dir.path / "notes.md";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // Neovim opens it. The emoji takes four bytes but two UTF-16 units, so a position after it
    // comes out wrong if the units are mixed up.
    std::ofstream(document) << "Il y a 😀 des chat ici.\n\nLe  chien dort.\n";
    fs::path const result = dir.path / "result.txt";

    // Home and XDG folders point into the temporary folder, and --clean leaves out the user's
    // configuration, so neither the editor nor quillproof depends on the machine's own settings.
    int const status =
        runBounded({"nvim", "--headless", "--clean", "-n", "-c", "luafile " NEOVIM_SCRIPT}, 120s,
                   {{"QUILLPROOF", QUILLPROOF_PROGRAM},
                    {"QUILL_SERVER", server.baseUrl()},
                    {"QUILL_DOCUMENT", document.string()},
                    {"QUILL_RESULT", result.string()},
                    {"HOME", dir.path.string()},
                    {"XDG_CONFIG_HOME", (dir.path / "config").string()},
                    {"XDG_STATE_HOME", (dir.path / "state").string()},
                    {"XDG_DATA_HOME", (dir.path / "data").string()}});
    EXPECT_EQ(status, 0);
    std::string const lines = readFile(result);
    // Adds the script's whole result to each failure below.
    SCOPED_TRACE(lines);
    // The line end is part of what is searched: "ok diagnostics" followed by a line end is not
    // found in "ok diagnostics after the fix".
    for (char const* step : {"start", "diagnostics", "emoji line position",
                             "second paragraph position", "code actions", "quick fix applied",
                             "diagnostics after the fix", "settings change", "stopped"})
        EXPECT_NE(lines.find(std::string("ok ") + step + "\n"), std::string::npos) << step;
    EXPECT_EQ(lines.find("fail"), std::string::npos);
}

TEST(LocalServer, EditorGoingAway_StopsTheServerItStarted)
{
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    TempDir dir;
    // Index 0 is the end to read from and index 1 the end to write to. The child gets the reading
    // end as its input and the writing end of the other pipe as its stderr.
    int toServer[2];
    int fromServer[2];
    ASSERT_EQ(::pipe(toServer), 0);
    ASSERT_EQ(::pipe(fromServer), 0);
    pid_t const child = ::fork();
    if (child == 0)
    {
        ::dup2(toServer[0], 0);
        // Nobody reads the answers here. In a pipe they could fill it up and block the program, so
        // they go to /dev/null. The child must also close its copy of toServer[1]: as long as it
        // held a writing end of its own input, closing the parent's end would bring no end of
        // input.
        int const quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(fromServer[1], 2); // -v names the server's process group on stderr
        ::close(toServer[1]);
        ::close(fromServer[0]);
        ::setenv("HOME", dir.path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        // The separate codes 126 and 127 tell a failed change of folder from a program that could
        // not be run.
        if (::chdir(dir.path.c_str()) != 0)
            ::_exit(126);
        ::execl(QUILLPROOF_PROGRAM, QUILLPROOF_PROGRAM, "lsp", "-v", nullptr);
        ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    // The one message of the session. No shutdown or exit follows, as with an editor that simply
    // disappears.
    std::string const body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})";
    std::string const message =
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::write(toServer[1], message.data(), message.size()),
              static_cast<ssize_t>(message.size()));

    // Read stderr until the server's process group is named (bounded).
    std::string log;
    std::smatch match;
    std::regex const started(R"(process group (\d+))");
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    // The whole log is searched again after each read, since the note may arrive in pieces.
    while (!std::regex_search(log, match, started) && std::chrono::steady_clock::now() < deadline)
    {
        pollfd fd{fromServer[0], POLLIN, 0};
        // Waits at most 200 ms at a time, so the deadline is noticed even when nothing is written.
        if (::poll(&fd, 1, 200) > 0)
        {
            char buffer[512];
            ssize_t const got = ::read(fromServer[0], buffer, sizeof buffer);
            // End of stderr or an error: the program is gone, and the assertion below shows what
            // it wrote.
            if (got <= 0)
                break;
            log.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ASSERT_TRUE(std::regex_search(log, match, started)) << log;
    pid_t const group = std::stoi(match[1]);
    // Signal 0 sends nothing and tells whether the group exists. Without this look the final check
    // could pass for a group that never ran.
    EXPECT_EQ(::kill(-group, 0), 0);

    ::close(toServer[1]); // the editor goes away: end of input
    int status = 0;
    auto const limit = std::chrono::steady_clock::now() + 30s;
    pid_t done = 0;
    // After the loop, done is the child's number if it ended by itself, and still 0 if the time
    // ran out. The kill below keeps it 0, so the expectation reports the timeout.
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(20ms);
    if (done == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(fromServer[0]);
    EXPECT_EQ(done, child) << "quillproof lsp did not end at the end of its input";
    // The input ended without a shutdown request, which gives status 1, as an exit without
    // shutdown does in the dispatcher's tests.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // The signal fails once no process of the group is left. There is no waiting here: the group
    // must be gone by the time quillproof has ended.
    EXPECT_NE(::kill(-group, 0), 0) << "the local server's processes are still there";
}
