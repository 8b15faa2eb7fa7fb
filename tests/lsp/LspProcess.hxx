// The built `quillproof lsp` driven over its standard input and output as an
// editor drives it, for the tests that compare it with the command line.
//
//   LspProcess server(quilltest::userInvocation(QUILLPROOF_PROGRAM, dir, {"lsp", "-j", "8"}));
//   server.initialize(Json::object());                 // UTF-32 positions
//   server.open("file:///tmp/notes.md", "", text);     // languageId left empty
//   auto diagnostics = server.readUntil(isPublish, 60s);
//   int status = server.finish(10s);                   // shutdown, exit: 0
//
// Every wait is bounded; the process is killed when the object goes.
#pragma once

#include "cli/RunProgram.hxx"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quilltest
{
class LspProcess
{
public:
    using Json = nlohmann::json;

    explicit LspProcess(Invocation const& invocation);
    LspProcess(LspProcess const&) = delete;
    LspProcess& operator=(LspProcess const&) = delete;
    ~LspProcess();

    void send(Json const& message);
    // "initialize" with `options` as initializationOptions, its answer
    // awaited, then "initialized". Positions are counted in code points.
    // False when no answer came in time.
    bool initialize(Json const& options,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));
    void open(std::string const& uri, std::string const& languageId, std::string const& text);
    // Reads messages until one for which `wanted` is true (that one), or
    // nothing when the time is up or the process ended.
    std::optional<Json> readUntil(std::function<bool(Json const&)> const& wanted,
                                  std::chrono::milliseconds limit);
    // "shutdown" and "exit"; the exit status, or -1 when it did not end in time.
    int finish(std::chrono::milliseconds limit);

    // Every message read so far, and what the process wrote on stderr.
    std::vector<Json> const& received() const { return m_received; }
    std::string const& errors() const { return m_errors; }

private:
    // Reads what is there within `timeoutMs`; false once the output ended.
    bool readSome(int timeoutMs);
    // The next whole message in the buffer, taken out of it.
    std::optional<Json> nextMessage();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_buffer;
    std::string m_errors;
    std::vector<Json> m_received;
    std::optional<int> m_status;
    int m_nextId = 1;
};
} // namespace quilltest
