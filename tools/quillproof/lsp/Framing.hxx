// The base protocol of the language server: messages framed by a
// "Content-Length: N" header block, over a byte stream.
//
//   MessageReader reader(std::cin.rdbuf());
//   for (;;) {
//       ReadResult read = reader.next();
//       if (read.status == ReadStatus::End) break;            // the editor went away
//       if (read.status == ReadStatus::Message) handle(read.body);
//       else log(read.problem);                                // framing error, resynced
//   }
//   MessageWriter writer(std::cout);
//   writer.write(R"({"jsonrpc":"2.0",...})");
//
// Reading is bounded: a header line is at most MAX_HEADER_LINE bytes, a header
// block at most MAX_HEADER_LINES lines, a body at most the reader's limit
// (64 MiB by default). A body over the limit is read and thrown away without
// being kept; a header block without a usable Content-Length is skipped. In
// both cases the reader goes on with the next header block, so a client that
// sent one bad message is not cut off. A Content-Length that lies leaves a
// message's tail in front of the next header on one line: the reader finds
// the header there and goes on from it. Header lines may end in CRLF or LF.
//
// A reader belongs to one thread. A writer may be shared: write() is
// serialized, so that messages from several threads never interleave.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quillproof::lsp
{
inline constexpr std::size_t DEFAULT_MESSAGE_LIMIT = 64u << 20;
inline constexpr std::size_t MAX_HEADER_LINE = 8192;
inline constexpr std::size_t MAX_HEADER_LINES = 64;

enum class ReadStatus
{
    Message, // `body` holds one message
    Skipped, // a message that could not be framed was skipped; `problem` says why
    End,     // end of input (also in the middle of a message)
};

struct ReadResult
{
    ReadStatus status = ReadStatus::End;
    std::string body;
    std::string problem;
};

class MessageReader
{
public:
    // `input` is not owned and must outlive the reader.
    explicit MessageReader(std::streambuf* input, std::size_t limit = DEFAULT_MESSAGE_LIMIT);

    ReadResult next();

private:
    enum class Line
    {
        Text,
        TooLong,
        End
    };
    Line readLine(std::string& line);
    bool skip(std::size_t bytes);

    std::streambuf* m_input;
    std::size_t m_limit;
};

class MessageWriter
{
public:
    // `output` is not owned and must outlive the writer.
    explicit MessageWriter(std::ostream& output) : m_output(output) {}

    // False once the output failed (the editor went away); later writes do nothing.
    bool write(std::string_view body);

private:
    std::mutex m_mutex;
    std::ostream& m_output;
};
} // namespace quillproof::lsp
