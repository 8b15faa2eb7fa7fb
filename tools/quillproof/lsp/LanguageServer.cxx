/*
 * Keeps the editor's open documents, has their paragraphs checked in the background and publishes
 * the errors found. An edit gives its document a new generation and a due time; tick() then starts
 * a round, in which startCheck splits the text, takes known results from the document's memory and
 * posts the other paragraphs as tasks. Each task checks without the lock, stores its result and
 * fills the blocks waiting for it, and the last one publishes. Handlers, timer and tasks share the
 * documents and settings under m_mutex; helpers that take a Document expect it to be held.
 */
#include "LanguageServer.hxx"

#include "ChangedRegion.hxx"
#include "FixActions.hxx"
#include "text/TextInput.hxx"

#include <algorithm>

namespace quillproof::lsp
{
namespace
{
constexpr int LOG_ERROR = 1;
constexpr int LOG_WARNING = 2;
constexpr int TEXT_DOCUMENT_SYNC_INCREMENTAL = 2;

// The reference points into `params` and lives no longer than it. A missing member throws a Json
// exception, which the dispatcher turns into an error answer or a log line.
std::string const& uriOf(Json const& params)
{
    return params.at("textDocument").at("uri").get_ref<std::string const&>();
}

// Both ends count as inside, so that a bare cursor gets the actions of an error it touches: for an
// error at characters 3 to 7, the empty range 7 to 7 still overlaps. Pairs compare by line first,
// then by character.
bool overlaps(LspRange const& a, LspRange const& b)
{
    auto const key = [](LspPosition const& p) { return std::pair(p.line, p.character); };
    return key(a.start) <= key(b.end) && key(b.start) <= key(a.end);
}

// The client's preferred encoding among those it offers and we convert; UTF-16 else.
Encoding negotiateEncoding(Json const& capabilities)
{
    auto const general = capabilities.find("general");
    if (general == capabilities.end() || !general->is_object())
        return Encoding::Utf16;
    auto const offered = general->find("positionEncodings");
    if (offered == general->end() || !offered->is_array())
        return Encoding::Utf16;
    // The client lists its encodings in order of preference, so the first name that converts wins;
    // entries that are no strings or have no converter are passed over.
    for (Json const& name : *offered)
        if (name.is_string())
            if (auto const encoding = encodingFromName(name.get<std::string>()))
                return *encoding;
    return Encoding::Utf16;
}

bool clientCreatesProgress(Json const& capabilities)
{
    auto const window = capabilities.find("window");
    if (window == capabilities.end() || !window->is_object())
        return false;
    auto const progress = window->find("workDoneProgress");
    return progress != window->end() && progress->is_boolean() && progress->get<bool>();
}
} // namespace

// The callbacks and handlers registered here capture `this`, so they are bound to this object's
// address and must not be called after its end.
LanguageServer::LanguageServer(Checker& checker, ServerHooks hooks)
    : m_checker(checker), m_hooks(std::move(hooks)),
      m_rpc([this](Json const& message) { send(message); },
            [this](std::string const& text) { log(text, LOG_WARNING); })
{
    m_rpc.onRequest("initialize", [this](Json const& p) { return initialize(p); });
    // The hook runs while the dispatcher is still in its old state: shutDown() becomes true only
    // after this handler has returned.
    m_rpc.onRequest("shutdown",
                    [this](Json const&)
                    {
                        m_hooks.shutDown();
                        return Json(nullptr);
                    });
    m_rpc.onRequest("textDocument/codeAction", [this](Json const& p) { return codeAction(p); });
    m_rpc.onRequest("workspace/executeCommand",
                    [this](Json const& p) { return executeCommand(p); });
    m_rpc.onNotification("initialized", [](Json const&) {});
    m_rpc.onNotification("textDocument/didOpen", [this](Json const& p) { didOpen(p); });
    m_rpc.onNotification("textDocument/didChange", [this](Json const& p) { didChange(p); });
    m_rpc.onNotification("textDocument/didClose", [this](Json const& p) { didClose(p); });
    m_rpc.onNotification("workspace/didChangeConfiguration",
                         [this](Json const& p) { didChangeConfiguration(p); });
}

void LanguageServer::send(Json const& message)
{
    sendText(serialize(message));
}

void LanguageServer::sendText(std::string const& message)
{
    // Without a send hook the messages are dropped. The other hooks are called with no such test,
    // so they have to be set.
    if (m_hooks.send)
        m_hooks.send(message);
}

void LanguageServer::log(std::string const& text, int type)
{
    send(makeNotification("window/logMessage", {{"type", type}, {"message", text}}));
}

// The encoding and the progress flag are written without the mutex. The dispatcher drops document
// notifications until this handler has returned, so there is no document yet for which the timer
// or a task could read them.
Json LanguageServer::initialize(Json const& params)
{
    if (!params.is_object())
        throw RpcError(errc::INVALID_PARAMS, "initialize needs an object");
    Json const capabilities = params.value("capabilities", Json::object());
    if (capabilities.is_object())
    {
        m_encoding = negotiateEncoding(capabilities);
        m_clientProgress = clientCreatesProgress(capabilities);
    }
    EditorSettings settings;
    // A problem in the settings is told to the user and does not make initialize fail.
    for (std::string const& problem :
         readEditorSettings(params.value("initializationOptions", Json()), settings))
        log("settings: " + problem, LOG_WARNING);
    {
        std::lock_guard lock(m_mutex);
        m_settings = settings;
    }
    m_checker.applySettings(settings);
    // The encoding is sent back because every position from here on, in both directions, is
    // counted in it.
    return Json{
        {"capabilities",
         {{"positionEncoding", encodingName(m_encoding)},
          {"textDocumentSync", {{"openClose", true}, {"change", TEXT_DOCUMENT_SYNC_INCREMENTAL}}},
          {"codeActionProvider", {{"codeActionKinds", Json::array({"quickfix", FIX_ALL_KIND})}}},
          {"executeCommandProvider", {{"commands", Json::array({IGNORE_RULE, ADD_WORD})}}}}},
        {"serverInfo", {{"name", "quillproof"}, {"version", QUILLPROOF_VERSION}}}};
}

// Leaves out one document, whose new size the caller adds itself. With 300 bytes open elsewhere, a
// document growing from 500 to 700 counts as 300 + 700, not as 300 + 500 + 700. The caller holds
// m_mutex.
std::size_t LanguageServer::openTextBytes(std::string const& except) const
{
    std::size_t bytes = 0;
    for (auto const& [uri, document] : m_documents)
        if (uri != except)
            bytes += document.text.text().size();
    return bytes;
}

void LanguageServer::didOpen(Json const& params)
{
    Json const& item = params.at("textDocument");
    std::string text = item.at("text").get<std::string>();
    std::string const& uri = item.at("uri").get_ref<std::string const&>();
    if (text.size() > MAX_DOCUMENT)
    {
        log(uri + " is too large to check", LOG_ERROR);
        return;
    }
    std::lock_guard lock(m_mutex);
    // A document that is open already is replaced, not added, so opening it again is allowed even
    // at the limit.
    if (!m_documents.contains(uri) && m_documents.size() >= MAX_OPEN_DOCUMENTS)
    {
        log(uri + " is not checked: " + std::to_string(MAX_OPEN_DOCUMENTS) +
                " documents are open already; close some to check it",
            LOG_WARNING);
        return;
    }
    if (openTextBytes(uri) + text.size() > m_hooks.maxOpenText)
    {
        log(uri + " is not checked: the documents open already hold as much text as is kept; "
                  "close some to check it",
            LOG_WARNING);
        return;
    }
    // Opened again without a close: the check of the text before ends here,
    // and so does the progress the editor shows for it.
    if (auto const before = m_documents.find(uri); before != m_documents.end())
    {
        endProgress(before->second);
        m_documents.erase(before);
    }
    // try_emplace would keep an entry that exists, which is why the old one had to be erased
    // first. A document that comes without a version starts at 0.
    auto const entry =
        m_documents
            .try_emplace(uri,
                         TextDocument(uri, item.value("languageId", ""),
                                      item.contains("version") ? integerMember(item, "version") : 0,
                                      std::move(text)))
            .first;
    // The id names this opening of the document, the generation its present state. Both come from
    // one counter, so no value returns: a first opening gets id 1 and generation 2, an edit makes
    // the generation 3, and opening it again gives id 4. A task still running for id 1 then finds
    // no document in documentOf and its answer is dropped.
    entry->second.id = ++m_generations;
    entry->second.generation = ++m_generations;
    // Due at once: the debounce is for typing, and here nobody has typed yet.
    entry->second.due = m_hooks.now();
    m_hooks.wake();
}

void LanguageServer::didChange(Json const& params)
{
    std::string const& uri = uriOf(params);
    Json const& changes = params.at("contentChanges");
    if (!changes.is_array())
        throw RpcError(errc::INVALID_PARAMS, "contentChanges must be an array");
    // Read before any change is applied: a bad one refuses the notification whole.
    std::optional<std::int64_t> version;
    if (Json const& identifier = params.at("textDocument");
        identifier.contains("version") && !identifier.at("version").is_null())
        version = integerMember(identifier, "version");
    std::lock_guard lock(m_mutex);
    auto const found = m_documents.find(uri);
    if (found == m_documents.end())
    {
        log("a change to " + uri + ", which is not open, was ignored", LOG_WARNING);
        return;
    }
    Document& document = found->second;
    // The changes too: a bad one refuses them all, none is made.
    std::vector<std::pair<std::optional<LspRange>, std::string const*>> edits;
    for (Json const& change : changes)
    {
        std::optional<LspRange> range;
        // A null range is the whole text, as an absent one.
        if (change.contains("range") && !change.at("range").is_null())
            range = rangeFromJson(change.at("range"));
        // The texts are pointed to, not copied; they belong to `params`, which outlives this call.
        edits.emplace_back(range, &change.at("text").get_ref<std::string const&>());
    }
    // Applied one after the other, as each range counts in the text left by the change before it.
    // In "abc", inserting "x" at character 0 gives "xabc", and a second change over characters 1
    // to 2 then touches "a", not "b".
    for (auto const& [range, text] : edits)
    {
        if (!document.text.change(range, *text, m_encoding))
            log("a change to " + uri + " with a range that ends before it starts was ignored",
                LOG_WARNING);
    }
    // Measured once all the changes are in, so a text that is too large just between two of them
    // is accepted.
    if (document.text.text().size() > MAX_DOCUMENT ||
        openTextBytes(uri) + document.text.text().size() > m_hooks.maxOpenText)
    {
        log(uri + " grew too large to check; it is no longer checked", LOG_ERROR);
        endProgress(document);
        // `document` dangles from here on; `uri` belongs to the parameters and can still be used.
        // The empty list that follows clears the errors the editor shows, which nothing would
        // update any more.
        m_documents.erase(found);
        send(makeNotification("textDocument/publishDiagnostics",
                              {{"uri", uri}, {"diagnostics", Json::array()}}));
        return;
    }
    if (version)
        document.text.setVersion(*version);
    // The new generation marks a round under way as superseded: its results are still kept, but it
    // does not publish.
    document.generation = ++m_generations;
    // Each edit pushes the check back. With a debounce of 300 ms, edits at 0, 100 and 200 ms lead
    // to one check at 500 ms.
    document.due = m_hooks.now() + m_settings.debounce;
    m_hooks.wake();
}

void LanguageServer::didClose(Json const& params)
{
    std::string const& uri = uriOf(params);
    std::lock_guard lock(m_mutex);
    auto const found = m_documents.find(uri);
    if (found == m_documents.end())
        return;
    // Ended before the erase, since the progress token is stored in the document. Tasks still
    // running for it find no document later and stop there.
    endProgress(found->second);
    m_documents.erase(found);
    send(makeNotification("textDocument/publishDiagnostics",
                          {{"uri", uri}, {"diagnostics", Json::array()}}));
}

// The new values are read over a copy of the present settings, outside the lock, and takeSettings
// then finds out what differs.
void LanguageServer::didChangeConfiguration(Json const& params)
{
    EditorSettings settings;
    {
        std::lock_guard lock(m_mutex);
        settings = m_settings;
    }
    // Clients that pull settings send null here; nothing to take then.
    for (std::string const& problem :
         readEditorSettings(params.value("settings", Json()), settings))
        log("settings: " + problem, LOG_WARNING);
    takeSettings(std::move(settings));
}

// Works out under the lock what changed, then does only the work this calls for. The checker is
// called with the lock released, so that document events and tasks need not wait for it.
void LanguageServer::takeSettings(EditorSettings settings)
{
    bool storeChanged = false;
    bool rulesChanged = false;
    bool spellingChanged = false;
    bool shownChanged = false;
    {
        std::lock_guard lock(m_mutex);
        // The comparisons must come before the assignment below, after which old and new would be
        // equal and no change would be seen.
        storeChanged = !settings.sameStoreValues(m_settings);
        rulesChanged = settings.ignoredRules != m_settings.ignoredRules;
        spellingChanged = settings.spelling != m_settings.spelling;
        shownChanged =
            rulesChanged || spellingChanged || !(settings.severity == m_settings.severity);
        m_settings = settings;
    }
    if (rulesChanged)
    {
        // The reset also clears the rules ignored by command in this session, so these are put
        // back together with the configured ones. With A in the settings and B ignored by command,
        // both are set again; when A leaves the settings, B stays ignored.
        m_checker.resetIgnoredRules();
        std::set<std::string> rules(settings.ignoredRules.begin(), settings.ignoredRules.end());
        {
            std::lock_guard lock(m_mutex);
            rules.insert(m_sessionRules.begin(), m_sessionRules.end());
        }
        for (std::string const& rule : rules)
            m_checker.ignoreRule(rule);
    }
    // The store tells the checker, which asks for "proofread again" when
    // something it uses changed; severities and hidden rules need no new check.
    if (storeChanged)
        m_checker.applySettings(settings);
    // The kept results have no spelling errors, or have them all.
    if (spellingChanged)
        proofreadAgain();
    else if (shownChanged)
    {
        // placeAgain expects the lock from its caller, whereas proofreadAgain takes it itself and
        // is called without.
        std::lock_guard lock(m_mutex);
        placeAgain();
    }
}

namespace
{
// Whether the client asks for actions of `kind` ("only" absent: every kind;
// a kind covers its sub-kinds, "source" covers "source.fixAll").
bool wanted(Json const& params, std::string_view kind)
{
    auto const context = params.find("context");
    if (context == params.end() || !context->is_object())
        return true;
    auto const only = context->find("only");
    if (only == context->end() || !only->is_array())
        return true;
    for (Json const& asked : *only)
        if (asked.is_string())
        {
            std::string_view const name = asked.get_ref<std::string const&>();
            // The dot keeps the match to whole parts of the name: "source" covers "source.fixAll",
            // but "source.fix" does not, as "All" is left over. An empty "only" list asks for
            // nothing.
            if (kind == name ||
                (kind.starts_with(name) && kind.substr(name.size()).starts_with('.')))
                return true;
        }
    return false;
}

// The directives' silences over a paragraph's lines [regionStart, regionEnd),
// relative to their start, so that the same lines under the same directives
// give the same hash wherever they lie.
std::size_t silenceHash(Paragraph const& paragraph, std::size_t regionStart, std::size_t regionEnd)
{
    std::size_t hash = paragraph.silencedRules.size();
    for (RuleSilence const& silence : paragraph.silencedRules)
    {
        // Clamping cuts each silence to the region and leaves an empty one when it lies outside.
        // For a region of 100 to 150, a silence of 80 to 120 becomes 0 to 20, and one of 10 to 60
        // becomes 0 to 0, wherever above the region it was.
        std::size_t const start =
            std::clamp(silence.byteStart, regionStart, regionEnd) - regionStart;
        std::size_t const end = std::clamp(silence.byteEnd, regionStart, regionEnd) - regionStart;
        for (std::size_t const part : {std::hash<std::string>{}(silence.rule), start, end})
            hash = (hash ^ part) * 0x100000001B3ull;
    }
    return hash;
}

// Two errors of one rule under the cursor would both offer to ignore it; the first action with a
// given title is kept.
void appendUnlessTitled(std::vector<Json>& actions, Json action)
{
    if (std::none_of(actions.begin(), actions.end(),
                     [&](Json const& other) { return other["title"] == action["title"]; }))
        actions.push_back(std::move(action));
}
} // namespace

// Splits the current text again and pairs each paragraph with its remembered result. This is
// needed because the blocks belong to the last round's version and give up their paragraphs once
// placed. The caller holds m_mutex.
std::vector<CheckedParagraph> LanguageServer::knownResults(Document& document)
{
    std::string const& text = document.text.text();
    std::vector<Paragraph> paragraphs;
    try
    {
        // Read as its check read it, so that the texts find their results.
        std::shared_ptr<SkipPatterns const> const skip = m_checker.skipPatterns();
        paragraphs = splitParagraphs(text, document.text.languageId(), document.text.uri(), nullptr,
                                     skip.get());
    }
    catch (InputError const&)
    {
        return {}; // said by its check
    }
    std::vector<CheckedParagraph> known;
    for (Paragraph& paragraph : paragraphs)
    {
        auto const found = document.memory.find(paragraphKey(paragraph.text.view()));
        if (!found)
            continue; // not checked yet: nothing is fixed in it
        // The paragraph is moved only now, after its key was computed from its text.
        CheckedParagraph checked{std::move(paragraph), {}};
        // Errors the user does not see are left out, so that no fixing action changes them
        // unasked.
        for (FoundError const& error : found->errors)
            if (shown(checked.paragraph, error))
                checked.errors.push_back(error);
        known.push_back(std::move(checked));
    }
    return known;
}

// Collects the actions for the errors that touch the asked range, and one that fixes the whole
// document. It starts no check and works from the last round's blocks; a document that is not open
// or has had no round gives an empty list.
Json LanguageServer::codeAction(Json const& params)
{
    std::string const& uri = uriOf(params);
    LspRange const range = rangeFromJson(params.at("range"));
    std::lock_guard lock(m_mutex);
    auto const found = m_documents.find(uri);
    if (found == m_documents.end())
        return Json::array();
    Document& document = found->second;
    if (!document.roundText)
        return Json::array();
    // The blocks are placed against the round's version; the editor has
    // moved what it shows with the edits since, and asks and applies in the
    // current version: each error is carried there, or offers nothing when
    // an edit touched it. The fixing actions go by the current one too
    // (knownResults).
    TextVersion const& round = *document.roundText;
    std::shared_ptr<TextVersion const> const now = document.text.snapshot();
    TextVersion const& text = *now;
    // When the round's snapshot is still the current one, nothing has moved and the carrying below
    // is skipped.
    std::optional<ChangedRegion> const changed =
        now == document.roundText
            ? std::nullopt
            : std::optional<ChangedRegion>(std::in_place, round.text, text.text);
    DocumentText const fixing{text.text, text.lines, uri, m_encoding, &text.units};
    std::optional<std::vector<CheckedParagraph>> known;
    // Splitting the document again is costly, so it is put off until a fixing action needs it and
    // then done once for the whole request.
    auto const results = [&]() -> std::vector<CheckedParagraph> const&
    {
        if (!known)
            known = knownResults(document);
        return *known;
    };

    // In a stable order, whatever the client sends: the suggestions of every
    // error under the cursor, then fixing each one's like everywhere, then
    // ignoring the rules, then the words for the dictionary, then "fix all".
    std::vector<Json> suggestions, everywhere, ignore, words;
    bool const quickFixes = wanted(params, "quickfix");
    bool anyFixable = false;
    for (Block const& block : document.blocks)
    {
        if (!block.checked || !block.placed)
            continue;
        for (Placed const& placed : *block.placed)
        {
            FoundError const& error = block.checked->errors[placed.error];
            // Noted ahead of the tests below, since "fix all" covers the whole document: it must
            // be offered when the client asks for that kind alone, and when the fixable error is
            // far from the cursor.
            anyFixable = anyFixable || m_settings.fix.takes(error);
            LspRange at = placed.range;
            at.start.line += block.firstLine;
            at.end.line += block.firstLine;
            if (!quickFixes)
                continue;
            if (changed)
            {
                // The offsets are taken in the round's text, where the range was measured, and the
                // carried ones are turned back into positions in the current text. Using one text
                // for both would give wrong places after an edit.
                std::size_t const start = round.offsetOf(at.start, m_encoding);
                auto const carried = changed->carry(
                    ByteSpan{start, std::max(start, round.offsetOf(at.end, m_encoding))});
                if (!carried)
                    continue;
                at = LspRange{text.positionOf(carried->start, m_encoding),
                              text.positionOf(carried->end, m_encoding)};
            }
            // Compared after the carrying, because the client's range is in the current version.
            if (!overlaps(at, range))
                continue;
            // `words` and `errors` run in parallel, so one index serves both.
            std::string_view const word = block.checked->words[placed.error];
            for (Json& action : codeActions(error, at, uri, word))
            {
                std::string const command = action.contains("command")
                                                ? action["command"].value("command", "")
                                                : std::string();
                if (command == IGNORE_RULE)
                    appendUnlessTitled(ignore, std::move(action));
                else if (command == ADD_WORD)
                    appendUnlessTitled(words, std::move(action));
                else
                    suggestions.push_back(std::move(action));
            }
            // With several suggestions there is no telling which one should go everywhere, so this
            // is offered for a single one.
            if (error.suggestions.size() == 1)
                if (auto action = fixEverySuchAction(fixing, results(), error, word))
                    appendUnlessTitled(everywhere, std::move(*action));
        }
    }
    Json actions = Json::array();
    for (auto* group : {&suggestions, &everywhere, &ignore, &words})
        for (Json& action : *group)
            actions.push_back(std::move(action));
    if (anyFixable && wanted(params, FIX_ALL_KIND))
        if (auto action = fixAllAction(fixing, results(), m_settings.fix))
            actions.push_back(std::move(*action));
    return actions;
}

// The checker is told first, without the lock; then the argument joins the session's set, which
// hidden() consults. So the errors vanish from the kept results at once, with no new check.
Json LanguageServer::executeCommand(Json const& params)
{
    std::string const& command = params.at("command").get_ref<std::string const&>();
    Json const arguments = params.value("arguments", Json::array());
    // Tested before the command's name, so an unknown command without arguments is answered with
    // this message.
    if (!arguments.is_array() || arguments.empty() || !arguments[0].is_string() ||
        arguments[0].get<std::string>().empty())
        throw RpcError(errc::INVALID_PARAMS, command + " needs a string argument");
    std::string const argument = arguments[0].get<std::string>();
    if (command == IGNORE_RULE)
    {
        m_checker.ignoreRule(argument);
        m_checker.rememberIgnoredRule(argument);
        std::lock_guard lock(m_mutex);
        m_sessionRules.insert(argument);
        placeAgain();
    }
    else if (command == ADD_WORD)
    {
        m_checker.addWord(argument);
        std::lock_guard lock(m_mutex);
        m_sessionWords.insert(argument);
        placeAgain();
    }
    else
        throw RpcError(errc::INVALID_PARAMS, "unknown command " + command);
    return nullptr;
}

// The earliest due time of all documents, or nothing when none is due. A document that merely
// waits for its answers has no due time and does not count.
std::optional<LanguageServer::TimePoint> LanguageServer::nextDue()
{
    std::lock_guard lock(m_mutex);
    std::optional<TimePoint> next;
    for (auto const& [uri, document] : m_documents)
        if (document.due && (!next || *document.due < *next))
            next = document.due;
    return next;
}

// Starts the round of each document whose time has come. After a shutdown it does nothing, so due
// times still set are left alone.
void LanguageServer::tick()
{
    std::lock_guard lock(m_mutex);
    if (m_rpc.shutDown())
        return;
    TimePoint const now = m_hooks.now();
    for (auto& [uri, document] : m_documents)
        if (document.due && *document.due <= now)
        {
            // Cleared before the round starts, or nextDue would go on giving a time already past;
            // a failure sets a new one below.
            document.due.reset();
            try
            {
                startCheck(document);
            }
            catch (std::exception const& error)
            {
                // Told, and tried again after a pause rather than ending the server.
                log(uri + " could not be checked: " + error.what(), LOG_ERROR);
                document.due = now + RETRY_DELAY;
            }
        }
}

// Drops the remembered results of every document and makes all of them due now. The running tasks
// are not stopped: the forgetting changes the memory's epoch, by which they find their answers
// outdated.
void LanguageServer::proofreadAgain()
{
    std::lock_guard lock(m_mutex);
    TimePoint const now = m_hooks.now();
    for (auto& [uri, document] : m_documents)
    {
        // Answers on their way are for the settings before: dropped when they come.
        document.memory.forget();
        document.generation = ++m_generations;
        document.due = now;
    }
    m_hooks.wake();
}

// Shows the kept results under changed settings. The new epoch makes the existing placements and
// diagnostic texts stale, so that startCheck and place build them anew, while the errors
// themselves are reused. The caller holds m_mutex.
void LanguageServer::placeAgain()
{
    ++m_placingEpoch;
    TimePoint const now = m_hooks.now();
    for (auto& [uri, document] : m_documents)
    {
        if (!document.checkedOnce)
            continue;
        // Raised so that a round still waiting for answers does not publish placements made under
        // the settings before.
        document.generation = ++m_generations;
        // An idle document is placed at once, from its kept results.
        if (!document.due && document.waiting.empty())
            startCheck(document);
        else
            document.due = now;
    }
    m_hooks.wake();
}

void LanguageServer::tellReaderWarnings(Document& document,
                                        std::vector<ReaderWarning> const& warnings)
{
    std::string told;
    for (ReaderWarning const& warning : warnings)
        told += document.text.uri() + ":" + std::to_string(warning.line) + ": " + warning.message +
                "\n";
    if (told == document.readerWarnings)
        return;
    document.readerWarnings = told;
    for (ReaderWarning const& warning : warnings)
        log(document.text.uri() + ":" + std::to_string(warning.line) + ": " + warning.message,
            LOG_WARNING);
}

// Begins a round on the present text: known paragraphs are placed right away, the others are put
// on the waiting list and posted. It replaces the round before, whose progress is ended first. The
// caller holds m_mutex.
void LanguageServer::startCheck(Document& document)
{
    endProgress(document);
    // The snapshot stays with the round in roundText, so paragraphs answered later are placed in
    // the text they were read from, even if edits have come in since.
    std::shared_ptr<TextVersion const> const version = document.text.snapshot();
    std::string const& text = version->text;
    LineIndex const& lines = version->lines;
    std::vector<Paragraph> paragraphs;
    std::vector<ReaderWarning> warnings;
    try
    {
        std::shared_ptr<SkipPatterns const> const skip = m_checker.skipPatterns();
        paragraphs = splitParagraphs(text, document.text.languageId(), document.text.uri(),
                                     &warnings, skip.get());
    }
    catch (InputError const& error)
    {
        publishUnreadable(document, error.what());
        return;
    }
    tellReaderWarnings(document, warnings);

    // The placements of the version before, by text and source lines.
    auto const placingKey = [](Block const& block)
    {
        // The same words can stand in different source lines, with other markup or line breaks,
        // and then lie at other columns. So the hash of the lines is mixed into the key.
        return ParagraphKey{block.key.hash ^ (block.regionHash * 0x9E3779B97F4A7C15ull),
                            block.key.check};
    };
    // Holds pointers into the old blocks, which is why the new ones are built in a list of their
    // own and replace the old ones after the loop.
    std::unordered_map<ParagraphKey, Block const*, ParagraphKeyHash> before;
    for (Block const& block : document.blocks)
        if (block.placed && block.placedEpoch == m_placingEpoch)
            before.try_emplace(placingKey(block), &block);

    // From here on the blocks are of this version, and so are their placements.
    document.roundText = version;
    std::vector<Block> blocks;
    blocks.reserve(paragraphs.size());
    std::vector<std::pair<ParagraphKey, std::shared_ptr<Paragraph const>>> missing;
    // The waits of the round before end here. Its answers still reach the memory, but fill blocks
    // only where this round waits for the same text.
    document.waiting.clear();
    for (Paragraph& paragraph : paragraphs)
    {
        Block block;
        block.key = paragraphKey(paragraph.text.view());
        std::size_t const first = lines.lineOf(paragraph.positions.firstByte());
        // The last byte is one before the end, and the max covers an empty paragraph: 120 to 180
        // takes the line of byte 179, 120 to 120 that of byte 120 instead of 119.
        std::size_t const last = lines.lineOf(
            std::max(paragraph.positions.firstByte(), paragraph.positions.lastByte() - 1));
        std::size_t const regionStart = lines.lineStart(first);
        std::size_t const regionEnd = lines.lineEnd(text, last);
        block.regionHash = std::hash<std::string_view>{}(
            std::string_view(text).substr(regionStart, regionEnd - regionStart));
        // The one value that changes when lines are added above. The placements are relative to it
        // and can be shared unchanged.
        block.firstLine = static_cast<std::int64_t>(first);
        // A directive far above may silence a rule here: the same lines are
        // then placed anew.
        block.silenceHash = silenceHash(paragraph, regionStart, regionEnd);
        if (auto const known = document.memory.find(block.key))
        {
            block.checked = known;
            auto const old = before.find(placingKey(block));
            // The map's key is a mixed hash and could match by chance, so the parts are compared
            // again one by one. The same `checked` pointer means the very same result, not just an
            // equal one.
            if (old != before.end() && old->second->checked == block.checked &&
                old->second->key == block.key && old->second->regionHash == block.regionHash &&
                old->second->silenceHash == block.silenceHash)
            {
                block.placed = old->second->placed;
                block.placedEpoch = m_placingEpoch;
            }
            else
            {
                // Kept only for a block that still has to be placed. When the old placements are
                // reused, the paragraph goes with the local list.
                block.paragraph = std::make_shared<Paragraph const>(std::move(paragraph));
                place(document, block);
            }
        }
        else
        {
            block.paragraph = std::make_shared<Paragraph const>(std::move(paragraph));
            // One text may stand in several blocks: if blocks 2 and 7 are equal, the list for
            // their key becomes 2, 7 and a single task serves both. blocks.size() is the index
            // this block gets when it is pushed below.
            auto const [waiting, added] = document.waiting.try_emplace(block.key);
            waiting->second.push_back(blocks.size());
            // A text on its way already (sent for a version before) is awaited, not sent again.
            if (added && document.memory.startSending(block.key))
                missing.emplace_back(block.key, block.paragraph);
        }
        blocks.push_back(std::move(block));
    }
    document.blocks = std::move(blocks);
    // What this version does not use goes, but for answers since the last round.
    document.memory.keepUsed();
    // As long as the two are equal, the round is about the document's latest state and may
    // publish.
    document.roundGeneration = document.generation;
    document.retry = false;
    // Counts different texts rather than blocks, as the waiting list does; the percentage is
    // computed from both.
    document.toCheck = document.waiting.size();
    // Nothing was published yet, but the first partial list is to wait a full interval from the
    // start of the round.
    document.lastPublished = m_hooks.now();
    if (document.waiting.empty())
    {
        publish(document);
        return;
    }
    if (!document.checkedOnce && document.toCheck >= PROGRESS_THRESHOLD)
        beginProgress(document);
    // Posted last, when blocks, waiting list and generation are complete. A task that starts at
    // once still has to get the mutex and so finds the finished round.
    for (auto& [key, paragraph] : missing)
        post(document, key, std::move(paragraph));
}

// Replaces the round with a single diagnostic that gives the reason. With the blocks and the
// waiting list empty, answers still on their way have nothing to fill.
void LanguageServer::publishUnreadable(Document& document, std::string const& why)
{
    document.blocks.clear();
    document.waiting.clear();
    document.roundText = document.text.snapshot();
    document.roundGeneration = document.generation;
    document.checkedOnce = true;
    // The reader names the document first; the editor shows it already.
    std::string reason = why;
    if (std::string const prefix = document.text.uri() + ": "; reason.starts_with(prefix))
        reason.erase(0, prefix.size());
    std::string const& text = document.roundText->text;
    std::size_t const nul = text.find('\0');
    // Points at the first NUL character if there is one: at byte 5, the range covers bytes 5 to 6.
    // Otherwise it is an empty range at the start of the document.
    LspPosition const at =
        document.roundText->positionOf(nul == std::string::npos ? 0 : nul, m_encoding);
    LspPosition end = at;
    if (nul != std::string::npos)
        end = document.roundText->positionOf(nul + 1, m_encoding);
    Json const diagnostic{{"range", toJson(LspRange{at, end})},
                          {"severity", static_cast<int>(Severity::Error)},
                          {"source", DIAGNOSTIC_SOURCE},
                          {"message", "this document is not checked: " + reason}};
    send(makeNotification("textDocument/publishDiagnostics",
                          {{"uri", document.text.uri()},
                           {"version", document.text.version()},
                           {"diagnostics", Json::array({diagnostic})}}));
}

void LanguageServer::post(Document& document, ParagraphKey key,
                          std::shared_ptr<Paragraph const> paragraph)
{
    // The task names its document by uri and id instead of pointing to it, because the document
    // may be closed or opened again before the task runs. The memory's epoch tells whether the
    // answer is still for the present settings.
    Task task{document.text.uri(), document.id, document.memory.epoch(), key, std::move(paragraph)};
    m_hooks.post(
        [this, task = std::move(task)]
        {
            // Nothing may leave a worker thread: a failure is told, and the
            // text may be sent again.
            try
            {
                checkParagraph(task);
            }
            catch (std::exception const& error)
            {
                log(std::string("a paragraph could not be placed: ") + error.what(), LOG_ERROR);
                std::lock_guard lock(m_mutex);
                if (Document* const open = documentOf(task))
                {
                    // The text no longer counts as on its way; otherwise the next round would wait
                    // for an answer that does not come.
                    open->memory.settle(task.key, task.epoch);
                    // A due time already set is kept, so that a failure does not delay the check
                    // of an edit.
                    if (!open->due)
                        open->due = m_hooks.now() + RETRY_DELAY;
                    m_hooks.wake();
                }
            }
        });
}

// The pointer is good only while m_mutex is held; checkParagraph therefore asks again after its
// check.
LanguageServer::Document* LanguageServer::documentOf(Task const& task)
{
    auto const found = m_documents.find(task.uri);
    if (found == m_documents.end() || found->second.id != task.document)
        return nullptr;
    return &found->second;
}

// Locks twice and checks in between without the lock, so that typing and the timer go on during a
// slow check. Whatever was true of the document before has to be tested again afterwards.
void LanguageServer::checkParagraph(Task const& task)
{
    {
        std::lock_guard lock(m_mutex);
        Document* const document = documentOf(task);
        if (!document || document->memory.epoch() != task.epoch)
            return;
        // Superseded before it started: not sent (the server takes one
        // request at a time; the new version's paragraphs come first).
        if (document->generation != document->roundGeneration ||
            !document->waiting.contains(task.key))
        {
            // Given back unsent, so that a later round that still has this text can send it.
            document->memory.settle(task.key, task.epoch);
            return;
        }
    }
    std::shared_ptr<Checked> checked = std::make_shared<Checked>();
    try
    {
        checked->errors = m_checker.check(*task.paragraph);
        // One entry for each error, empty unless it is about spelling, so that the indexes match.
        // The word is taken now because the paragraph is released after placing, while hiding and
        // code actions need it later.
        for (FoundError const& error : checked->errors)
            checked->words.push_back(error.kind == ErrorKind::Spelling
                                         ? checkedWord(*task.paragraph, error)
                                         : std::string());
    }
    catch (ParagraphNotChecked const&)
    {
        // A null result stands for a failed check from here on.
        checked.reset(); // told by the checker
    }
    catch (std::exception const& error)
    {
        log(std::string("a paragraph could not be checked: ") + error.what(), LOG_ERROR);
        checked.reset();
    }
    std::lock_guard lock(m_mutex);
    Document* const document = documentOf(task);
    if (!document)
        return;
    // Kept even for a superseded version: the text's result is still good.
    // An answer for the settings before is dropped.
    if (checked ? !document->memory.remember(task.key, checked, task.epoch)
                : document->memory.epoch() != task.epoch)
        return;
    // A failed text leaves nothing in the memory and is released, so that the retry can send it
    // again.
    if (!checked)
        document->memory.settle(task.key, task.epoch);
    finishText(*document, task.key, checked);
}

// Gives one answer to all blocks that wait for its text and publishes when it was the last. An
// answer this round does not wait for changes nothing here.
void LanguageServer::finishText(Document& document, ParagraphKey key,
                                std::shared_ptr<Checked> const& checked)
{
    auto const waiting = document.waiting.find(key);
    if (waiting == document.waiting.end())
        return;
    // The indexes fit because startCheck replaces the blocks and the waiting list together, under
    // one lock.
    for (std::size_t const index : waiting->second)
    {
        Block& block = document.blocks[index];
        block.checked = checked;
        // A failed block keeps no result and no paragraph; publish passes over it, and the other
        // paragraphs are shown all the same.
        if (checked)
            place(document, block);
        else
            block.paragraph.reset();
    }
    // Erased after the loop, which reads the list through this iterator.
    document.waiting.erase(waiting);
    document.retry = document.retry || !checked;
    reportProgress(document);
    if (!document.waiting.empty())
    {
        publishSoFar(document);
        return;
    }
    endProgress(document);
    // A change since this round began: its own round publishes.
    if (document.roundGeneration != document.generation)
        return;
    publish(document);
    // The retry is a whole new round, but the paragraphs that succeeded come from the memory, so
    // only the failed ones are sent again.
    if (document.retry && !document.due)
    {
        document.due = m_hooks.now() + RETRY_DELAY;
        m_hooks.wake();
    }
    document.retry = false;
}

void LanguageServer::publishSoFar(Document& document)
{
    // Only a round that waits for many paragraphs, and only while it is the
    // document's latest: an edit's round keeps what is shown until it is whole.
    if (document.toCheck < PROGRESS_THRESHOLD || document.roundGeneration != document.generation)
        return;
    // Limits how often the growing list is sent, as each message repeats all the errors found so
    // far.
    TimePoint const now = m_hooks.now();
    if (document.lastPublished && now - *document.lastPublished < PUBLISH_INTERVAL)
        return;
    publish(document);
}

bool LanguageServer::hidden(FoundError const& error, std::string_view word) const
{
    // The rule "spelling" hides every spelling error, as on the command line.
    if (error.kind == ErrorKind::Spelling &&
        (!m_settings.spelling || m_sessionWords.contains(std::string(word))))
        return true;
    // Rules ignored by command in this session and those from the settings hide alike.
    return m_sessionRules.contains(error.rule) ||
           std::find(m_settings.ignoredRules.begin(), m_settings.ignoredRules.end(), error.rule) !=
               m_settings.ignoredRules.end();
}

bool LanguageServer::shown(Paragraph const& paragraph, FoundError const& error) const
{
    // Errors that come from the markup instead of the writing stay hidden whatever the settings
    // say.
    if (markupCaused(paragraph, error))
        return false;
    return !hidden(error, error.kind == ErrorKind::Spelling ? checkedWord(paragraph, error)
                                                            : std::string());
}

// Turns a block's errors into ranges the editor understands. The block needs both its result and
// its paragraph, and gives up the paragraph at the end.
void LanguageServer::place(Document const& document, Block& block)
{
    Checked& checked = *block.checked;
    if (checked.tailsEpoch != m_placingEpoch)
    {
        checked.tails.clear();
        // Built once for each epoch and shared by all blocks with this text. Hidden errors get an
        // entry too, so that an error's index finds its text.
        for (FoundError const& error : checked.errors)
            checked.tails.push_back(diagnosticTail(error, m_settings.severity));
        checked.tailsEpoch = m_placingEpoch;
    }
    // Against the version the paragraph was read from, never a newer one.
    TextVersion const& version = *document.roundText;
    auto placements = std::make_shared<Placements>();
    for (std::size_t i = 0; i < checked.errors.size(); ++i)
    {
        FoundError const& error = checked.errors[i];
        if (!shown(*block.paragraph, error))
            continue;
        ByteSpan const bytes = sourceSpan(*block.paragraph, error.start, error.length);
        LspRange range{version.positionOf(bytes.start, m_encoding),
                       version.positionOf(bytes.end, m_encoding)};
        range.start.line -= block.firstLine;
        range.end.line -= block.firstLine;
        placements->push_back(Placed{i, range});
    }
    // A new list replaces the old one instead of changing it, because blocks of another round may
    // share that one.
    block.placed = std::move(placements);
    block.placedEpoch = m_placingEpoch;
    // Not needed until the next placing, for which startCheck reads the paragraph from the text
    // again.
    block.paragraph.reset();
}

// Sends all placed errors as one message, which replaces what the editor showed before. It is
// called only while the round is the document's latest, so the version sent belongs to the text
// the ranges were measured in.
void LanguageServer::publish(Document& document)
{
    document.checkedOnce = true;
    document.lastPublished = m_hooks.now();
    // Put together as text, since the largest part of each diagnostic is ready in `tails` and need
    // not be built and serialized again.
    std::string message =
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":)";
    // Serialized as a JSON value to get its quotes and escapes.
    message += serialize(Json(document.text.uri()));
    message += R"(,"version":)";
    message += std::to_string(document.text.version());
    message += R"(,"diagnostics":[)";
    bool first = true;
    for (Block const& block : document.blocks)
    {
        if (!block.checked || !block.placed)
            continue;
        for (Placed const& placed : *block.placed)
        {
            if (!first)
                message += ',';
            first = false;
            LspRange range = placed.range;
            range.start.line += block.firstLine;
            range.end.line += block.firstLine;
            appendDiagnostic(message, range, block.checked->tails[placed.error]);
        }
    }
    message += "]}}";
    sendText(message);
}

void LanguageServer::beginProgress(Document& document)
{
    if (!m_clientProgress)
        return;
    // The counter makes the token unique, and the same string serves as the request's id. The
    // begin message follows without waiting, as the dispatcher drops the client's answer.
    std::string const token = "quillproof-check-" + std::to_string(++m_nextRequest);
    send(makeRequest(token, "window/workDoneProgress/create", {{"token", token}}));
    send(makeNotification("$/progress", {{"token", token},
                                         {"value",
                                          {{"kind", "begin"},
                                           {"title", "quillproof"},
                                           {"message", "vérification du document"},
                                           {"percentage", 0},
                                           {"cancellable", false}}}}));
    document.progressToken = token;
    document.progressShown = 0;
}

void LanguageServer::reportProgress(Document& document)
{
    // A count of zero would also divide by zero below.
    if (!document.progressToken || document.toCheck == 0)
        return;
    // Rounded down: with 40 texts and 37 still waiting, 100 * 3 / 40 gives 7, which is reported.
    // The next message comes at 12 or more, so 36 waiting (10) is passed over and 35 (12) is sent.
    int const percentage =
        static_cast<int>(100 * (document.toCheck - document.waiting.size()) / document.toCheck);
    // Every 5 %: enough to move the bar, few messages.
    if (percentage < document.progressShown + 5)
        return;
    document.progressShown = percentage;
    send(makeNotification("$/progress",
                          {{"token", *document.progressToken},
                           {"value", {{"kind", "report"}, {"percentage", percentage}}}}));
}

// Does nothing without a token, so every path that may end a round can call it; the reset makes
// sure that the end is sent once.
void LanguageServer::endProgress(Document& document)
{
    if (!document.progressToken)
        return;
    send(makeNotification("$/progress",
                          {{"token", *document.progressToken}, {"value", {{"kind", "end"}}}}));
    document.progressToken.reset();
}
} // namespace quillproof::lsp
