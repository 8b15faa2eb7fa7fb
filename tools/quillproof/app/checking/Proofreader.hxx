// One check of a list of inputs: paragraphs are read as a stream, sent to the
// checker's doProofreading on several threads, and delivered in document order.
//
//   ProofreaderCallbacks callbacks;
//   callbacks.deliver = [&](CheckedParagraph const& checked) { print(checked); };
//   Proofreader proofreader(component.proofreader(), settings, callbacks);
//   CheckSummary summary = proofreader.check({"a.txt", "-"});
//
// The threads are the host's threads in the suite's sense: each calls
// doProofreading with start position 0 for one whole paragraph. When
// `shouldStop` says so (a request failed: the service would answer the other
// paragraphs with no errors), no further paragraphs are sent.
//
// With settings.spelling, each paragraph's words are checked on its job
// thread just before its grammar request, their suggestions computed on the
// spelling checker's threads meanwhile (and paragraphs read further ahead to
// keep them busy); the spelling errors join the grammar ones at delivery.
//
// The grammar errors of a paragraph found in settings.remembered are taken
// from there; those the server gives are stored there, unless an answer may
// have been a failure. So are its spelling errors, under the spelling
// checker's own context (SpellingContext.hxx), once all their suggestions
// are computed; a paragraph found there computes none. Both are kept as the
// text gives them: stand-ins, directives and ignored rules apply after. A paragraph too long for
// one request is sent in pieces (ParagraphSplitter.hxx) and their errors put back in place.
//
// Each paragraph is looked up once, as it is read: in settings.memory, then
// in the store. One found whole is delivered without a job thread; the others
// take what was found to their job thread, which asks only what was not
// asked yet and computes only what was not found. A paragraph whose copy was
// on its way when it was read is asked for again there: that answer may be in.
//
// check() and the callbacks run on the calling thread; checkParagraph() may
// be called from any thread.
#pragma once

#include "checking/CheckedParagraph.hxx"
#include "checking/FileMemory.hxx"
#include "checking/IgnoredRules.hxx"
#include "checking/RequestLimit.hxx"
#include "checking/ResultStore.hxx"
#include "spelling/SpellingChecker.hxx"
#include "text/InputFormat.hxx"
#include "text/SkipPatterns.hxx"
#include "text/TextInput.hxx"

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
struct ProofreaderSettings
{
    unsigned jobs = 1;
    // Grammar requests in flight at most, over all threads (RequestLimit.hxx);
    // 0: one per job.
    unsigned requestsAtOnce = 0;
    // The places for them shared with other Proofreaders (each paragraph of
    // the language server gets its own); null: made from requestsAtOnce.
    std::shared_ptr<RequestSlots> requestSlots;
    bool keepLineBreaks = false;
    std::optional<InputFormat> inputFormat; // nothing: by file extension
    korvel::lang::Locale locale;
    // Applied to each paragraph before it is counted and delivered; null: none.
    std::shared_ptr<IgnoredRules> ignoredRules;
    // Applied to each paragraph read before it is sent; null: none.
    std::shared_ptr<SkipPatterns const> skipPatterns;
    // Spelling beside grammar: not owned; null checks grammar only.
    SpellingChecker* spelling = nullptr;
    // Results kept from one check of a file to the next (--watch): a
    // paragraph whose text it has is not sent again. Not owned; null: none.
    FileMemory* memory = nullptr;
    // Results remembered across runs; nothing: every paragraph is sent.
    std::optional<RememberedResults> remembered;
    // Asked before a paragraph found in no memory is sent (the session starts
    // its private server then, once); false: there is no server to ask, and
    // the paragraph is neither sent nor remembered. Any thread; null: sent.
    std::function<bool()> serverNeeded;
};

struct ProofreaderCallbacks
{
    // Every paragraph checked, with or without errors, in document order.
    std::function<void(CheckedParagraph const&)> deliver;
    // After each delivery: paragraphs done, and of how many (unknown while
    // reading standard input or an input left out of the counts).
    std::function<void(std::size_t done, std::optional<std::size_t> total)> progress;
    // An input that cannot be read or is no UTF-8: "notes.txt: cannot be read".
    // What came before the bad bytes was delivered first.
    std::function<void(std::string const& message)> inputError;
    // What a reader tells without failing: "guide.md:12: unknown directive ...".
    std::function<void(std::string const& message)> inputWarning;
    // Asked before each paragraph is sent; true ends the check early.
    std::function<bool()> shouldStop;
};

struct CheckSummary
{
    std::size_t errors = 0;
    std::size_t paragraphs = 0;
    std::size_t paragraphsWithoutErrors = 0;
    bool inputFailed = false; // an input could not be read (told to inputError)
    bool stopped = false;     // shouldStop ended the check
};

class Proofreader
{
public:
    Proofreader(korvel::model::Reference<korvel::linguistic2::XProofreader> checker,
                ProofreaderSettings settings, ProofreaderCallbacks callbacks = {});

    // "-" is standard input. `paragraphCounts` (from scanFile) gives the
    // progress its total; inputs missing from it count as unknown.
    CheckSummary check(std::vector<std::string> const& inputs,
                       std::map<std::string, std::size_t> const& paragraphCounts = {});
    // A text held in memory, checked as the file `input` would be (read by
    // its name's format, its paragraphs named after it); positions are
    // offsets of `text`, which must outlive the call.
    CheckSummary checkText(std::string_view text, std::string const& input);

    // The paragraph's errors, copied out of the component's records, with
    // its spelling errors (when settings.spelling is set), in one list
    // sorted by (start, length); at one place the grammar error comes first.
    // The ignored rules' errors are left out, and so are those
    // dropMarkupErrors() drops.
    CheckedParagraph checkParagraph(Paragraph const& paragraph) const;
    // The same, but for what dropMarkupErrors() drops: what every paragraph
    // with this text gets, wherever it lies, for a host that keeps results
    // by text (the language server) and drops those by place itself.
    CheckedParagraph checkParagraphText(Paragraph const& paragraph) const;

private:
    // What the result store had of a paragraph's part, once asked.
    enum class Stored
    {
        NotAsked,
        Missing, // or there is no store
        Found,
    };
    // A paragraph from its look-up to its delivery: what the memory or the
    // store had of it, then its grammar errors and its spelling suggestions,
    // which may still be coming.
    struct Checking
    {
        CheckedParagraph checked;
        PendingSpelling spelling;
        FileMemory::Memory* memory = nullptr; // to remember the result in
        ParagraphKey key;
        std::uint64_t epoch = 0;
        bool remembered = false; // the result came from the memory
        Stored grammarStored = Stored::NotAsked;
        Stored spellingStored = Stored::NotAsked;
        // What the spelling errors are to be stored under; empty: not to be.
        std::string spellingContext;
        // Sent to a job thread: counted among the texts on their way.
        bool sent = false;
        // Another paragraph with this text was on its way when this one was
        // sent: by this one's turn, that one's result may be in.
        bool copyOnItsWay = false;
    };
    // Asks the memory, then the store for the grammar and, if it had it, the
    // spelling: a paragraph to be sent anyway has its spelling asked for on
    // its job thread.
    Checking lookUp(Paragraph paragraph) const;
    // Nothing left to ask or compute.
    bool isKnown(Checking const& checking) const;
    // What lookUp() left, on any thread: asks the store what it did not,
    // computes what it did not find (the grammar from the server).
    void complete(Checking& checking) const;
    // From the memory of the file (settings.memory); the keys are set for
    // remembering in it either way.
    bool fromMemory(Checking& checking) const;
    void grammarFromStore(Checking& checking) const;
    // The context the spelling errors are to be stored under is set either way.
    void spellingFromStore(Checking& checking) const;
    // Stores the spelling errors computed, once all their suggestions are in.
    void rememberSpelling(Checking const& checking, std::vector<FoundError> const& errors) const;
    // From the server (in pieces if need be), stored if it can be trusted;
    // none when there is no server to ask.
    std::vector<FoundError> grammarFromServer(Paragraph const& paragraph) const;
    // The server's errors, and whether every request came back with some
    // (an answer with none may be a failure).
    std::pair<std::vector<FoundError>, bool> askServer(Paragraph const& paragraph) const;
    // `byPlace`: the errors markup caused are dropped too.
    CheckedParagraph finishChecking(Checking& checking, bool byPlace = true) const;

    // `held`: the text of the one input, instead of reading it.
    CheckSummary run(std::vector<std::string> const& inputs, std::optional<std::size_t> total,
                     std::optional<std::string_view> held);

    bool shouldStop() const { return m_callbacks.shouldStop && m_callbacks.shouldStop(); }
    void inputError(std::string const& message) const;

    korvel::model::Reference<korvel::linguistic2::XProofreader> m_checker;
    ProofreaderSettings m_settings;
    ProofreaderCallbacks m_callbacks;
    std::shared_ptr<RequestSlots> m_requestSlots; // null: no limit
};

// The name an input is shown with.
std::string displayName(std::string const& input);
} // namespace quillproof
