#include "CheckCommand.hxx"

#include "FixCommand.hxx"
#include "OptionList.hxx"
#include "Output.hxx"
#include "PlaceOrder.hxx"
#include "Terminal.hxx"
#include "Watch.hxx"
#include "server/Signals.hxx"
#include "session/Redact.hxx"
#include "session/Session.hxx"
#include "spelling/EnglishWordsHint.hxx"
#include "spelling/SpellingSettings.hxx"
#include "text/TerminalSafe.hxx"
#include "text/TextInput.hxx"

#include <korvel/configuration/Store.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/model/Exception.hxx>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

using korvel::configuration::SettingsError;

namespace quillproof
{
namespace
{
using namespace std::chrono_literals;

// After a failed request the service does not ask the server again for 30
// seconds and answers "no errors" meanwhile; a re-check waits that out.
constexpr auto SERVICE_BACKOFF = 31s;
constexpr auto OUTAGE_POLL = 5s;

// A failure already told on stderr.
class Reported : public std::runtime_error
{
public:
    Reported() : std::runtime_error("reported") {}
};

void say(std::string const& text)
{
    std::cerr << "quillproof: " << terminalSafe(text) << '\n';
}

struct ScannedInputs
{
    std::vector<std::string> readable;         // in the order given
    std::map<std::string, std::size_t> counts; // paragraphs of each file read ahead
    bool failed = false;                       // one was left out (told on stderr)
};

// Named files are read once before anything starts, so that a missing or
// non-text file is told at once, not after the server has been started; the
// others are still checked.
ScannedInputs scanInputs(std::vector<std::string> const& inputs, std::optional<InputFormat> format)
{
    ScannedInputs scanned;
    std::set<std::string> seen;
    std::set<std::string> bad;
    for (std::string const& input : inputs)
    {
        if (input != "-" && seen.insert(input).second)
        {
            try
            {
                if (auto const count = scanFile(input, input, inputFormatFor(input, format)))
                    scanned.counts[input] = *count;
            }
            catch (InputError const& error)
            {
                say(error.what());
                bad.insert(input);
                scanned.failed = true;
            }
        }
        if (!bad.contains(input))
            scanned.readable.push_back(input);
    }
    return scanned;
}

class CheckCommand
{
public:
    explicit CheckCommand(CommandLine commandLine);
    int run();

private:
    SessionCallbacks callbacks();
    // `scanned` from scanInputs: its readable inputs are checked.
    CheckOutcome checkRound(ScannedInputs const& scanned);
    void tellUnmatchedRules();
    void tellEnglishWords();
    int exitStatus(CheckOutcome const& outcome) const;
    // Returns only when the process is ending on a signal.
    void watch();
    // --add-word: each word into the personal dictionary, told on stdout.
    // Throws PersonalDictionaryError.
    void addWords();

    CommandLine m_commandLine;
    std::thread::id m_mainThread = std::this_thread::get_id();
    std::optional<Spinner> m_spinner; // the main thread's
    std::unique_ptr<Session> m_session;
    std::vector<std::string> m_inputs;
    ProofreaderSettings m_proofreaderSettings; // the reading, and the memory when watching
    // Watching: the results of every paragraph checked, so that a save sends
    // only the paragraphs it changed.
    std::unique_ptr<FileMemory> m_memory;
    std::unique_ptr<Output> m_output;
    bool m_outageReported = false;
    std::set<std::string> m_toldUnmatched; // ignored rules told to have matched nothing
    EnglishWordsHint m_englishHint;
};

CheckCommand::CheckCommand(CommandLine commandLine) : m_commandLine(std::move(commandLine)) {}

SessionCallbacks CheckCommand::callbacks()
{
    SessionCallbacks callbacks;
    // Each line said ends the spinner first (on the main thread, its own).
    auto const sayWith = [this](std::string const& prefix)
    {
        return [this, prefix](std::string const& text)
        {
            if (std::this_thread::get_id() == m_mainThread)
                m_spinner.reset();
            say(prefix + text);
        };
    };
    callbacks.warning = sayWith("warning: ");
    callbacks.note = sayWith("");
    callbacks.notice = sayWith("");
    // A server started for the first paragraph not remembered starts on a
    // job thread, while the progress bar has the terminal: no spinner then.
    callbacks.serverStarting = [this]
    {
        if (std::this_thread::get_id() != m_mainThread)
            return;
        if (!m_spinner)
            m_spinner.emplace("starting the Grammalecte server…");
        m_spinner->tick();
    };
    return callbacks;
}

CheckOutcome CheckCommand::checkRound(ScannedInputs const& scanned)
{
    ProgressBar progress;
    PlaceOrder order(
        [&](Paragraph const& paragraph, std::span<FoundError const> errors)
        {
            progress.clear();
            m_output->write(paragraph, errors);
        });
    ProofreaderCallbacks callbacks;
    // Every paragraph, those without errors too: each tells where the next begins.
    callbacks.deliver = [&](CheckedParagraph const& checked) { order.add(checked); };
    callbacks.progress = [&](std::size_t done, std::optional<std::size_t> total)
    { progress.update(done, total); };
    callbacks.inputError = [&](std::string const& message)
    {
        // What was read of the input is told before what went wrong with it.
        order.flush();
        progress.clear();
        say(message);
    };
    callbacks.inputWarning = [&](std::string const& message)
    {
        progress.clear();
        say("warning: " + message);
    };
    CheckOutcome outcome = [&]
    {
        try
        {
            return m_session->check(scanned.readable, scanned.counts, m_proofreaderSettings,
                                    std::move(callbacks));
        }
        catch (...)
        {
            // What was delivered before (a server that did not start) is still told.
            order.flush();
            throw;
        }
    }();
    order.flush();
    progress.clear();
    outcome.summary.inputFailed = outcome.summary.inputFailed || scanned.failed;
    // A round the server did not take whole may have clean answers that are none.
    if (m_memory && outcome.server != ServerState::Answered)
        m_memory->forget();

    if (auto const trouble = describeServerTrouble(outcome, m_session->serverName()))
    {
        // In watch mode an outage that goes on is told once.
        if (outcome.server != ServerState::NothingChecked || !m_outageReported)
            say(*trouble);
        m_outageReported = true;
        return outcome;
    }
    if (outcome.server == ServerState::Interrupted)
        return outcome;
    m_outageReported = false;
    // With an input left unread, "no errors found" would say too much.
    if (m_commandLine.format == Format::Human && !outcome.summary.inputFailed)
    {
        if (outcome.summary.errors == 0)
            say("no errors found");
        else
            say(std::to_string(outcome.summary.errors) +
                (outcome.summary.errors == 1 ? " error" : " errors") + " found");
    }
    if (!outcome.summary.inputFailed)
    {
        tellUnmatchedRules();
        tellEnglishWords();
    }
    return outcome;
}

// Many unknown words that American English knows: the extra dictionary would
// have let them pass. Told once.
void CheckCommand::tellEnglishWords()
{
    if (std::optional<std::string> const hint = m_englishHint.take(m_session->spelling()))
        say(*hint);
}

// A flag's rule that hid nothing is most likely mistyped; a settings file's
// list, and the rules the editor remembered, are meant for many texts, so
// their rules are told only with --verbose.
void CheckCommand::tellUnmatchedRules()
{
    auto const settingsFile = m_session->settingsLayers().file;
    for (IgnoredRule const& rule : m_session->ignoredRules()->unmatched())
    {
        if (m_toldUnmatched.contains(rule.id) ||
            (rule.source != RuleSource::Flag && !m_commandLine.settings.verbose))
            continue;
        m_toldUnmatched.insert(rule.id);
        if (rule.source == RuleSource::Flag)
            say("--ignore-rule " + rule.id + " matched no error");
        else if (rule.source == RuleSource::Remembered)
            say(rule.id + " in " + m_session->rememberedRulesPath().string() + " matched no error");
        else
            say("IgnoredRules entry " + rule.id + " in " +
                (settingsFile ? settingsFile->path.string() : std::string("the settings")) +
                " matched no error");
    }
}

int CheckCommand::exitStatus(CheckOutcome const& outcome) const
{
    if (outcome.server != ServerState::Answered || outcome.summary.inputFailed)
        return FAILURE;
    return outcome.summary.errors > 0 ? ERRORS_FOUND : NO_ERRORS;
}

void CheckCommand::watch()
{
    auto const settingsFile = m_session->settingsLayers().file;
    FileWatch files(settingsFile ? std::optional(settingsFile->path) : std::nullopt, m_inputs);
    ProofreadAgainListener& listener = m_session->listener();
    std::vector<std::string> pending;
    // The clock's zero point: no retry pending. (A plain time point, since
    // GCC 12 misreads an optional one as maybe uninitialized.)
    std::chrono::steady_clock::time_point retryAt{};
    bool announce = true; // said again after each round, not at each wake
    while (!signals::interrupted())
    {
        if (announce)
            say("watching for changes; press Ctrl-C to stop");
        announce = false;
        // Rounded up: a wait rounded down to 0 ms would wake before the
        // pause ends, again and again.
        std::optional<std::chrono::milliseconds> timeout;
        if (retryAt != std::chrono::steady_clock::time_point{} || !pending.empty())
            timeout = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(
                                   retryAt - std::chrono::steady_clock::now()));
        FileChanges const changes = files.wait(listener.readFd(), timeout);
        announce = changes.settings;
        if (changes.settings)
        {
            try
            {
                m_session->reapplySettings();
            }
            catch (SettingsError const& error)
            {
                say(redactUserInfo(error.what()) + "; keeping the previous settings");
            }
        }
        std::vector<std::string> inputs;
        // A local server that ended is started again now, and everything
        // checked against it (what failed meanwhile too); its new address
        // reaches the checker as a settings change, not one of the user's.
        if (m_session->reviveServer())
        {
            listener.takeEvents();
            m_memory->forget();
            retryAt = {};
            pending.clear();
            inputs = m_inputs;
        }
        // The settings reach the checker through the store; the checker then
        // asks its listeners to proofread again, as it asks the suite.
        else if (listener.takeEvents() > 0)
        {
            say("the settings changed; checking again");
            m_memory->forget();
            inputs = m_inputs;
        }
        else if (!changes.files.empty() || !pending.empty())
        {
            for (std::string const& input : m_inputs)
                if (changes.files.contains(input) ||
                    std::find(pending.begin(), pending.end(), input) != pending.end())
                    inputs.push_back(input);
        }
        if (inputs.empty())
            continue;
        if (std::chrono::steady_clock::now() < retryAt)
        {
            // Still inside the service's pause after a failure: check later.
            for (std::string const& input : inputs)
                if (std::find(pending.begin(), pending.end(), input) == pending.end())
                    pending.push_back(input);
            continue;
        }
        retryAt = {};
        pending.clear();
        for (std::string const& input : inputs)
            if (!changes.files.empty() && changes.files.contains(input))
                say(input + " changed; checking it again");
        ScannedInputs const scanned = scanInputs(inputs, m_commandLine.inputFormat);
        if (scanned.readable.empty())
            continue; // told; the next save may fix it
        CheckOutcome const outcome = checkRound(scanned);
        announce = true;
        if (outcome.server != ServerState::Answered)
        {
            pending = inputs;
            // No pause when the round failed because the local server ended:
            // the next turn starts it again and checks at once.
            if (!m_session->serverEnded(SERVER_ENDING))
                retryAt = std::chrono::steady_clock::now() +
                          (outcome.sent ? SERVICE_BACKOFF : OUTAGE_POLL);
        }
    }
}

void CheckCommand::addWords()
{
    for (std::string const& word : m_commandLine.addWords)
    {
        bool const added = m_session->addWord(word);
        std::string const file = m_session->personalDictionaryPath().string();
        std::cout << terminalSafe(added ? "added \"" + word + "\" to " + file
                                        : "\"" + word + "\" is already in " + file)
                  << '\n';
    }
}

int CheckCommand::run()
{
    SettingsFlags flags = m_commandLine.settings;
    bool const settingsOnly = m_commandLine.listOptions ||
                              (!m_commandLine.addWords.empty() && m_commandLine.files.empty());
    m_inputs = m_commandLine.files;
    if (m_inputs.empty())
        m_inputs.push_back("-");
    ScannedInputs scanned;
    if (m_commandLine.checkServer)
    {
        flags.noSpelling = true; // only the server is asked about
        flags.noCache = true;    // and a local one started at once, as for a check
    }
    else if (!settingsOnly)
    {
        // A missing or unreadable file is told before anything starts.
        scanned = scanInputs(m_inputs, m_commandLine.inputFormat);
        if (scanned.readable.empty())
            throw Reported();
    }

    m_session = Session::open(flags, callbacks(), {.settingsOnly = settingsOnly});
    m_spinner.reset();
    if (m_commandLine.listOptions)
    {
        writeOptionList(std::cout, optionValue, spellingEnabled());
        return NO_ERRORS;
    }
    if (!m_commandLine.addWords.empty())
    {
        addWords();
        // Adding words is all that was asked unless files were named too.
        if (settingsOnly)
            return NO_ERRORS;
    }
    if (m_commandLine.checkServer)
    {
        bool const reachable = m_session->isReachable();
        std::cout << terminalSafe(m_session->serverName()) << ": "
                  << (reachable ? "reachable" : "not reachable") << '\n';
        return reachable ? NO_ERRORS : ERRORS_FOUND;
    }

    m_proofreaderSettings.keepLineBreaks = m_commandLine.keepLineBreaks;
    m_proofreaderSettings.inputFormat = m_commandLine.inputFormat;
    if (m_commandLine.watch)
    {
        m_memory = std::make_unique<FileMemory>();
        m_proofreaderSettings.memory = m_memory.get();
    }
    m_output =
        std::make_unique<Output>(m_commandLine.format, useColor(m_commandLine.color), std::cout);
    // Putting the settings in place above already made the checker ask to
    // proofread again; the check below is the answer.
    m_session->listener().takeEvents();
    if (auto const hint = terminalInputHint(scanned.readable))
        say(*hint);
    if (m_commandLine.fix.wanted())
        return runFix(FixRun{*m_session, m_proofreaderSettings, m_commandLine, say},
                      scanned.readable, scanned.failed);
    CheckOutcome const outcome = checkRound(scanned);
    if (m_commandLine.watch)
        watch();
    return exitStatus(outcome);
}

// A failure while the process ends on a signal is the signal's doing (the
// local server it stopped); nothing is told.
void sayFailure(std::string const& text)
{
    if (!signals::interrupted())
        say(text);
}
} // namespace

int runCheck(CommandLine commandLine)
{
    try
    {
        CheckCommand command(std::move(commandLine));
        return command.run();
    }
    catch (Reported const&)
    {
    }
    catch (SessionError const& error)
    {
        sayFailure(error.what());
    }
    catch (SettingsError const& error)
    {
        sayFailure(redactUserInfo(error.what()));
    }
    catch (ComponentError const& error)
    {
        sayFailure(error.what());
    }
    catch (PersonalDictionaryError const& error)
    {
        sayFailure(error.what());
    }
    catch (ServerStartError const& error)
    {
        sayFailure(std::string("the Grammalecte server did not start: ") + error.what());
    }
    catch (std::ios_base::failure const&)
    {
        throw;
    }
    catch (korvel::model::Exception const& error)
    {
        sayFailure("the checker failed: " + redactUserInfo(error.Message.toStdUtf8()));
    }
    catch (std::exception const& error)
    {
        sayFailure(redactUserInfo(error.what()));
    }
    return FAILURE;
}
} // namespace quillproof
