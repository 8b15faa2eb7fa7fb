// The seam between the language server and the work it asks for: splitting
// a document into paragraphs, checking one paragraph, and the settings and
// word lists of the services. The protocol side (LanguageServer) sees only
// the Checker interface, so tests put a fake behind it.
//
//   ComponentChecker checker(commandLine, log);  // Session::open: component, file + flags
//   checker.applySettings(editorSettings);       // commits; starts the local server if needed
//   std::vector<FoundError> errors = checker.check(paragraph);   // any thread
//
// ComponentChecker is a front end of the application layer's Session
// (app/session/Session.hxx), as the command line is: the Grammalecte component
// loaded as the suite loads it, the user's settings file and flags under the
// editor's settings, the private Grammalecte server when none is configured,
// the "proofread again" listener (eventFd() turns readable,
// takeProofreadAgain() tells) and the component-warning reader (a server in
// trouble is told through the log callback, once until it answers again, and
// its paragraphs throw ParagraphNotChecked).
//
// A paragraph is checked as the command line checks it, with the Session's
// proofreaderSettings(): spelling merged with grammar by the Proofreader,
// the flags' and the settings file's ignored rules left out ("spelling"
// among them), the requests to the server within the session's limit
// whatever the number of threads. "Add to the dictionary" goes to the
// personal word list (Session::addWord()), and the editor's `spelling`
// setting switches spelling on top of the settings file's and the flags'.
// Once many unknown words are English, the log says that the extra
// dictionary would let them pass (EnglishWordsHint, as the command line's
// summary does).
//
// check(), ignoreRule() and addWord() are thread-safe; the constructor,
// applySettings() and stop() belong to the main thread, which must outlive
// the local server it starts (the server is asked to end with the thread
// that started it).
#pragma once

#include "EditorSettings.hxx"
#include "LspCommandLine.hxx"
#include "checking/CheckedParagraph.hxx"
#include "session/Session.hxx"
#include "spelling/EnglishWordsHint.hxx"
#include "text/InputFormat.hxx"
#include "text/Paragraph.hxx"
#include "text/SkipPatterns.hxx"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof::lsp
{
// Thrown by Checker::check when the server gave no usable answer (told to
// the log already): the paragraph's result is not a result, so it is not
// remembered, and the paragraph is sent again later.
class ParagraphNotChecked : public std::runtime_error
{
public:
    ParagraphNotChecked() : std::runtime_error("the server did not answer") {}
};

class Checker
{
public:
    virtual ~Checker() = default;
    // Thread-safe. The paragraph's errors (grammar and spelling, by start),
    // in UTF-16 units of its text: those of its text, wherever it lies (the
    // server drops what markup caused when it places them).
    virtual std::vector<FoundError> check(Paragraph const& paragraph) = 0;
    virtual void ignoreRule(std::string const& rule) = 0;
    virtual void resetIgnoredRules() = 0;
    // "Ignore this rule" kept for the next sessions too (beside the word list).
    virtual void rememberIgnoredRule(std::string const& rule) = 0;
    // The personal word list of the spelling service.
    virtual void addWord(std::string const& word) = 0;
    // Commits what the store holds of the settings (a change comes back as
    // "proofread again") and switches spelling.
    virtual void applySettings(EditorSettings const& settings) = 0;
    // The settings' skip patterns in force; null: none.
    virtual std::shared_ptr<SkipPatterns const> skipPatterns() const { return nullptr; }
};

// How a document is read: Markdown for the languageId "markdown" and its
// dialects' ("gfm", "rmd", "rmarkdown", "quarto", "pandoc"), LaTeX for
// "latex", "tex", "plaintex" and "plain-tex", plain text for
// "plaintext" (in any case; "markdown.pandoc" is of its first part); for an
// empty or any other id, by the extension of the document's name (`uri`) as
// the command line reads files (".md", ".markdown": Markdown; ".tex": LaTeX).
InputFormat documentFormat(std::string_view languageId, std::string const& uri);

// The paragraphs of a whole document as the checker is sent them, named
// `name`, read as documentFormat(languageId, name) says. Their
// source positions (Paragraph::positions) are byte offsets of `text`; their
// source lines are not kept (the language server has the document). Throws
// InputError for text the readers refuse (a NUL, bytes that are no UTF-8),
// naming `name` first.
std::vector<Paragraph> splitParagraphs(std::string const& text, std::string_view languageId,
                                       std::string const& name,
                                       std::vector<ReaderWarning>* warnings = nullptr,
                                       SkipPatterns const* skip = nullptr);

class ComponentChecker final : public Checker
{
public:
    using Log = std::function<void(std::string const&)>;
    // Session::open with the private server put off until applySettings.
    // Throws ComponentError, SessionError or korvel::configuration::SettingsError.
    ComponentChecker(LspCommandLine const& commandLine, Log log);
    ComponentChecker(ComponentChecker const&) = delete;
    ComponentChecker& operator=(ComponentChecker const&) = delete;
    ~ComponentChecker() override = default;

    std::vector<FoundError> check(Paragraph const& paragraph) override;
    void ignoreRule(std::string const& rule) override;
    void resetIgnoredRules() override;
    void rememberIgnoredRule(std::string const& rule) override;
    void addWord(std::string const& word) override;
    void applySettings(EditorSettings const& settings) override;
    std::shared_ptr<SkipPatterns const> skipPatterns() const override
    {
        return m_session->skipPatterns();
    }

    // The editor shuts the server down: the private server goes now, as the
    // editor may kill this process as soon as it has said "exit".
    void shutDown() noexcept;

    int eventFd() { return m_session->listener().readFd(); }
    // Paragraphs to check at once: --jobs, else as many as the server takes.
    unsigned jobs() const { return m_session->proofreaderSettings().jobs; }
    bool takeProofreadAgain() { return m_session->listener().takeEvents() > 0; }

private:
    static SessionCallbacks callbacks(Log const& log);
    // Whether the server answered the request just made (`clean`: with no
    // errors); tells the log when it stops and starts answering.
    bool serverAnswered(bool clean);

    Log m_log;
    std::unique_ptr<Session> m_session;
    EnglishWordsHint m_englishHint;
    std::atomic<bool> m_spelling{true};
    std::mutex m_troubleMutex;
    bool m_serverDown = false; // under m_troubleMutex
    bool m_shutDown = false;   // under m_troubleMutex: a failing check tells nobody
};
} // namespace quillproof::lsp
