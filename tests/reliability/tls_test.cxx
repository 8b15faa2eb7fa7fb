// A GrammalecteChecker against a loopback HTTPS server whose certificate no
// authority signed: what the service adds to the HTTP layer's verification.
// SSLCertVerify reaches the request and the probe, read afresh each time;
// a refused certificate is a failure without an HTTP answer, so one warning
// and 30 seconds of back-off.
#include "reliability/ReliabilityTesting.hxx"
#include "support/TestHttpServer.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>

using korvel::linguistic2::ProofreadingResult;
using quilltest::Span;
using quilltest::spans;
using quilltest::TestCertificate;
using quilltest::TestHttpServer;
using namespace std::chrono_literals;

namespace
{
constexpr char16_t const TEXT[] = u"Les chat dorment.";
std::vector<Span> const ERRORS{{4, 4}};

class TlsTest : public quilltest::ServiceTest
{
protected:
    static void SetUpTestSuite() { s_forAddress = std::make_unique<TestCertificate>("127.0.0.1"); }
    static void TearDownTestSuite() { s_forAddress.reset(); }

    static std::unique_ptr<TestHttpServer> serverWith(TestCertificate const& certificate)
    {
        return std::make_unique<TestHttpServer>(
            [](httplib::Request const& request, httplib::Response& response)
            {
                if (request.path == "/get_options/fr")
                    response.set_content(R"({"values":{}})", "application/json");
                else
                    response.set_content(quilltest::answerWith({quilltest::paragraphWith(
                                             1, {quilltest::errorWith("4", "8")})}),
                                         "application/json");
            },
            certificate.files());
    }

    static std::string lowerCase(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }

    static inline std::unique_ptr<TestCertificate> s_forAddress;
};
} // namespace

TEST_F(TlsTest, SelfSignedCertificate_Verified_RefusedWithOneWarningAndBackOff)
{
    auto const server = serverWith(*s_forAddress);
    useServer(server->baseUrl(), true);
    auto const checker = makeChecker();

    EXPECT_EQ(proofread(checker, TEXT).aErrors.getLength(), 0);
    EXPECT_EQ(server->requestCount(), 0u);
    auto const warnings = m_log.texts();
    ASSERT_EQ(warnings.size(), 1u);
    std::string const& line = warnings[0];
    EXPECT_TRUE(line.starts_with(server->baseUrl() + "/gc_text/fr failed: ")) << line;
    EXPECT_TRUE(line.ends_with(", HTTP status 0")) << line;
    EXPECT_NE(lowerCase(line).find("certificate"), std::string::npos) << line;
    EXPECT_EQ(isReachable(checker), false);

    // Backing off: not even a connection for 30 seconds, then a new attempt
    // that fails alike and, for the same URL, is not logged again.
    std::size_t const connections = server->connectionCount();
    EXPECT_EQ(proofread(checker, u"Ils mange.").aErrors.getLength(), 0);
    advanceClock(29s);
    EXPECT_EQ(proofread(checker, TEXT).aErrors.getLength(), 0);
    EXPECT_EQ(server->connectionCount(), connections);
    advanceClock(1s);
    EXPECT_EQ(proofread(checker, TEXT).aErrors.getLength(), 0);
    EXPECT_EQ(server->connectionCount(), connections + 1);
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(m_log.texts().size(), 1u);
}

TEST_F(TlsTest, SelfSignedCertificate_NotVerified_Accepted)
{
    auto const server = serverWith(*s_forAddress);
    useServer(server->baseUrl(), false);
    auto const checker = makeChecker();
    EXPECT_EQ(spans(proofread(checker, TEXT)), ERRORS);
    EXPECT_EQ(isReachable(checker), true);
    EXPECT_TRUE(m_log.texts().empty());
}

// The setting is read for every request: switched on, it applies at once,
// also over the connection an unverified exchange left open.
TEST_F(TlsTest, VerificationSwitchedOn_AppliesToTheNextRequestAndProbe)
{
    auto const server = serverWith(*s_forAddress);
    useServer(server->baseUrl(), false);
    auto const checker = makeChecker();
    EXPECT_EQ(spans(proofread(checker, TEXT)), ERRORS);
    std::size_t const requests = server->requestCount();

    set(quilltest::SSL_CERT_VERIFY, korvel::model::Any(true));
    ProofreadingResult const verified = proofread(checker, TEXT);
    EXPECT_EQ(verified.aErrors.getLength(), 0) << "answered over the unverified connection";
    EXPECT_EQ(server->requestCount(), requests);
    EXPECT_EQ(isReachable(checker), false);
}
