// The seam between the language server and the work it asks for: splitting
// a document into paragraphs, checking one paragraph, and the settings and
// word lists of the services. The protocol side (LanguageServer) sees only
// the Checker interface, so tests put a fake behind it and the application
// layer can be swapped in here alone.
//
//   ComponentChecker checker(commandLine);   // loads the component, applies file + flags
//   checker.applySettings(editorSettings);   // commits; starts the local server if needed
//   std::vector<FoundError> errors = checker.check(paragraph);   // any thread
//
// ComponentChecker: the Grammalecte component loaded as the command-line
// host loads it, the user's settings file and flags under the editor's
// settings, and the local Grammalecte server when none is configured. It
// hears the component's "proofread again" event (eventFd() turns readable,
// takeProofreadAgain() tells). check(), ignoreRule() and addWord() are
// thread-safe; applySettings() and stop() belong to the main thread, which
// must outlive the local server it starts.
#pragma once

#include "CheckedParagraph.hxx"
#include "CommandLine.hxx"
#include "ComponentLoader.hxx"
#include "EditorSettings.hxx"
#include "EmbeddedServer.hxx"
#include "ServiceEvents.hxx"
#include "Settings.hxx"
#include "TextInput.hxx"

#include <korvel/lang/Locale.hxx>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillproof::lsp
{
class Checker
{
public:
    virtual ~Checker() = default;
    // Thread-safe. The paragraph's errors, in UTF-16 units of its text.
    virtual std::vector<FoundError> check(Paragraph const& paragraph) = 0;
    virtual void ignoreRule(std::string const& rule) = 0;
    virtual void resetIgnoredRules() = 0;
    // The personal word list of the spelling service.
    virtual void addWord(std::string const& word) = 0;
    // Commits what the store holds of the settings; a change comes back as
    // "proofread again".
    virtual void applySettings(EditorSettings const& settings) = 0;
};

// The paragraphs of a whole document as the checker is sent them, named
// `name`; `languageId` is the editor's (plaintext, markdown, ...). Text that
// cannot be read gives no paragraphs.
std::vector<Paragraph> splitParagraphs(std::string const& text, std::string const& languageId,
                                       std::string const& name);

class ComponentChecker final : public Checker
{
public:
    using Log = std::function<void(std::string const&)>;
    // Throws ComponentError or korvel::configuration::SettingsError.
    ComponentChecker(CommandLine commandLine, Log log);
    ComponentChecker(ComponentChecker const&) = delete;
    ComponentChecker& operator=(ComponentChecker const&) = delete;
    ~ComponentChecker() override;

    std::vector<FoundError> check(Paragraph const& paragraph) override;
    void ignoreRule(std::string const& rule) override;
    void resetIgnoredRules() override;
    void addWord(std::string const& word) override;
    void applySettings(EditorSettings const& settings) override;

    int eventFd() const { return m_listener->readFd(); }
    bool takeProofreadAgain() { return m_listener->takeEvents() > 0; }

    // Stops the local server. Idempotent.
    void stop() noexcept;

private:
    CommandLine m_commandLine;
    Log m_log;
    SettingsLayers m_layers;
    korvel::lang::Locale m_locale;
    std::optional<Component> m_component;
    korvel::model::Reference<ProofreadAgainListener> m_listener;
    std::unique_ptr<EmbeddedServer> m_server;
};
} // namespace quillproof::lsp
