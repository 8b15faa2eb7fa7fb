// Fuzzes the language server's input: the bytes an editor sends go through
// the Content-Length framing, the JSON-RPC reading and the server's handlers
// (behind a checker that finds two errors in every paragraph, with checks
// run at once).
//
// Properties: no crash, no hang; every answer the server sends is a JSON-RPC
// message that serializes; a request gets at most one answer; the framing
// never yields a body over its limit.
#include "FuzzCheck.hxx"

#include "Framing.hxx"
#include "JsonRpc.hxx"
#include "LanguageServer.hxx"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <sstream>
#include <string>

using namespace quillproof;
using namespace quillproof::lsp;

namespace
{
constexpr std::size_t LIMIT = 1 << 16;

class QuietChecker : public Checker
{
public:
    std::vector<FoundError> check(Paragraph const& paragraph) override
    {
        // One error over the whole paragraph and a spelling one from its
        // middle (maybe inside a surrogate pair, maybe past the end), so
        // publishing converts positions.
        FoundError error;
        error.rule = "typo_fuzz";
        error.length = paragraph.text.getLength();
        error.suggestions = {"x"};
        FoundError word;
        word.kind = ErrorKind::Spelling;
        word.rule = "spelling";
        word.start = paragraph.text.getLength() / 2 + 1;
        word.length = 3;
        return {error, word};
    }
    void ignoreRule(std::string const&) override {}
    void resetIgnoredRules() override {}
    void rememberIgnoredRule(std::string const&) override {}
    void addWord(std::string const&) override {}
    void applySettings(EditorSettings const&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::istringstream in(input);
    MessageReader reader(in.rdbuf(), LIMIT);

    QuietChecker checker;
    std::map<std::string, int> answers;
    ServerHooks hooks;
    hooks.send = [&](std::string const& text)
    {
        // Every message, the ones written as text included, is well-formed JSON-RPC.
        Json const message = Json::parse(text, nullptr, false);
        FUZZ_CHECK(message.is_object() && message["jsonrpc"] == "2.0");
        if (message.contains("id") && !message.contains("method") && !message["id"].is_null())
            FUZZ_CHECK(++answers[message["id"].dump()] == 1);
    };
    // Checks run after each message, as the worker threads would run them.
    std::deque<std::function<void()>> tasks;
    hooks.post = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
    auto now = std::chrono::steady_clock::time_point{};
    hooks.now = [&] { return now; };
    LanguageServer server(checker, hooks);

    for (int i = 0; i < 64; ++i)
    {
        ReadResult read = reader.next();
        if (read.status == ReadStatus::End)
            break;
        FUZZ_CHECK(read.body.size() <= LIMIT);
        if (read.status != ReadStatus::Message)
            continue;
        Incoming const message = parseMessage(read.body);
        // A client may reuse an id once it has been answered.
        answers.erase(message.id.dump());
        if (message.kind == Incoming::Kind::Invalid)
            answers.erase(message.error["id"].dump());
        server.handle(message);
        now += std::chrono::seconds(1);
        server.tick();
        while (!tasks.empty())
        {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
        if (server.dispatcher().exited())
            break;
    }
    return 0;
}
