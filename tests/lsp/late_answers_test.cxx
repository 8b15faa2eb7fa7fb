// Answers that come after the editor changed the document: each is placed
// against the text it was computed for, so that every published diagnostic
// lies inside its version's text, on the word its error names, and the
// server never aborts. The checker answers when the test says: while it is
// checking, the test edits the document (and lets the new round start)
// before the answer is let through. Then the same by machine: seeded runs of
// edits, ticks, answers out of order and settings changes.
#include "lsp/ServerTesting.hxx"

#include <map>
#include <random>

using namespace quillproof;
using namespace quillproof::lsp;
using namespace std::chrono_literals;

namespace
{
std::string const TITLE = "Titre";
std::string const LONG = "Le chat dort. Un chta passe, puis un autre chat.\n"
                         "Le dernier chat de la page mange 😀 sans fin chta.";

std::size_t occurrences(std::string const& text, std::string const& word)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

class LateAnswerTest : public quilltest::ServerTest
{
protected:
    void openVersion(std::string const& text, std::string const& uri = "file:///a.txt")
    {
        ++m_version;
        m_texts[m_version] = text;
        notify("textDocument/didOpen", {{"textDocument",
                                         {{"uri", uri},
                                          {"languageId", "plaintext"},
                                          {"version", m_version},
                                          {"text", text}}}});
    }
    // The whole text replaced, as some editors send every change.
    void replaceAll(std::string const& text)
    {
        ++m_version;
        m_texts[m_version] = text;
        notify("textDocument/didChange",
               {{"textDocument", {{"uri", "file:///a.txt"}, {"version", m_version}}},
                {"contentChanges", Json::array({{{"text", text}}})}});
    }
    // A title above everything, as an incremental change.
    void insertTitleOnTop()
    {
        std::string const inserted = TITLE + "\n\n";
        std::string const text = inserted + m_texts.at(m_version);
        ++m_version;
        m_texts[m_version] = text;
        change(m_version, range(0, 0, 0, 0), inserted);
    }
    std::string const& latest() const { return m_texts.at(m_version); }
    int latestVersion() const { return m_version; }

    // Every message since the last call: no error told, and every published
    // diagnostic inside its version's text on the word of its error. The
    // publications are kept for lastPublished().
    void expectEverythingInPlace()
    {
        for (Json const& message : sent)
        {
            if (message.value("method", "") == "window/logMessage")
            {
                EXPECT_NE(message["params"]["type"], 1) << message.dump();
            }
        }
        for (Json const& published : takePublished())
        {
            ASSERT_TRUE(published.contains("version")) << published.dump();
            int const version = published["version"].get<int>();
            ASSERT_TRUE(m_texts.contains(version)) << published.dump();
            std::string const& text = m_texts.at(version);
            TextVersion const lines(text);
            for (Json const& diagnostic : published["diagnostics"])
            {
                LspRange const at = rangeFromJson(diagnostic["range"]);
                ASSERT_LT(at.end.line, static_cast<std::int64_t>(lines.lines.lineCount()))
                    << "below the end of version " << version << ":\n"
                    << text;
                std::size_t const start = lines.offsetOf(at.start, Encoding::Utf16);
                std::size_t const end = lines.offsetOf(at.end, Encoding::Utf16);
                // Not clamped: the positions are really in the text.
                EXPECT_EQ(lines.positionOf(start, Encoding::Utf16), at.start);
                EXPECT_EQ(lines.positionOf(end, Encoding::Utf16), at.end);
                std::string const word = diagnostic["code"] == "spelling" ? "chta" : "chat";
                EXPECT_EQ(text.substr(start, end - start), word)
                    << "version " << version << ", " << diagnostic["range"].dump() << ":\n"
                    << text;
            }
            m_last = published;
        }
    }
    Json const& lastPublished() const { return m_last; }

    // Whatever is left answered, retries included, and the last publication
    // is the whole result of the latest text.
    void expectTheLatestTextWhole()
    {
        checker.whileChecking = nullptr;
        checker.unanswered = 0;
        for (int round = 0; round < 4; ++round)
        {
            clock += RETRY_DELAY;
            server->tick();
            runChecks();
        }
        expectEverythingInPlace();
        ASSERT_FALSE(m_last.is_null());
        EXPECT_EQ(m_last["version"], m_version);
        EXPECT_EQ(m_last["diagnostics"].size(),
                  occurrences(latest(), "chat") + occurrences(latest(), "chta"))
            << latest();
    }

private:
    int m_version = 0;
    std::map<int, std::string> m_texts;
    Json m_last;
};

struct Edit
{
    char const* name;
    std::function<std::string(std::string const&)> apply; // the new text from the old one
};

std::vector<Edit> const aEditsInFlight{
    {"shortened", [](std::string const&) { return TITLE + "\n\nLe chat.\n"; }},
    {"removed", [](std::string const&) { return TITLE + "\n"; }},
    {"moved below another", [](std::string const&) { return LONG + "\n\n" + TITLE + "\n"; }},
    {"title inserted above", [](std::string const& text) { return "Un titre\n\n" + text; }},
    {"emptied", [](std::string const&) { return std::string(); }},
};
} // namespace

// The paragraph is changed while its check is under way; its answer comes
// before the new round starts, or after it started (and was then awaited).
TEST_F(LateAnswerTest, ParagraphChangedWhileItsCheckIsInFlight_AnswerPlacedOnItsOwnText)
{
    for (bool const roundStartsFirst : {false, true})
        for (Edit const& edit : aEditsInFlight)
        {
            SCOPED_TRACE(std::string(edit.name) +
                         (roundStartsFirst ? ", the new round first" : ", the answer first"));
            startServer();
            initialize();
            openVersion(TITLE + "\n\n" + LONG + "\n");
            bool edited = false;
            checker.whileChecking = [&](std::string const& text)
            {
                if (edited || text.find("dernier") == std::string::npos)
                    return;
                edited = true;
                replaceAll(edit.apply(latest()));
                if (roundStartsFirst)
                    afterDebounce();
            };
            server->tick();
            runChecks();
            EXPECT_TRUE(edited);
            expectEverythingInPlace();
            afterDebounce();
            runChecks();
            expectTheLatestTextWhole();
        }
}

// The title comes above while the long paragraph is out; the late answer
// must not be placed two lines up, nor kept there by the rounds after.
TEST_F(LateAnswerTest, TitleInsertedAboveWhileInFlight_LaterRoundsKeepTheRightLines)
{
    initialize();
    openVersion(LONG + "\n");
    checker.whileChecking = [&](std::string const&)
    {
        checker.whileChecking = nullptr;
        insertTitleOnTop();
    };
    server->tick();
    runChecks();
    expectEverythingInPlace();
    afterDebounce();
    runChecks();
    expectEverythingInPlace();
    ASSERT_EQ(lastPublished()["diagnostics"].size(), 5u);
    EXPECT_EQ(lastPublished()["diagnostics"][0]["range"], range(2, 3, 2, 7));
    // An unrelated edit later reuses the placements, which must be the right ones.
    insertTitleOnTop();
    afterDebounce();
    runChecks();
    expectEverythingInPlace();
    EXPECT_EQ(lastPublished()["diagnostics"][0]["range"], range(4, 3, 4, 7));
    expectTheLatestTextWhole();
}

// By machine: seeded runs of edits of every kind, the clock, answers in any
// order (the workers run in parallel), edits while a check is out, retries,
// "proofread again" and changes of what is shown.
TEST_F(LateAnswerTest, SeededInterleavings_NeverMisplaceNorAbort)
{
    std::vector<std::string> const pool{TITLE, "Le chat dort.",          "Un chta passe.",
                                        LONG,  "Deux chat\net un chta.", "Rien ici."};
    for (unsigned seed = 1; seed <= 150; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto const pick = [&](std::size_t n)
        { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        std::vector<std::string> paragraphs{TITLE, LONG, "Le chat dort."};
        auto const text = [&]
        {
            std::string joined;
            for (std::string const& paragraph : paragraphs)
                joined += paragraph + "\n\n";
            return joined;
        };
        auto const edit = [&]
        {
            switch (pick(5))
            {
            case 0:
                paragraphs.insert(paragraphs.begin() +
                                      static_cast<long>(pick(paragraphs.size() + 1)),
                                  pool[pick(pool.size())]);
                break;
            case 1:
                if (!paragraphs.empty())
                    paragraphs.erase(paragraphs.begin() +
                                     static_cast<long>(pick(paragraphs.size())));
                break;
            case 2:
                if (!paragraphs.empty())
                {
                    std::string& shortened = paragraphs[pick(paragraphs.size())];
                    shortened = shortened.substr(0, shortened.size() / 2);
                    // Not inside a code point, as an editor never cuts one.
                    while (!shortened.empty() && (shortened.back() & 0xC0) == 0x80)
                        shortened.pop_back();
                    if (!shortened.empty() && (shortened.back() & 0x80))
                        shortened.pop_back();
                }
                break;
            case 3:
                if (paragraphs.size() > 1)
                    std::swap(paragraphs[pick(paragraphs.size())],
                              paragraphs[pick(paragraphs.size())]);
                break;
            default:
                insertTitleOnTop();
                paragraphs.insert(paragraphs.begin(), TITLE);
                return;
            }
            replaceAll(text());
        };

        startServer();
        initialize();
        openVersion(text());
        for (int step = 0; step < 60; ++step)
        {
            switch (pick(10))
            {
            case 0:
            case 1:
                edit();
                break;
            case 2:
            case 3:
                clock += std::chrono::milliseconds(pick(5) * 100);
                server->tick();
                break;
            case 4:
            case 5:
                if (!tasks.empty())
                {
                    auto const at = tasks.begin() + static_cast<long>(pick(tasks.size()));
                    auto task = std::move(*at);
                    tasks.erase(at);
                    task();
                }
                break;
            case 6:
                checker.whileChecking = [&, startRound = pick(2) == 0](std::string const&)
                {
                    checker.whileChecking = nullptr;
                    edit();
                    if (startRound)
                        afterDebounce();
                };
                break;
            case 7:
                checker.unanswered = 1;
                break;
            case 8:
                if (pick(4) == 0)
                    server->proofreadAgain();
                else
                    notify("workspace/didChangeConfiguration",
                           {{"settings",
                             {{"quillproof",
                               {{"severity", {{"grammar", pick(2) ? "error" : "hint"}}}}}}}});
                break;
            default:
                if (pick(6) == 0)
                {
                    notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///a.txt"}}}});
                    sent.clear();
                    openVersion(text());
                }
                break;
            }
            expectEverythingInPlace();
            if (HasFatalFailure() || HasNonfatalFailure())
                return;
        }
        expectTheLatestTextWhole();
        if (HasFailure())
            return;
    }
}
