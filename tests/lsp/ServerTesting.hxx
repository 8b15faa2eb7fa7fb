// The language server behind a fake checker, for the tests that drive it as
// an editor would: a fake clock, a queue of checks the test runs by hand (a
// check answers when the test runs it), and the messages the server sent.
//
//   TEST_F(ServerTest, Something)
//   {
//       initialize();
//       open("Le chat.\n");
//       server->tick();
//       runChecks();
//       auto const published = takePublished();
//   }
#pragma once

#include "LanguageServer.hxx"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

namespace quilltest
{
using namespace quillproof;
using namespace quillproof::lsp;
using namespace std::chrono_literals;

// Finds "chat" (a grammar error with two suggestions), "chta" (a spelling
// error), " :" (a typography error with one suggestion) and "chvaux" (a
// spelling error with one) in each paragraph; counts what it is sent.
class FakeChecker : public Checker
{
public:
    std::vector<FoundError> check(Paragraph const& paragraph) override
    {
        // A copy: the hook may put itself away.
        if (auto const hook = whileChecking)
            hook(paragraph.text.toStdUtf8());
        std::lock_guard lock(mutex);
        checked.push_back(paragraph.text.toStdUtf8());
        if (unanswered > 0)
        {
            --unanswered;
            throw ParagraphNotChecked();
        }
        std::vector<FoundError> errors;
        std::u16string_view const text = paragraph.text.view();
        for (auto const& [word, kind] :
             {std::pair(std::u16string_view(u"chat"), ErrorKind::Grammar),
              std::pair(std::u16string_view(u"chta"), ErrorKind::Spelling),
              std::pair(std::u16string_view(u" :"), ErrorKind::Grammar),
              std::pair(std::u16string_view(u"chvaux"), ErrorKind::Spelling)})
            for (std::size_t at = text.find(word); at != std::u16string_view::npos;
                 at = text.find(word, at + 1))
            {
                FoundError error;
                error.kind = kind;
                error.start = static_cast<std::int32_t>(at);
                error.length = static_cast<std::int32_t>(word.size());
                error.rule = kind == ErrorKind::Spelling ? "spelling"
                             : word == u" :"             ? "nbsp_avant_deux_points"
                                                         : "gn_accord";
                error.message = "faute";
                if (error.rule == "gn_accord")
                    error.suggestions = {"chats", "chattes"};
                else if (word == u" :")
                    error.suggestions = {"\u00a0:"}; // typography, one suggestion
                else if (word == u"chvaux")
                    error.suggestions = {"chevaux"};
                errors.push_back(error);
            }
        return errors;
    }
    void ignoreRule(std::string const& rule) override { ignored.push_back(rule); }
    void resetIgnoredRules() override { ignored.clear(); }
    void rememberIgnoredRule(std::string const& rule) override { remembered.push_back(rule); }
    void addWord(std::string const& word) override { words.push_back(word); }
    void applySettings(EditorSettings const& settings) override { applied.push_back(settings); }
    std::shared_ptr<SkipPatterns const> skipPatterns() const override { return skip; }

    std::mutex mutex;
    std::shared_ptr<SkipPatterns const> skip; // the settings' skip patterns
    // Runs while a paragraph is being checked, its text given: what the
    // editor does while the answer is on its way.
    std::function<void(std::string const&)> whileChecking;
    int unanswered = 0; // the next checks the server does not answer
    std::vector<std::string> checked;
    std::vector<std::string> ignored;
    std::vector<std::string> remembered;
    std::vector<std::string> words;
    std::vector<EditorSettings> applied;
};

class ServerTest : public ::testing::Test
{
protected:
    ServerTest() { startServer(); }

    // A new server, as a new editor session starts it; the checks queued
    // for the one before are dropped.
    std::size_t maxOpenText = quillproof::lsp::MAX_OPEN_TEXT; // for the next startServer()

    void startServer()
    {
        tasks.clear();
        sent.clear();
        server.reset();
        ServerHooks hooks;
        hooks.send = [this](std::string const& message) { sent.push_back(Json::parse(message)); };
        hooks.post = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        hooks.now = [this] { return clock; };
        hooks.shutDown = [this] { sentBeforeShutDown = sent.size(); };
        hooks.maxOpenText = maxOpenText;
        server = std::make_unique<LanguageServer>(checker, hooks);
    }

    void request(Json const& id, std::string const& method, Json params)
    {
        server->handle(parseMessage(makeRequest(id, method, std::move(params)).dump()));
    }
    void notify(std::string const& method, Json params)
    {
        server->handle(parseMessage(makeNotification(method, std::move(params)).dump()));
    }
    void initialize(Json capabilities = Json::object(), Json options = nullptr)
    {
        request(0, "initialize",
                {{"capabilities", capabilities}, {"initializationOptions", options}});
        notify("initialized", Json::object());
    }
    void open(std::string const& text, std::string const& uri = "file:///a.txt",
              std::string const& languageId = "plaintext")
    {
        notify("textDocument/didOpen",
               {{"textDocument",
                 {{"uri", uri}, {"languageId", languageId}, {"version", 1}, {"text", text}}}});
    }
    void change(int version, Json range, std::string const& text,
                std::string const& uri = "file:///a.txt")
    {
        notify("textDocument/didChange",
               {{"textDocument", {{"uri", uri}, {"version", version}}},
                {"contentChanges", Json::array({{{"range", range}, {"text", text}}})}});
    }
    // The editor asks for the fix-all action of file:///a.txt.
    void requestFixAll(Json const& id)
    {
        request(id, "textDocument/codeAction",
                {{"textDocument", {{"uri", "file:///a.txt"}}},
                 {"range", range(0, 0, 0, 0)},
                 {"context", {{"diagnostics", Json::array()}, {"only", {"source.fixAll"}}}}});
    }
    static Json range(int line, int start, int endLine, int end)
    {
        return {{"start", {{"line", line}, {"character", start}}},
                {"end", {{"line", endLine}, {"character", end}}}};
    }
    void runChecks()
    {
        for (int i = 0; i < 100000 && !tasks.empty(); ++i)
        {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // The published diagnostics since the last call.
    std::vector<Json> takePublished()
    {
        std::vector<Json> published;
        for (Json const& message : sent)
            if (message.value("method", "") == "textDocument/publishDiagnostics")
                published.push_back(message["params"]);
        sent.clear();
        return published;
    }
    void afterDebounce()
    {
        clock += 301ms;
        server->tick();
    }

    FakeChecker checker;
    std::vector<Json> sent;
    std::optional<std::size_t> sentBeforeShutDown;
    std::deque<std::function<void()>> tasks;
    std::chrono::steady_clock::time_point clock{};
    std::unique_ptr<LanguageServer> server;
};

inline std::string longDocument(int paragraphs)
{
    std::string text;
    for (int i = 0; i < paragraphs; ++i)
        text += "Paragraphe " + std::to_string(i) + " avec un chat.\n\n";
    return text;
}
} // namespace quilltest
