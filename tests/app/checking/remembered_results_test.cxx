// Results remembered across runs and paragraphs sent in pieces, end to end:
// sessions as the front ends run them, each with its own store object on one
// real SQLite file, against the real Grammalecte server seen through a
// counting relay (which can also fail, answer garbage or claim another
// version, as an upgraded or broken server would).
#include "checking/ParagraphSplitter.hxx"
#include "checking/ServerIdentity.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "session/Session.hxx"
#include "session/StoreAccess.hxx"
#include "support/French.hxx"
#include "support/TemporaryFolder.hxx"
#include "support/TestHttpServer.hxx"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace
{
using quillproof::CheckedParagraph;
using quillproof::CheckOutcome;
using quillproof::FoundError;
using quillproof::ServerState;
using quillproof::Session;
using quillproof::SettingsFlags;
using quillproof::SettingsLayers;

// What a user sees of an error, all of it.
std::string describe(FoundError const& error)
{
    std::string text = std::to_string(error.start) + "+" + std::to_string(error.length) + " " +
                       error.rule + " " + error.message + " [";
    for (std::string const& suggestion : error.suggestions)
        text += suggestion + "|";
    return text + "] " + std::to_string(error.lineColor.value_or(-1)) + " " + error.url;
}

// The relay in front of the real server.
class Relay
{
public:
    enum class Mode
    {
        Pass,
        NewVersion, // every answer names another version, the options another label
        Fail,       // HTTP 500 for the texts with MARK
        Unreadable, // no JSON for the texts with MARK
    };
    static constexpr char const* MARK = "ÉCHEC";

    Relay()
        : m_server([this](httplib::Request const& request, httplib::Response& response)
                   { relay(request, response); })
    {
    }
    std::string baseUrl() const { return m_server.baseUrl(); }
    void setMode(Mode mode)
    {
        std::lock_guard lock(m_mutex);
        m_mode = mode;
    }
    // Texts checked, the server's identity question aside.
    std::vector<std::string> takeTexts()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_texts, {});
    }

private:
    void relay(httplib::Request const& request, httplib::Response& response)
    {
        Mode mode;
        {
            std::lock_guard lock(m_mutex);
            mode = m_mode;
            if (request.path == "/gc_text/fr" && !request.get_param_value("text").empty())
                m_texts.push_back(request.get_param_value("text"));
        }
        bool const marked = request.get_param_value("text").find(MARK) != std::string::npos;
        if (marked && mode == Mode::Fail)
        {
            response.status = 500;
            response.set_content("failed", "text/plain");
            return;
        }
        if (marked && mode == Mode::Unreadable)
        {
            response.set_content("<html>busy</html>", "text/html");
            return;
        }
        httplib::Client client("127.0.0.1", quilltest::GrammalecteServer::shared().port());
        client.set_read_timeout(120);
        auto const answer =
            request.method == "POST"
                ? client.Post(request.path, request.body, request.get_header_value("Content-Type"))
                : client.Get(request.path);
        if (!answer)
        {
            response.status = 502;
            return;
        }
        std::string body = answer->body;
        if (mode == Mode::NewVersion)
        {
            if (auto const at = body.find("\"version\": \""); at != std::string::npos)
                body.insert(at + 12, "9.");
            if (auto const at = body.find("\"labels\": {"); at != std::string::npos)
                body.insert(at + 11, "\"new\": [\"Une option nouvelle\", \"\"], ");
        }
        response.status = answer->status;
        response.set_content(body, "application/json; charset=UTF-8");
    }

    std::mutex m_mutex;
    Mode m_mode = Mode::Pass;
    std::vector<std::string> m_texts;
    quilltest::TestHttpServer m_server;
};

struct RunResult
{
    CheckOutcome outcome;
    std::vector<std::string> errors; // "paragraph: error", in document order
};

class RememberedResultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quilltest::GrammalecteServer::available());
        // Started here, on the main thread: it ends with the thread that started it.
        quilltest::GrammalecteServer::shared();
        ::setenv("XDG_CACHE_HOME", (m_folder.path() / "cache").c_str(), 1);
    }

    std::string write(std::string const& text)
    {
        std::filesystem::path const path = m_folder.path() / "texte.txt";
        std::ofstream(path) << text;
        return path.string();
    }

    // One run of the program: a session of its own, the store opened afresh.
    // `rounds` checks in the same session (as --watch and the editor do).
    RunResult check(std::string const& file, SettingsFlags flags = {}, unsigned rounds = 1)
    {
        if (!flags.server)
            flags.server = m_relay.baseUrl();
        flags.noSpelling = true;
        // One paragraph after the other: which ones a failure leaves unstored is then known.
        flags.jobs = 1;
        flags.jobsGiven = true;
        auto const session = Session::open(flags, quillproof::SessionCallbacks{});
        RunResult run;
        for (unsigned round = 0; round < rounds; ++round)
        {
            run.errors.clear();
            quillproof::ProofreaderCallbacks callbacks;
            std::size_t paragraph = 0;
            callbacks.deliver = [&](CheckedParagraph const& checked)
            {
                ++paragraph;
                for (FoundError const& error : checked.errors)
                    run.errors.push_back(std::to_string(paragraph) + ": " + describe(error));
            };
            run.outcome = session->check({file}, {}, {}, callbacks);
        }
        return run;
    }

    quilltest::TemporaryFolder const m_folder;
    Relay m_relay;
};

std::string const TEXT = "Il mange une pommes.\n\n"
                         "Les enfant joue dans le jardin 😀 depuis ce matin.\n\n"
                         "Tout va bien ici.\n\n"
                         "Elle a dit « bonjour » et elle est partie ; puis elles sont revenu.\n";

TEST_F(RememberedResultsTest, UnchangedText_NotSentAgain_ChangesOfTextOptionsOrVersionAre)
{
    std::string const file = write(TEXT);
    RunResult const first = check(file);
    EXPECT_EQ(ServerState::Answered, first.outcome.server);
    ASSERT_GE(first.errors.size(), 3u);
    EXPECT_EQ(4u, m_relay.takeTexts().size());

    SettingsFlags typoOff;
    typoOff.options = {{"typo", false}, {"esp", false}};
    SettingsFlags noCache;
    noCache.noCache = true;
    struct Case
    {
        char const* name;
        SettingsFlags flags;
        Relay::Mode mode;
        std::size_t sent;
    } const cases[] = {
        {"unchanged", {}, Relay::Mode::Pass, 0},
        {"other options", typoOff, Relay::Mode::Pass, 4},
        {"other options again", typoOff, Relay::Mode::Pass, 0},
        {"the server upgraded", {}, Relay::Mode::NewVersion, 4},
        {"back to the first", {}, Relay::Mode::Pass, 0},
        {"--no-cache", noCache, Relay::Mode::Pass, 4},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_relay.setMode(c.mode);
        RunResult const again = check(file, c.flags);
        EXPECT_EQ(ServerState::Answered, again.outcome.server);
        EXPECT_EQ(c.sent, m_relay.takeTexts().size());
        if (c.flags.options.empty())
        {
            EXPECT_EQ(first.errors, again.errors) << "exactly as the server gave them";
        }
    }

    // One paragraph changed: that one alone is sent.
    std::string changed = TEXT;
    changed.replace(changed.find("Tout va bien"), 12, "Ils va bien");
    RunResult const edited = check(write(changed));
    EXPECT_EQ((std::vector<std::string>{"Ils va bien ici."}), m_relay.takeTexts());
    EXPECT_GT(edited.errors.size(), first.errors.size());
}

TEST_F(RememberedResultsTest, FailedOrUnreadableAnswer_NeverStored)
{
    std::string const text = TEXT + "\nEt pour finir, " + Relay::MARK + " : ils mange.\n";
    std::string const file = write(text);
    for (Relay::Mode const mode : {Relay::Mode::Fail, Relay::Mode::Unreadable})
    {
        SCOPED_TRACE(mode == Relay::Mode::Fail ? "HTTP 500" : "not JSON");
        std::filesystem::remove_all(m_folder.path() / "cache");
        m_relay.setMode(mode);
        // Then twice in one session: the second failure is not told by the
        // component again, and still not stored.
        EXPECT_NE(ServerState::Answered, check(file, {}, 1).outcome.server);
        EXPECT_EQ(5u, m_relay.takeTexts().size());
        check(file, {}, 2);
        EXPECT_EQ(2u, m_relay.takeTexts().size()) << "the first four remembered, the last sent";

        m_relay.setMode(Relay::Mode::Pass);
        RunResult const healthy = check(file);
        EXPECT_EQ(ServerState::Answered, healthy.outcome.server);
        std::vector<std::string> const sent = m_relay.takeTexts();
        ASSERT_EQ(1u, sent.size()) << "only what was not answered";
        EXPECT_NE(std::string::npos, sent[0].find(Relay::MARK));
        EXPECT_TRUE(healthy.errors.back().starts_with("5: ")) << healthy.errors.back();
    }
}

// What results are remembered by: the server's identity (its version, asked
// of the session's own server only; its options), the locale, the options,
// the rules the component drops, and for a server of the user's the week.
TEST_F(RememberedResultsTest, Context_ChangesWithWhatTheAnswersDependOn)
{
    std::string const relay = m_relay.baseUrl();
    auto const identity = [&](bool withVersion)
    { return quillproof::askServerIdentity(relay, true, withVersion); };
    std::optional<std::string> const plain = identity(true);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->starts_with("grammalecte-fr 2.1.2 options ")) << *plain;
    std::string const options = plain->substr(plain->find("options"));
    EXPECT_EQ(options, identity(false).value());
    EXPECT_EQ(0u, m_relay.takeTexts().size()) << "the version is asked with an empty text";
    m_relay.setMode(Relay::Mode::NewVersion);
    EXPECT_NE(plain, identity(true));
    EXPECT_NE(options, identity(false).value());
    m_relay.setMode(Relay::Mode::Pass);

    std::int64_t now = 1'700'000'000;
    Session session(quillproof::SessionCallbacks{});
    SettingsLayers layers;
    layers.serverUrl = relay;
    session.applySettings(layers);
    quillproof::StoreAccess access({}, {}, [&] { return now; });
    auto const context = [&](bool privateServer, korvel::lang::Locale const& locale,
                             std::set<std::string> const& rules = {})
    {
        access.settingsChanged(privateServer);
        auto const round = access.forRound(locale, rules);
        return round ? round->context : std::string("none");
    };
    korvel::lang::Locale const canada{u"fr", u"CA", u""};
    std::string const first = context(false, quilltest::FRENCH);
    EXPECT_NE("none", first);
    EXPECT_EQ(first, context(false, quilltest::FRENCH)) << "asked again, the same";
    EXPECT_NE(first, context(false, canada));
    EXPECT_NE(first, context(false, quilltest::FRENCH, {"esp_milieu_ligne"}));
    std::string const own = context(true, quilltest::FRENCH);
    EXPECT_NE(first, own);
    EXPECT_NE(std::string::npos, own.find("grammalecte-fr 2.1.2")) << "known by its version";
    EXPECT_EQ(std::string::npos, own.find(relay)) << "not by its address, which changes";
    now += 7 * 24 * 3600;
    EXPECT_NE(first, context(false, quilltest::FRENCH)) << "a week later";
    EXPECT_EQ(own, context(true, quilltest::FRENCH));

    layers.options = {{"typo", false}};
    session.applySettings(layers);
    std::string const typoOff = context(false, quilltest::FRENCH);
    layers.options.clear();
    session.applySettings(layers);
    EXPECT_NE(typoOff, context(false, quilltest::FRENCH));

    // The private server known by what is installed: before it runs (no
    // address yet), and without a question to it.
    std::string const installed = "grammalecte-fr 2.1.2 installed 0123abcd";
    layers.serverUrl.reset();
    session.applySettings(layers);
    access.settingsChanged(true, installed);
    auto const round = access.forRound(quilltest::FRENCH, {});
    ASSERT_TRUE(round.has_value());
    EXPECT_TRUE(round->context.starts_with(installed + "\nserver private")) << round->context;
    access.settingsChanged(false, installed);
    EXPECT_EQ(std::nullopt, access.forRound(quilltest::FRENCH, {})) << "only for its own server";
    layers.serverUrl = relay;

    layers.noCache = true;
    session.applySettings(layers);
    EXPECT_EQ("none", context(false, quilltest::FRENCH)) << "--no-cache";
}

// A paragraph over the server's limit goes in pieces; each error is where a
// check of its sentence alone puts it.
TEST_F(RememberedResultsTest, ParagraphOf150KB_ErrorsAtTheirPlaces)
{
    std::vector<std::string> const sentences = {
        "Il mange une pommes.",
        "Les enfant joue dans le jardin 😀 depuis ce matin.",
        "Tout va bien ici, merci.",
        "Elle a dit « bonjour » et elles sont revenu hier soir.",
        "Le chat dort sur le tapis du salon.",
    };
    // Each sentence's errors, from a paragraph of it alone.
    std::string shortText;
    for (std::string const& sentence : sentences)
        shortText += sentence + "\n\n";
    SettingsFlags direct;
    direct.server = quilltest::GrammalecteServer::shared().baseUrl();
    direct.noCache = true;
    RunResult const alone = check(write(shortText), direct);
    std::vector<std::vector<std::string>> own(sentences.size());
    for (std::string const& line : alone.errors)
    {
        std::size_t const colon = line.find(':');
        own[std::stoul(line.substr(0, colon)) - 1].push_back(line.substr(colon + 2));
    }

    // The long paragraph and the errors it must get: shifted by the UTF-16
    // position of each sentence.
    std::string paragraph;
    std::vector<std::string> expected;
    std::int32_t position = 0;
    for (std::size_t i = 0; paragraph.size() < 150 * 1024; ++i)
    {
        std::string const& sentence = sentences[i % sentences.size()];
        if (!paragraph.empty())
        {
            paragraph += ' ';
            ++position;
        }
        for (std::string const& error : own[i % sentences.size()])
        {
            std::size_t const plus = error.find('+');
            expected.push_back("1: " + std::to_string(position + std::stoi(error.substr(0, plus))) +
                               error.substr(plus));
        }
        paragraph += sentence;
        position += OUString::fromUtf8(sentence).getLength();
    }
    ASSERT_GT(quillproof::encodedSize(OUString::fromUtf8(paragraph).view()),
              3 * quillproof::MAX_PIECE_BYTES);

    // Straight to the server: it refuses a body of more than 100 KiB.
    SettingsFlags remembered = direct;
    remembered.noCache = false;
    RunResult const whole = check(write(paragraph + "\n"), remembered);
    EXPECT_EQ(ServerState::Answered, whole.outcome.server);
    EXPECT_EQ(expected.size(), whole.errors.size());
    EXPECT_EQ(expected, whole.errors);
    // Remembered whole, as it was put together.
    EXPECT_EQ(expected, check(write(paragraph + "\n"), remembered).errors);
}
} // namespace
