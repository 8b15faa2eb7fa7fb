#include "Checking.hxx"

#include "ComponentLog.hxx"
#include "Proofreader.hxx"
#include "Url.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/model/Exception.hxx>

#include <iostream>
#include <sstream>

namespace quillproof::lsp
{
std::vector<Paragraph> splitParagraphs(std::string const& text, std::string const& languageId,
                                       std::string const& name)
{
    // Markdown goes through the plain-text reader until a Markdown reader is in.
    (void)languageId;
    std::istringstream in(text);
    ParagraphReader reader(in, name, false);
    std::vector<Paragraph> paragraphs;
    try
    {
        while (auto paragraph = reader.next())
            paragraphs.push_back(std::move(*paragraph));
    }
    catch (InputError const&)
    {
        paragraphs.clear();
    }
    return paragraphs;
}

ComponentChecker::ComponentChecker(CommandLine commandLine, Log log)
    : m_commandLine(std::move(commandLine)), m_log(std::move(log))
{
    m_layers.file = findSettingsFile(m_commandLine.config);
    m_layers.serverUrl = m_commandLine.server;
    m_layers.noVerifyTls = m_commandLine.noVerifyTls;
    m_layers.options = m_commandLine.options;
    quillproof::applySettings(m_layers);
    m_locale = LanguageTag::convertToLocale(OUString::fromUtf8(m_commandLine.locale), false);
    m_component.emplace(Component::load(componentPath()));
    m_listener = korvel::model::Reference<ProofreadAgainListener>(new ProofreadAgainListener);
    m_component->broadcaster()->addLinguServiceEventListener(m_listener);
    for (std::string const& rule : m_commandLine.ignoredRules)
        ignoreRule(rule);
}

ComponentChecker::~ComponentChecker()
{
    stop();
    if (m_component)
    {
        m_component->broadcaster()->removeLinguServiceEventListener(m_listener);
        m_component->unload();
    }
}

std::vector<FoundError> ComponentChecker::check(Paragraph const& paragraph)
{
    ProofreaderSettings settings;
    settings.locale = m_locale;
    // The output is never written: checkParagraph only copies the results.
    static std::ostringstream unused;
    static Output output(Format::Gnu, false, unused);
    Proofreader proofreader(m_component->proofreader(), settings, output);
    return proofreader.checkParagraph(paragraph).errors;
}

void ComponentChecker::ignoreRule(std::string const& rule)
{
    m_component->proofreader()->ignoreRule(OUString::fromUtf8(rule), m_locale);
}

void ComponentChecker::resetIgnoredRules()
{
    m_component->proofreader()->resetIgnoreRules();
    for (std::string const& rule : m_commandLine.ignoredRules)
        ignoreRule(rule);
}

void ComponentChecker::addWord(std::string const& word)
{
    // The spelling service with its personal word list is not in yet; the
    // language server hides the word's errors meanwhile.
    m_log("the word \"" + word + "\" is kept for this session only");
}

void ComponentChecker::applySettings(EditorSettings const& settings)
{
    SettingsLayers layers = m_layers;
    if (settings.server)
        layers.serverUrl = settings.server;
    for (auto const& option : settings.options)
        layers.options.push_back(option);
    if (m_server)
        layers.embeddedUrl = m_server->baseUrl();
    quillproof::applySettings(layers);
    if (!configuredBaseUrl().empty() || m_server)
        return;
    auto const program = EmbeddedServer::findProgram(configuredServerProgram());
    if (!program)
    {
        m_log("no Grammalecte server is configured and grammalecte-server is not installed: "
              "install grammalecte-cli or set \"server\"");
        return;
    }
    // Started on the calling thread, which must live as long as the server:
    // the server's process dies with the thread that started it.
    try
    {
        EmbeddedServerOptions options;
        options.verbose = m_commandLine.verbose;
        m_server = std::make_unique<EmbeddedServer>(*program, options);
    }
    catch (ServerStartError const& error)
    {
        m_log(std::string("the Grammalecte server did not start: ") + error.what());
        return;
    }
    m_layers.embeddedUrl = m_server->baseUrl();
    layers.embeddedUrl = m_layers.embeddedUrl;
    quillproof::applySettings(layers);
}

void ComponentChecker::stop() noexcept
{
    if (m_server)
        m_server->stop();
}
} // namespace quillproof::lsp
