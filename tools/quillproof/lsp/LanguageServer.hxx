// The language server's protocol handlers: open documents, their paragraph
// memory, debounced checks, diagnostics, code actions, commands and settings.
//
//   LanguageServer server(checker, {.send = write, .post = pool.post,
//                                   .now = steady_clock::now, .wake = poke});
//   server.handle(parseMessage(body));          // the message thread
//   server.tick();                              // the timer: at server.nextDue()
//   server.proofreadAgain();                    // when the checker asks for it
//
// Each open document keeps the results of its paragraphs by their text, so a
// check sends the checker only paragraphs whose text it has no result for:
// an edit to one paragraph of a long document costs one request. A change
// starts its check once the editor has been quiet for the debounce time (an
// opened document at once); results that arrive for a superseded version
// are kept for their text but never published. "Proofread again" empties
// every memory and checks every open document anew. The first check of a
// large document reports $/progress when the client lets the server create
// progress tokens.
//
// Thread-safety: handle() belongs to one thread; tick(), nextDue() and
// proofreadAgain() may be called from another; the checks run on the
// threads behind `post`. One mutex guards the documents; messages are sent
// under it, so that diagnostics go out in the order they were made.
#pragma once

#include "Checking.hxx"
#include "Diagnostics.hxx"
#include "EditorSettings.hxx"
#include "JsonRpc.hxx"
#include "TextDocument.hxx"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillproof::lsp
{
// Paragraphs to check at least for a first check to report progress.
inline constexpr std::size_t PROGRESS_THRESHOLD = 20;
// The largest document kept: a bigger one is closed with a message.
inline constexpr std::size_t MAX_DOCUMENT = 64u << 20;

struct ServerHooks
{
    using Clock = std::chrono::steady_clock;
    std::function<void(Json const&)> send;           // one message to the client
    std::function<void(std::function<void()>)> post; // runs a check on a worker thread
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void()> wake = [] {}; // nextDue() changed
};

class LanguageServer
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // `checker` is not owned and must outlive the server and its checks.
    LanguageServer(Checker& checker, ServerHooks hooks);
    LanguageServer(LanguageServer const&) = delete;
    LanguageServer& operator=(LanguageServer const&) = delete;

    void handle(Incoming const& message) { m_rpc.handle(message); }
    Dispatcher& dispatcher() { return m_rpc; }

    // The earliest time a document is due to be checked.
    std::optional<TimePoint> nextDue();
    // Starts the checks that are due.
    void tick();
    void proofreadAgain();

    // Logs to the client (window/logMessage), also from other threads.
    void log(std::string const& text, int type = 3);

    Encoding encoding() const { return m_encoding; }

private:
    struct Published
    {
        LspRange range;
        FoundError error;
        std::string word;
    };
    struct Document
    {
        explicit Document(TextDocument text) : text(std::move(text)) {}
        TextDocument text;
        std::uint64_t generation = 0; // changes with each text and settings change
        std::optional<TimePoint> due;
        std::vector<Paragraph> paragraphs; // of the version being checked
        std::unordered_map<OUString, std::vector<FoundError>> memory; // results by text
        std::unordered_set<OUString> pending; // texts still to check for this generation
        std::size_t toCheck = 0;
        bool checkedOnce = false;
        std::optional<std::string> progressToken;
        int progressShown = 0;
        std::vector<Published> published;
    };

    Json initialize(Json const& params);
    void didOpen(Json const& params);
    void didChange(Json const& params);
    void didClose(Json const& params);
    void didChangeConfiguration(Json const& params);
    Json codeAction(Json const& params);
    Json executeCommand(Json const& params);

    void takeSettings(EditorSettings settings);
    void startCheck(Document& document);
    void checkParagraph(std::string const& uri, std::uint64_t generation, std::uint64_t epoch,
                        Paragraph const& paragraph);
    void publish(Document& document);
    void publishAll();
    void beginProgress(Document& document);
    void reportProgress(Document& document);
    void endProgress(Document& document);
    bool hidden(FoundError const& error, std::string_view word) const;
    void send(Json const& message);

    Checker& m_checker;
    ServerHooks m_hooks;
    Dispatcher m_rpc;
    Encoding m_encoding = Encoding::Utf16;
    bool m_clientProgress = false;

    std::mutex m_mutex;
    EditorSettings m_settings;
    std::set<std::string> m_sessionRules; // ignored with the code action
    std::set<std::string> m_sessionWords; // added with the code action
    std::uint64_t m_epoch = 0;            // changes with "proofread again"
    std::uint64_t m_nextRequest = 0;
    std::uint64_t m_generations = 0; // unique over all documents, so a reopened one never matches
    std::map<std::string, Document, std::less<>> m_documents;
};
} // namespace quillproof::lsp
