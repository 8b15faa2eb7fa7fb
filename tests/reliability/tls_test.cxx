// A GrammalecteChecker against a loopback HTTPS server whose certificate no
// authority signed: refused while SSLCertVerify is on (a failure without an
// HTTP answer, so the server is spared for 30 seconds), accepted when it is
// off, and never let through by a connection kept from an unverified exchange.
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
    static void SetUpTestSuite()
    {
        s_forAddress = std::make_unique<TestCertificate>("127.0.0.1");
        // Names another host only: no subject alternative name for 127.0.0.1.
        s_forOtherHost = std::make_unique<TestCertificate>("example.invalid");
    }
    static void TearDownTestSuite()
    {
        s_forAddress.reset();
        s_forOtherHost.reset();
    }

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
    static inline std::unique_ptr<TestCertificate> s_forOtherHost;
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
    for (TestCertificate const* certificate : {s_forAddress.get(), s_forOtherHost.get()})
    {
        SCOPED_TRACE(certificate == s_forAddress.get() ? "for 127.0.0.1" : "for another host");
        auto const server = serverWith(*certificate);
        useServer(server->baseUrl(), false);
        auto const checker = makeChecker();
        EXPECT_EQ(spans(proofread(checker, TEXT)), ERRORS);
        EXPECT_EQ(isReachable(checker), true);
        EXPECT_TRUE(m_log.texts().empty());
    }
}

// libcurl reads its trusted authorities from the system bundle only, so the
// test cannot make a certificate trusted; it shows that a certificate for
// another name is refused with verification and served without it.
TEST_F(TlsTest, CertificateForAnotherHost_Verified_Refused)
{
    auto const server = serverWith(*s_forOtherHost);
    useServer(server->baseUrl(), true);
    auto const checker = makeChecker();
    EXPECT_EQ(proofread(checker, TEXT).aErrors.getLength(), 0);
    EXPECT_EQ(isReachable(checker), false);
    EXPECT_EQ(server->requestCount(), 0u);
    auto const warnings = m_log.texts();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].ends_with(", HTTP status 0")) << warnings[0];
}

// A connection that was set up without verification and kept alive must not
// carry a request once verification is on.
TEST_F(TlsTest, VerificationSwitchedOn_KeptConnectionNotReused)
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
