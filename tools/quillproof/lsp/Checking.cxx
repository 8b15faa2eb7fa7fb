#include "Checking.hxx"

#include "checking/Proofreader.hxx"
#include "text/MarkdownReader.hxx"
#include "text/TextInput.hxx"

#include <korvel/i18n/LanguageTag.hxx>

#include <algorithm>
#include <iterator>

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
} // namespace

std::vector<Paragraph> splitParagraphs(std::string_view text, std::string_view languageId,
                                       std::string const& name)
{
    std::vector<Paragraph> paragraphs;
    try
    {
        paragraphs = languageId == "markdown" ? readMarkdown(text, name, false)
                                              : readText(text, name, false);
    }
    catch (InputError const&)
    {
        paragraphs.clear();
    }
    for (Paragraph& paragraph : paragraphs)
        dropSourceLines(paragraph);
    return paragraphs;
}

SessionCallbacks ComponentChecker::callbacks(Log const& log)
{
    SessionCallbacks callbacks;
    callbacks.warning = log;
    callbacks.note = log; // only when verbose
    return callbacks;
}

ComponentChecker::ComponentChecker(LspCommandLine commandLine, Log log)
    : m_commandLine(std::move(commandLine)), m_log(std::move(log)),
      m_session(callbacks(m_log), m_commandLine.settings.verbose)
{
    SettingsLayers layers;
    layers.file = findSettingsFile(m_commandLine.settings.config);
    layers.serverUrl = m_commandLine.settings.server;
    layers.noVerifyTls = m_commandLine.settings.noVerifyTls;
    layers.options = m_commandLine.settings.options;
    m_session.applySettings(std::move(layers));
    m_session.loadComponent(componentPath());
    m_locale =
        LanguageTag::convertToLocale(OUString::fromUtf8(m_commandLine.settings.locale), false);
    for (std::string const& rule : m_commandLine.settings.ignoredRules)
        ignoreRule(rule);
    m_session.loadSpelling(spellingComponentPath(), m_locale);
}

std::vector<FoundError> ComponentChecker::check(Paragraph const& paragraph)
{
    // The paragraph's words first: their suggestions are computed while the
    // grammar server works on it.
    SpellingChecker* const spelling = m_spelling.load() ? m_session.spelling() : nullptr;
    PendingSpelling words;
    if (spelling)
        words = spelling->start(paragraph.text, m_locale);

    ProofreaderSettings settings;
    settings.locale = m_locale;
    Proofreader proofreader(m_session.component().proofreader(), settings);
    std::vector<FoundError> errors = proofreader.checkParagraph(paragraph).errors;
    if (!serverAnswered(errors.empty()))
        throw ParagraphNotChecked();

    // Both in text order; at one place the grammar error comes first.
    std::vector<FoundError> const spelt = words.take();
    std::vector<FoundError> merged;
    merged.reserve(errors.size() + spelt.size());
    std::merge(errors.begin(), errors.end(), spelt.begin(), spelt.end(), std::back_inserter(merged),
               [](FoundError const& a, FoundError const& b)
               { return std::pair(a.start, a.length) < std::pair(b.start, b.length); });
    return merged;
}

void ComponentChecker::shutDown() noexcept
{
    {
        std::lock_guard lock(m_troubleMutex);
        m_shutDown = true;
    }
    m_session.stopServer();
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
    CheckOutcome const outcome = m_session.assess(summary);
    if (auto const trouble = describeServerTrouble(outcome, m_session.serverName()))
    {
        if (!m_serverDown)
            m_log(*trouble);
        m_serverDown = true;
        m_session.beginRound();
        return false;
    }
    if (!m_serverDown)
        return true;
    if (clean && !m_session.isReachable())
        return false;
    m_serverDown = false;
    m_log("the Grammalecte server at " + m_session.serverName() + " answers again");
    return true;
}

void ComponentChecker::ignoreRule(std::string const& rule)
{
    m_session.component().proofreader()->ignoreRule(OUString::fromUtf8(rule), m_locale);
}

void ComponentChecker::resetIgnoredRules()
{
    m_session.component().proofreader()->resetIgnoreRules();
    for (std::string const& rule : m_commandLine.settings.ignoredRules)
        ignoreRule(rule);
}

void ComponentChecker::addWord(std::string const& word)
{
    // The language server already hides the word's errors for the session
    // and publishes again; the list keeps it for the next sessions.
    try
    {
        if (m_session.addWord(word))
            m_log("added \"" + word + "\" to " + m_session.personalDictionaryPath().string());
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

    SettingsLayers layers = m_session.settingsLayers();
    layers.serverUrl = m_commandLine.settings.server;
    layers.options = m_commandLine.settings.options;
    if (settings.server)
        layers.serverUrl = settings.server;
    layers.options.insert(layers.options.end(), settings.options.begin(), settings.options.end());
    try
    {
        m_session.applySettings(std::move(layers));
    }
    catch (korvel::configuration::SettingsError const& error)
    {
        m_log(std::string(error.what()) + "; keeping the previous settings");
        return;
    }
    // Started on the calling thread (the main one), which lives as long as
    // the server: the server is asked to end with the thread that started it.
    try
    {
        m_session.startServerIfNeeded(m_locale, m_commandLine.settings.locale);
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
