// The language server's protocol handlers: open documents, their paragraph
// memory, debounced checks, diagnostics, code actions, commands and settings.
//
//   LanguageServer server(checker, {.send = write, .post = pool.post,
//                                   .now = steady_clock::now, .wake = poke});
//   server.handle(parseMessage(body));          // the message thread
//   server.tick();                              // the timer: at server.nextDue()
//   server.proofreadAgain();                    // when the checker asks for it
//
// Each open document keeps the results of its paragraphs by their text in a
// ParagraphMemory (app/checking), shared by every paragraph with that text,
// so a check sends the checker only paragraphs whose text it has no result
// for and that are not on their way already: an edit to one paragraph of a
// long document costs one request. Each paragraph also keeps where its
// diagnostics lie relative to its first line and, with its result, each
// diagnostic's text but the range: a paragraph whose lines are unchanged
// keeps them even when it moved, so an edit makes the diagnostics of the
// changed paragraph only, and the publishDiagnostics message is written as
// text from the kept pieces.
//
// A round of checks keeps the version of the text it read its paragraphs
// from (TextDocument::snapshot()), and every answer is placed against that
// version, never against a newer one with the older offsets: an answer that
// comes after an edit is right for its own version, kept for its text and
// placed again (from its lines) by the round of the new version, which
// alone publishes. The paragraphs are held only while they wait for the
// checker.
//
// A change starts its check once the editor has been quiet for the debounce
// time (an opened document at once). "Proofread again" empties every memory
// (answers still on their way are then dropped) and checks every open
// document anew; a change of what is shown (severities, ignored rules,
// words) places the kept results again without a request. A paragraph the
// server did not answer is not remembered and is sent again RETRY_DELAY
// later. A round that waits for many paragraphs (the first check of a large
// document) publishes what it has every PUBLISH_INTERVAL, and reports
// $/progress when the client lets the server create progress tokens. A
// document the readers refuse (a NUL) gets one diagnostic that says why it
// is not checked.
//
// Nothing leaves the threads that check or tick: a failure is logged to the
// client and the document is checked again later.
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
#include "checking/ParagraphMemory.hxx"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// The most documents kept open at once (each costs some 16 times its size):
// a document opened beyond it is not kept nor checked, with a message; the
// documents already open go on as before.
inline constexpr std::size_t MAX_OPEN_DOCUMENTS = 1000;
// The most text kept open at once, all documents together: a document opened
// or grown beyond it is treated as one beyond MAX_OPEN_DOCUMENTS or one grown
// beyond MAX_DOCUMENT.
inline constexpr std::size_t MAX_OPEN_TEXT = 256u << 20;

// While the first check of a large document goes on, what is answered is
// published at most this often.
inline constexpr std::chrono::milliseconds PUBLISH_INTERVAL{500};

// After a paragraph the server did not answer: the component spares a
// failing server for 30 seconds and answers "no errors" meanwhile.
inline constexpr std::chrono::seconds RETRY_DELAY{31};

struct ServerHooks
{
    using Clock = std::chrono::steady_clock;
    std::function<void(std::string const&)> send;    // one serialized message to the client
    std::function<void(std::function<void()>)> post; // runs a check on a worker thread
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void()> wake = [] {};      // nextDue() changed
    std::function<void()> shutDown = [] {};  // before "shutdown" is answered
    std::size_t maxOpenText = MAX_OPEN_TEXT; // bytes; tests make it small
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
    // One text's result, shared by every paragraph with that text.
    struct Checked
    {
        std::vector<FoundError> errors;
        std::vector<std::string> words; // each spelling error's word as checked; "" for others
        std::vector<std::string> tails; // each error's diagnostic after its range
        std::uint64_t tailsEpoch = 0;   // the placing epoch `tails` were made for
    };
    // A diagnostic of a paragraph: its error, and its range with lines
    // counted from the paragraph's first line.
    struct Placed
    {
        std::size_t error = 0;
        LspRange range;
    };
    using Placements = std::vector<Placed>;
    struct Block
    {
        ParagraphKey key;
        std::size_t regionHash = 0;  // of the whole source lines the paragraph spans
        std::size_t silenceHash = 0; // of the directives' silences over those lines
        std::int64_t firstLine = 0;
        std::shared_ptr<Paragraph const> paragraph; // until placed
        std::shared_ptr<Checked> checked;           // nothing until answered
        std::shared_ptr<Placements const> placed;   // shared by equal paragraphs
        std::uint64_t placedEpoch = 0;
    };
    struct Document
    {
        explicit Document(TextDocument text) : text(std::move(text)) {}
        TextDocument text;
        std::uint64_t id = 0;              // unique over every document opened
        std::uint64_t generation = 0;      // changes with each text and settings change
        std::uint64_t roundGeneration = 0; // the generation `blocks` were made for
        std::optional<TimePoint> due;
        // The version `blocks` were read from: their answers are placed against it.
        std::shared_ptr<TextVersion const> roundText;
        std::vector<Block> blocks;
        ParagraphMemory<Checked> memory;
        // Texts this round waits for, with the blocks that have them.
        std::unordered_map<ParagraphKey, std::vector<std::size_t>, ParagraphKeyHash> waiting;
        std::size_t toCheck = 0;
        bool checkedOnce = false;
        bool retry = false;                     // a text of this round was not answered
        std::optional<TimePoint> lastPublished; // of this round, while it goes on
        std::optional<std::string> progressToken;
        int progressShown = 0;
        std::string readerWarnings; // told last (unknown directives), told again when they change
    };

    Json initialize(Json const& params);
    // The text of the open documents but `except`, in bytes; under m_mutex.
    std::size_t openTextBytes(std::string const& except) const;
    void didOpen(Json const& params);
    void didChange(Json const& params);
    void didClose(Json const& params);
    void didChangeConfiguration(Json const& params);
    Json codeAction(Json const& params);
    Json executeCommand(Json const& params);

    void takeSettings(EditorSettings settings);
    void startCheck(Document& document);
    // Unknown directives in the document, told once until they change.
    void tellReaderWarnings(Document& document, std::vector<ReaderWarning> const& warnings);
    // The document cannot be read: one diagnostic says why, in place of its errors.
    void publishUnreadable(Document& document, std::string const& why);
    void post(Document& document, ParagraphKey key, std::shared_ptr<Paragraph const> paragraph);
    struct Task
    {
        std::string uri;
        std::uint64_t document = 0; // Document::id
        std::uint64_t epoch = 0;    // of the document's memory when it was sent
        ParagraphKey key;
        std::shared_ptr<Paragraph const> paragraph;
    };
    void checkParagraph(Task const& task);
    // The document the task was made for, if it is still open.
    Document* documentOf(Task const& task);
    void finishText(Document& document, ParagraphKey key, std::shared_ptr<Checked> const& checked);
    void place(Document const& document, Block& block);
    void publish(Document& document);
    // A round that waits for many paragraphs shows what it has every PUBLISH_INTERVAL.
    void publishSoFar(Document& document);
    // What is shown changed: every document's kept results are placed again.
    void placeAgain();
    void beginProgress(Document& document);
    void reportProgress(Document& document);
    void endProgress(Document& document);
    // `word`: the word of a spelling error, as checked.
    bool hidden(FoundError const& error, std::string_view word) const;
    // Not hidden, and caused by the document where `paragraph` lies.
    bool shown(Paragraph const& paragraph, FoundError const& error) const;
    // The document's paragraphs that have a result, each with its errors
    // that are shown (for the fixing actions).
    std::vector<CheckedParagraph> knownResults(Document& document);
    void send(Json const& message);
    void sendText(std::string const& message);

    Checker& m_checker;
    ServerHooks m_hooks;
    Dispatcher m_rpc;
    Encoding m_encoding = Encoding::Utf16;
    bool m_clientProgress = false;

    std::mutex m_mutex;
    EditorSettings m_settings;
    std::set<std::string> m_sessionRules; // ignored with the code action
    std::set<std::string> m_sessionWords; // added with the code action
    std::uint64_t m_placingEpoch = 1;     // changes with what is shown
    std::uint64_t m_nextRequest = 0;
    std::uint64_t m_generations = 0; // unique over all documents, so a reopened one never matches
    std::map<std::string, Document, std::less<>> m_documents;
};
} // namespace quillproof::lsp
