// The language server behind a fake checker: the paragraph memory, debounce
// and stale versions with a fake clock and a queue of checks the test runs
// by hand, code actions, commands, settings and bad editor input.
#include "lsp/ServerTesting.hxx"

#include <algorithm>

using namespace quillproof;
using namespace quillproof::lsp;
using namespace std::chrono_literals;
using quilltest::longDocument;
using quilltest::ServerTest;

TEST_F(ServerTest, Initialize_NegotiatesTheEncodingAndTakesTheOptions)
{
    initialize({{"general", {{"positionEncodings", {"utf-32", "utf-8"}}}}},
               {{"quillproof", {{"spelling", false}, {"server", "http://127.0.0.1:1"}}}});
    Json const& result = sent.front()["result"];
    EXPECT_EQ(result["capabilities"]["positionEncoding"], "utf-32");
    EXPECT_EQ(result["capabilities"]["textDocumentSync"]["change"], 2);
    EXPECT_EQ(server->encoding(), Encoding::Utf32);
    ASSERT_EQ(checker.applied.size(), 1u);
    EXPECT_FALSE(checker.applied[0].spelling);
    EXPECT_EQ(checker.applied[0].server, "http://127.0.0.1:1");
}

TEST_F(ServerTest, UnknownEncodingsOnly_FallBackToUtf16)
{
    initialize({{"general", {{"positionEncodings", {"latin1"}}}}});
    EXPECT_EQ(sent.front()["result"]["capabilities"]["positionEncoding"], "utf-16");
}

TEST_F(ServerTest, OpenedDocument_IsCheckedAtOnceWithRangesOnTheRightLines)
{
    initialize();
    open("Titre 😀 chat\n\nLe chat et le\nchat.\n");
    server->tick();
    runChecks();
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["version"], 1);
    Json const& diagnostics = published[0]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 3u);
    EXPECT_EQ(diagnostics[0]["range"], range(0, 9, 0, 13)); // after the emoji's two units
    EXPECT_EQ(diagnostics[1]["range"], range(2, 3, 2, 7));
    EXPECT_EQ(diagnostics[2]["range"], range(3, 0, 3, 4)); // on the joined line
    EXPECT_EQ(diagnostics[0]["code"], "gn_accord");
    EXPECT_EQ(checker.checked.size(), 2u);
}

TEST_F(ServerTest, EditToOneParagraphOfALongDocument_SendsExactlyThatParagraph)
{
    initialize();
    open(longDocument(500));
    server->tick();
    runChecks();
    ASSERT_EQ(checker.checked.size(), 500u);
    ASSERT_EQ(takePublished().back()["diagnostics"].size(), 500u);

    // "Paragraphe 250 avec un chat." is line 500; replace "avec" by "sans".
    change(2, range(500, 15, 500, 19), "sans");
    afterDebounce();
    runChecks();
    ASSERT_EQ(checker.checked.size(), 501u);
    EXPECT_EQ(checker.checked.back(), "Paragraphe 250 sans un chat.");
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["version"], 2);
    EXPECT_EQ(published[0]["diagnostics"].size(), 500u);
}

TEST_F(ServerTest, MovedAndRepeatedParagraphs_KeepTheirResultsAndFollowTheirLines)
{
    initialize();
    open("Le chat.\n\nUn 😀 chat.\n\nLe chat.\n");
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked.size(), 2u) << "the repeated paragraph is sent once";
    auto published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0]["diagnostics"].size(), 3u);
    EXPECT_EQ(published[0]["diagnostics"][2]["range"], range(4, 3, 4, 7));

    // Two lines above everything: only the new paragraph is sent, the others move down.
    change(2, range(0, 0, 0, 0), "Un chien.\n\n");
    afterDebounce();
    runChecks();
    ASSERT_EQ(checker.checked.size(), 3u);
    EXPECT_EQ(checker.checked.back(), "Un chien.");
    published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    Json const& diagnostics = published[0]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 3u);
    EXPECT_EQ(diagnostics[0]["range"], range(2, 3, 2, 7));
    EXPECT_EQ(diagnostics[1]["range"], range(4, 6, 4, 10)); // behind the emoji's two units
    EXPECT_EQ(diagnostics[2]["range"], range(6, 3, 6, 7));
    EXPECT_EQ(diagnostics[1]["code"], "gn_accord");
    EXPECT_EQ(diagnostics[1]["source"], "quillproof");
}

TEST_F(ServerTest, MarkdownDocument_SendsItsProseAndPlacesErrorsInTheMarkup)
{
    initialize();
    open("# Titre\n\n- un *chat* ici\n\n```\nchat\n```\n", "file:///a.md", "markdown");
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked, (std::vector<std::string>{"Titre", "un chat ici"}));
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0]["diagnostics"].size(), 1u);
    EXPECT_EQ(published[0]["diagnostics"][0]["range"], range(2, 6, 2, 10));
}

// Results are kept by text, but a directive silences a rule by place: two
// paragraphs with one text, one of them under "disable", share one request
// and not their diagnostics; a directive put above an unchanged paragraph
// takes its diagnostic away.
TEST_F(ServerTest, DirectiveSilence_IsOfThePlace_NotOfTheText)
{
    initialize();
    std::string const text = "Un chat ici.\n\n"
                             "<!-- quillproof: disable gn_accord -->\n"
                             "Un chat ici.\n\n"
                             "<!-- quillproof: enable -->\n"
                             "Deux chat ici.\n";
    open(text, "file:///a.md", "markdown");
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked, (std::vector<std::string>{"Un chat ici.", "Deux chat ici."}));
    auto published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    auto const& diagnostics = published[0]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 2u) << diagnostics.dump();
    EXPECT_EQ(diagnostics[0]["range"], range(0, 3, 0, 7));
    EXPECT_EQ(diagnostics[1]["range"], range(6, 5, 6, 9));

    // The last paragraph unchanged, its lines too; only the directive above is new.
    change(2, range(6, 0, 6, 0), "<!-- quillproof: disable gn_accord -->\n\n", "file:///a.md");
    afterDebounce();
    runChecks();
    published = takePublished();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(checker.checked.size(), 2u); // nothing sent again
    ASSERT_EQ(published.back()["diagnostics"].size(), 1u) << published.back().dump();
    EXPECT_EQ(published.back()["diagnostics"][0]["range"], range(0, 3, 0, 7));
}

TEST_F(ServerTest, LatexDocument_SendsItsProse_UnknownDirectiveLoggedOnceWithItsLine)
{
    initialize();
    std::string const text = "\\section{Titre}\n% quillproof: of\nUn \\emph{chat} $x$ ici.\n";
    open(text, "file:///a.tex", "latex");
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked, (std::vector<std::string>{"Titre", "Un chat X ici."}));
    auto const logged = [&]
    {
        int count = 0;
        for (Json const& message : sent)
            if (message.value("method", "") == "window/logMessage" &&
                message["params"]["message"].get<std::string>().find(
                    "file:///a.tex:2: unknown directive \"of\"") != std::string::npos)
                ++count;
        return count;
    };
    EXPECT_EQ(logged(), 1);
    // An edit elsewhere leaves the same warning: not told again.
    change(2, range(2, 0, 2, 2), "Le");
    afterDebounce();
    runChecks();
    EXPECT_EQ(logged(), 1);
}

TEST_F(ServerTest, UnansweredParagraph_IsNotRememberedAndSentAgainLater)
{
    initialize();
    open("Le chat.\n");
    checker.unanswered = 1;
    server->tick();
    runChecks();
    auto published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0]["diagnostics"].empty());
    ASSERT_TRUE(server->nextDue().has_value());
    EXPECT_EQ(*server->nextDue(), clock + RETRY_DELAY);
    clock += RETRY_DELAY;
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked.size(), 2u);
    published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["diagnostics"].size(), 1u);
}

TEST_F(ServerTest, TextOnItsWay_IsAwaitedNotSentAgain)
{
    initialize();
    open("Le chat.\n\nUn chat.\n");
    server->tick();
    ASSERT_EQ(tasks.size(), 2u);
    // What is shown changes while both are on their way: a new round, no new request.
    notify("workspace/didChangeConfiguration",
           {{"settings", {{"quillproof", {{"severity", {{"grammar", "error"}}}}}}}});
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked.size(), 2u);
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0]["diagnostics"].size(), 2u);
    EXPECT_EQ(published[0]["diagnostics"][0]["severity"], 1);
}

TEST_F(ServerTest, Typing_IsDebouncedAndOnlyTheLastVersionIsChecked)
{
    initialize();
    open("Un chat.\n");
    server->tick();
    runChecks();
    takePublished();
    for (int version = 2; version <= 5; ++version)
    {
        change(version, range(0, 8, 0, 8), "x");
        clock += 100ms; // quicker than the debounce
        server->tick();
        EXPECT_TRUE(tasks.empty());
    }
    ASSERT_TRUE(server->nextDue().has_value());
    EXPECT_EQ(*server->nextDue(), clock - 100ms + 300ms);
    afterDebounce();
    runChecks();
    EXPECT_EQ(checker.checked.back(), "Un chat.xxxx");
    EXPECT_EQ(checker.checked.size(), 2u);
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["version"], 5);
}

TEST_F(ServerTest, ResultForASupersededVersion_IsNeverPublished)
{
    initialize();
    open("Un chat.\n");
    server->tick();
    ASSERT_EQ(tasks.size(), 1u);
    // The check of version 1 is under way when version 2 comes.
    auto stale = std::move(tasks.front());
    tasks.pop_front();
    change(2, range(0, 3, 0, 7), "chien");
    stale(); // superseded before it started: not even sent
    EXPECT_TRUE(checker.checked.empty());
    EXPECT_TRUE(takePublished().empty());
    afterDebounce();
    runChecks();
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["version"], 2);
    EXPECT_TRUE(published[0]["diagnostics"].empty());
}

TEST_F(ServerTest, ProofreadAgain_ChecksEveryOpenDocumentAnew)
{
    initialize();
    open("Un chat.\n", "file:///a.txt");
    open("Deux chat.\n\nTrois.\n", "file:///b.txt");
    server->tick();
    runChecks();
    ASSERT_EQ(checker.checked.size(), 3u);
    takePublished();
    server->proofreadAgain();
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked.size(), 6u);
    EXPECT_EQ(takePublished().size(), 2u);
}

TEST_F(ServerTest, CodeActions_OfferTheSuggestionsAndIgnoringTheRule)
{
    initialize();
    open("Le chat et chta.\n");
    server->tick();
    runChecks();
    sent.clear();
    request(7, "textDocument/codeAction",
            {{"textDocument", {{"uri", "file:///a.txt"}}},
             {"range", range(0, 5, 0, 5)},
             {"context", {{"diagnostics", Json::array()}}}});
    Json const& actions = sent.back()["result"];
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]["edit"]["changes"]["file:///a.txt"][0]["range"], range(0, 3, 0, 7));
    EXPECT_EQ(actions[0]["edit"]["changes"]["file:///a.txt"][0]["newText"], "chats");
    EXPECT_EQ(actions[2]["command"]["command"], IGNORE_RULE);

    request(8, "workspace/executeCommand",
            {{"command", IGNORE_RULE}, {"arguments", {"gn_accord"}}});
    EXPECT_EQ(checker.ignored, std::vector<std::string>{"gn_accord"});
    auto published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0]["diagnostics"].size(), 1u);
    EXPECT_EQ(published[0]["diagnostics"][0]["code"], "spelling");
    EXPECT_EQ(published[0]["diagnostics"][0]["severity"], 1);

    request(9, "textDocument/codeAction",
            {{"textDocument", {{"uri", "file:///a.txt"}}}, {"range", range(0, 12, 0, 12)}});
    EXPECT_EQ(sent.back()["result"][0]["command"]["arguments"][0], "chta");
    request(10, "workspace/executeCommand", {{"command", ADD_WORD}, {"arguments", {"chta"}}});
    EXPECT_EQ(checker.words, std::vector<std::string>{"chta"});
    published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0]["diagnostics"].empty());
    EXPECT_EQ(checker.checked.size(), 1u); // hiding needs no new check
}

TEST_F(ServerTest, ConfigurationChange_CommitsStoreValuesAndRepublishesOthers)
{
    initialize();
    open("Le chat et chta.\n");
    server->tick();
    runChecks();
    takePublished();
    notify("workspace/didChangeConfiguration",
           {{"settings", {{"quillproof", {{"severity", {{"grammar", "hint"}}}}}}}});
    EXPECT_EQ(checker.applied.size(), 1u); // only the one of initialize
    auto published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["diagnostics"][0]["severity"], 4);

    notify("workspace/didChangeConfiguration",
           {{"settings", {{"quillproof", {{"spelling", false}, {"ignoredRules", {"x_y"}}}}}}});
    ASSERT_EQ(checker.applied.size(), 2u);
    EXPECT_FALSE(checker.applied[1].spelling);
    EXPECT_EQ(checker.ignored, std::vector<std::string>{"x_y"});
    // Switching spelling makes the kept results wrong: the text is checked again.
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked.size(), 2u);
    published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["diagnostics"].size(), 1u); // the spelling error is hidden
}

TEST_F(ServerTest, FirstCheckOfALargeDocument_ReportsProgressWhenTheClientAllows)
{
    initialize({{"window", {{"workDoneProgress", true}}}});
    open(longDocument(40));
    server->tick();
    runChecks();
    std::vector<std::string> kinds;
    for (Json const& message : sent)
    {
        if (message.value("method", "") == "window/workDoneProgress/create")
            kinds.push_back("create");
        else if (message.value("method", "") == "$/progress")
            kinds.push_back(message["params"]["value"]["kind"]);
    }
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), "create");
    EXPECT_EQ(kinds[1], "begin");
    EXPECT_EQ(kinds.back(), "end");
    EXPECT_EQ(sent.back()["method"], "textDocument/publishDiagnostics");
    // A small edit later reports nothing.
    sent.clear();
    change(2, range(0, 0, 0, 0), "X");
    afterDebounce();
    runChecks();
    for (Json const& message : sent)
        EXPECT_NE(message.value("method", ""), "$/progress");
}

// A first check whose document goes before it is whole (closed, opened again
// without a close, grown too large) ends the progress the editor shows for
// it: no spinner is left turning.
TEST_F(ServerTest, FirstCheckEndedEarly_EndsItsProgress)
{
    std::string const large = longDocument(40);
    std::pair<char const*, std::function<void()>> const cases[]{
        {"closed",
         [this] {
             notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///a.txt"}}}});
         }},
        {"opened again", [&] { open(large + "Fin.\n"); }},
        {"grown too large",
         [&]
         {
             notify("textDocument/didChange",
                    {{"textDocument", {{"uri", "file:///a.txt"}, {"version", 2}}},
                     {"contentChanges", Json::array({{{"text", large + large}}})}});
         }},
    };
    for (auto const& [name, end] : cases)
    {
        SCOPED_TRACE(name);
        maxOpenText = large.size() + 10;
        startServer();
        initialize({{"window", {{"workDoneProgress", true}}}});
        open(large);
        server->tick();
        ASSERT_FALSE(tasks.empty());
        end();
        runChecks();
        std::map<std::string, std::vector<std::string>> kinds; // by token
        for (Json const& message : sent)
            if (message.value("method", "") == "$/progress")
                kinds[message["params"]["token"]].push_back(message["params"]["value"]["kind"]);
        ASSERT_FALSE(kinds.empty());
        for (auto const& [token, seen] : kinds)
        {
            EXPECT_EQ(seen.front(), "begin") << token;
            EXPECT_EQ(seen.back(), "end") << token;
        }
    }
}

TEST_F(ServerTest, BadEditorInput_GetsAnErrorOrNothingAndNeverBreaksTheServer)
{
    initialize();
    open("Un chat.\n");
    sent.clear();
    // Unknown document, inverted range, missing fields, wrong types.
    change(2, range(0, 0, 0, 1), "x", "file:///unknown.txt");
    change(2, range(0, 5, 0, 1), "x");
    notify("textDocument/didChange", {{"textDocument", {{"uri", 5}}}});
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", "file:///a.txt"}}}, {"contentChanges", "x"}});
    notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///b.txt"}}}});
    notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///never.txt"}}}});
    // A good change before a bad one is not made either.
    notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///a.txt"}, {"version", 3}}},
                                      {"contentChanges",
                                       {{{"range", range(0, 0, 0, 0)}, {"text", "Deux "}},
                                        {{"range", {{"start", "x"}}}, {"text", "y"}}}}});
    change(3, range(1000, 1000, 2000, 2000), " chat"); // clamped to the end
    for (Json const& message : sent)
        EXPECT_EQ(message["method"], "window/logMessage");
    request(1, "textDocument/codeAction", {{"textDocument", {{"uri", "file:///a.txt"}}}});
    EXPECT_EQ(sent.back()["error"]["code"], errc::INVALID_PARAMS);
    request(2, "workspace/executeCommand", {{"command", "rm -rf"}, {"arguments", {"x"}}});
    EXPECT_EQ(sent.back()["error"]["code"], errc::INVALID_PARAMS);
    request(3, "workspace/executeCommand", {{"command", IGNORE_RULE}});
    EXPECT_EQ(sent.back()["error"]["code"], errc::INVALID_PARAMS);
    request(4, "textDocument/hover", Json::object());
    EXPECT_EQ(sent.back()["error"]["code"], errc::METHOD_NOT_FOUND);
    sent.clear();
    afterDebounce();
    runChecks();
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["version"], 3);
    EXPECT_EQ(checker.checked.back(), "Un chat.  chat"); // " chat" is a line of its own

    // A null range is the whole text, as an absent one.
    notify("textDocument/didChange",
           {{"textDocument", {{"uri", "file:///a.txt"}, {"version", 4}}},
            {"contentChanges", {{{"range", nullptr}, {"text", "Trois chats.\n"}}}}});
    afterDebounce();
    runChecks();
    EXPECT_EQ(checker.checked.back(), "Trois chats.");
}

TEST_F(ServerTest, ClosedDocument_IsClearedAndItsPendingChecksDropped)
{
    initialize();
    open("Un chat.\n");
    server->tick();
    notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///a.txt"}}}});
    runChecks();
    EXPECT_TRUE(checker.checked.empty());
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0]["diagnostics"].empty());
}

TEST_F(ServerTest, AfterShutdown_NoCheckStarts)
{
    initialize();
    open("Un chat.\n");
    std::size_t const before = sent.size();
    request(1, "shutdown", nullptr);
    // The private server goes before the answer: an editor may kill the
    // process as soon as it has it.
    EXPECT_EQ(sentBeforeShutDown, before);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()["id"], 1);
    server->tick();
    EXPECT_TRUE(tasks.empty());
    notify("exit", nullptr);
    EXPECT_TRUE(server->dispatcher().exited());
    EXPECT_EQ(server->dispatcher().exitCode(), 0);
}

TEST_F(ServerTest, DocumentTheReadersRefuse_GetsOneDiagnosticSayingWhy)
{
    struct Case
    {
        char const* uri;
        char const* languageId;
    } const cases[]{{"file:///a.txt", "plaintext"}, {"file:///a.md", "markdown"}};
    initialize();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.languageId);
        open(std::string("Le chat.\n\nUn \0chat.\n", 20), c.uri, c.languageId);
        server->tick();
        runChecks();
        auto published = takePublished();
        ASSERT_EQ(published.size(), 1u);
        ASSERT_EQ(published[0]["diagnostics"].size(), 1u);
        Json const& diagnostic = published[0]["diagnostics"][0];
        EXPECT_EQ(diagnostic["range"], range(2, 3, 2, 4)) << "on the NUL";
        EXPECT_EQ(diagnostic["severity"], 1);
        EXPECT_EQ(diagnostic["message"],
                  "this document is not checked: not a text file (a NUL byte at byte offset 13)");
        // Asked for code actions there, the server has none and stays well.
        request(5, "textDocument/codeAction",
                {{"textDocument", {{"uri", c.uri}}}, {"range", range(2, 3, 2, 3)}});
        EXPECT_TRUE(sent.back()["result"].empty());

        // Once the NUL is gone, the text is checked.
        change(2, range(2, 3, 2, 4), "", c.uri);
        afterDebounce();
        runChecks();
        published = takePublished();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0]["diagnostics"].size(), 2u);
    }
}

TEST_F(ServerTest, FirstCheckOfALargeDocument_PublishesInBatchesAsAnswersCome)
{
    initialize();
    open(longDocument(100));
    server->tick();
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 100 && !tasks.empty(); ++i)
    {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
        clock += PUBLISH_INTERVAL / 10; // ten answers an interval
        for (Json const& published : takePublished())
            sizes.push_back(published["diagnostics"].size());
    }
    ASSERT_GE(sizes.size(), 5u);
    EXPECT_LE(sizes.size(), 12u) << "batches, not one message an answer";
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_LT(sizes.front(), 20u);
    EXPECT_EQ(sizes.back(), 100u);

    // An edit's round keeps what is shown until it is whole.
    change(2, range(0, 0, 0, 0), "X");
    afterDebounce();
    clock += 10 * PUBLISH_INTERVAL;
    runChecks();
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["diagnostics"].size(), 100u);
}

namespace
{
std::vector<std::string> titlesOf(Json const& actions)
{
    std::vector<std::string> titles;
    for (Json const& action : actions)
        titles.push_back(action["title"].get<std::string>());
    return titles;
}

// The document's text with a WorkspaceEdit's changes made (UTF-16 = ASCII
// columns here, the edits in any order, none overlapping).
std::string applied(std::string text, Json const& edit, std::string const& uri)
{
    LineIndex const lines(text);
    std::vector<std::pair<std::size_t, Json>> edits;
    for (Json const& change : edit["changes"][uri])
        edits.emplace_back(
            offsetOf(text, lines, rangeFromJson(change["range"]).start, Encoding::Utf16), change);
    std::sort(edits.begin(), edits.end(),
              [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto const& [start, change] : edits)
    {
        std::size_t const end =
            offsetOf(text, lines, rangeFromJson(change["range"]).end, Encoding::Utf16);
        text.replace(start, end - start, change["newText"].get<std::string>());
    }
    return text;
}
} // namespace

TEST_F(ServerTest, CodeActions_ComeInAStableOrderWithFixingEverywhereAndFixAll)
{
    initialize();
    std::string const text = "Le chat : un chvaux.\n\nDeux chat : et chvaux, chta.\n";
    open(text);
    server->tick();
    runChecks();
    sent.clear();
    // The whole first line: "chat", " :" and "chvaux" under the cursor.
    request(1, "textDocument/codeAction",
            {{"textDocument", {{"uri", "file:///a.txt"}}}, {"range", range(0, 0, 0, 20)}});
    Json const actions = sent.back()["result"];
    EXPECT_EQ(titlesOf(actions),
              (std::vector<std::string>{
                  "Remplacer par « chats »", "Remplacer par « chattes »",
                  "Remplacer par « \u00a0: »", "Remplacer par « chevaux »",
                  "Corriger toutes les erreurs nbsp_avant_deux_points du document (2)",
                  "Remplacer partout « chvaux » par « chevaux » (2)", "Ignorer la règle gn_accord",
                  "Ignorer la règle nbsp_avant_deux_points", "Ajouter « chvaux » au dictionnaire",
                  "Corriger les erreurs sûres du document (2)"}));
    ASSERT_EQ(actions.size(), 10u);
    EXPECT_EQ(actions[9]["kind"], "source.fixAll");
    // "Fix all" takes the typography only; "fix every such" its own kind.
    EXPECT_EQ(applied(text, actions[9]["edit"], "file:///a.txt"),
              "Le chat\u00a0: un chvaux.\n\nDeux chat\u00a0: et chvaux, chta.\n");
    EXPECT_EQ(applied(text, actions[5]["edit"], "file:///a.txt"),
              "Le chat : un chevaux.\n\nDeux chat : et chevaux, chta.\n");

    // The same cursor asked again gives the same list; "only" narrows it.
    request(2, "textDocument/codeAction",
            {{"textDocument", {{"uri", "file:///a.txt"}}}, {"range", range(0, 0, 0, 20)}});
    EXPECT_EQ(sent.back()["result"], actions);
    request(3, "textDocument/codeAction",
            {{"textDocument", {{"uri", "file:///a.txt"}}},
             {"range", range(1, 0, 1, 0)},
             {"context", {{"diagnostics", Json::array()}, {"only", {"source"}}}}});
    ASSERT_EQ(sent.back()["result"].size(), 1u);
    EXPECT_EQ(sent.back()["result"][0], actions[9]);
    request(4, "textDocument/codeAction",
            {{"textDocument", {{"uri", "file:///a.txt"}}},
             {"range", range(0, 0, 0, 20)},
             {"context", {{"diagnostics", Json::array()}, {"only", {"quickfix"}}}}});
    EXPECT_EQ(sent.back()["result"].size(), 9u);

    // An ignored rule is neither shown nor fixed, and is remembered.
    request(5, "workspace/executeCommand",
            {{"command", IGNORE_RULE}, {"arguments", {"nbsp_avant_deux_points"}}});
    EXPECT_EQ(checker.remembered, std::vector<std::string>{"nbsp_avant_deux_points"});
    requestFixAll(6);
    EXPECT_TRUE(sent.back()["result"].empty()) << sent.back();
}

// A misspelt word written with markup inside it (a command, a group) is the
// word as checked: the dictionary gets that word, and once it is added every
// form of it is hidden.
TEST_F(ServerTest, WordWrittenWithMarkup_IsTheCheckedWordForTheDictionary)
{
    initialize();
    std::string const text = "Un ch\\textbf{t}a, un chta.\n\nLe ch{v}aux.\n";
    open(text, "file:///a.tex", "latex");
    server->tick();
    runChecks();
    sent.clear();
    auto const actionsAt = [&](int line, int character)
    {
        request(1, "textDocument/codeAction",
                {{"textDocument", {{"uri", "file:///a.tex"}}},
                 {"range", range(line, character, line, character)}});
        return sent.back()["result"];
    };
    Json const onGroup = actionsAt(2, 4);
    EXPECT_EQ(titlesOf(onGroup), (std::vector<std::string>{"Remplacer par « chevaux »",
                                                           "Ajouter « chvaux » au dictionnaire"}));
    ASSERT_EQ(onGroup.size(), 2u);
    EXPECT_EQ(applied(text, onGroup[0]["edit"], "file:///a.tex"),
              "Un ch\\textbf{t}a, un chta.\n\nLe chevaux.\n");

    Json const onCommand = actionsAt(0, 5);
    ASSERT_EQ(onCommand.size(), 1u);
    EXPECT_EQ(onCommand[0]["command"]["arguments"], Json::array({"chta"}));
    request(2, "workspace/executeCommand", {{"command", ADD_WORD}, {"arguments", {"chta"}}});
    EXPECT_EQ(checker.words, std::vector<std::string>{"chta"});
    auto const published = takePublished();
    ASSERT_EQ(published.size(), 1u);
    // Both forms of chta hidden; ch{v}aux left.
    ASSERT_EQ(published[0]["diagnostics"].size(), 1u) << published[0];
    EXPECT_EQ(published[0]["diagnostics"][0]["range"], range(2, 3, 2, 11));
}

// The editor asks for the fixes of what it shows while an edit waits for its
// check: the editor moved its diagnostics with the edit, and a fix must
// replace the error's text where it is now, or nothing.
TEST_F(ServerTest, CodeActionsAfterAnEditNotCheckedYet_ReplaceTheErrorWhereItIsNow)
{
    std::string const text = "Le chat et chta.\n\nUn chat.\n";
    struct Case
    {
        char const* name;
        Json range; // the edit
        std::string newText;
        Json cursor;
        std::string fixed; // the text once "chats" is taken; empty: not offered
    };
    Case const cases[]{
        {"typed before it on its line", range(0, 0, 0, 0), "Oui, ", range(0, 9, 0, 9),
         "Oui, Le chats et chta.\n\nUn chat.\n"},
        {"lines added above", range(0, 0, 0, 0), "Titre\n\n", range(2, 4, 2, 4),
         "Titre\n\nLe chats et chta.\n\nUn chat.\n"},
        {"paragraphs joined above it", range(0, 16, 2, 0), " ", range(0, 21, 0, 21),
         "Le chat et chta. Un chats.\n"},
        {"another paragraph changed", range(2, 3, 2, 7), "chien", range(0, 4, 0, 4),
         "Le chats et chta.\n\nUn chien.\n"},
        {"the error itself changed", range(0, 3, 0, 7), "chien", range(0, 4, 0, 4), ""},
        {"typed right after it", range(0, 7, 0, 7), "s", range(0, 4, 0, 4), ""},
        {"the edited paragraph's error", range(2, 3, 2, 7), "chien", range(2, 4, 2, 4), ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        startServer();
        initialize();
        open(text);
        server->tick();
        runChecks();
        change(2, c.range, c.newText); // its check waits for the debounce
        std::string const now = applied(
            text,
            {{"changes", {{"file:///a.txt", {{{"range", c.range}, {"newText", c.newText}}}}}}},
            "file:///a.txt");
        sent.clear();
        request(1, "textDocument/codeAction",
                {{"textDocument", {{"uri", "file:///a.txt"}}}, {"range", c.cursor}});
        Json const actions = sent.back()["result"];
        auto const fix = std::find_if(actions.begin(), actions.end(),
                                      [](Json const& action)
                                      { return action["title"] == "Remplacer par « chats »"; });
        if (c.fixed.empty())
        {
            EXPECT_EQ(fix, actions.end()) << actions;
            continue;
        }
        ASSERT_NE(fix, actions.end()) << actions;
        EXPECT_EQ(applied(now, (*fix)["edit"], "file:///a.txt"), c.fixed);
        EXPECT_EQ((*fix)["diagnostics"][0]["range"],
                  (*fix)["edit"]["changes"]["file:///a.txt"][0]["range"]);
    }
}

TEST_F(ServerTest, FixAll_TakesTheEditorsFixRulesAndNothingNotCheckedYet)
{
    initialize({}, {{"quillproof", {{"fixRules", {"spelling"}}}}});
    open("Un chvaux : oui.\n");
    server->tick();
    runChecks();
    // A new paragraph, not checked yet: nothing in it is fixed.
    change(2, range(0, 16, 0, 16), "\n\nDeux chvaux : non.");
    sent.clear();
    requestFixAll(1);
    Json const actions = sent.back()["result"];
    ASSERT_EQ(actions.size(), 1u) << actions;
    EXPECT_EQ(
        applied("Un chvaux : oui.\n\nDeux chvaux : non.\n", actions[0]["edit"], "file:///a.txt"),
        "Un chevaux\u00a0: oui.\n\nDeux chvaux : non.\n");
}

// A paragraph that a skip pattern changed is read for fix-all as for its
// check, so its results are found and fixed.
TEST_F(ServerTest, FixAll_FindsTheParagraphsSkipPatternsChanged)
{
    std::vector<std::string> problems;
    checker.skip =
        std::make_shared<SkipPatterns const>(std::vector<std::string>{R"(#\d+)"}, problems);
    initialize({}, {{"quillproof", {{"fixRules", {"spelling"}}}}});
    open("Un chvaux #42 : oui.\n");
    server->tick();
    runChecks();
    EXPECT_EQ(checker.checked, (std::vector<std::string>{"Un chvaux X : oui."}));
    sent.clear();
    requestFixAll(1);
    Json const actions = sent.back()["result"];
    ASSERT_EQ(actions.size(), 1u) << actions;
    EXPECT_EQ(applied("Un chvaux #42 : oui.\n", actions[0]["edit"], "file:///a.txt"),
              "Un chevaux #42\u00a0: oui.\n");
}

namespace
{
// Open documents are bounded: one beyond the bound is neither kept nor
// checked, and the user is told; those open go on, and closing one makes room.
TEST_F(ServerTest, OpenDocuments_BeyondTheBound_NotKeptAndTold)
{
    initialize();
    for (std::size_t i = 0; i < quillproof::lsp::MAX_OPEN_DOCUMENTS; ++i)
        open("Un chat.\n", "file:///d" + std::to_string(i) + ".txt");
    sent.clear();
    open("Un chat.\n", "file:///beyond.txt");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "window/logMessage");
    EXPECT_NE(
        sent[0]["params"]["message"].get<std::string>().find("file:///beyond.txt is not checked"),
        std::string::npos)
        << sent[0];
    open("Un chat.\n", "file:///d0.txt"); // open already: taken again
    notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///d1.txt"}}}});
    sent.clear();
    open("Un chat.\n", "file:///beyond.txt");
    EXPECT_TRUE(sent.empty()) << sent.front();
}

// The text of all open documents is bounded too: a document that would take
// more is not kept, one that grows beyond it is closed, and the user is told.
TEST_F(ServerTest, OpenText_BeyondTheBound_NotKeptOrClosedAndTold)
{
    maxOpenText = 30;
    startServer();
    initialize();
    open("Un chat.\n", "file:///a.txt");    // 9 bytes
    open("Deux chats.\n", "file:///b.txt"); // 12 bytes
    sent.clear();
    open("Trois chats.\n", "file:///c.txt"); // 13 more: 34
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0]["params"]["message"].get<std::string>().find("file:///c.txt is not checked"),
              std::string::npos)
        << sent[0];

    sent.clear();
    notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", "file:///a.txt"}, {"version", 2}}},
         {"contentChanges", Json::array({{{"text", "Un chat, un autre, et un troisième.\n"}}})}});
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0]["params"]["message"].get<std::string>().find("grew too large"),
              std::string::npos)
        << sent[0];
    EXPECT_EQ(sent.back()["method"], "textDocument/publishDiagnostics");
    EXPECT_TRUE(sent.back()["params"]["diagnostics"].empty());

    sent.clear();
    open("Trois chats.\n", "file:///c.txt"); // a.txt closed: 25 bytes, room again
    EXPECT_TRUE(sent.empty()) << sent.front();
}
} // namespace
