// End to end: the service object from the exported factory against a real
// grammalecte-server on 127.0.0.1.
//
// The expected errors come from the server itself: the test posts the same
// body on its own, reads the JSON with its own code and turns the server's
// per-line code-point positions into UTF-16 spans. On top of that each
// paragraph names words that must be marked, as a check that does not depend
// on any position arithmetic.
#include "adapter/GrammalecteSettings.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/ComponentTesting.hxx"

#include <grammalecteimp.hxx>
#include <remotechecker.hxx>

#include <korvel/configuration/Store.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/XComponentContext.hxx>
#include <linguistic/http.hxx>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the proofreading service against a live grammalecte-server and compares its errors with
// those from a direct HTTP request for the same text. The settings store links the two sides: the
// fixture writes the server address and options there, the service works from them, and
// optionsJson turns the same options into the direct request. A setting must therefore be in place
// before the expected and the actual answer are fetched, and stay unchanged between the two.
// Further tests stop and restart a separate server, moving the service's clock instead of waiting,
// and compare a pool of workers with a single server.
extern "C" korvel::model::XInterface* lingucomponent_Grammalecte_get_implementation(
    korvel::model::XComponentContext* context,
    korvel::model::Sequence<korvel::model::Any> const& args);

using korvel::beans::PropertyValue;
using korvel::beans::XPropertyAccess;
using korvel::lang::Locale;
using korvel::linguistic2::SingleProofreadingError;
using korvel::linguistic2::XProofreader;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using korvel::model::XInterface;
using quilltest::GrammalecteServer;

namespace
{
using quilltest::FRENCH;

// One error as the server reported it, its position already in UTF-16 units.
struct ExpectedError
{
    std::int32_t start = 0;
    std::int32_t length = 0;
    // Matched against option names when a test switches one option off; expectSameErrors does not
    // compare it.
    std::string type;
    std::string ruleId;
    std::string message;
    // Empty when the server sends no URL; expectSameErrors then allows no FullCommentURL property.
    std::string url;
    std::vector<std::string> suggestions;
};

struct ServerAnswer
{
    // Empty when the server reported no error for the request as a whole, which includes an answer
    // without an "error" key.
    std::string error;
    std::vector<ExpectedError> errors;
};

// The UTF-16 offset of each code point of `text` (and of its end), and the
// code point at which each of the server's lines starts. The server breaks
// lines at LF, at CR LF and at a CR alone.
struct CodePoints
{
    // Indexed by code point, with one extra entry for the end, so the exclusive end of a span can
    // be looked up too. "a\U0001F600b" gives 0, 1, 3, 4.
    std::vector<std::int32_t> offset;
    // Counted in code points, not UTF-16 units: add a position within the line first, then look
    // the sum up in `offset`. The first line starts at 0, even in an empty text.
    std::vector<std::int32_t> lineStart{0};

    explicit CodePoints(std::u16string_view text)
    {
        std::u32string points;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            offset.push_back(static_cast<std::int32_t>(i));
            char16_t const unit = text[i];
            // Only a complete pair counts as one code point. A surrogate without its partner falls
            // to the else branch and counts as a point of its own, so `offset` and `points` stay
            // in step.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000)
            {
                // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is
                // 0x1F600.
                points.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
                ++i;
            }
            else
                points.push_back(unit);
        }
        offset.push_back(static_cast<std::int32_t>(text.size()));
        for (std::size_t k = 0; k < points.size(); ++k)
        {
            // A CR before an LF starts no line itself; the LF that follows does. Counting both
            // would shift every later line number by one. In "a\r\nb" only the LF at point 2
            // counts, so the second line starts at 3.
            bool const crBeforeLf =
                points[k] == U'\r' && k + 1 < points.size() && points[k + 1] == U'\n';
            if ((points[k] == U'\n' || points[k] == U'\r') && !crBeforeLf)
                lineStart.push_back(static_cast<std::int32_t>(k + 1));
        }
    }
};

// Reads the options from the store on every call, so a test that changes one gets the new value in
// its next request.
std::string optionsJson()
{
    auto& store = korvel::configuration::Store::global();
    std::string json = "{";
    for (std::string_view name : quilltest::OPTION_NAMES)
        json +=
            "\"" + std::string(name) + "\":" +
            (store.getValue(quilltest::optionPath(name).view()).get<bool>() ? "true," : "false,");
    // These three fixed entries come last, so the comma left by the last option is always followed
    // by another entry.
    return json + "\"html\":false,\"latex\":false,\"md\":false}";
}

// The field order and the encoding must match what the service sends, because
// OurOptions_AreAcceptedByTheServer compares the two bodies as strings.
std::string formBody(OUString const& text, std::string const& options)
{
    return "text=" + linguistic::http::percentEncode(text).toStdString() +
           "&options=" + linguistic::http::percentEncode(OUString::fromUtf8(options)).toStdString();
}

// `text` is not sent; it serves only to convert positions, so it must be the text encoded in
// `body`. Throws when the request fails, when the status is not 200, or when the JSON cannot be
// read.
ServerAnswer askServer(std::string const& baseUrl, OUString const& text, std::string const& body)
{
    linguistic::http::Request request;
    request.url = OUString::fromUtf8(baseUrl + "/gc_text/fr");
    request.body = OString(body);
    request.contentType = "application/x-www-form-urlencoded";
    linguistic::http::Response const response = linguistic::http::post(request);
    if (!response.ok || response.status != 200)
        throw std::runtime_error("the server did not answer: " + response.message.toStdString());

    boost::property_tree::ptree tree;
    std::istringstream in(response.body);
    boost::property_tree::read_json(in, tree);
    ServerAnswer answer;
    answer.error = tree.get<std::string>("error", "");
    CodePoints const points(text.view());
    // A named object because get_child returns a reference to its default, which has to live as
    // long as the loops. A missing "data" or "lGrammarErrors" thus simply yields no errors.
    boost::property_tree::ptree const none;
    for (auto const& [unused, paragraph] : tree.get_child("data", none))
    {
        auto const line = paragraph.get<std::size_t>("iParagraph");
        for (auto const& [unusedKey, entry] : paragraph.get_child("lGrammarErrors", none))
        {
            std::size_t const begin = points.lineStart.at(line - 1);
            std::int32_t const start = points.offset.at(begin + entry.get<std::size_t>("nStart"));
            std::int32_t const end = points.offset.at(begin + entry.get<std::size_t>("nEnd"));
            ExpectedError error{start,
                                end - start,
                                entry.get<std::string>("sType", ""),
                                entry.get<std::string>("sRuleId", ""),
                                entry.get<std::string>("sMessage", ""),
                                entry.get<std::string>("URL", ""),
                                {}};
            for (auto const& [unusedName, suggestion] : entry.get_child("aSuggestions", none))
                error.suggestions.push_back(suggestion.data());
            answer.errors.push_back(error);
        }
    }
    return answer;
}

std::string utf8(OUString const& text)
{
    return text.toStdUtf8();
}

std::vector<std::string> utf8(Sequence<OUString> const& texts)
{
    std::vector<std::string> result;
    for (OUString const& text : texts)
        result.push_back(text.toStdUtf8());
    return result;
}

// Takes UTF-16 positions. A start beyond the end of the text throws, while a length that reaches
// too far is cut off at the end.
std::string spanText(OUString const& text, std::int32_t start, std::int32_t length)
{
    return OUString(text.view().substr(static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(length)))
        .toStdUtf8();
}

// Checks the service's errors against the server's, field by field, in order.
void expectSameErrors(OUString const& text, Sequence<SingleProofreadingError> const& actual,
                      std::vector<ExpectedError> const& expected)
{
    // Protects the indexing below. A failed ASSERT leaves only this helper, so the calling test
    // goes on.
    ASSERT_EQ(static_cast<std::size_t>(actual.getLength()), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SingleProofreadingError const& error = actual[static_cast<std::int32_t>(i)];
        ExpectedError const& want = expected[i];
        SCOPED_TRACE("error " + std::to_string(i) + " " + want.ruleId + " on \"" +
                     spanText(text, want.start, want.length) + "\"");
        EXPECT_EQ(error.nErrorStart, want.start);
        EXPECT_EQ(error.nErrorLength, want.length);
        EXPECT_EQ(error.nErrorType, 2);
        EXPECT_EQ(utf8(error.aRuleIdentifier), want.ruleId);
        // The server supplies a single message, and the service is expected to use it for both
        // comments.
        EXPECT_EQ(utf8(error.aShortComment), want.message);
        EXPECT_EQ(utf8(error.aFullComment), want.message);
        EXPECT_EQ(utf8(error.aSuggestions), want.suggestions);
        // LineColor is expected in every case, and a URL adds the second property. The count must
        // be right before aProperties[0] and [1] are read.
        ASSERT_EQ(error.aProperties.getLength(), want.url.empty() ? 1 : 2);
        EXPECT_EQ(error.aProperties[0].Name, OUString(u"LineColor"));
        if (!want.url.empty())
        {
            EXPECT_EQ(error.aProperties[1].Name, OUString(u"FullCommentURL"));
            EXPECT_EQ(utf8(error.aProperties[1].Value.get<OUString>()), want.url);
        }
    }
}

// Both references are queried from one object, so check and reachable exercise the same checker
// and whatever state it keeps between calls.
struct Service
{
    Reference<XProofreader> proofreader;
    Reference<XPropertyAccess> properties;

    Service()
    {
        Reference<XInterface> const object(
            lingucomponent_Grammalecte_get_implementation(nullptr, {}), korvel::model::NO_ACQUIRE);
        proofreader = Reference<XProofreader>(object, korvel::model::Query);
        properties = Reference<XPropertyAccess>(object, korvel::model::Query);
    }

    // Offers the whole text as one span, from 0 to its length, under the same document id each
    // time.
    Sequence<SingleProofreadingError> check(OUString const& text)
    {
        return proofreader->doProofreading(u"doc", text, FRENCH, 0, text.getLength(), {}).aErrors;
    }

    // Anything but exactly one property, named IsReachable and true, counts as unreachable. The
    // order of the conditions keeps values[0] from being read when the sequence is empty.
    bool reachable()
    {
        Sequence<PropertyValue> const values = properties->getPropertyValues();
        return values.getLength() == 1 && values[0].Name == OUString(u"IsReachable") &&
               values[0].Value.get<bool>();
    }
};

class GrammalecteEndToEndTest : public quilltest::GrammalecteSettingsTest
{
protected:
    void SetUp() override
    {
        GrammalecteSettingsTest::SetUp();
        // A skip here leaves m_server null, which is harmless to the test body because it does not
        // run. TearDown still does, so it must not use m_server.
        if (!GrammalecteServer::available())
            GTEST_SKIP() << "grammalecte-server is not installed (Debian package grammalecte-cli): "
                            "the end-to-end tests need it";
        m_server = &GrammalecteServer::shared();
        useServer(*m_server);
        korvel::log::setFilter("");
    }
    void TearDown() override
    {
        // Removes the clock a test may have installed, so that later tests in this process do not
        // run with shifted time.
        lingucomponent::remote::setClockForTesting(nullptr);
        GrammalecteSettingsTest::TearDown();
    }

    // Only changes the settings. A test with a server of its own calls this again after SetUp to
    // redirect the service.
    static void useServer(GrammalecteServer const& server)
    {
        set(quilltest::BASE_URL, Any(OUString::fromUtf8(server.baseUrl())));
        set(quilltest::IS_ENABLED, Any(true));
    }
    // Asks the shared server, whatever address useServer has set since, with the options stored at
    // the time of the call.
    ServerAnswer truth(OUString const& text)
    {
        return askServer(m_server->baseUrl(), text, formBody(text, optionsJson()));
    }
    std::vector<std::string> warnings() const { return m_log.texts(); }

    GrammalecteServer* m_server = nullptr;
    quilltest::LogCapture m_log;
};

TEST_F(GrammalecteEndToEndTest, Paragraphs_GetTheServersErrorsOnTheRightSpans)
{
    struct Case
    {
        char const* name;
        OUString text;
        std::vector<std::string> marked; // words that must be marked
    } const cases[] = {
        {"mistakes on one line",
         u"Les chat sont beau. Il ont mang\u00e9 des pomme. Soit-disant qu\u2019il viendra.",
         {"chat", "beau", "Il", "ont", "pomme", "Soit-disant"}},
        {"several lines",
         u"Les enfant jouent.\nIl ont faim.\nNous mangeons des pomme.",
         {"enfant", "Il", "ont", "pomme"}},
        {"astral character before an error",
         u"Il fait beau \U0001F600 et les chat sont la.",
         {"chat"}},
        {"astral characters on two lines",
         u"Bonjour \U0001F600\nRegarde \U0001F600\U0001F600 : les chat dorment.",
         {" :", "chat"}},
        {"lone CR and CR LF",
         u"Il fait beau.\rLes chat sont la.\r\nNous mangeons des pomme.",
         {"chat", "pomme"}},
        {"lone CR after an astral character",
         u"\U0001F600\U0001F600 Bonjour.\rIl ont faim.\rLes chat dorment.",
         {"Il", "ont", "chat"}},
    };
    Service service;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServerAnswer const server = truth(c.text);
        ASSERT_EQ(server.error, "");
        Sequence<SingleProofreadingError> const errors = service.check(c.text);
        expectSameErrors(c.text, errors, server.errors);

        // Compares the marked text itself, so a wrong offset shows up even if the test's own
        // conversion had the same mistake. A word must be matched exactly; a longer span
        // containing it does not count.
        std::vector<std::string> markedTexts;
        for (SingleProofreadingError const& error : errors)
            markedTexts.push_back(spanText(c.text, error.nErrorStart, error.nErrorLength));
        for (std::string const& word : c.marked)
            EXPECT_NE(std::find(markedTexts.begin(), markedTexts.end(), word), markedTexts.end())
                << "\"" << word << "\" is not marked";
    }
    EXPECT_TRUE(warnings().empty());
}

TEST_F(GrammalecteEndToEndTest, OurOptions_AreAcceptedByTheServer)
{
    OUString const text(u"Les chat sont beau.");
    for (bool const on : {true, false})
    {
        SCOPED_TRACE(on);
        setAllOptions(on);
        std::string const body = formBody(text, optionsJson());
        // The body the test sends is the service's own.
        Reference<lingucomponent::grammalecte::GrammalecteChecker> const checker(
            new lingucomponent::grammalecte::GrammalecteChecker);
        // Calls the hook directly, without the proofreading path around it. Equal bodies mean that
        // truth() puts the same question to the server as the service does.
        auto const request = checker->buildRequest(text, FRENCH);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->body.toStdString(), body);
        EXPECT_EQ(askServer(m_server->baseUrl(), text, body).error, "");
    }
    // The server does complain about options it cannot use.
    EXPECT_NE(askServer(m_server->baseUrl(), text, formBody(text, "[1]")).error, "");
}

TEST_F(GrammalecteEndToEndTest, OptionOff_RemovesThatOptionsErrors)
{
    struct Case
    {
        std::string_view option;
        OUString text;
    } const cases[] = {
        {"esp", u"Je  suis la , et toi?"},
        {"typo", u"Je  suis la , et toi?"},
        {"apos", u"Il est 5h et c'est l'heure."},
        {"gn", u"Les chat sont la."},
    };
    Service service;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.option));
        // Relies on the server using the option's name as the sType of the errors that option
        // controls.
        auto const ofType = [&](std::vector<ExpectedError> const& errors)
        {
            return std::count_if(errors.begin(), errors.end(),
                                 [&](ExpectedError const& e) { return e.type == c.option; });
        };
        ServerAnswer const before = truth(c.text);
        // Without an error of this type to begin with, its absence later would prove nothing. It
        // also stops the test before the option is switched off.
        ASSERT_GT(ofType(before.errors), 0);
        expectSameErrors(c.text, service.check(c.text), before.errors);

        set(quilltest::optionPath(c.option).view(), Any(false));
        ServerAnswer const after = truth(c.text);
        EXPECT_EQ(ofType(after.errors), 0);
        EXPECT_LT(after.errors.size(), before.errors.size());
        // Same text, different options: the service must not repeat the answer it gave under the
        // earlier settings.
        expectSameErrors(c.text, service.check(c.text), after.errors);
        set(quilltest::optionPath(c.option).view(), Any(true));
    }
}

TEST_F(GrammalecteEndToEndTest, RunningServer_IsReachable)
{
    Service service;
    EXPECT_TRUE(service.reachable());
    EXPECT_TRUE(service.reachable());
}

// Processes of `group` that still run (zombies only wait to be reaped).
std::vector<int> liveMembers(pid_t group)
{
    std::vector<int> members;
    DIR* proc = ::opendir("/proc");
    // An unreadable /proc gives the same empty result as a group with no live processes.
    if (!proc)
        return members;
    while (dirent* entry = ::readdir(proc))
    {
        // atoi yields 0 for names that do not start with a number, such as "self", so those
        // entries are skipped.
        int const pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        std::size_t const close = line.rfind(')');
        // Also covers a process that ended after readdir listed it: its stat file can no longer be
        // read and the line stays empty.
        if (close == std::string::npos)
            continue;
        // The command name stands in parentheses and may itself contain spaces or ")", so parsing
        // starts after the last one. From "812 (a) b) S 1 800" this reads state S, parent 1 and
        // group 800.
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        fields >> state >> parent >> processGroup;
        if (processGroup == group && state != 'Z')
            members.push_back(pid);
    }
    ::closedir(proc);
    return members;
}

// Runs 31 seconds ahead of the real clock and keeps ticking, so the pause after a failure is over
// without the test having to sleep.
lingucomponent::remote::Clock::time_point laterClock()
{
    return lingucomponent::remote::Clock::now() + std::chrono::seconds(31);
}

// A server of its own, since this one is stopped on purpose.
TEST_F(GrammalecteEndToEndTest, StoppedServer_IsUnreachableAndSparedWithoutErrors)
{
    GrammalecteServer server(1);
    useServer(server);
    Service service;
    ASSERT_TRUE(service.reachable());
    // Shows that this service does find errors through this server, so the empty result after the
    // stop is due to the stop.
    ASSERT_GT(service.check(u"Les chat sont la.").getLength(), 0);

    pid_t const group = server.processGroup();
    server.stop();
    EXPECT_TRUE(liveMembers(group).empty()) << "the server left processes behind";
    EXPECT_FALSE(service.reachable());
    EXPECT_EQ(service.check(u"Les enfant jouent.").getLength(), 0);
    // One warning in total, from the failed check; the failed probe before it must not add
    // another.
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("/gc_text/fr failed"), std::string::npos) << warnings()[0];

    // Back again: the probe sees it at once, proofreading only after the pause.
    server.restart();
    EXPECT_TRUE(service.reachable());
    // The server is up again, yet the result is still empty because the pause has not run out.
    EXPECT_EQ(service.check(u"Les pomme sont rouges.").getLength(), 0);
    lingucomponent::remote::setClockForTesting(&laterClock);
    // The same text as just before: the empty result given during the pause must not be kept as
    // its answer.
    EXPECT_GT(service.check(u"Les pomme sont rouges.").getLength(), 0);
    EXPECT_EQ(warnings().size(), 1u);
}
// The pool quillproof starts answers as one server does, byte for byte, also
// with requests from several threads at once (each reaching its own worker).
TEST_F(GrammalecteEndToEndTest, PoolServer_RealTextAskedAtOnce_SameAnswersAsOneServer)
{
    std::vector<std::string> paragraphs;
    std::ifstream text(QUILL_REAL_TEXT);
    // Takes at most 60 lines and skips empty ones. A file that cannot be opened leaves the list
    // empty, which the assertion below catches.
    for (std::string line; std::getline(text, line) && paragraphs.size() < 60;)
        if (!line.empty())
            paragraphs.push_back(formBody(OUString::fromUtf8(line), optionsJson()));
    ASSERT_FALSE(paragraphs.empty());

    // Returns the raw body, since the comparison is byte for byte. A failed request comes back as
    // text instead of being thrown as in askServer, because an exception leaving a std::thread
    // would end the whole process.
    auto const answer = [](std::string const& baseUrl, std::string const& body)
    {
        linguistic::http::Request request;
        request.url = OUString::fromUtf8(baseUrl + "/gc_text/fr");
        request.body = OString(body);
        request.contentType = "application/x-www-form-urlencoded";
        request.timeout = 60;
        linguistic::http::Response const response = linguistic::http::post(request);
        return response.ok ? response.body : "failed: " + response.message.toStdString();
    };
    std::vector<std::string> expected;
    for (std::string const& body : paragraphs)
        expected.push_back(answer(m_server->baseUrl(), body));

    constexpr int THREADS = 3;
    GrammalecteServer const pool(THREADS, true);
    // Sized in advance, so each thread writes only to its own elements and no lock is needed.
    std::vector<std::string> got(paragraphs.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Deals the paragraphs out in turn: of seven, thread 0 takes 0, 3 and 6, thread 1
                // takes 1 and 4, thread 2 takes 2 and 5. No index is shared.
                for (std::size_t i = static_cast<std::size_t>(t); i < paragraphs.size();
                     i += THREADS)
                    got[i] = answer(pool.baseUrl(), paragraphs[i]);
            });
    // All threads must be joined before `got` is read, and before the locals they captured by
    // reference go away.
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "paragraph " << i;
    // Guards against comparing answers that hold no errors at all. The first non-empty line of the
    // text file must therefore contain a mistake.
    EXPECT_NE(expected.front().find("sRuleId"), std::string::npos) << "a text with errors";
}
} // namespace
