// The language server's own local server, through the built `quillproof lsp`
// driven as an editor drives it: the local server starts with the first
// paragraph not remembered; one that ends by itself (here
// killed with its workers) is started again by the next check, and the next
// edit gets real diagnostics, without waiting out the checker's pause.
#include "LspProcess.hxx"

#include "realserver/GrammalecteServer.hxx"
#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <regex>
#include <string>

namespace
{
using namespace std::chrono_literals;
using quilltest::LspProcess;
using Json = nlohmann::json;

// Tells a window/logMessage notification whose text contains the given part. The method is looked
// at first, with an empty default, so an answer without a method ends the test there. The order
// matters: indexing a missing key of a const Json is undefined, and other messages need not have
// these params.
bool isLog(Json const& message, std::string const& part)
{
    return message.value("method", "") == "window/logMessage" &&
           message["params"]["message"].get<std::string>().find(part) != std::string::npos;
}

TEST(LocalServer, KilledMidSession_StartedAgainAndTheNextEditGetsRealDiagnostics)
{
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    quilltest::TemporaryFolder const dir;
    // Verbose, because the test takes the process group from a log note, and with one worker, so
    // that the group to kill stays small.
    LspProcess server(quilltest::userInvocation(QUILLPROOF_PROGRAM, dir.path().string(),
                                                {"lsp", "-v", "--server-workers", "1"}));
    ASSERT_TRUE(server.initialize(Json::object())) << server.errors();
    std::string const uri = "file://" + (dir.path() / "notes.txt").string();
    // An empty list of diagnostics does not count, so a publish that merely clears the document
    // cannot end the wait.
    auto const withErrors = [&](Json const& message)
    {
        return message.value("method", "") == "textDocument/publishDiagnostics" &&
               message["params"]["uri"] == uri && !message["params"]["diagnostics"].empty();
    };
    // Nothing remembered: the first paragraph starts the server.
    server.open(uri, "plaintext", "Les chat dorment.\n");
    ASSERT_TRUE(server.readUntil(withErrors, 30s)) << server.errors();
    // Named in the editor's log, maybe before the diagnostics.
    auto const startedNote = [](Json const& message) { return isLog(message, "process group"); };
    std::optional<Json> started;
    // The wait for the diagnostics may already have read past the note. Waiting for another one
    // would then run into the limit, so the messages received so far are searched first.
    for (Json const& message : server.received())
        if (startedNote(message))
            started = message;
    if (!started)
        started = server.readUntil(startedNote, 60s);
    ASSERT_TRUE(started) << server.errors();
    std::smatch match;
    // Kept in a named string because the match holds iterators into it, which are still read when
    // the number is converted below.
    std::string const note = (*started)["params"]["message"].get<std::string>();
    ASSERT_TRUE(std::regex_search(note, match, std::regex(R"(process group (\d+))"))) << note;
    pid_t const group = std::stoi(match[1]);

    // The negative number addresses the whole process group, workers included. SIGKILL cannot be
    // caught, so the server gets no chance to end in an orderly way.
    ASSERT_EQ(::kill(-group, SIGKILL), 0);
    // The edit has to wait until the group is gone, or its check might still reach a process that
    // is about to die.
    ASSERT_TRUE(quilltest::groupEndsWithin(group, 5s));
    // The change has no range, so its text replaces the whole document.
    server.send({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params",
                  {{"textDocument", {{"uri", uri}, {"version", 2}}},
                   {"contentChanges", Json::array({{{"text", "Les chien aboie.\n"}}})}}}});
    // The same condition serves for the second wait and does not look at the version. The word
    // "chien", looked for below, ties the result to the new text, since the first one does not
    // contain it.
    auto const diagnostics = server.readUntil(withErrors, 30s);
    ASSERT_TRUE(diagnostics) << server.errors();
    EXPECT_NE((*diagnostics)["params"]["diagnostics"].dump().find("chien"), std::string::npos)
        << diagnostics->dump();
    // Exactly one note is expected: none would mean the restart went untold, two that it happened
    // or was told twice.
    int told = 0;
    for (Json const& message : server.received())
        told += isLog(message, "ended; started it again") ? 1 : 0;
    EXPECT_EQ(told, 1);
    // The session still ends with status 0, although its local server was killed on the way.
    EXPECT_EQ(server.finish(30s), 0) << server.errors();
}

// A document checked in an earlier session is published from the store: no
// server starts, until an edit brings a paragraph nobody checked yet.
TEST(LocalServer, RememberedDocument_PublishedWithoutAServer_AnEditStartsIt)
{
    if (!quilltest::GrammalecteServer::available())
        GTEST_SKIP() << "grammalecte-server is not installed";
    quilltest::TemporaryFolder const dir;
    // Both sessions run from this one invocation and so on the same folder, which is how the
    // second finds what the first stored.
    auto const invocation =
        quilltest::userInvocation(QUILLPROOF_PROGRAM, dir.path().string(), {"lsp", "-v"});
    std::string const uri = "file://" + (dir.path() / "notes.txt").string();
    // The blank line makes two paragraphs, and the edit further down adds a third without touching
    // them.
    std::string const text = "Les chat dorment.\n\nIl mange une pommes.\n";
    // Makes the condition for one version. The inner lambda copies the number, because the
    // parameter is gone once the outer one returns, and refers to uri, which lives as long as the
    // test. A message without a version counts as 0 and matches neither 1 nor 2.
    auto const diagnostics = [&](int version)
    {
        return [&, version](Json const& message)
        {
            return message.value("method", "") == "textDocument/publishDiagnostics" &&
                   message["params"]["uri"] == uri &&
                   message["params"].value("version", 0) == version;
        };
    };
    // Looks through what was received so far and does not wait, so the answer holds for the moment
    // of the call.
    auto const started = [](LspProcess const& server)
    {
        for (Json const& message : server.received())
            if (isLog(message, "process group"))
                return true;
        return false;
    };
    Json first;
    {
        // The inner block ends the first process before the second one starts. The diagnostics are
        // kept outside it for the comparison.
        LspProcess server(invocation);
        ASSERT_TRUE(server.initialize(Json::object())) << server.errors();
        server.open(uri, "plaintext", text);
        auto const published = server.readUntil(diagnostics(1), 60s);
        ASSERT_TRUE(published) << server.errors();
        first = (*published)["params"]["diagnostics"];
        EXPECT_TRUE(started(server));
        EXPECT_EQ(server.finish(30s), 0) << server.errors();
    }
    LspProcess server(invocation);
    ASSERT_TRUE(server.initialize(Json::object())) << server.errors();
    server.open(uri, "plaintext", text);
    auto const published = server.readUntil(diagnostics(1), 30s);
    ASSERT_TRUE(published) << server.errors();
    // Compares the whole arrays, so ranges, messages and codes must come back from the store as
    // they were published.
    EXPECT_EQ(first, (*published)["params"]["diagnostics"]);
    EXPECT_FALSE(started(server)) << "remembered: no server";

    // The old text is sent again with a blank line and one more paragraph. The first two are still
    // remembered, so the third is what makes a server necessary.
    server.send({{"jsonrpc", "2.0"},
                 {"method", "textDocument/didChange"},
                 {"params",
                  {{"textDocument", {{"uri", uri}, {"version", 2}}},
                   {"contentChanges", Json::array({{{"text", text + "\nLes chien aboie.\n"}}})}}}});
    // Waiting for version 2 keeps the diagnostics published for the opened text from being taken
    // for those of the edit.
    auto const edited = server.readUntil(diagnostics(2), 60s);
    ASSERT_TRUE(edited) << server.errors();
    EXPECT_NE((*edited)["params"]["diagnostics"].dump().find("chien"), std::string::npos)
        << edited->dump();
    EXPECT_TRUE(started(server));
    EXPECT_EQ(server.finish(30s), 0) << server.errors();
}
} // namespace
