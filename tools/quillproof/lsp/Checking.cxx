#include "Checking.hxx"

#include "checking/Proofreader.hxx"
#include "session/RememberedRules.hxx"
#include "text/InputFormat.hxx"
#include "text/MarkdownReader.hxx"
#include "text/TextInput.hxx"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace quillproof::lsp
{
namespace
{
// The source lines a paragraph keeps are for showing it after its file is
// gone; the language server has the document, so they would be a second copy.
void dropSourceLines(Paragraph& paragraph)
{
    std::vector<SourceLine>().swap(paragraph.lines);
}

// The editors' ids of the kinds read as Markdown or LaTeX, whatever the
// file's name: the Markdown dialects whose files are not named .md (R
// Markdown's .Rmd, Quarto's .qmd; eglot's gfm-mode, vim-pandoc's filetype),
// and plain TeX, whose markup the LaTeX reader knows.
constexpr std::pair<std::string_view, InputFormat> aLanguageIds[]{
    {"markdown", InputFormat::Markdown}, {"gfm", InputFormat::Markdown},
    {"rmd", InputFormat::Markdown},      {"rmarkdown", InputFormat::Markdown},
    {"quarto", InputFormat::Markdown},   {"pandoc", InputFormat::Markdown},
    {"latex", InputFormat::Latex},       {"tex", InputFormat::Latex},
    {"plaintex", InputFormat::Latex},    {"plain-tex", InputFormat::Latex},
    {"plaintext", InputFormat::Text},
};
} // namespace

InputFormat documentFormat(std::string_view languageId, std::string const& uri)
{
    // A compound id (Neovim's "markdown.pandoc") is of its first kind.
    std::string_view const kind = languageId.substr(0, languageId.find('.'));
    // In any case: Emacs's eglot names a document by its major mode, and
    // AUCTeX's is LaTeX-mode ("LaTeX").
    auto const is = [&](std::string_view id)
    {
        return std::equal(kind.begin(), kind.end(), id.begin(), id.end(),
                          [](char a, char b)
                          { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    for (auto const& [id, format] : aLanguageIds)
        if (is(id))
            return format;
    // Any other id (none, or one of an editor's own): the name's extension,
    // as the command line reads a file; a query or fragment is no part of it.
    return inputFormatFor(uri.substr(0, uri.find_first_of("?#")), std::nullopt);
}

std::vector<Paragraph> splitParagraphs(std::string const& text, std::string_view languageId,
                                       std::string const& name,
                                       std::vector<ReaderWarning>* warnings,
                                       SkipPatterns const* skip)
{
    std::vector<Paragraph> paragraphs =
        readDocument(text, name, documentFormat(languageId, name), false, warnings);
    applySkipPatterns(skip, paragraphs);
    for (Paragraph& paragraph : paragraphs)
        dropSourceLines(paragraph);
    return paragraphs;
}

SessionCallbacks ComponentChecker::callbacks(Log const& log)
{
    SessionCallbacks callbacks;
    callbacks.warning = log;
    callbacks.note = log; // only when verbose
    callbacks.notice = log;
    return callbacks;
}

ComponentChecker::ComponentChecker(LspCommandLine const& commandLine, Log log)
    : m_log(std::move(log)),
      // The editor's settings, which may name a server, come with "initialize".
      m_session(Session::open(commandLine.settings, callbacks(m_log), {.serverLater = true}))
{
}

std::vector<FoundError> ComponentChecker::check(Paragraph const& paragraph)
{
    ProofreaderSettings settings = m_session->proofreaderSettings();
    if (!m_spelling.load())
        settings.spelling = nullptr;
    Proofreader const proofreader(m_session->component().proofreader(), settings);
    CheckedParagraph checked = proofreader.checkParagraphText(paragraph);
    bool const clean =
        std::none_of(checked.errors.begin(), checked.errors.end(),
                     [](FoundError const& error) { return error.kind == ErrorKind::Grammar; });
    if (!serverAnswered(clean))
        throw ParagraphNotChecked();
    if (std::optional<std::string> const hint = m_englishHint.take(settings.spelling))
        m_log(*hint);
    return std::move(checked.errors);
}

void ComponentChecker::shutDown() noexcept
{
    {
        std::lock_guard lock(m_troubleMutex);
        m_shutDown = true;
    }
    m_session->stopServer();
}

bool ComponentChecker::serverAnswered(bool clean)
{
    std::lock_guard lock(m_troubleMutex);
    if (m_shutDown)
        return false;
    // No reachability probe here (paragraphsWithoutErrors stays 0): it would
    // double the requests of every edit. The warnings tell a failure; while
    // the server is known to be down, a clean answer is probed.
    CheckSummary summary;
    summary.paragraphs = 1;
    CheckOutcome const outcome = m_session->assess(summary);
    if (auto const trouble = describeServerTrouble(outcome, m_session->serverName()))
    {
        // A private server that ended is started again now (told by the
        // session); the "proofread again" that follows checks every open
        // document anew, this paragraph with them.
        bool const revived = m_session->reviveServer(SERVER_ENDING);
        if (!m_serverDown && !revived)
            m_log(*trouble);
        m_serverDown = !revived;
        m_session->beginRound();
        return false;
    }
    if (!m_serverDown)
        return true;
    if (clean && !m_session->isReachable())
        return false;
    m_serverDown = false;
    m_log("the Grammalecte server at " + m_session->serverName() + " answers again");
    return true;
}

void ComponentChecker::ignoreRule(std::string const& rule)
{
    m_session->ignoreRule(rule);
}

void ComponentChecker::resetIgnoredRules()
{
    // The flags' and the settings file's rules are the session's, not the component's.
    m_session->resetIgnoredRules();
}

void ComponentChecker::rememberIgnoredRule(std::string const& rule)
{
    // The language server hides the rule for this session already.
    try
    {
        if (m_session->rememberIgnoredRule(rule))
            m_log("the rule " + rule + " is ignored from now on (" +
                  m_session->rememberedRulesPath().string() + ")");
    }
    catch (RememberedRulesError const& error)
    {
        m_log(std::string(error.what()) + "; the rule is ignored for this session only");
    }
}

void ComponentChecker::addWord(std::string const& word)
{
    // The language server already hides the word's errors for the session
    // and publishes again; the list keeps it for the next sessions.
    try
    {
        if (m_session->addWord(word))
            m_log("added \"" + word + "\" to " + m_session->personalDictionaryPath().string());
    }
    catch (PersonalDictionaryError const& error)
    {
        m_log(std::string(error.what()) + "; the word is kept for this session only");
    }
}

void ComponentChecker::applySettings(EditorSettings const& settings)
{
    // The editor's "spelling" switch, over the settings file's (read by
    // check(); a change makes the language server check every open document
    // again).
    m_spelling.store(settings.spelling);

    try
    {
        m_session->applyFrontEndSettings({settings.server, settings.options});
    }
    catch (korvel::configuration::SettingsError const& error)
    {
        m_log(std::string(error.what()) + "; keeping the previous settings");
        return;
    }
    // A ServerProgram of the user's is started here, on the calling thread
    // (the main one), which lives as long as the server: it is asked to end
    // with the thread that started it. The launcher's pool, which watches its
    // lifeline instead, waits for the first paragraph not remembered.
    try
    {
        m_session->startChecking();
    }
    catch (SessionError const& error)
    {
        m_log(error.what());
    }
    catch (ServerStartError const& error)
    {
        m_log(std::string("the Grammalecte server did not start: ") + error.what());
    }
}
} // namespace quillproof::lsp
