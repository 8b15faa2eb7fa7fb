#include "LanguageServer.hxx"

#include <algorithm>

namespace quillproof::lsp
{
namespace
{
constexpr int LOG_ERROR = 1;
constexpr int LOG_WARNING = 2;
constexpr int LOG_INFO = 3;
constexpr int TEXT_DOCUMENT_SYNC_INCREMENTAL = 2;

std::string const& uriOf(Json const& params)
{
    return params.at("textDocument").at("uri").get_ref<std::string const&>();
}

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

LanguageServer::LanguageServer(Checker& checker, ServerHooks hooks)
    : m_checker(checker), m_hooks(std::move(hooks)),
      m_rpc([this](Json const& message) { send(message); },
            [this](std::string const& text) { log(text, LOG_WARNING); })
{
    m_rpc.onRequest("initialize", [this](Json const& p) { return initialize(p); });
    m_rpc.onRequest("shutdown", [](Json const&) { return Json(nullptr); });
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
    if (m_hooks.send)
        m_hooks.send(message);
}

void LanguageServer::log(std::string const& text, int type)
{
    send(makeNotification("window/logMessage", {{"type", type}, {"message", text}}));
}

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
    for (std::string const& problem :
         readEditorSettings(params.value("initializationOptions", Json()), settings))
        log("settings: " + problem, LOG_WARNING);
    {
        std::lock_guard lock(m_mutex);
        m_settings = settings;
    }
    m_checker.applySettings(settings);
    return Json{
        {"capabilities",
         {{"positionEncoding", encodingName(m_encoding)},
          {"textDocumentSync", {{"openClose", true}, {"change", TEXT_DOCUMENT_SYNC_INCREMENTAL}}},
          {"codeActionProvider", {{"codeActionKinds", Json::array({"quickfix"})}}},
          {"executeCommandProvider", {{"commands", Json::array({IGNORE_RULE, ADD_WORD})}}}}},
        {"serverInfo", {{"name", "quillproof"}, {"version", QUILLPROOF_VERSION}}}};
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
    m_documents.erase(uri);
    auto const entry =
        m_documents
            .try_emplace(uri, TextDocument(uri, item.value("languageId", "plaintext"),
                                           item.value("version", std::int64_t{0}), std::move(text)))
            .first;
    entry->second.generation = ++m_generations;
    entry->second.due = m_hooks.now();
    m_hooks.wake();
}

void LanguageServer::didChange(Json const& params)
{
    std::string const& uri = uriOf(params);
    Json const& changes = params.at("contentChanges");
    if (!changes.is_array())
        throw RpcError(errc::INVALID_PARAMS, "contentChanges must be an array");
    std::lock_guard lock(m_mutex);
    auto const found = m_documents.find(uri);
    if (found == m_documents.end())
    {
        log("a change to " + uri + ", which is not open, was ignored", LOG_WARNING);
        return;
    }
    Document& document = found->second;
    for (Json const& change : changes)
    {
        std::optional<LspRange> range;
        if (change.contains("range"))
            range = rangeFromJson(change.at("range"));
        std::string const& text = change.at("text").get_ref<std::string const&>();
        if (!document.text.change(range, text, m_encoding))
            log("a change to " + uri + " with a range that ends before it starts was ignored",
                LOG_WARNING);
    }
    if (document.text.text().size() > MAX_DOCUMENT)
    {
        log(uri + " grew too large to check; it is no longer checked", LOG_ERROR);
        m_documents.erase(found);
        send(makeNotification("textDocument/publishDiagnostics",
                              {{"uri", uri}, {"diagnostics", Json::array()}}));
        return;
    }
    if (auto const version = params.at("textDocument").find("version");
        version != params.at("textDocument").end() && version->is_number_integer())
        document.text.setVersion(version->get<std::int64_t>());
    document.generation = ++m_generations;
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
    endProgress(found->second);
    m_documents.erase(found);
    send(makeNotification("textDocument/publishDiagnostics",
                          {{"uri", uri}, {"diagnostics", Json::array()}}));
}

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

void LanguageServer::takeSettings(EditorSettings settings)
{
    bool storeChanged = false;
    bool rulesChanged = false;
    {
        std::lock_guard lock(m_mutex);
        storeChanged = !settings.sameStoreValues(m_settings);
        rulesChanged = settings.ignoredRules != m_settings.ignoredRules;
        m_settings = settings;
    }
    if (rulesChanged)
    {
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
    std::lock_guard lock(m_mutex);
    publishAll();
}

Json LanguageServer::codeAction(Json const& params)
{
    std::string const& uri = uriOf(params);
    LspRange const range = rangeFromJson(params.at("range"));
    Json actions = Json::array();
    std::lock_guard lock(m_mutex);
    auto const found = m_documents.find(uri);
    if (found == m_documents.end())
        return actions;
    for (Published const& entry : found->second.published)
        if (overlaps(entry.range, range))
            for (Json& action : codeActions(entry.error, entry.range, uri, entry.word))
                actions.push_back(std::move(action));
    return actions;
}

Json LanguageServer::executeCommand(Json const& params)
{
    std::string const& command = params.at("command").get_ref<std::string const&>();
    Json const arguments = params.value("arguments", Json::array());
    if (!arguments.is_array() || arguments.empty() || !arguments[0].is_string() ||
        arguments[0].get<std::string>().empty())
        throw RpcError(errc::INVALID_PARAMS, command + " needs a string argument");
    std::string const argument = arguments[0].get<std::string>();
    if (command == IGNORE_RULE)
    {
        m_checker.ignoreRule(argument);
        std::lock_guard lock(m_mutex);
        m_sessionRules.insert(argument);
        publishAll();
    }
    else if (command == ADD_WORD)
    {
        m_checker.addWord(argument);
        std::lock_guard lock(m_mutex);
        m_sessionWords.insert(argument);
        publishAll();
    }
    else
        throw RpcError(errc::INVALID_PARAMS, "unknown command " + command);
    return nullptr;
}

std::optional<LanguageServer::TimePoint> LanguageServer::nextDue()
{
    std::lock_guard lock(m_mutex);
    std::optional<TimePoint> next;
    for (auto const& [uri, document] : m_documents)
        if (document.due && (!next || *document.due < *next))
            next = document.due;
    return next;
}

void LanguageServer::tick()
{
    std::lock_guard lock(m_mutex);
    if (m_rpc.shutDown())
        return;
    TimePoint const now = m_hooks.now();
    for (auto& [uri, document] : m_documents)
        if (document.due && *document.due <= now)
        {
            document.due.reset();
            startCheck(document);
        }
}

void LanguageServer::proofreadAgain()
{
    std::lock_guard lock(m_mutex);
    ++m_epoch;
    TimePoint const now = m_hooks.now();
    for (auto& [uri, document] : m_documents)
    {
        document.memory.clear();
        document.generation = ++m_generations;
        document.due = now;
    }
    m_hooks.wake();
}

void LanguageServer::startCheck(Document& document)
{
    endProgress(document);
    document.paragraphs =
        splitParagraphs(document.text.text(), document.text.languageId(), document.text.uri());
    // Keep only the results of paragraphs the document still has.
    std::unordered_map<OUString, std::vector<FoundError>> kept;
    std::vector<Paragraph const*> missing;
    document.pending.clear();
    for (Paragraph const& paragraph : document.paragraphs)
    {
        auto const known = document.memory.find(paragraph.text);
        if (known != document.memory.end())
            kept.insert(*known);
        else if (document.pending.insert(paragraph.text).second)
            missing.push_back(&paragraph);
    }
    document.memory = std::move(kept);
    document.toCheck = missing.size();
    if (missing.empty())
    {
        publish(document);
        return;
    }
    if (!document.checkedOnce && missing.size() >= PROGRESS_THRESHOLD)
        beginProgress(document);
    for (Paragraph const* paragraph : missing)
        m_hooks.post([this, uri = document.text.uri(), generation = document.generation,
                      epoch = m_epoch, paragraph = *paragraph]
                     { checkParagraph(uri, generation, epoch, paragraph); });
}

void LanguageServer::checkParagraph(std::string const& uri, std::uint64_t generation,
                                    std::uint64_t epoch, Paragraph const& paragraph)
{
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_documents.find(uri);
        // Superseded before it started: the newer check sends what it needs.
        if (found == m_documents.end() || found->second.generation != generation ||
            epoch != m_epoch)
            return;
    }
    std::vector<FoundError> errors;
    try
    {
        errors = m_checker.check(paragraph);
    }
    catch (std::exception const& error)
    {
        log(std::string("a paragraph could not be checked: ") + error.what(), LOG_ERROR);
    }
    std::lock_guard lock(m_mutex);
    auto const found = m_documents.find(uri);
    if (found == m_documents.end() || epoch != m_epoch)
        return;
    Document& document = found->second;
    // Kept even for a superseded version: the text's result is still good.
    document.memory.insert_or_assign(paragraph.text, std::move(errors));
    if (document.generation != generation || document.pending.erase(paragraph.text) == 0)
        return;
    reportProgress(document);
    if (document.pending.empty())
    {
        endProgress(document);
        publish(document);
    }
}

bool LanguageServer::hidden(FoundError const& error, std::string_view word) const
{
    if (error.kind == ErrorKind::Spelling)
        return !m_settings.spelling || m_sessionWords.contains(std::string(word));
    return m_sessionRules.contains(error.rule) ||
           std::find(m_settings.ignoredRules.begin(), m_settings.ignoredRules.end(), error.rule) !=
               m_settings.ignoredRules.end();
}

void LanguageServer::publish(Document& document)
{
    document.checkedOnce = true;
    document.published.clear();
    Json diagnostics = Json::array();
    std::string const& text = document.text.text();
    LineIndex const& lines = document.text.lines();
    for (Paragraph const& paragraph : document.paragraphs)
    {
        auto const result = document.memory.find(paragraph.text);
        if (result == document.memory.end())
            continue;
        for (FoundError const& error : result->second)
        {
            std::size_t const start = paragraphOffset(paragraph, error.start, text, lines);
            std::size_t const end = std::max(
                start, paragraphOffset(paragraph, error.start + error.length, text, lines));
            std::string_view const word = std::string_view(text).substr(start, end - start);
            if (hidden(error, word))
                continue;
            LspRange const range{document.text.positionOf(start, m_encoding),
                                 document.text.positionOf(end, m_encoding)};
            diagnostics.push_back(toDiagnostic(error, range, m_settings.severity));
            document.published.push_back(Published{range, error, std::string(word)});
        }
    }
    send(makeNotification("textDocument/publishDiagnostics",
                          {{"uri", document.text.uri()},
                           {"version", document.text.version()},
                           {"diagnostics", std::move(diagnostics)}}));
}

void LanguageServer::publishAll()
{
    for (auto& [uri, document] : m_documents)
        if (document.checkedOnce && document.pending.empty() && !document.due)
            publish(document);
}

void LanguageServer::beginProgress(Document& document)
{
    if (!m_clientProgress)
        return;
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
    if (!document.progressToken || document.toCheck == 0)
        return;
    int const percentage =
        static_cast<int>(100 * (document.toCheck - document.pending.size()) / document.toCheck);
    // Every 5 %: enough to move the bar, few messages.
    if (percentage < document.progressShown + 5)
        return;
    document.progressShown = percentage;
    send(makeNotification("$/progress",
                          {{"token", *document.progressToken},
                           {"value", {{"kind", "report"}, {"percentage", percentage}}}}));
}

void LanguageServer::endProgress(Document& document)
{
    if (!document.progressToken)
        return;
    send(makeNotification("$/progress",
                          {{"token", *document.progressToken}, {"value", {{"kind", "end"}}}}));
    document.progressToken.reset();
}
} // namespace quillproof::lsp
