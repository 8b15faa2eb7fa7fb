// Running a program as a user would, for the command-line host's tests.
//
//   Invocation run{"/path/to/quillproof", {"--format", "gnu", "a.txt"}};
//   run.directory = tempDir;
//   run.environment["NO_COLOR"] = "1";       // added to (or replacing) the test's own
//   Outcome outcome = runToEnd(run);          // bounded: killed after run.timeout
//   EXPECT_EQ(outcome.status, 1);
//
//   RunningProgram watch(run);                 // stdout and stderr into one stream
//   watch.readUntil("watching for changes", 10s);
//   watch.signal(SIGTERM);
//   EXPECT_EQ(watch.wait(5s), 143);
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quilltest
{
struct Invocation
{
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;                                         // empty: the test's own
    std::map<std::string, std::optional<std::string>> environment; // nullopt: removed
    std::string input;                                             // standard input
    // Standard input is a terminal (a pseudo-terminal) on which `input` is
    // typed; "\x04" (Ctrl-D) at the start of a line ends it.
    bool terminalInput = false;
    std::chrono::milliseconds timeout{30000};
    // Killed (memoryExceeded) once its resident memory goes above this; 0: no limit.
    std::size_t residentLimitKiB = 0;
};

struct Outcome
{
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timedOut = false;
    bool memoryExceeded = false;
    long maxResidentKiB = 0; // the most memory it held at once
};

Outcome runToEnd(Invocation const& invocation);

// `program` (the built quillproof) run in `folder` as a user with no settings
// but those the test writes there: the configuration folder (and the cache of
// remembered results) inside it, and
// no colour choice, log or component taken from the test's environment.
Invocation userInvocation(std::string program, std::string const& folder,
                          std::vector<std::string> arguments);

// A program left running, its stdout and stderr gathered into one stream
// (so their lines keep the order in which they were written).
class RunningProgram
{
public:
    explicit RunningProgram(Invocation const& invocation);
    RunningProgram(RunningProgram const&) = delete;
    RunningProgram& operator=(RunningProgram const&) = delete;
    // Kills the program if it still runs.
    ~RunningProgram();

    // Reads until the output since the last mark holds `text` `count` times,
    // or the time is up; true when found.
    bool readUntil(std::string const& text, std::chrono::milliseconds limit, int count = 1);
    // The output read since the last mark, and a new mark at its end.
    std::string takeOutput();
    std::string const& allOutput() const { return m_output; }

    void signal(int number);
    // The exit status (128 + signal when killed), or -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit);
    pid_t pid() const { return m_pid; }

private:
    void readAvailable(int timeoutMs);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
    std::size_t m_mark = 0;
    std::optional<int> m_status;
};

// Starts `invocation` with stdin, stdout and stderr on pipes (stdout and stderr
// on the same one when `merge`); gives the pid.
pid_t spawnProgram(Invocation const& invocation, int& inFd, int& outFd, int& errFd, bool merge);
} // namespace quilltest
