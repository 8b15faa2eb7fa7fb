// CheckerBase::send: the 30-second back-off after a server that gave no
// answer, one warning per failing URL, the user-info kept out of the log, and
// the "IsReachable" property. Time is a FakeClock; nothing sleeps.
#include "FakeChecker.hxx"
#include "FrameworkTesting.hxx"

#include "support/TestHttpServer.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using korvel::beans::PropertyState;
using korvel::beans::PropertyValue;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using lingucomponent::remote::setClockForTesting;
using linguistic::http::Request;
using linguistic::http::Response;
using quilltest::FakeChecker;
using quilltest::FakeClock;
using quilltest::FRENCH;
using namespace std::chrono_literals;

namespace
{
constexpr char const REFUSAL[] = "not asked: the server did not answer a moment ago";

class SendingTest : public quilltest::FrameworkTest
{
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<quilltest::FakeServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        FrameworkTest::SetUp();
        setClockForTesting(&FakeClock::now);
        m_checker = Reference<FakeChecker>(new FakeChecker);
        m_checker->setEnabled(true);
        m_downURL = OUString::createFromAscii(
            "http://127.0.0.1:" + std::to_string(quilltest::unusedPort()) + "/down");
    }
    void TearDown() override
    {
        EXPECT_EQ(0, m_checker->lockViolations());
        EXPECT_EQ(0, s_server->lockedRequests()) << "the lingu mutex was held during a request";
        m_checker.clear();
        FrameworkTest::TearDown();
    }

    Response send(OUString const& url)
    {
        Request request;
        request.url = url;
        request.body = "text=a";
        request.contentType = "text/plain";
        request.timeout = 5;
        return m_checker->send(request);
    }
    static void expectRefusal(Response const& response)
    {
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(0, response.status);
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(REFUSAL, response.message.view());
    }
    static std::string utf8(OUString const& text) { return text.toStdUtf8(); }

    static inline std::unique_ptr<quilltest::FakeServer> s_server;
    Reference<FakeChecker> m_checker;
    OUString m_downURL;
};
} // namespace

TEST_F(SendingTest, Send_ServerDown_WarnsOnceThenRefusesForThirtySeconds)
{
    FakeClock::set(0ns); // the back-off starts at the clock's zero point
    Response const first = send(m_downURL);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(0, first.status);
    EXPECT_NE(REFUSAL, first.message.view()) << "the first request is always sent";
    ASSERT_EQ(1u, m_log.texts().size());
    EXPECT_EQ(utf8(m_downURL) + " failed: " + first.message.toStdString() + ", HTTP status 0",
              m_log.texts()[0]);

    for (std::chrono::nanoseconds const time : {1ns, std::chrono::nanoseconds(10s), 30s - 1ns})
    {
        SCOPED_TRACE(time.count());
        FakeClock::set(time);
        expectRefusal(send(m_downURL));
    }
    EXPECT_EQ(1u, m_log.texts().size()) << "a refusal is not logged";

    FakeClock::set(30s);
    Response const again = send(m_downURL);
    EXPECT_EQ(0, again.status);
    EXPECT_NE(REFUSAL, again.message.view()) << "sent again after 30 s";
    EXPECT_EQ(1u, m_log.texts().size()) << "the same URL is not logged twice";

    FakeClock::set(60s - 1ns);
    expectRefusal(send(m_downURL));
    FakeClock::set(60s);
    EXPECT_NE(REFUSAL, send(m_downURL).message.view());
}

TEST_F(SendingTest, Send_BackingOff_SendsNothingOverTheWire)
{
    Response const first = send(m_downURL);
    ASSERT_EQ(0, first.status);
    std::size_t const before = s_server->requestCount();

    // A working URL is refused too: the back-off spares the service, not one URL.
    expectRefusal(send(s_server->url("/echo")));
    EXPECT_FALSE(m_checker->doProofreading(u"d", u"A|0|1", FRENCH, 0, 1, {}).aErrors.hasElements());
    EXPECT_EQ(before, s_server->requestCount());
    EXPECT_EQ(1u, m_log.texts().size());
}

TEST_F(SendingTest, Send_Status500_LoggedOnceAndNoBackoff)
{
    OUString const url = s_server->url("/status/500");
    std::size_t const before = s_server->requestCount();

    Response const first = send(url);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(500, first.status);
    ASSERT_EQ(1u, m_log.texts().size());
    EXPECT_EQ(utf8(url) + " failed: " + first.message.toStdString() + ", HTTP status 500",
              m_log.texts()[0]);

    Response const second = send(url);
    EXPECT_EQ(500, second.status) << "no back-off after an HTTP answer";
    EXPECT_EQ(2u, s_server->requestCount() - before);
    EXPECT_EQ(1u, m_log.texts().size());
}

TEST_F(SendingTest, Send_FailuresAlternatingBetweenUrls_LoggedEveryTime)
{
    OUString const a = s_server->url("/status/500");
    OUString const b = s_server->url("/status/503");
    for (OUString const& url : {a, b, a, b})
        send(url);
    auto const texts = m_log.texts();
    ASSERT_EQ(4u, texts.size());
    EXPECT_TRUE(texts[0].starts_with(utf8(a) + " failed: ")) << texts[0];
    EXPECT_TRUE(texts[1].starts_with(utf8(b) + " failed: ")) << texts[1];
    EXPECT_TRUE(texts[3].ends_with(", HTTP status 503")) << texts[3];
}

TEST_F(SendingTest, Send_SuccessBetweenFailures_DoesNotRelogSameUrl)
{
    OUString const failing = s_server->url("/status/500");
    send(failing);
    Response const success = send(s_server->url("/echo"));
    EXPECT_TRUE(success.ok);
    EXPECT_EQ("text=a", success.body);
    send(failing);
    EXPECT_EQ(1u, m_log.texts().size());
}

TEST_F(SendingTest, Send_SuccessfulAnswerOtherThan200_PassesThroughUnlogged)
{
    Response const response = send(s_server->url("/status/204"));
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(204, response.status);
    EXPECT_TRUE(m_log.texts().empty());
    EXPECT_FALSE(m_checker->doProofreading(u"d", u"A|0|1", FRENCH, 0, 1, {}).aErrors.hasElements());
}

TEST_F(SendingTest, ConfigurationChange_EndsBackoffAndFailureMemory)
{
    m_checker->getLocales(); // subscribes
    FakeClock::set(100s);
    send(m_downURL);
    FakeClock::set(101s);
    expectRefusal(send(m_downURL));
    ASSERT_EQ(1u, m_log.texts().size());

    changeSettings();

    Response const after = send(m_downURL);
    EXPECT_NE(REFUSAL, after.message.view()) << "sent at once after the change";
    EXPECT_EQ(2u, m_log.texts().size()) << "and its failure is logged again";
    FakeClock::set(102s);
    expectRefusal(send(m_downURL));
}

TEST_F(SendingTest, Backoff_CountsFromTheEndOfTheFailedExchange)
{
    // Every reading of this clock is ten seconds after the one before, so
    // the failure is handled ten seconds after the exchange began.
    setClockForTesting(
        []
        {
            auto const reading = FakeClock::now();
            FakeClock::nanoseconds += std::chrono::nanoseconds(10s).count();
            return reading;
        });
    FakeClock::set(100s);
    ASSERT_EQ(0, send(m_downURL).status);
    setClockForTesting(&FakeClock::now);

    FakeClock::set(139s);
    expectRefusal(send(m_downURL));
    FakeClock::set(140s);
    EXPECT_NE(REFUSAL, send(m_downURL).message.view());
}

TEST_F(SendingTest, UnreadableAnswer_WarnedOncePerUrlWithoutUserInfoAndAgainAfterChange)
{
    m_checker->getLocales(); // subscribes
    std::string const html = utf8(s_server->url("/html"));
    std::string const other = utf8(s_server->url("/html?again"));
    auto const withUser = [](std::string url)
    { return OUString::fromUtf8(url.insert(url.find("//") + 2, "user:secret@")); };
    auto const proofread = [this](OUString const& url)
    {
        m_checker->setURL(url);
        EXPECT_FALSE(
            m_checker->doProofreading(u"d", u"A|0|1", FRENCH, 0, 1, {}).aErrors.hasElements());
    };
    std::string const unreadable = " gave an answer that could not be read";

    for (std::string const& url : {html, html, other, html})
        proofread(withUser(url));
    EXPECT_EQ((std::vector<std::string>{html + unreadable, other + unreadable, html + unreadable}),
              m_log.texts());

    changeSettings();
    proofread(withUser(html));
    EXPECT_EQ(4u, m_log.texts().size()) << "the change ends the memory of unreadable answers";
    EXPECT_EQ(html + unreadable, m_log.texts().back());
}

TEST_F(SendingTest, Backoff_OfOneService_LeavesAnotherSending)
{
    Reference<FakeChecker> other(new FakeChecker);
    send(m_downURL);
    expectRefusal(send(m_downURL));

    Request request;
    request.url = m_downURL;
    request.timeout = 5;
    Response const response = other->send(request);
    EXPECT_NE(REFUSAL, response.message.view());
    EXPECT_EQ(2u, m_log.texts().size()) << "each service remembers its own failures";
}

TEST_F(SendingTest, Send_UrlWithUserInfo_LoggedWithoutIt)
{
    std::string const port = std::to_string(quilltest::unusedPort());
    OUString const url =
        OUString::createFromAscii("http://user:secret@127.0.0.1:" + port + "/gc_text/fr");
    Response const response = send(url);
    EXPECT_EQ(0, response.status);
    ASSERT_EQ(1u, m_log.texts().size());
    std::string const text = m_log.texts()[0];
    EXPECT_EQ("http://127.0.0.1:" + port + "/gc_text/fr failed: " + response.message.toStdString() +
                  ", HTTP status 0",
              text);
    EXPECT_EQ(std::string::npos, text.find("secret"));
    EXPECT_EQ(std::string::npos, text.find("user"));
}

TEST_F(SendingTest, GetPropertyValues_Disabled_OneUnreachableWithoutProbe)
{
    m_checker->setEnabled(false);
    Sequence<PropertyValue> const values = m_checker->getPropertyValues();
    ASSERT_EQ(1, values.getLength());
    EXPECT_EQ((PropertyValue{u"IsReachable", 0, Any(false), PropertyState::DIRECT_VALUE}),
              values[0]);
    EXPECT_EQ(0, m_checker->probeCalls());
}

TEST_F(SendingTest, GetPropertyValues_Enabled_ProbesOnEveryCallAlsoWhileBackingOff)
{
    Sequence<PropertyValue> const first = m_checker->getPropertyValues();
    ASSERT_EQ(2, first.getLength());
    EXPECT_EQ(OUString(u"IsReachable"), first[0].Name);
    EXPECT_EQ(Any(true), first[0].Value);
    EXPECT_EQ(Any(std::int32_t(1)), first[1].Value);

    send(m_downURL); // backing off from here
    Sequence<PropertyValue> const second = m_checker->getPropertyValues();
    ASSERT_EQ(2, second.getLength());
    EXPECT_EQ(Any(std::int32_t(2)), second[1].Value);
    EXPECT_EQ(2, m_checker->probeCalls());
}

TEST_F(SendingTest, SetPropertyValues_AnyContent_ChangesNothing)
{
    m_checker->setEnabled(false);
    m_checker->setPropertyValues({});
    m_checker->setPropertyValues(
        {PropertyValue{u"IsReachable", 0, Any(true), PropertyState::DIRECT_VALUE},
         PropertyValue{u"Other", 7, Any(OUString(u"x")), PropertyState::AMBIGUOUS_VALUE}});
    Sequence<PropertyValue> const values = m_checker->getPropertyValues();
    ASSERT_EQ(1, values.getLength());
    EXPECT_EQ(Any(false), values[0].Value);
}
