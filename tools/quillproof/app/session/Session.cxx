#include "session/Session.hxx"

#include "session/RememberedRules.hxx"

#include "server/InstalledIdentity.hxx"
#include "server/PoolSize.hxx"
#include "server/Signals.hxx"
#include "session/LocaleChoice.hxx"
#include "session/Redact.hxx"
#include "session/ServerProbe.hxx"
#include "spelling/SpellingSettings.hxx"

#include <korvel/i18n/LanguageTag.hxx>

#include <algorithm>
#include <utility>

namespace quillproof
{
namespace
{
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
} // namespace

std::optional<std::string> describeServerTrouble(CheckOutcome const& outcome,
                                                 std::string const& serverName)
{
    std::string const server = "the Grammalecte server at " + serverName;
    // Only a server that gave no HTTP answer at all was not reached.
    auto const reached = [&]
    {
        int const status = outcome.failure ? outcome.failure->httpStatus : 0;
        if (status <= 0)
            return std::string(" could not be reached");
        // A Grammalecte server knows both of its paths: another program listens there.
        bool const elsewhere = status == 404 || status == 405;
        return " answered HTTP " + std::to_string(status) +
               (elsewhere ? ": the address may not be a Grammalecte server" : "");
    };
    switch (outcome.server)
    {
    case ServerState::NothingChecked:
        return server + reached() + "; nothing was checked";
    case ServerState::Failed:
        return server + reached() + "; the results are incomplete";
    case ServerState::Unreadable:
        return server + " gave an answer that could not be read; the results are incomplete";
    case ServerState::Reported:
        return server + " reported: " + outcome.report + "; the results are incomplete";
    case ServerState::NotStarted:
        return "the Grammalecte server did not start: " + outcome.report;
    case ServerState::Answered:
    case ServerState::Interrupted:
        break;
    }
    return std::nullopt;
}

Session::Session(SessionCallbacks callbacks, bool verbose)
    : m_callbacks(std::move(callbacks)), m_verbose(verbose),
      m_warnings(m_callbacks.warning, verbose), m_ignoredRules(std::make_shared<IgnoredRules>()),
      m_storeAccess(m_callbacks.warning,
                    [this] { return !m_warnings.troubleSeen() && !signals::interrupted(); })
{
}

std::unique_ptr<Session> Session::open(SettingsFlags const& flags, SessionCallbacks callbacks,
                                       OpenOptions options)
{
    auto session = std::make_unique<Session>(std::move(callbacks), flags.verbose);
    session->m_flags = flags;
    session->applySettings(session->flagLayers());
    if (options.settingsOnly)
        return session;
    session->loadComponent(componentPath());
    session->m_locale =
        chooseLocale(flags.locale, session->component().proofreader()->getLocales());
    if (options.serverLater)
    {
        session->requireOffered();
        session->limitRequests(false); // for the server expected; told once it is known
    }
    else
        session->startChecking();
    session->loadSpelling(spellingComponentPath(), session->m_locale);
    return session;
}

SettingsLayers Session::flagLayers() const
{
    SettingsLayers layers;
    layers.file = findSettingsFile(m_flags.config);
    layers.serverUrl = m_flags.server;
    layers.noVerifyTls = m_flags.noVerifyTls;
    layers.noSpelling = m_flags.noSpelling;
    layers.spellingVariant = m_flags.spellingVariant;
    layers.extraDictionaries = m_flags.extraDictionaries;
    layers.noCache = m_flags.noCache;
    layers.options = m_flags.options;
    layers.serverWorkers = m_flags.serverWorkers;
    layers.embeddedUrl = m_layers.embeddedUrl;
    return layers;
}

void Session::applyFrontEndSettings(FrontEndSettings const& settings)
{
    SettingsLayers layers = flagLayers();
    layers.file = m_layers.file; // the file found at the start
    if (settings.server)
        layers.serverUrl = settings.server;
    layers.options.insert(layers.options.end(), settings.options.begin(), settings.options.end());
    applySettings(std::move(layers));
}

void Session::startChecking()
{
    // The previous state.
    auto const refuse = [this](bool refused)
    {
        std::lock_guard lock(m_checkMutex);
        return std::exchange(m_refused, refused);
    };
    try
    {
        // Switched off: no server is started for nothing.
        requireEnabled();
        startServerIfNeeded(m_locale, m_flags.locale);
        // Without a server the checker serves no locale; startServerIfNeeded
        // refused one it does not offer.
        if (!m_serverPending)
            requireLocale(m_locale, m_flags.locale);
    }
    catch (SessionError const&)
    {
        refuse(true);
        throw;
    }
    // What was checked meanwhile is nothing: checked again, also when the
    // settings change that lifted the refusal was told before it was lifted.
    if (refuse(false) && m_listener.is())
    {
        korvel::linguistic2::LinguServiceEvent event;
        event.nEvent = korvel::linguistic2::LinguServiceEventFlags::PROOFREAD_AGAIN;
        m_listener->processLinguServiceEvent(event);
    }
    limitRequests(true);
}

void Session::requireOffered() const
{
    for (auto const& offered : m_component->proofreader()->getLocales())
        if (offered == m_locale)
            return;
    throw SessionError("the checker does not serve the locale \"" + m_flags.locale +
                       "\"; it serves: " + localeList(m_component->proofreader()->getLocales()));
}

void Session::limitRequests(bool tell)
{
    // The private server is the one in use when it runs, or will be when
    // nothing names another.
    bool const privateServer = m_layers.embeddedUrl ? configuredBaseUrl() == *m_layers.embeddedUrl
                                                    : configuredBaseUrl().empty();
    ServerWorkers const server = privateServer
                                     ? ServerWorkers{privateServerWorkers(), true}
                                     : ServerWorkers{configuredServerWorkers().value_or(0), false};
    RequestLimit const limit = quillproof::limitRequests(
        m_flags.jobsGiven ? std::optional(m_flags.jobs) : std::nullopt, server);
    {
        std::lock_guard lock(m_checkMutex);
        if (limit.requests != m_requestsAtOnce || limit.jobs != m_jobs)
        {
            m_requestsAtOnce = limit.requests;
            m_jobs = limit.jobs;
            // Requests in flight keep the slots they hold.
            m_requestSlots = limit.requests < limit.jobs
                                 ? std::make_shared<RequestSlots>(limit.requests)
                                 : nullptr;
        }
    }
    if (tell && limit.notice && limit.notice != m_toldLimit && m_callbacks.notice)
        m_callbacks.notice(*limit.notice);
    if (tell)
        m_toldLimit = limit.notice;
}

void Session::renewIgnoredRules()
{
    std::vector<std::string> remembered;
    try
    {
        remembered = RememberedRules(rememberedRulesPath()).read();
    }
    catch (RememberedRulesError const& error)
    {
        if (!m_toldRememberedRules && m_callbacks.warning)
            m_callbacks.warning(std::string(error.what()) + "; its rules are not ignored");
        m_toldRememberedRules = true;
    }
    auto rules =
        std::make_shared<IgnoredRules>(m_flags.ignoredRules, configuredIgnoredRules(), remembered);
    std::lock_guard lock(m_checkMutex);
    m_ignoredRules = std::move(rules);
}

void Session::renewSkipPatterns()
{
    std::vector<std::string> sources = configuredSkipPatterns();
    {
        std::lock_guard lock(m_checkMutex);
        if (sources == m_skipPatternSources)
            return;
    }
    std::vector<std::string> problems;
    auto patterns =
        sources.empty() ? nullptr : std::make_shared<SkipPatterns const>(sources, problems);
    {
        std::lock_guard lock(m_checkMutex);
        m_skipPatterns = std::move(patterns);
        m_skipPatternSources = std::move(sources);
    }
    if (m_callbacks.warning)
        for (std::string const& problem : problems)
            m_callbacks.warning(problem);
}

std::shared_ptr<SkipPatterns const> Session::skipPatterns() const
{
    std::lock_guard lock(m_checkMutex);
    return m_skipPatterns;
}

std::shared_ptr<IgnoredRules> Session::ignoredRules() const
{
    std::lock_guard lock(m_checkMutex);
    return m_ignoredRules;
}

ProofreaderSettings Session::proofreaderSettings() const
{
    ProofreaderSettings settings;
    settings.locale = m_locale;
    settings.spelling = spelling();
    std::lock_guard lock(m_checkMutex);
    settings.jobs = m_jobs;
    settings.requestsAtOnce = m_requestsAtOnce;
    settings.requestSlots = m_requestSlots;
    settings.ignoredRules = m_ignoredRules;
    settings.skipPatterns = m_skipPatterns;
    std::set<std::string> rules;
    {
        std::lock_guard rulesLock(m_componentRulesMutex);
        rules = m_componentRules;
    }
    settings.remembered = m_storeAccess.forRound(m_locale, rules);
    // A const session hands out what may start its server: the server is
    // what a check of it needs, not its state.
    settings.serverNeeded = [session = const_cast<Session*>(this)]
    { return session->serverNeeded(); };
    if (m_refused)
    {
        // What the command line would not check at all (grammar switched off).
        settings.spelling = nullptr;
        settings.remembered.reset();
        settings.serverNeeded = [] { return false; };
    }
    return settings;
}

bool Session::serverNeeded()
{
    return startPutOffServer() != PutOffStart::Failed;
}

Session::PutOffStart Session::startPutOffServer()
{
    if (!m_serverPending.load())
        return PutOffStart::NotPutOff;
    std::lock_guard lock(m_serverMutex);
    if (!m_serverPending.load())
        return PutOffStart::NotPutOff; // another thread started it meanwhile
    if (m_serverStopped || signals::interrupted())
        return PutOffStart::Failed;
    if (m_startFailure)
    {
        m_startFailedInRound = true;
        return PutOffStart::Failed;
    }
    try
    {
        // The checker answers its new address with "proofread again": no
        // reason to check anything again (the other events waiting are told
        // again). Every other commit waits for m_serverMutex meanwhile.
        std::uint64_t const waiting = m_listener.is() ? m_listener->takeEvents() : 0;
        startPrivateServer(m_pendingProgram);
        if (m_listener.is())
        {
            m_listener->takeEvents();
            if (waiting > 0)
            {
                korvel::linguistic2::LinguServiceEvent event;
                event.nEvent = korvel::linguistic2::LinguServiceEventFlags::PROOFREAD_AGAIN;
                m_listener->processLinguServiceEvent(event);
            }
        }
        if (m_component->isReachable())
            return PutOffStart::Answered;
        m_startFailure = "it does not answer at " + m_server->baseUrl();
    }
    catch (ServerStartError const& error)
    {
        m_startFailure = error.what();
    }
    m_startFailedInRound = true;
    return PutOffStart::Failed;
}

bool Session::isReachable()
{
    switch (startPutOffServer())
    {
    case PutOffStart::Answered:
        return true; // probed as it started: once is enough
    case PutOffStart::Failed:
        return false;
    case PutOffStart::NotPutOff:
        break;
    }
    return m_component->isReachable();
}

ServerRunner const* Session::server() const
{
    std::lock_guard lock(m_serverMutex);
    return m_server.get();
}

void Session::ignoreRule(std::string const& rule)
{
    if (rule.empty())
        return;
    {
        std::lock_guard lock(m_componentRulesMutex);
        m_componentRules.insert(rule);
    }
    m_component->proofreader()->ignoreRule(OUString::fromUtf8(rule), m_locale);
}

void Session::resetIgnoredRules()
{
    {
        std::lock_guard lock(m_componentRulesMutex);
        m_componentRules.clear();
    }
    m_component->proofreader()->resetIgnoreRules();
}

void Session::stopServer() noexcept
{
    std::lock_guard lock(m_serverMutex);
    m_serverStopped = true;
    if (m_server)
        m_server->stop();
}

std::filesystem::path Session::privateServerLauncher() const
{
    return configuredServerProgram() ? std::filesystem::path() : ServerRunner::defaultLauncher();
}

unsigned Session::privateServerWorkers() const
{
    std::lock_guard lock(m_serverMutex);
    if (m_server)
        return static_cast<unsigned>(m_server->workers());
    if (privateServerLauncher().empty())
        return 1;
    return configuredServerWorkers().value_or(poolSize(thisMachine()));
}

bool Session::reviveServer(std::chrono::milliseconds within)
{
    std::lock_guard lock(m_serverMutex);
    if (!m_server || m_serverStopped || signals::interrupted() || !m_server->ended(within))
        return false;
    std::string const was = m_server->baseUrl();
    try
    {
        m_server->restart(ServerRunner::Port::Fresh);
    }
    catch (ServerStartError const& error)
    {
        if (m_callbacks.warning)
            m_callbacks.warning("the local Grammalecte server at " + was +
                                " ended and could not be started again: " + error.what());
        return false;
    }
    m_layers.embeddedUrl = m_server->baseUrl();
    commitSettings(false);
    if (m_callbacks.warning)
        m_callbacks.warning("the local Grammalecte server at " + was +
                            " ended; started it again at " + m_server->baseUrl());
    return true;
}

bool Session::serverEnded(std::chrono::milliseconds within) const
{
    std::lock_guard lock(m_serverMutex);
    return m_server && !m_serverStopped && m_server->ended(within);
}

SettingsLayers Session::settingsLayers() const
{
    std::lock_guard lock(m_serverMutex);
    return m_layers;
}

Session::~Session()
{
    m_server.reset();
    m_spelling.reset();
    m_spellingComponent.reset();
    if (m_component)
    {
        if (m_listener.is())
            m_component->broadcaster()->removeLinguServiceEventListener(m_listener);
        m_component->unload();
    }
}

void Session::note(std::string const& text) const
{
    if (m_verbose && m_callbacks.note)
        m_callbacks.note(text);
}

void Session::applySettings(SettingsLayers layers)
{
    std::lock_guard lock(m_serverMutex);
    m_layers = std::move(layers);
    // The local server's URL is the session's own (reviveServer may have
    // changed it since the caller took the layers).
    if (m_server)
        m_layers.embeddedUrl = m_server->baseUrl();
    note("settings from " + (m_layers.file ? m_layers.file->path.string() : "the defaults"));
    commitSettings(true);
    followSpellingSettings();
}

void Session::reapplySettings()
{
    std::lock_guard lock(m_serverMutex);
    m_toldSettingsWarnings.clear();
    commitSettings(true);
    followSpellingSettings();
}

void Session::followSpellingSettings()
{
    if (updateSpelling() && m_listener.is())
    {
        // What the suite's spelling service would say after such a change.
        korvel::linguistic2::LinguServiceEvent event;
        event.nEvent = korvel::linguistic2::LinguServiceEventFlags::SPELL_CORRECT_WORDS_AGAIN |
                       korvel::linguistic2::LinguServiceEventFlags::SPELL_WRONG_WORDS_AGAIN |
                       korvel::linguistic2::LinguServiceEventFlags::PROOFREAD_AGAIN;
        m_listener->processLinguServiceEvent(event);
    }
}

void Session::loadSpelling(std::filesystem::path const& library, korvel::lang::Locale const& locale)
{
    m_spellingLibrary = library;
    m_spellingLocale = locale;
    updateSpelling();
}

bool Session::updateSpelling()
{
    if (!m_spellingLibrary)
        return false;
    SpellingChecker* const was = m_activeSpelling.load();
    std::lock_guard lock(m_personalMutex);
    std::filesystem::path const wordList = m_personalPath;
    bool dictionariesChanged = false;
    if (spellingEnabled())
    {
        bool const hadChecker = m_spelling != nullptr;
        loadSpellingComponent();
        readPersonalDictionary();
        if (m_spelling)
            m_spelling->setPersonalDictionary(m_personal);
        // Another variant of the reform or other extra dictionaries: the
        // service reads them afresh when asked about the locale again.
        DictionarySettings const dictionaries = dictionarySettings();
        dictionariesChanged = hadChecker && m_spelling && dictionaries != m_dictionarySettings;
        if (dictionariesChanged)
        {
            m_spelling->forgetDictionaries();
            m_spelling->prepare(m_spellingLocale);
        }
        m_dictionarySettings = dictionaries;
    }
    SpellingChecker* const now = spellingEnabled() ? m_spelling.get() : nullptr;
    m_activeSpelling.store(now);
    return now != was || (now && (wordList != m_personalPath || dictionariesChanged));
}

void Session::loadSpellingComponent()
{
    if (m_spellingComponent || m_spellingLoadFailed)
        return;
    note("loading " + m_spellingLibrary->string());
    try
    {
        m_spellingComponent.emplace(SpellingComponent::load(*m_spellingLibrary));
    }
    catch (ComponentError const& error)
    {
        m_spellingLoadFailed = true;
        if (m_callbacks.warning)
            m_callbacks.warning(std::string(error.what()) + "; spelling is not checked");
        return;
    }
    m_spelling = std::make_unique<SpellingChecker>(m_spellingComponent->speller(), m_personal);
    // A missing dictionary is told (by the component, once) before anything
    // is checked; one that is there loads when a paragraph needs it.
    m_spelling->prepare(m_spellingLocale);
}

void Session::readPersonalDictionary()
{
    std::filesystem::path const path = quillproof::personalDictionaryPath();
    if (m_personal && path == m_personalPath)
        return;
    m_personalPath = path;
    m_personalError.clear();
    try
    {
        m_personal = std::make_shared<PersonalDictionary>(path);
    }
    catch (PersonalDictionaryError const& error)
    {
        m_personalError = error.what();
        m_personal = std::make_shared<PersonalDictionary>();
        if (m_callbacks.warning)
            m_callbacks.warning(m_personalError);
    }
}

bool Session::addWord(std::string const& word)
{
    std::lock_guard lock(m_personalMutex);
    readPersonalDictionary();
    if (!m_personalError.empty())
        throw PersonalDictionaryError(m_personalError);
    return m_personal->add(word);
}

std::filesystem::path Session::personalDictionaryPath() const
{
    std::lock_guard lock(m_personalMutex);
    return m_personal ? m_personalPath : quillproof::personalDictionaryPath();
}

std::filesystem::path Session::rememberedRulesPath() const
{
    return quillproof::rememberedRulesPath(personalDictionaryPath());
}

bool Session::rememberIgnoredRule(std::string const& rule)
{
    bool const added = RememberedRules(rememberedRulesPath()).add(rule);
    renewIgnoredRules();
    return added;
}

bool Session::privateServerInUse()
{
    // A server named meanwhile (the editor's) takes over from a put-off one.
    if (m_serverPending && !configuredBaseUrl().empty())
        m_serverPending = false;
    return m_serverPending ||
           (m_layers.embeddedUrl && configuredBaseUrl() == *m_layers.embeddedUrl);
}

void Session::commitSettings(bool tellWarnings)
{
    std::vector<std::string> const warnings = quillproof::applySettings(m_layers);
    renewIgnoredRules();
    renewSkipPatterns();
    // Known by what is installed whether it runs or not: one set of results.
    bool const privateServer = privateServerInUse();
    m_storeAccess.settingsChanged(privateServer,
                                  privateServer ? m_installedIdentity : std::nullopt);
    if (!tellWarnings)
        return;
    if (m_callbacks.warning)
        for (std::string const& warning : warnings)
            if (std::find(m_toldSettingsWarnings.begin(), m_toldSettingsWarnings.end(), warning) ==
                m_toldSettingsWarnings.end())
                m_callbacks.warning(warning);
    m_toldSettingsWarnings = warnings;
}

void Session::loadComponent(std::filesystem::path const& library)
{
    note("loading " + library.string());
    m_component.emplace(Component::load(library));
    m_listener = korvel::model::Reference<ProofreadAgainListener>(new ProofreadAgainListener);
    m_component->broadcaster()->addLinguServiceEventListener(m_listener);
}

void Session::startServerIfNeeded(korvel::lang::Locale const& locale, std::string const& localeName)
{
    std::lock_guard lock(m_serverMutex);
    m_startFailure.reset();
    if (!configuredBaseUrl().empty())
    {
        m_serverPending = false;
        return;
    }
    auto const program = ServerRunner::findProgram(configuredServerProgram());
    if (!program)
    {
        std::string const which = configuredServerProgram()
                                      ? "the server program " + *configuredServerProgram() +
                                            " (setting ServerProgram) cannot be run"
                                      : "no Grammalecte server is configured and " +
                                            std::string("grammalecte-server is not installed");
        throw SessionError(which + ".\nInstall Debian's Grammalecte server with:\n"
                                   "  sudo apt-get install grammalecte-cli\n"
                                   "or name a running server with --server URL (or BaseURL in the "
                                   "settings).");
    }
    // Fail on a locale the checker does not serve before paying for a server
    // start. (hasLocale says no for any locale while checking is off, as it is
    // without a server.)
    bool served = false;
    for (auto const& offered : m_component->proofreader()->getLocales())
        served = served || offered == locale;
    if (!served)
        requireLocale(locale, localeName);

    if (m_serverPending)
        return; // put off already (the editor's settings changed)
    if (auto identity = putOffIdentity(*program))
    {
        m_pendingProgram = *program;
        m_installedIdentity = std::move(identity);
        m_serverPending = true;
        m_storeAccess.settingsChanged(true, m_installedIdentity);
        note("the Grammalecte server (" + *m_installedIdentity +
             ") starts when a paragraph is not remembered");
        return;
    }
    startPrivateServer(*program);
}

std::optional<std::string> Session::putOffIdentity(std::filesystem::path const& program) const
{
    // Every paragraph would be sent anyway.
    if (!rememberResults() || !checkingEnabled())
        return std::nullopt;
    // A ServerProgram of the user's is asked, as any other server.
    std::filesystem::path const launcher = privateServerLauncher();
    if (launcher.empty())
        return std::nullopt;
    return installedIdentity(launcher, program);
}

void Session::startPrivateServer(std::filesystem::path const& program)
{
    ServerRunnerOptions options;
    options.childSubreaper = true;
    options.stopOnSignals = true;
    options.waiting = m_callbacks.serverStarting;
    if (m_verbose)
        options.note = m_callbacks.note;
    options.launcher = privateServerLauncher();
    options.workers = static_cast<int>(privateServerWorkers());
    m_server = std::make_unique<ServerRunner>(program, options);
    m_serverPending = false;
    m_layers.embeddedUrl = m_server->baseUrl();
    commitSettings(false); // told already
}

void Session::requireEnabled() const
{
    if (!checkingEnabled())
        throw SessionError(
            "checking is switched off: IsEnabled is false in " +
            (m_layers.file ? m_layers.file->path.string() : std::string("the settings")));
}

void Session::requireLocale(korvel::lang::Locale const& locale, std::string const& localeName) const
{
    if (!m_component->proofreader()->hasLocale(locale))
        throw SessionError(
            "the checker does not serve the locale \"" + localeName +
            "\"; it serves: " + localeList(m_component->proofreader()->getLocales()));
}

std::string Session::serverName() const
{
    return withoutUserInfo(configuredBaseUrl());
}

CheckOutcome Session::check(std::vector<std::string> const& inputs,
                            std::map<std::string, std::size_t> const& paragraphCounts,
                            ProofreaderSettings const& settings, ProofreaderCallbacks callbacks)
{
    return checkWith(settings, std::move(callbacks),
                     [&](Proofreader& proofreader)
                     { return proofreader.check(inputs, paragraphCounts); });
}

CheckOutcome Session::checkText(std::string_view text, std::string const& input,
                                ProofreaderSettings const& settings, ProofreaderCallbacks callbacks)
{
    return checkWith(settings, std::move(callbacks),
                     [&](Proofreader& proofreader) { return proofreader.checkText(text, input); });
}

CheckOutcome Session::checkWith(ProofreaderSettings const& settings, ProofreaderCallbacks callbacks,
                                std::function<CheckSummary(Proofreader&)> const& run)
{
    reviveServer();
    beginRound();
    // A put-off server is probed when it starts, if a paragraph needs it.
    if (!m_serverPending && !m_component->isReachable())
    {
        CheckOutcome outcome;
        outcome.server = ServerState::NothingChecked;
        outcome.failure = askServer(configuredBaseUrl(), configuredTlsVerify());
        return finish(std::move(outcome));
    }
    // Once a request failed, the service answers the other paragraphs with
    // no errors; without a server there is nothing to send them to.
    callbacks.shouldStop = [this] { return m_warnings.requestFailed() || m_startFailedInRound; };
    renewIgnoredRules(); // counted for this round
    ProofreaderSettings round = proofreaderSettings();
    round.keepLineBreaks = settings.keepLineBreaks;
    round.inputFormat = settings.inputFormat;
    round.memory = settings.memory;
    Proofreader proofreader(m_component->proofreader(), round, std::move(callbacks));
    CheckOutcome outcome = assess(run(proofreader));
    if (outcome.server == ServerState::NotStarted)
        throw ServerStartError(outcome.report);
    return outcome;
}

void Session::beginRound()
{
    m_warnings.reset();
    m_startFailedInRound = false;
}

CheckOutcome Session::assess(CheckSummary const& summary) const
{
    CheckOutcome outcome;
    outcome.summary = summary;
    outcome.sent = summary.paragraphs > 0;
    outcome.failure = m_warnings.failedRequest();
    // A paragraph without errors may also be one the server never answered.
    bool failed = outcome.failure.has_value();
    // A put-off server was not needed: every paragraph was remembered.
    if (!failed && summary.paragraphsWithoutErrors > 0 && !m_serverPending)
        failed = !m_component->isReachable();
    if (m_startFailedInRound)
    {
        std::lock_guard lock(m_serverMutex);
        outcome.server = ServerState::NotStarted;
        outcome.report = m_startFailure.value_or("");
    }
    else if (failed)
        outcome.server = ServerState::Failed;
    else if (auto const report = m_warnings.serverReport())
    {
        outcome.server = ServerState::Reported;
        outcome.report = *report;
    }
    else if (auto const url = m_warnings.unreadableAnswer())
    {
        outcome.server = ServerState::Unreadable;
        outcome.unreadableUrl = *url;
    }
    return finish(std::move(outcome));
}

CheckOutcome Session::finish(CheckOutcome outcome) const
{
    if (signals::interrupted())
        outcome.server = ServerState::Interrupted;
    return outcome;
}
} // namespace quillproof
