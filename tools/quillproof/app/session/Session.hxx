// A host's session with the checker: what every front end (the command line,
// the language server) does around the component, written once.
//
//   SessionCallbacks callbacks;
//   callbacks.warning = [](std::string const& text) { std::cerr << "warning: " << text << '\n'; };
//   auto session = Session::open(settingsFlags, callbacks);   // throws, see open()
//   CheckOutcome outcome = session->check({"a.txt"}, {}, {}, proofreaderCallbacks);
//   if (auto problem = describeServerTrouble(outcome, session->serverName())) ...
//
// open() is the one start-up of both front ends, in this order: the settings
// layers (file, then flags) committed, the grammar component loaded, the
// locale chosen ("fr": the first French variant served), the private server
// made ready when no server is configured, the enabled and served checks, the
// request limit, the spelling component with the user's word list. The
// ignored rules (flags and the settings file's IgnoredRules, "spelling" among
// them) follow the settings in force.
//
// The private server (the launcher's pool, not a ServerProgram of the
// user's) is put off while results are remembered and its identity can be
// read from what is installed (InstalledIdentity.hxx): it is started by the
// first paragraph that must be sent, on whichever thread asks first, the
// others waiting for it; a round whose paragraphs are all remembered starts
// no server at all. Otherwise (--no-cache, an identity that cannot be read)
// open() starts it, as it starts a ServerProgram of the user's.
//
// It owns, in this order of making and the reverse of ending: the
// component-warning reader (ComponentLog.hxx), the settings layers committed
// to the process store (Settings.hxx), the grammar component
// (ComponentLoader.hxx) with a "proofread again" listener registered on it
// (ServiceEvents.hxx), the spelling component (SpellingComponent.hxx) with its
// checker (SpellingChecker.hxx) and the user's word list
// (PersonalDictionary.hxx), and the private server (ServerRunner.hxx) when no
// server is configured. The private server is a child subreaper's and is
// stopped by the signal thread (Signals.hxx) when the process is interrupted.
//
// Errors a user can act on are thrown with their message (SessionError and
// the types above); nothing is printed: warnings, notes and progress go to the
// callbacks.
//
// One thread drives a session (the one that made it); the warning callback
// may run on the proofreading threads, the note callback on the signal thread,
// and both, with serverStarting, on the proofreading thread that starts a
// put-off server.
// proofreaderSettings(), ignoredRules() and spelling() serve any thread.
#pragma once

#include "checking/IgnoredRules.hxx"
#include "checking/Proofreader.hxx"
#include "checking/RequestLimit.hxx"
#include "components/ComponentLoader.hxx"
#include "components/ComponentLog.hxx"
#include "components/ServiceEvents.hxx"
#include "components/SpellingComponent.hxx"
#include "server/ServerRunner.hxx"
#include "session/Settings.hxx"
#include "session/SettingsFlags.hxx"
#include "session/StoreAccess.hxx"
#include "spelling/SpellingChecker.hxx"
#include "spelling/SpellingSettings.hxx"

#include <korvel/lang/Locale.hxx>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// How long a host that has just seen a request to the private server fail
// waits for it to end, when it is ending: the processes of a killed group
// end one by one, and the worker that held the connection may end first.
inline constexpr std::chrono::milliseconds SERVER_ENDING{200};

// A reason to stop that the user can act on; what() is the whole message.
class SessionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct SessionCallbacks
{
    // A warning for the user, one line without any prefix: the component's
    // warnings (not the server trouble that CheckOutcome tells), notes about
    // the settings.
    std::function<void(std::string const&)> warning;
    // What the session does, for a verbose host ("settings from FILE",
    // "loading LIBRARY", the private server started and stopped). Empty: none.
    std::function<void(std::string const&)> note;
    // Called about every 50 ms while the private server starts (a spinner), on
    // the thread that starts it (a proofreading one when it was put off).
    std::function<void()> serverStarting;
    // How a flag was taken, for the user, one line without any prefix
    // ("--jobs 8 lowered to 2: ..."). Told once for each change.
    std::function<void(std::string const&)> notice;
};

// What Session::open is asked to leave out or to put off.
struct OpenOptions
{
    // Only the settings, committed: for what reads or writes them alone
    // (--list-options, --add-word).
    bool settingsOnly = false;
    // The private server, and the checks that need a server, wait for
    // startChecking(): the front end has settings of its own to come (the
    // editor's), which may name a server.
    bool serverLater = false;
};

// A front end's own settings over the flags (the editor's).
struct FrontEndSettings
{
    std::optional<std::string> server;                 // BaseURL, as --server
    std::vector<std::pair<std::string, bool>> options; // after the flags' --option
};

// How the server took one round of checking.
enum class ServerState
{
    Answered,       // every request was answered: the results are whole
    NothingChecked, // not reachable when the round began: nothing was sent
    Failed,         // a request failed: the results are incomplete
    Unreadable,     // an answer could not be read: the results are incomplete
    Reported,       // the server reported a failure: the results are incomplete
    Interrupted,    // the process is ending on a signal: say nothing about it
    NotStarted,     // the put-off private server did not start: nothing more was sent
};

struct CheckOutcome
{
    CheckSummary summary;
    ServerState server = ServerState::Answered;
    // Failed: the first failed request, if the log told it; NothingChecked:
    // the probe's HTTP answer, when there was one.
    std::optional<FailedRequest> failure;
    std::string unreadableUrl; // Unreadable: the URL that answered so
    std::string report;        // Reported: the server's own words; NotStarted: why
    bool sent = false;         // requests went out
};

// The message for a round the server did not take whole, without any prefix:
// "the Grammalecte server at URL could not be reached; nothing was checked",
// "... answered HTTP 500; the results are incomplete", "... answered HTTP
// 404: the address may not be a Grammalecte server; nothing was checked",
// "... gave an answer that could not be read; the results are incomplete",
// "... reported: <its words>; the results are incomplete", "the Grammalecte
// server did not start: <why>". Nothing when
// there is nothing to say (Answered, Interrupted).
std::optional<std::string> describeServerTrouble(CheckOutcome const& outcome,
                                                 std::string const& serverName);

class Session
{
public:
    // The start-up, in the order above. Throws korvel::configuration::
    // SettingsError, ComponentError, SessionError (no server program, checking
    // switched off, a locale the checker does not serve) or ServerStartError.
    static std::unique_ptr<Session> open(SettingsFlags const& flags, SessionCallbacks callbacks,
                                         OpenOptions options = {});

    // A session without any step of open() taken: they follow one by one.
    explicit Session(SessionCallbacks callbacks, bool verbose = false);
    Session(Session const&) = delete;
    Session& operator=(Session const&) = delete;
    // Stops the private server, unregisters the listener, unloads the component.
    ~Session();

    // Commits the layers to the process store (and keeps them for
    // reapplySettings). The settings warnings (applySettings) go to the
    // warning callback, each once while the settings keep it: the editor's
    // settings committed over the same file tell nothing again.
    // Throws SettingsError; the store is then unchanged.
    void applySettings(SettingsLayers layers);
    // The same layers again, the file read anew (its change was noticed):
    // its warnings are told again.
    // With either, a change of the spelling settings (switch, word list) is
    // told to the listener as a "proofread again" event, as the grammar
    // checker tells its own; spelling switched on for the first time loads
    // its component then.
    void reapplySettings();
    // The flags' layers again with `settings` over them (what the editor
    // says), committed as applySettings does. Throws SettingsError; the
    // store is then unchanged.
    void applyFrontEndSettings(FrontEndSettings const& settings);
    // A copy: reviveServer() may change the local server's URL meanwhile.
    SettingsLayers settingsLayers() const;

    // The rules whose errors are hidden: the flags' and the settings file's
    // IgnoredRules in force, "spelling" for the spelling errors. A new list
    // (with nothing counted) after each settings change and for each check().
    std::shared_ptr<IgnoredRules> ignoredRules() const;
    // The settings' SkipPatterns in force (null: none); a pattern that is no
    // regular expression is told as a warning when the list changes.
    std::shared_ptr<SkipPatterns const> skipPatterns() const;
    // The locale open() chose.
    korvel::lang::Locale const& locale() const { return m_locale; }
    // What a check of the session's needs: the jobs, the request limit shared
    // by every Proofreader made with it, the locale, the ignored rules and
    // spelling() in force. The front end adds the reading (inputFormat,
    // keepLineBreaks).
    ProofreaderSettings proofreaderSettings() const;

    // Loads the grammar component and registers the listener. Throws ComponentError.
    void loadComponent(std::filesystem::path const& library);
    Component const& component() const { return *m_component; }
    ProofreadAgainListener& listener() { return *m_listener.get(); }

    // Spelling beside grammar. Loads the spelling component from `library`
    // (once), finds the dictionary of `locale` (loaded when a paragraph not
    // in the result store needs it), and reads the personal word list,
    // when spelling is switched on (SpellChecking/IsEnabled; --no-spelling
    // switches it off); else later, when a settings change switches it on.
    // Never throws: a library that cannot be loaded, or a locale without its
    // dictionary, is one warning (the latter names the package to install),
    // and spelling is then not checked; grammar is.
    void loadSpelling(std::filesystem::path const& library, korvel::lang::Locale const& locale);
    // The spelling checker for the settings in force: null while spelling is
    // switched off or could not be loaded. Any thread; the checker serves
    // every thread and lives as long as the session. check() hands it to the
    // Proofreader itself.
    SpellingChecker* spelling() const { return m_activeSpelling.load(); }
    // Adds `word` to the user's word list (SpellChecking/PersonalDictionary,
    // else dictionary.txt in the user's configuration folder) and its file:
    // spelling() passes it from the next paragraph on. False when it was
    // listed already. Throws PersonalDictionaryError (a word that cannot be
    // listed, a file that cannot be read or written). Any thread.
    bool addWord(std::string const& word);
    // The word list's file (what addWord writes to); empty when there is none.
    std::filesystem::path personalDictionaryPath() const;
    // "Ignore this rule" remembered across restarts (RememberedRules.hxx,
    // beside the word list): ignored from the next check on, by every host.
    // False when it was remembered already. Throws RememberedRulesError.
    bool rememberIgnoredRule(std::string const& rule);
    std::filesystem::path rememberedRulesPath() const;

    // When no BaseURL is configured, starts the private server and commits its
    // URL as the BaseURL (the layers' embeddedUrl), or puts the start off
    // (see above; server() is then null until a paragraph needs it). Fails
    // first on a locale the checker does not serve, before paying for a
    // server start. Throws SessionError (no program, locale) or
    // ServerStartError. A put-off start that failed is tried again after
    // this call only.
    void startServerIfNeeded(korvel::lang::Locale const& locale, std::string const& localeName);
    // After open() or a change of the settings: the private server when it
    // is needed (for the locale open() chose), the enabled and served checks,
    // and the request limit for the server in use. Throws SessionError or
    // ServerStartError. After a SessionError, until a call that succeeds,
    // nothing is checked (proofreaderSettings() sends nothing, spells
    // nothing), as the command line refuses to check: a front end that goes
    // on (the editor's, whose settings may change) shows no half results.
    void startChecking();
    // Null until the private server was started.
    ServerRunner const* server() const;
    // Stops the private server now, if one runs; checks made later fail.
    void stopServer() noexcept;
    // When the private server has ended since it was started (it crashed or
    // was killed), starts it again on a free port and commits its URL: the
    // checker then ends its pause after the failure and asks its listeners
    // to proofread again, so what was answered clean meanwhile is checked
    // again. Tells the user once, through the warning callback. True when it
    // was started again. Any thread; check() calls it first. A caller that
    // has just seen a request fail passes SERVER_ENDING: the server may be
    // ending still.
    bool reviveServer(std::chrono::milliseconds within = {});
    // Whether the private server ended by itself and was not started again
    // yet (reviveServer() would start it). Any thread. `within` as above.
    bool serverEnded(std::chrono::milliseconds within = {}) const;

    // Throw SessionError: checking switched off; a locale the checker does not serve.
    void requireEnabled() const;
    void requireLocale(korvel::lang::Locale const& locale, std::string const& localeName) const;

    // The configured server's URL without user info.
    std::string serverName() const;
    // Starts a put-off private server first; probes the server at most once.
    bool isReachable();

    // One round of checking `inputs` ("-" is standard input): the warning
    // reader is reset, the reachability probed first (NothingChecked when it
    // fails; for a put-off private server when it starts), and a clean
    // paragraph is not taken as clean when the server failed meanwhile.
    // Throws ServerStartError when a put-off private server did not start
    // (what was remembered was delivered). `callbacks.shouldStop` and what proofreaderSettings()
    // gives are set by the session (with a new ignoredRules() list); of
    // `settings` the reading and the memory are taken.
    CheckOutcome check(std::vector<std::string> const& inputs,
                       std::map<std::string, std::size_t> const& paragraphCounts,
                       ProofreaderSettings const& settings, ProofreaderCallbacks callbacks);
    // The same round for a text held in memory, as the file `input` would be
    // checked (Proofreader::checkText).
    CheckOutcome checkText(std::string_view text, std::string const& input,
                           ProofreaderSettings const& settings, ProofreaderCallbacks callbacks);

    // For a front end that checks paragraphs itself (with
    // Proofreader::checkParagraph on the component's proofreader, e.g. from
    // open documents): beginRound() before the first request, assess() with
    // what came back after the last; check() does both. Such a front end
    // takes proofreaderSettings() for each paragraph (they change with the
    // settings).
    void beginRound();
    CheckOutcome assess(CheckSummary const& summary) const;

    ComponentWarnings& warnings() { return m_warnings; }

    // The component drops the errors of rules it is told to ignore (the
    // editor's "ignore rule"): told through the session, those rules are
    // part of what results are remembered by (StoreAccess.hxx). Any thread.
    void ignoreRule(std::string const& rule);
    void resetIgnoredRules();

private:
    void note(std::string const& text) const;
    // ProofreaderSettings::serverNeeded: starts a put-off private server
    // (once; the other threads wait) and probes it. False when it does not
    // start or answer (m_startFailure), or the session is ending.
    bool serverNeeded();
    enum class PutOffStart
    {
        NotPutOff, // none waits to start (or another thread started it): not probed
        Answered,  // started now, and it answered the probe
        Failed,    // serverNeeded() is false
    };
    // What serverNeeded() does, telling also whether it probed the server.
    PutOffStart startPutOffServer();
    // Starts `program` as the private server and commits its URL; m_serverMutex held.
    void startPrivateServer(std::filesystem::path const& program);
    // The installed identity when the private server may wait for a
    // paragraph that needs it; nothing: start it now.
    std::optional<std::string> putOffIdentity(std::filesystem::path const& program) const;
    // Whether the server in use is the private one (running or put off).
    bool privateServerInUse();
    // The flags' layers, the local server's URL kept.
    SettingsLayers flagLayers() const;
    // Refuses a locale the checker does not offer, before any server runs.
    void requireOffered() const;
    // The request limit for the server in use; its notice told once.
    void limitRequests(bool tell);
    // The private server's workers: those of the one running, else those
    // it would get (startServerIfNeeded).
    unsigned privateServerWorkers() const;
    // The launcher for the private server, when it serves the pool: none for
    // a ServerProgram of the user's own (it may not take the launcher's flags).
    std::filesystem::path privateServerLauncher() const;
    void renewIgnoredRules();
    void renewSkipPatterns();
    void commitSettings(bool tellWarnings);
    CheckOutcome finish(CheckOutcome outcome) const;
    CheckOutcome checkWith(ProofreaderSettings const& settings, ProofreaderCallbacks callbacks,
                           std::function<CheckSummary(Proofreader&)> const& run);
    // Brings spelling in line with the settings in force; true when what it
    // checks changed.
    bool updateSpelling();
    // updateSpelling(), and a "proofread again" event when it changed.
    void followSpellingSettings();
    void loadSpellingComponent();
    // The word list of the settings in force, read when its file changed.
    void readPersonalDictionary();

    SessionCallbacks m_callbacks;
    bool m_verbose;
    SettingsFlags m_flags; // open()'s
    korvel::lang::Locale m_locale;
    ComponentWarnings m_warnings;
    SettingsLayers m_layers;
    std::optional<Component> m_component;
    korvel::model::Reference<ProofreadAgainListener> m_listener;

    std::optional<std::filesystem::path> m_spellingLibrary; // loadSpelling was called
    korvel::lang::Locale m_spellingLocale;
    std::atomic<SpellingChecker*> m_activeSpelling{nullptr}; // spelling()
    bool m_spellingLoadFailed = false;                       // told once
    std::optional<SpellingComponent> m_spellingComponent;
    std::unique_ptr<SpellingChecker> m_spelling; // ended before its component
    mutable std::mutex m_personalMutex;          // the three below
    std::shared_ptr<PersonalDictionary> m_personal;
    std::filesystem::path m_personalPath; // the file m_personal was read from
    std::string m_personalError;          // why it could not be read, if so
    // The dictionaries the spelling checker was last given; under m_personalMutex too.
    DictionarySettings m_dictionarySettings;

    mutable std::mutex m_checkMutex;              // the ones below
    std::shared_ptr<IgnoredRules> m_ignoredRules; // never null
    std::shared_ptr<SkipPatterns const> m_skipPatterns;
    std::vector<std::string> m_skipPatternSources; // what m_skipPatterns was made of
    std::shared_ptr<RequestSlots> m_requestSlots;  // null: no limit
    unsigned m_requestsAtOnce = 0;
    bool m_refused = false; // startChecking() threw a SessionError
    unsigned m_jobs = DEFAULT_JOBS;
    std::optional<std::string> m_toldLimit;          // the request limit's notice last told
    bool m_toldRememberedRules = false;              // that their file cannot be read
    std::vector<std::string> m_toldSettingsWarnings; // by the last commit that told them

    // The layers and the private server, which reviveServer() may change
    // from a proofreading thread.
    mutable std::recursive_mutex m_serverMutex;
    std::unique_ptr<ServerRunner> m_server;
    bool m_serverStopped = false; // stopServer() was called: no revival
    // The private server put off (startServerIfNeeded): its program and the
    // identity read from what is installed, and why its start failed.
    std::atomic<bool> m_serverPending{false};
    std::atomic<bool> m_startFailedInRound{
        false}; // a paragraph found no server; until beginRound()
    std::filesystem::path m_pendingProgram;
    std::optional<std::string> m_installedIdentity;
    std::optional<std::string> m_startFailure;

    mutable std::mutex m_componentRulesMutex;
    std::set<std::string> m_componentRules; // told to the component to ignore
    mutable StoreAccess m_storeAccess;      // proofreaderSettings() puts it in
};
} // namespace quillproof
