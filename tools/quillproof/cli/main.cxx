// quillproof: proofreads French text files through the Grammalecte component,
// loaded and driven the way the office suite drives it.
#include "CommandLine.hxx"
#include "ComponentLoader.hxx"
#include "ComponentLog.hxx"
#include "EmbeddedServer.hxx"
#include "Output.hxx"
#include "Proofreader.hxx"
#include "ServiceEvents.hxx"
#include "Settings.hxx"
#include "Signals.hxx"
#include "SpellingChecker.hxx"
#include "SpellingComponent.hxx"
#include "SpellingSettings.hxx"
#include "TextInput.hxx"
#include "Url.hxx"
#include "Watch.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/model/Exception.hxx>

#include <iomanip>
#include <iostream>
#include <map>
#include <memory>

using korvel::configuration::SettingsError;
using korvel::model::Reference;

namespace quillproof
{
namespace
{
using namespace std::chrono_literals;

// The exit statuses. --check-server shares them: ERRORS_FOUND there means that the server did not
// answer.
constexpr int NO_ERRORS = 0;
constexpr int ERRORS_FOUND = 1;
constexpr int FAILURE = 2;

// After a failed request the service does not ask the server again for 30
// seconds and answers "no errors" meanwhile; a re-check waits that out.
constexpr auto SERVICE_BACKOFF = 31s;
// The wait before the next try when a round sent nothing: the service then has no failed request
// to pause for, so the short interval is enough.
constexpr auto OUTAGE_POLL = 5s;

// Ends the run with FAILURE; main prints the message. An empty message means that the reason has
// been printed already.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The server's URL as messages may show it, without a user name or password in it.
std::string serverName()
{
    return withoutUserInfo(configuredBaseUrl());
}

// Pads each name to the longest one plus two, so that the values line up: with a longest name of
// 10 characters they start after 12.
void printOptions()
{
    std::size_t width = 0;
    for (std::string_view name : aOptionNames)
        width = std::max(width, name.size());
    for (std::string_view name : aOptionNames)
        std::cout << std::left << std::setw(static_cast<int>(width) + 2) << name
                  << (optionValue(name) ? "on" : "off") << '\n';
    // Not a server option: the hosts' own spelling check.
    std::cout << std::left << std::setw(static_cast<int>(width) + 2) << "spelling"
              << (spellingEnabled() ? "on" : "off") << '\n';
}

// --add-word: the word goes into the personal dictionary; nothing is checked.
int addWord(std::string const& word)
{
    std::filesystem::path const path = personalDictionaryPath();
    try
    {
        PersonalDictionary words(path);
        // False when the word was listed before; that is a success too and exits with 0.
        bool const added = words.add(word);
        std::cout << "quillproof: " << (added ? "added " : "already listed: ") << word
                  << (added ? " to " : " in ") << path.string() << '\n';
        return 0;
    }
    catch (PersonalDictionaryError const& error)
    {
        std::cerr << "quillproof: " << error.what() << '\n';
        return 2;
    }
}

// Joins the tags with commas for an error message; an empty list becomes "none", so that the
// sentence still has an ending.
std::string localeList(korvel::model::Sequence<korvel::lang::Locale> const& locales)
{
    std::string list;
    for (auto const& locale : locales)
    {
        if (!list.empty())
            list += ", ";
        list += LanguageTag::convertToBcp47(locale).toStdUtf8();
    }
    return list.empty() ? "none" : list;
}

// Asks the component through its property list. A missing property, or one that holds no bool,
// counts as not reachable.
bool isReachable(Component const& component)
{
    for (auto const& property : component.properties()->getPropertyValues())
        if (property.Name == std::u16string_view(u"IsReachable"))
            return property.Value.tryGet<bool>().value_or(false);
    return false;
}

// Named files are read once before anything starts, so that a missing or
// non-UTF-8 file fails at once, not after the server has been started.
std::map<std::string, std::size_t> scanInputs(std::vector<std::string> const& inputs)
{
    std::map<std::string, std::size_t> counts;
    bool failed = false;
    for (std::string const& input : inputs)
    {
        // Standard input can be read only once, so it is left for the check itself; a file named
        // twice is scanned once.
        if (input == "-" || counts.contains(input))
            continue;
        try
        {
            counts[input] = scanFile(input, input);
        }
        catch (InputError const& error)
        {
            std::cerr << "quillproof: " << error.what() << '\n';
            // Goes on after a bad file, so that one run reports all of them.
            failed = true;
        }
    }
    // The messages are out already, hence the empty text: main stays silent and exits with 2,
    // while watch() catches this and waits for the next change.
    if (failed)
        throw Failure("");
    return counts;
}

// What one checkRound() came to. exitStatus() turns it into the exit status; watch() uses
// `serverFailed` to decide on a retry and `sent` to choose how long to wait for it.
struct Round
{
    CheckSummary summary;
    bool serverFailed = false; // reported already
    bool sent = false;         // requests went out
};

// One run of the program, from the settings to the exit status. It owns the component, the server
// and the output, and takes them down in an order that keeps each one alive while another still
// needs it.
class Host
{
public:
    explicit Host(CommandLine commandLine) : m_commandLine(std::move(commandLine)) {}
    Host(Host const&) = delete;
    Host& operator=(Host const&) = delete;
    ~Host();
    int run();

private:
    void loadSettings();
    void startServerIfNeeded();
    void checkLocale();
    void loadSpelling();
    Round checkRound(std::vector<std::string> const& inputs);
    int exitStatus(Round const& round) const;
    [[noreturn]] void watch();

    CommandLine m_commandLine;
    // Kept after loading, because the layers are applied again when the embedded server's URL is
    // known and whenever the settings file changes.
    SettingsLayers m_layers;
    std::vector<std::string> m_inputs;
    // Filled by scanInputs() and handed to each check. Standard input has no entry, as its length
    // is not known beforehand.
    std::map<std::string, std::size_t> m_paragraphCounts;
    korvel::lang::Locale m_locale;
    std::optional<Component> m_component;
    std::optional<SpellingComponent> m_spellingComponent;
    std::unique_ptr<SpellingChecker> m_spelling; // destroyed before its component
    Reference<ProofreadAgainListener> m_listener;
    std::unique_ptr<EmbeddedServer> m_server;
    std::unique_ptr<Output> m_output;
    // Set while an outage lasts, so that the retries of watch() do not repeat the same message
    // every few seconds.
    bool m_outageReported = false;
};

// Collects what the command line says and the settings file, if one is found, into the layers and
// applies them. Everything after this in run() reads the settings that are in force.
void Host::loadSettings()
{
    m_layers.file = findSettingsFile(m_commandLine.config);
    m_layers.serverUrl = m_commandLine.server;
    m_layers.noVerifyTls = m_commandLine.noVerifyTls;
    m_layers.noSpelling = m_commandLine.noSpelling;
    m_layers.options = m_commandLine.options;
    if (m_commandLine.verbose)
        std::cerr << "quillproof: settings from "
                  << (m_layers.file ? m_layers.file->string() : "the defaults") << '\n';
    applySettings(m_layers);
}

// Throws a Failure that lists the locales the checker does serve. The component must be loaded and
// `m_locale` set.
void Host::checkLocale()
{
    if (!m_component->proofreader()->hasLocale(m_locale))
        throw Failure("the checker does not serve the locale \"" + m_commandLine.locale +
                      "\"; it serves: " + localeList(m_component->proofreader()->getLocales()));
}

// Spelling is checked beside grammar unless switched off; without its
// library or its dictionary, quillproof warns and checks grammar alone.
void Host::loadSpelling()
{
    if (!spellingEnabled())
        return;
    try
    {
        std::filesystem::path const library = spellingComponentPath();
        if (m_commandLine.verbose)
            std::cerr << "quillproof: loading " << library.string() << '\n';
        m_spellingComponent.emplace(SpellingComponent::load(library));
    }
    catch (ComponentError const& error)
    {
        std::cerr << "quillproof: warning: " << error.what() << "; spelling is not checked\n";
        // `m_spelling` stays null, which checkRound() passes on as "no spelling".
        return;
    }
    std::shared_ptr<PersonalDictionary> personal;
    try
    {
        personal = std::make_shared<PersonalDictionary>(personalDictionaryPath());
    }
    catch (PersonalDictionaryError const& error)
    {
        // `personal` stays null; the spelling checker is still built, only without the user's own
        // words.
        std::cerr << "quillproof: warning: " << error.what() << '\n';
    }
    m_spelling = std::make_unique<SpellingChecker>(m_spellingComponent->speller(), personal);
    // Loads the dictionary now; a missing one is reported once, here.
    m_spelling->serves(m_locale);
}

// Does nothing when a server URL is configured. Otherwise finds a server program, starts it and
// applies the settings once more with its URL added. It needs the loaded component, which is asked
// for its locales first.
void Host::startServerIfNeeded()
{
    if (!configuredBaseUrl().empty())
        return;
    auto const program = EmbeddedServer::findProgram(configuredServerProgram());
    if (!program)
    {
        // Tells a configured program that cannot be run from having none installed, since the user
        // mends these in different places.
        std::string const which = configuredServerProgram()
                                      ? "the server program " + *configuredServerProgram() +
                                            " (setting ServerProgram) cannot be run"
                                      : "no Grammalecte server is configured and " +
                                            std::string("grammalecte-server is not installed");
        throw Failure(which +
                      ".\nInstall Debian's Grammalecte server with:\n"
                      "  sudo apt-get install grammalecte-cli\n"
                      "or name a running server with --server URL (or BaseURL in the settings).");
    }
    // Fail on a locale the checker does not serve before paying for a server start.
    bool served = false;
    // An exact match settles it here; without one, checkLocale() asks hasLocale() and throws if
    // that says no as well.
    for (auto const& locale : m_component->proofreader()->getLocales())
        served = served || locale == m_locale;
    if (!served)
        checkLocale();

    EmbeddedServerOptions options;
    options.verbose = m_commandLine.verbose;
    // Held by the Host and so destroyed only after the body of ~Host() has unloaded the component
    // that talks to it.
    m_server = std::make_unique<EmbeddedServer>(*program, options);
    m_layers.embeddedUrl = m_server->baseUrl();
    applySettings(m_layers);
}

// Checks `inputs` once and writes the results. The server is asked for before the check and, if
// need be, after it, because the service answers "no errors" for a paragraph it could not send. An
// outage is returned in the Round, not thrown, so that watch() can try again.
Round Host::checkRound(std::vector<std::string> const& inputs)
{
    Round round;
    componentlog::reset();
    // Nothing has been sent when this returns, so `sent` stays false and watch() tries again after
    // OUTAGE_POLL.
    if (!isReachable(*m_component))
    {
        if (!m_outageReported)
            std::cerr << "quillproof: the Grammalecte server at " << serverName()
                      << " could not be reached; nothing was checked\n";
        m_outageReported = true;
        round.serverFailed = true;
        return round;
    }
    // The server is back: a later outage is news again and will be reported.
    m_outageReported = false;

    ProofreaderSettings settings;
    settings.jobs = m_commandLine.jobs;
    settings.keepLineBreaks = m_commandLine.keepLineBreaks;
    settings.locale = m_locale;
    settings.spelling = m_spelling.get();
    Proofreader proofreader(m_component->proofreader(), settings, *m_output);
    round.summary = proofreader.check(inputs, m_paragraphCounts);
    round.sent = round.summary.paragraphs > 0;

    // A paragraph without errors may also be one the server never answered.
    bool failed = round.summary.serverFailed;
    // Asks again only when in doubt: if every paragraph had errors, the server must have answered
    // for each.
    if (!failed && round.summary.paragraphsWithoutErrors > 0)
        failed = !isReachable(*m_component);
    if (failed)
    {
        std::cerr << "quillproof: the Grammalecte server at " << serverName()
                  << " could not be reached; the results are incomplete\n";
        // This message covers the outage, so a retry that finds the server still away says
        // nothing.
        m_outageReported = true;
        round.serverFailed = true;
        return round;
    }
    // With an input left unread, "no errors found" would say too much.
    if (m_commandLine.format == Format::Human && !round.summary.inputFailed)
    {
        if (round.summary.errors == 0)
            std::cerr << "quillproof: no errors found\n";
        else
            std::cerr << "quillproof: " << round.summary.errors
                      << (round.summary.errors == 1 ? " error" : " errors") << " found\n";
    }
    return round;
}

// A failure outweighs errors found: with three errors and one unreadable file the status is 2, not
// 1, as the result is incomplete.
int Host::exitStatus(Round const& round) const
{
    if (round.serverFailed || round.summary.inputFailed)
        return FAILURE;
    return round.summary.errors > 0 ? ERRORS_FOUND : NO_ERRORS;
}

// Waits for a change, works out which inputs it concerns and checks those, without end; only an
// exception or the end of the process leaves the loop. Inputs that cannot be checked yet stay in
// `pending` until `retryAt`.
void Host::watch()
{
    FileWatch files(m_layers.file, m_inputs);
    std::vector<std::string> pending;
    // The clock's zero point: no retry pending. (A plain time point, since
    // GCC 12 misreads an optional one as maybe uninitialized.)
    std::chrono::steady_clock::time_point retryAt{};
    // Keeps the inputs of a failed round for a retry: after 31 seconds if requests went out, after
    // 5 if the server was already away before the first one.
    auto const noteFailure = [&](Round const& round, std::vector<std::string> const& inputs)
    {
        pending = inputs;
        retryAt = std::chrono::steady_clock::now() + (round.sent ? SERVICE_BACKOFF : OUTAGE_POLL);
    };
    for (;;)
    {
        std::cerr << "quillproof: watching for changes; press Ctrl-C to stop\n";
        std::optional<std::chrono::milliseconds> timeout;
        // With no retry pending there is no limit and wait() blocks until something changes. A
        // `retryAt` already past gives a negative time, which wait() treats as zero.
        if (retryAt != std::chrono::steady_clock::time_point{})
            timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                retryAt - std::chrono::steady_clock::now());
        FileChanges const changes = files.wait(m_listener->readFd(), timeout);
        if (changes.settings)
        {
            try
            {
                // If this throws, the loop goes on, and files changed in the same burst are still
                // checked below.
                applySettings(m_layers);
            }
            catch (SettingsError const& error)
            {
                std::cerr << "quillproof: " << redactUserInfo(error.what())
                          << "; keeping the previous settings\n";
            }
        }
        std::vector<std::string> inputs;
        // The settings reach the checker through the store; the checker then
        // asks its listeners to proofread again, as it asks the suite.
        if (m_listener->takeEvents() > 0)
        {
            // Any input may have new results under new settings, so all are checked, not only the
            // changed ones.
            std::cerr << "quillproof: the settings changed; checking again\n";
            inputs = m_inputs;
        }
        else if (!changes.files.empty() || !pending.empty())
        {
            // Walks `m_inputs` rather than the two collections, so that the results keep the order
            // of the command line.
            for (std::string const& input : m_inputs)
                if (changes.files.contains(input) ||
                    std::find(pending.begin(), pending.end(), input) != pending.end())
                    inputs.push_back(input);
        }
        // Nothing to check, for instance when the settings file was saved but the checker did not
        // ask for a new check.
        if (inputs.empty())
            continue;
        // After a failure at second 0 with requests sent, `retryAt` is second 31: a file saved at
        // second 10 joins `pending` and is checked with the others 21 seconds later. With no retry
        // pending, `retryAt` is the zero point and this is false.
        if (std::chrono::steady_clock::now() < retryAt)
        {
            // Still inside the service's pause after a failure: check later.
            for (std::string const& input : inputs)
                if (std::find(pending.begin(), pending.end(), input) == pending.end())
                    pending.push_back(input);
            continue;
        }
        // Both are cleared before the check; noteFailure() sets them again if this round fails
        // too.
        retryAt = {};
        pending.clear();
        // Names only files that were saved; a mere retry is not announced as a change.
        for (std::string const& input : inputs)
            if (!changes.files.empty() && changes.files.contains(input))
                std::cerr << "quillproof: " << input << " changed; checking it again\n";
        try
        {
            // The files may have grown or shrunk since the last round, so their paragraphs are
            // counted anew.
            m_paragraphCounts = scanInputs(inputs);
        }
        catch (Failure const&)
        {
            continue; // reported; the next save may fix it
        }
        Round const round = checkRound(inputs);
        if (round.serverFailed)
            noteFailure(round, inputs);
    }
}

// The order matters: the settings come first, as everything reads them; the inputs are scanned
// before the slow steps; the component is loaded before the server is started, because it knows
// the locales; and the spelling checker needs the locale. Failures are thrown and end up in main.
int Host::run()
{
    componentlog::install(m_commandLine.verbose);
    loadSettings();
    if (m_commandLine.addWord)
        return addWord(*m_commandLine.addWord);
    if (m_commandLine.listOptions)
    {
        printOptions();
        return NO_ERRORS;
    }

    m_inputs = m_commandLine.files;
    if (m_inputs.empty())
        m_inputs.push_back("-");
    // --check-server reads no text, so a missing file does not matter to it.
    if (!m_commandLine.checkServer)
        m_paragraphCounts = scanInputs(m_inputs);

    std::filesystem::path const library = componentPath();
    if (m_commandLine.verbose)
        std::cerr << "quillproof: loading " << library.string() << '\n';
    m_component.emplace(Component::load(library));
    m_listener = Reference<ProofreadAgainListener>(new ProofreadAgainListener);
    // Registered before the server starts, so that the listener also hears what later changes of
    // the settings set off.
    m_component->broadcaster()->addLinguServiceEventListener(m_listener);

    m_locale = LanguageTag::convertToLocale(OUString::fromUtf8(m_commandLine.locale), false);
    startServerIfNeeded();
    if (!checkingEnabled())
        throw Failure("checking is switched off: IsEnabled is false in " +
                      (m_layers.file ? m_layers.file->string() : std::string("the settings")));
    // Needed even after startServerIfNeeded(), which returns before looking at the locale when a
    // server URL is configured.
    checkLocale();

    if (m_commandLine.checkServer)
    {
        bool const reachable = isReachable(*m_component);
        std::cout << serverName() << ": " << (reachable ? "reachable" : "not reachable") << '\n';
        return reachable ? NO_ERRORS : ERRORS_FOUND;
    }

    loadSpelling();
    // The rules are ignored for this locale, and before the first check, so that no result of
    // theirs is written.
    for (std::string const& rule : m_commandLine.ignoredRules)
        m_component->proofreader()->ignoreRule(OUString::fromUtf8(rule), m_locale);

    m_output =
        std::make_unique<Output>(m_commandLine.format, useColor(m_commandLine.color), std::cout);
    // Putting the settings in place above already made the checker ask to
    // proofread again; the check below is the answer.
    m_listener->takeEvents();
    Round const round = checkRound(m_inputs);
    // Does not return, so the exit status below is that of a single check.
    if (m_commandLine.watch)
        watch();
    return exitStatus(round);
}

// Takes things down from the users to what they use: the spelling checker before its component,
// and the listener is removed while the broadcaster still exists, before the component is
// unloaded. The server goes last, with the members.
Host::~Host()
{
    m_output.reset();
    m_spelling.reset();
    m_spellingComponent.reset();
    // --add-word, --list-options and early failures end the run before a component is loaded.
    if (m_component)
    {
        if (m_listener.is())
            m_component->broadcaster()->removeLinguServiceEventListener(m_listener);
        m_component->unload();
    }
}
} // namespace

// The Host lives only in this call, so its destructor has run before main handles an exception or
// removes the log.
int runHost(CommandLine commandLine)
{
    Host host(std::move(commandLine));
    return host.run();
}
} // namespace quillproof

// Parses the command line, runs the host and turns each kind of exception into one message on
// stderr. Signal handling is started first and stopped on both ways out.
int main(int argc, char** argv)
{
    quillproof::signals::start();
    auto parsed = quillproof::parseCommandLine(argc, argv);
    if (!parsed.commandLine)
    {
        quillproof::signals::stop();
        return parsed.exitCode;
    }
    // Stays 2, the value of FAILURE, whenever an exception keeps runHost() from returning a
    // status.
    int status = 2;
    try
    {
        status = quillproof::runHost(std::move(*parsed.commandLine));
    }
    catch (quillproof::Failure const& failure)
    {
        if (*failure.what())
            std::cerr << "quillproof: " << failure.what() << '\n';
    }
    catch (SettingsError const& error)
    {
        // The text may quote a server URL, so a user name or password in it is removed before
        // printing.
        std::cerr << "quillproof: " << quillproof::redactUserInfo(error.what()) << '\n';
    }
    catch (quillproof::ComponentError const& error)
    {
        std::cerr << "quillproof: " << error.what() << '\n';
    }
    catch (quillproof::ServerStartError const& error)
    {
        std::cerr << "quillproof: the Grammalecte server did not start: " << error.what() << '\n';
    }
    catch (std::ios_base::failure const&)
    {
        // The output went away (a closed pipe); nobody is left to tell.
    }
    catch (korvel::model::Exception const& error)
    {
        std::cerr << "quillproof: the checker failed: "
                  << quillproof::redactUserInfo(error.Message.toStdUtf8()) << '\n';
    }
    catch (std::exception const& error)
    {
        // Must come last: Failure and std::ios_base::failure derive from std::exception too, and
        // the first handler that matches is taken.
        std::cerr << "quillproof: " << quillproof::redactUserInfo(error.what()) << '\n';
    }
    quillproof::componentlog::uninstall();
    quillproof::signals::stop();
    return status;
}
