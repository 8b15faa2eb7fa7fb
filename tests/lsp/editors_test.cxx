// Real editors as the client, against the built quillproof and the real
// Grammalecte server: headless Neovim from Debian with its built-in LSP
// client (neovim_client.lua), and batch Emacs with Debian's eglot configured
// by the README's own lines (emacs_client.el): a Markdown document's
// diagnostics, a quick fix, a settings change. Plus the local server's life:
// started by `quillproof lsp` and gone once the editor shuts it down or goes
// away (killed, or its pipe closed).
#include "realserver/GrammalecteServer.hxx"
#include "server/ProcessGroup.hxx"

#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using quilltest::readFile;

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool haveNeovim()
{
    return std::system("nvim --version >/dev/null 2>&1") == 0;
}

bool haveEmacsWithEglot()
{
    return std::system("emacs --batch --eval \"(progn (package-activate-all) (require 'eglot) "
                       "(require 'markdown-mode))\" >/dev/null 2>&1") == 0;
}

// Runs `command` with a time limit; kills its process group when it is over.
int runBounded(std::vector<std::string> command, std::chrono::seconds limit,
               std::vector<std::pair<std::string, std::string>> const& environment)
{
    pid_t const child = ::fork();
    if (child == 0)
    {
        ::setpgid(0, 0);
        for (auto const& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& part : command)
            argv.push_back(part.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    auto const deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills the process groups of this process's children (the leftovers).
void killChildren()
{
    for (auto const& entry : fs::directory_iterator("/proc"))
    {
        std::string const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string const status = readFile(entry.path() / "status");
        std::size_t const at = status.find("PPid:\t");
        if (at != std::string::npos && std::stoi(status.substr(at + 6)) == ::getpid())
        {
            pid_t const pid = std::stoi(name);
            if (::getpgid(pid) != ::getpgrp())
                ::kill(-::getpgid(pid), SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
    while (::waitpid(-1, nullptr, 0) > 0)
    {
    }
}

// Runs the editor in a helper process that is the subreaper of everything
// below it, and waits, bounded, until none of them is left: whether the
// editor and what it started left no process behind.
bool runLeavingNothingBehind(std::vector<std::string> const& command,
                             std::vector<std::pair<std::string, std::string>> const& environment)
{
    pid_t const helper = ::fork();
    if (helper == 0)
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        runBounded(command, 120s, environment);
        // Orphans of the editor come to this process; wait for all of them.
        auto const deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            pid_t const gone = ::waitpid(-1, nullptr, WNOHANG);
            if (gone < 0 && errno == ECHILD)
                ::_exit(0);
            if (gone == 0)
                std::this_thread::sleep_for(20ms);
        }
        killChildren();
        ::_exit(1);
    }
    int status = 0;
    return ::waitpid(helper, &status, 0) == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The README's snippet for an editor, the first `language` block after the
// text `heading`: what a user puts in their configuration.
std::string readmeSnippet(std::string const& heading, std::string const& language)
{
    std::string const readme = readFile(README_FILE);
    std::string const fence = "```" + language + "\n";
    std::size_t const at = readme.find(heading);
    std::size_t const open = at == std::string::npos ? at : readme.find(fence, at);
    std::size_t const close = open == std::string::npos ? open : readme.find("```", open + 3);
    if (close == std::string::npos)
        return {};
    return readme.substr(open + fence.size(), close - open - fence.size());
}

// Where `quillproof lsp`, started by a snippet as `quillproof`, is found.
std::pair<std::string, std::string> pathWithQuillproof()
{
    char const* const path = std::getenv("PATH");
    return {"PATH", fs::path(QUILLPROOF_PROGRAM).parent_path().string() + ":" +
                        (path ? path : "/usr/bin:/bin")};
}

// Every step the editor's script reports is "ok", and none failed.
void expectSteps(fs::path const& result, std::initializer_list<char const*> steps)
{
    std::string const lines = readFile(result);
    SCOPED_TRACE(lines);
    for (char const* step : steps)
        EXPECT_NE(lines.find(std::string("ok ") + step + "\n"), std::string::npos) << step;
    EXPECT_EQ(lines.find("fail"), std::string::npos);
}

// A Markdown document with a mistake inside emphasis on a line with an emoji,
// one in a list item, and typography to fix in the last one.
constexpr char const* DOCUMENT = "# Notes \xF0\x9F\x98\x80\n"
                                 "\n"
                                 "Il y a \xF0\x9F\x98\x80 des *chat noirs* ici.\n"
                                 "\n"
                                 "- Le  chien dort.\n"
                                 "- Un point sans histoir.\n"
                                 "- C'est fini !\n";

std::vector<std::pair<std::string, std::string>> editorEnvironment(fs::path const& dir)
{
    return {{"QUILLPROOF", QUILLPROOF_PROGRAM},
            {"QUILL_DOCUMENT", (dir / "notes.md").string()},
            {"QUILL_RESULT", (dir / "result.txt").string()},
            {"HOME", dir.string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_STATE_HOME", (dir / "state").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_DATA_HOME", (dir / "data").string()}};
}

std::vector<std::string> const NEOVIM{"nvim", "--headless", "--clean",
                                      "-n",   "-c",         "luafile " NEOVIM_SCRIPT};
} // namespace

TEST(Neovim, MarkdownDiagnosticsQuickFixAndSettings_WorkInTheBuiltInClient)
{
    if (!haveNeovim())
        GTEST_SKIP() << "nvim is not installed";
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    auto& server = quilltest::GrammalecteServer::shared();
    quilltest::TemporaryFolder const dir;
    std::ofstream(dir.path() / "notes.md") << DOCUMENT;
    auto environment = editorEnvironment(dir.path());
    environment.emplace_back("QUILL_SERVER", server.baseUrl());

    int const status = runBounded(NEOVIM, 120s, environment);
    EXPECT_EQ(status, 0);
    expectSteps(dir.path() / "result.txt",
                {"markdown", "start", "diagnostics", "emphasis on the emoji line",
                 "list item position", "code actions", "quick fix applied",
                 "diagnostics after the fix", "spelling", "word added", "word in the dictionary",
                 "settings change", "fix all offered", "fix all applied",
                 "diagnostics after fix all", "stopped"});
}

// Neovim as its user sets it up: the README's init.lua lines start the
// client for the Markdown buffer, with quillproof on PATH and the server from
// the user's settings file.
TEST(Neovim, ReadmeSnippet_StartsTheClientAndEverythingWorks)
{
    if (!haveNeovim())
        GTEST_SKIP() << "nvim is not installed";
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    std::string const snippet = readmeSnippet("Neovim (", "lua");
    ASSERT_NE(snippet.find("start_client"), std::string::npos) << "no Neovim snippet in the README";
    auto& server = quilltest::GrammalecteServer::shared();
    quilltest::TemporaryFolder const dir;
    std::ofstream(dir.path() / "notes.md") << DOCUMENT;
    std::ofstream(dir.path() / "init.lua") << snippet;
    fs::create_directories(dir.path() / "config" / "quillproof");
    std::ofstream(dir.path() / "config" / "quillproof" / "quillproof.toml")
        << "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\nBaseURL = \""
        << server.baseUrl() << "\"\n";
    auto environment = editorEnvironment(dir.path());
    environment.push_back(pathWithQuillproof());
    environment.emplace_back("QUILL_SNIPPET", (dir.path() / "init.lua").string());

    EXPECT_EQ(runBounded(NEOVIM, 120s, environment), 0);
    expectSteps(dir.path() / "result.txt",
                {"markdown", "start", "diagnostics", "emphasis on the emoji line",
                 "quick fix applied", "word in the dictionary", "settings change", "stopped"});
}

// The editor dies (SIGKILL) while `quillproof lsp` runs with the private
// server it started.
TEST(Neovim, EditorKilled_LeavesNoProcessBehind)
{
    if (!haveNeovim())
        GTEST_SKIP() << "nvim is not installed";
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    quilltest::TemporaryFolder const dir;
    std::ofstream(dir.path() / "notes.md") << DOCUMENT;
    auto environment = editorEnvironment(dir.path());
    environment.emplace_back("QUILL_MODE", "away");

    EXPECT_TRUE(runLeavingNothingBehind(NEOVIM, environment))
        << "processes were left behind after the editor died";
    std::string const lines = readFile(dir.path() / "result.txt");
    EXPECT_NE(lines.find("ok diagnostics\n"), std::string::npos) << lines;
}

// Emacs as its user sets it up: the README's lines, quillproof on PATH, the
// private server. This eglot kills the language server as soon as it has
// sent "exit", which the private server must survive no longer.
TEST(Emacs, ReadmeSnippet_DiagnosticsQuickFixSettingsAndNothingLeftAfterShutdown)
{
    if (!haveEmacsWithEglot())
        GTEST_SKIP() << "emacs with eglot and markdown-mode is not installed";
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    std::string const snippet = readmeSnippet("Emacs (eglot", "elisp");
    ASSERT_NE(snippet.find("eglot-server-programs"), std::string::npos)
        << "no Emacs snippet in the README";
    quilltest::TemporaryFolder const dir;
    std::ofstream(dir.path() / "notes.md") << DOCUMENT;
    std::ofstream(dir.path() / "snippet.el") << snippet;
    auto environment = editorEnvironment(dir.path());
    environment.push_back(pathWithQuillproof());
    environment.emplace_back("QUILL_SNIPPET", (dir.path() / "snippet.el").string());

    EXPECT_TRUE(runLeavingNothingBehind({"emacs", "--batch", "-l", EMACS_SCRIPT}, environment))
        << "processes were left behind after the editor shut the server down";
    expectSteps(dir.path() / "result.txt",
                {"markdown", "start", "diagnostics", "emphasis on the emoji line",
                 "list item position", "spelling", "quick fix applied", "diagnostics after the fix",
                 "settings change", "stopped"});
}

namespace
{
// `quillproof lsp -v` started by hand as an editor would, initialized. With
// `atOnce` (--no-cache) its local server starts then, else with the first
// paragraph to check; readGroup() reads its stderr until the server's process
// group is named (bounded).
struct LanguageServerProcess
{
    quilltest::TemporaryFolder const dir;
    int toServer[2] = {-1, -1};
    int fromServer[2] = {-1, -1};
    pid_t child = -1;
    pid_t group = 0;
    std::string log;

    explicit LanguageServerProcess(bool atOnce = true)
    {
        if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0)
            return;
        child = ::fork();
        if (child == 0)
        {
            ::dup2(toServer[0], 0);
            int const quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(fromServer[1], 2); // -v names the server's process group on stderr
            ::close(toServer[1]);
            ::close(fromServer[0]);
            ::setenv("HOME", dir.path().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(126);
            if (atOnce)
                ::execl(QUILLPROOF_PROGRAM, QUILLPROOF_PROGRAM, "lsp", "-v", "--no-cache", nullptr);
            else
                ::execl(QUILLPROOF_PROGRAM, QUILLPROOF_PROGRAM, "lsp", "-v", nullptr);
            ::_exit(127);
        }
        ::close(toServer[0]);
        ::close(fromServer[1]);
        send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
        if (atOnce)
            readGroup();
    }

    void readGroup()
    {
        std::smatch match;
        std::regex const started(R"(process group (\d+))");
        auto const deadline = std::chrono::steady_clock::now() + 60s;
        while (!std::regex_search(log, match, started) &&
               std::chrono::steady_clock::now() < deadline)
        {
            pollfd fd{fromServer[0], POLLIN, 0};
            if (::poll(&fd, 1, 200) > 0)
            {
                char buffer[512];
                ssize_t const got = ::read(fromServer[0], buffer, sizeof buffer);
                if (got <= 0)
                    break;
                log.append(buffer, static_cast<std::size_t>(got));
            }
        }
        if (std::regex_search(log, match, started))
            group = std::stoi(match[1]);
    }
    LanguageServerProcess(LanguageServerProcess const&) = delete;
    LanguageServerProcess& operator=(LanguageServerProcess const&) = delete;
    ~LanguageServerProcess()
    {
        closeInput();
        if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == 0)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (fromServer[0] >= 0)
            ::close(fromServer[0]);
    }

    void send(std::string const& body) const
    {
        std::string const message =
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ssize_t const written = ::write(toServer[1], message.data(), message.size());
        EXPECT_EQ(written, static_cast<ssize_t>(message.size()));
    }

    // The editor goes away: end of input.
    void closeInput()
    {
        if (toServer[1] >= 0)
            ::close(toServer[1]);
        toServer[1] = -1;
    }

    // Its status as waitpid gives it; nothing when it did not end within `limit`.
    std::optional<int> waitForEnd(std::chrono::seconds limit)
    {
        int status = 0;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (::waitpid(child, &status, WNOHANG) == child)
            {
                child = -1;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
};
} // namespace

TEST(LocalServer, EditorGoingAway_StopsTheServerItStarted)
{
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    LanguageServerProcess server;
    ASSERT_GT(server.group, 0) << server.log;
    EXPECT_EQ(::kill(-server.group, 0), 0);

    server.closeInput();
    std::optional<int> const status = server.waitForEnd(30s);
    ASSERT_TRUE(status) << "quillproof lsp did not end at the end of its input";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_NE(::kill(-server.group, 0), 0) << "the local server's processes are still there";
}

// Killed while the pool checks a long document: nothing of its server remains.
TEST(LocalServer, LanguageServerKilledMidCheck_NoProcessOfItsServerRemains)
{
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    LanguageServerProcess server(false);
    std::string text;
    for (int i = 1; i <= 400; ++i)
        text += "Les chat numéro " + std::to_string(i) + R"( dorment.\n\n)";
    server.send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    server.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
                R"({"uri":"file:///tmp/long.txt","languageId":"plaintext","version":1,"text":")" +
                text + R"("}}})");
    // Started by the first paragraph, on a checking thread.
    server.readGroup();
    ASSERT_GT(server.group, 0) << server.log;
    // A worker forked: a paragraph reached the pool (bounded wait).
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (quillproof::runningMembers(server.group).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(quillproof::runningMembers(server.group).size(), 2u) << server.log;

    ASSERT_EQ(::kill(server.child, SIGKILL), 0);
    std::optional<int> const status = server.waitForEnd(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(quilltest::groupEndsWithin(server.group, 2s))
        << "the local server outlived quillproof lsp";
}
