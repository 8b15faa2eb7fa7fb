// GrammalecteChecker::probe, the "IsReachable" answer, against a loopback
// HTTP(S) server.
#include "adapter/GrammalecteSettings.hxx"
#include "support/ComponentTesting.hxx"
#include "support/TestHttpServer.hxx"

#include <grammalecteimp.hxx>

#include <korvel/log/Log.hxx>
#include <korvel/model/Exception.hxx>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using korvel::beans::PropertyState;
using korvel::beans::PropertyValue;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::Sequence;
using lingucomponent::grammalecte::GrammalecteChecker;
using quilltest::TestHttpServer;

namespace
{
// What the server saw of each request.
struct Seen
{
    std::string method;
    std::string path;
    std::size_t bodySize;
};

// The handler records requests in m_seen and the tests read them back through seen(), so both
// sides share m_mutex. The handler also keeps a pointer to the fixture, so a server must not
// outlive it; the tests hold their servers as locals, which are gone before the fixture is
// destroyed.
class ProbeTest : public quilltest::GrammalecteSettingsTest
{
protected:
    void SetUp() override
    {
        GrammalecteSettingsTest::SetUp();
        korvel::log::setFilter("");
    }

    // A server answering every request with `status`.
    TestHttpServer::Handler answering(int status)
    {
        // The status is captured by value because the returned handler runs long after this call
        // has ended.
        return [this, status](httplib::Request const& request, httplib::Response& response)
        {
            {
                // Requests may be handled on another thread than the test body. The lock is
                // dropped before the response is filled in, as only m_seen is shared.
                std::lock_guard lock(m_mutex);
                m_seen.push_back({request.method, request.path, request.body.size()});
            }
            response.status = status;
            response.set_content(R"({"values":{"typo":true}})", "application/json");
        };
    }

    static void useServer(std::string const& baseUrl)
    {
        set(quilltest::BASE_URL, Any(OUString::fromUtf8(baseUrl)));
    }

    // The probe's answer; fails the test unless it has the one expected shape.
    bool probe()
    {
        Sequence<PropertyValue> const values = m_checker->probe();
        EXPECT_EQ(values.getLength(), 1);
        // A failed EXPECT_EQ does not stop the function, so without this return values[0] would
        // index an empty sequence.
        if (values.getLength() != 1)
            return false;
        EXPECT_EQ(values[0].Name, OUString(u"IsReachable"));
        EXPECT_EQ(values[0].Handle, 0);
        EXPECT_EQ(values[0].State, PropertyState::DIRECT_VALUE);
        return values[0].Value.get<bool>();
    }

    std::vector<Seen> seen()
    {
        // The copy is made while the lock is held, so a caller can examine the result without
        // locking.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    Reference<GrammalecteChecker> m_checker{new GrammalecteChecker};
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    quilltest::LogCapture m_log;
};

TEST_F(ProbeTest, ServerAnswering200_IsReachableThroughOneGetOfTheOptions)
{
    TestHttpServer server(answering(200));
    useServer(server.baseUrl());
    EXPECT_TRUE(probe());
    std::vector<Seen> const requests = seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/get_options/fr");
    EXPECT_EQ(requests[0].bodySize, 0u);
}

TEST_F(ProbeTest, BaseURLWithTrailingSlash_GetsDoubledSlash)
{
    TestHttpServer server(answering(200));
    // The endpoint path is appended as it is: a base URL ending in "/" plus "/get_options/fr"
    // reaches the server as "//get_options/fr".
    useServer(server.baseUrl() + "/");
    EXPECT_TRUE(probe());
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].path, "//get_options/fr");
}

TEST_F(ProbeTest, ServerFailures_AreUnreachableAndNotLogged)
{
    // Each status gets a new server, so its count starts at zero; a count of 1 also shows that a
    // failed probe is not retried.
    for (int const status : {500, 404, 503})
    {
        SCOPED_TRACE(status);
        TestHttpServer server(answering(status));
        useServer(server.baseUrl());
        EXPECT_FALSE(probe());
        EXPECT_EQ(server.requestCount(), 1u);
    }
    // Nothing listens on this port, so the connection itself fails instead of an HTTP status
    // coming back.
    useServer("http://127.0.0.1:" + std::to_string(quilltest::unusedPort()));
    EXPECT_FALSE(probe());
    EXPECT_TRUE(m_log.records().empty());
}

TEST_F(ProbeTest, TwoCalls_MakeTwoRequests)
{
    TestHttpServer server(answering(200));
    useServer(server.baseUrl());
    EXPECT_TRUE(probe());
    EXPECT_TRUE(probe());
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ProbeTest, NoBaseURL_IsUnreachableWithoutRequest)
{
    // A setting without a value and one holding an empty string must give the same answer.
    for (Any const& baseURL : {Any(), Any(OUString())})
    {
        SCOPED_TRACE(std::string(baseURL.typeName()));
        set(quilltest::BASE_URL, baseURL);
        EXPECT_FALSE(probe());
    }
}

TEST_F(ProbeTest, Fuzzing_IsUnreachableWithoutRequest)
{
    TestHttpServer server(answering(200));
    useServer(server.baseUrl());
    korvel::setFuzzing(true);
    bool const reachable = probe();
    // The flag is global, so it is cleared before the checks and does not stay set for later
    // tests.
    korvel::setFuzzing(false);
    EXPECT_FALSE(reachable);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProbeTest, SSLCertVerifyOfWrongType_ThrowsEvenWithoutBaseURL)
{
    // setUnchecked stores a string where a boolean is expected. The first throw comes before this
    // test has set a base URL; the second, with a server running and a request count of 0, shows
    // that the setting is read before anything is sent.
    setUnchecked(quilltest::SSL_CERT_VERIFY, Any(OUString(u"no")));
    EXPECT_THROW(m_checker->probe(), korvel::model::RuntimeException);
    TestHttpServer server(answering(200));
    useServer(server.baseUrl());
    EXPECT_THROW(m_checker->probe(), korvel::model::RuntimeException);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ProbeTest, SelfSignedServer_IsReachableOnlyWithoutCertificateCheck)
{
    quilltest::TestCertificate const certificate("127.0.0.1");
    TestHttpServer server(answering(200), certificate.files());
    useServer(server.baseUrl());

    set(quilltest::SSL_CERT_VERIFY, Any(true));
    EXPECT_FALSE(probe());
    set(quilltest::SSL_CERT_VERIFY, Any(false));
    EXPECT_TRUE(probe());
    // Two probes but one request: the refused certificate ends the first connection before an HTTP
    // request reaches the handler.
    EXPECT_EQ(server.requestCount(), 1u);
}
} // namespace
