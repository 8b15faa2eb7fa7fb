// linguistic::http::post, get and percentEncode against a real loopback server
// through the real libcurl.
#include <linguistic/http.hxx>

#include "support/FaultServer.hxx"
#include "support/TestHttpServer.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
using namespace std::string_literals;
using linguistic::http::Request;
using linguistic::http::Response;
using quilltest::FaultServer;
using quilltest::TestHttpServer;
using Clock = std::chrono::steady_clock;

OUString toOUString(std::string const& utf8)
{
    return OUString::fromUtf8(utf8);
}

Request requestFor(std::string const& url, std::string const& body = {},
                   std::string const& contentType = {})
{
    Request request;
    request.url = toOUString(url);
    request.body = OString(body);
    request.contentType = OString(contentType);
    return request;
}

// What the server saw of one request.
struct Seen
{
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;
    httplib::Params params;

    std::optional<std::string> header(std::string const& name) const
    {
        auto found = headers.find(name);
        if (found == headers.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<std::string> param(std::string const& name) const
    {
        if (params.count(name) != 1)
            return std::nullopt;
        return params.find(name)->second;
    }
};

// The last request a server saw: recorded on a server thread, read by the test.
class LastRequest
{
public:
    void record(httplib::Request const& request)
    {
        std::lock_guard lock(m_mutex);
        m_seen = {request.method, request.target, request.body, request.headers, request.params};
    }
    Seen get() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    Seen m_seen;
};

// Sets or removes environment variables for one test and puts them back after.
class ScopedEnvironment
{
public:
    void set(char const* name, char const* value)
    {
        char const* old = std::getenv(name);
        m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(HttpPost, BodyAndContentType_ArriveExactly)
{
    LastRequest last;
    TestHttpServer server(
        [&](httplib::Request const& request, httplib::Response& response)
        {
            last.record(request);
            response.set_content("answer\0\xFF"s, "application/json");
        });
    struct Case
    {
        char const* name;
        std::string body;
        std::string contentType;
    };
    Case const cases[] = {
        {"bytes of every kind", "text=a%20b&x\0y\xFF\r\n"s, "application/x-www-form-urlencoded"},
        // Big enough that libcurl would otherwise ask "Expect: 100-continue".
        {"two MiB", std::string(2u << 20, 'q'), "text/plain; charset=utf-8"},
        {"empty", "", "text/plain"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Response response = linguistic::http::post(
            requestFor(server.baseUrl() + "/gc_text/fr", c.body, c.contentType));
        EXPECT_TRUE(response.ok) << response.message.view();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "answer\0\xFF"s);
        EXPECT_TRUE(response.message.isEmpty());
        Seen const seen = last.get();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/gc_text/fr");
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.header("Content-Type"), c.contentType);
        EXPECT_EQ(seen.header("Expect"), std::nullopt);
    }
}

TEST(HttpPost, NoContentType_SendsNoContentTypeHeader)
{
    LastRequest last;
    TestHttpServer server([&](httplib::Request const& request, httplib::Response&)
                          { last.record(request); });
    Response response = linguistic::http::post(requestFor(server.baseUrl() + "/", "a=b"));
    EXPECT_TRUE(response.ok) << response.message.view();
    Seen const seen = last.get();
    EXPECT_EQ(seen.body, "a=b");
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
}

TEST(HttpPost, ExtraList_SentAsHeaderLines)
{
    LastRequest last;
    TestHttpServer server([&](httplib::Request const& request, httplib::Response&)
                          { last.record(request); });
    Request request = requestFor(server.baseUrl() + "/", "a=b", "text/plain");
    request.extraList = {OString("X-First: one"), OString("X-Second: two words")};
    Response response = linguistic::http::post(request);
    EXPECT_TRUE(response.ok) << response.message.view();
    Seen const seen = last.get();
    EXPECT_EQ(seen.header("X-First"), "one");
    EXPECT_EQ(seen.header("X-Second"), "two words");
}

TEST(HttpPost, LineBreakOrNulInUrlOrHeader_RefusedBeforeSending)
{
    TestHttpServer server([](httplib::Request const&, httplib::Response&) {});
    std::string const url = server.baseUrl() + "/";
    Request badType = requestFor(url, "a=b", "text/plain\r\nX-Injected: 1");
    Request nulType = requestFor(url, "a=b", "text/plain\0X"s);
    Request badExtra = requestFor(url, "a=b", "text/plain");
    badExtra.extraList = {OString("X-Fine: 1"), OString("X-Bad: 1\nX-Injected: 1")};
    Request nulExtra = requestFor(url, "a=b", "text/plain");
    nulExtra.extraList = {OString("X-Cut: 1\0X"s)};
    // Cut at the NUL, this would be the server's own address.
    Request nulUrl = requestFor(url + "\0.elsewhere.example/"s, "a=b", "text/plain");
    Request breakUrl = requestFor(url + "x HTTP/1.1\r\nX-Injected: 1", "a=b", "text/plain");
    for (Request const& request : {badType, nulType, badExtra, nulExtra, nulUrl, breakUrl})
    {
        Response response = linguistic::http::post(request);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.status, 0);
        EXPECT_FALSE(response.message.isEmpty());
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpGet, Url_SendsGetAndReturnsAnswer)
{
    LastRequest last;
    TestHttpServer server(
        [&](httplib::Request const& request, httplib::Response& response)
        {
            last.record(request);
            response.set_content("{\"options\":{}}", "application/json");
        });
    Response response = linguistic::http::get(requestFor(server.baseUrl() + "/get_options/fr"));
    EXPECT_TRUE(response.ok) << response.message.view();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"options\":{}}");
    Seen const seen = last.get();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/get_options/fr");
    EXPECT_TRUE(seen.body.empty());
}

TEST(HttpExchange, Status_OkExactlyFor2xx)
{
    struct Case
    {
        int status;
        bool ok;
    };
    Case const cases[] = {{200, true},  {201, true},  {204, true},  {299, true},
                          {301, false}, {404, false}, {500, false}, {503, false}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.status);
        TestHttpServer server(
            [&](httplib::Request const&, httplib::Response& response)
            {
                response.status = c.status;
                if (c.status != 204)
                    response.set_content("details", "text/plain");
            });
        for (bool isPost : {true, false})
        {
            Request request = requestFor(server.baseUrl() + "/", "a=b", "text/plain");
            Response response =
                isPost ? linguistic::http::post(request) : linguistic::http::get(request);
            EXPECT_EQ(response.ok, c.ok) << response.message.view();
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(response.body, c.status == 204 ? "" : "details");
            if (c.ok)
                EXPECT_TRUE(response.message.isEmpty());
            else
                EXPECT_EQ(response.message.view(), "HTTP status " + std::to_string(c.status));
        }
    }
}

TEST(HttpPost, SequentialOnOneThread_ReuseOneConnection)
{
    TestHttpServer server([](httplib::Request const& request, httplib::Response& response)
                          { response.set_content(request.body, "text/plain"); });
    for (int i = 0; i < 6; ++i)
    {
        Request request =
            requestFor(server.baseUrl() + "/", "n=" + std::to_string(i), "text/plain");
        request.timeout = i % 2 ? 5 : 10; // options change from call to call
        Response response =
            i % 3 ? linguistic::http::post(request) : linguistic::http::get(request);
        ASSERT_TRUE(response.ok) << response.message.view();
    }
    EXPECT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(HttpPost, ManyThreadsAtOnce_AllSucceedOnOneConnectionEach)
{
    TestHttpServer server([](httplib::Request const& request, httplib::Response& response)
                          { response.set_content("echo:" + request.body, "text/plain"); });
    constexpr int THREADS = 8;
    constexpr int REQUESTS = 20;
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < REQUESTS; ++i)
                {
                    std::string body = "thread=" + std::to_string(t) + "&i=" + std::to_string(i);
                    Response response = linguistic::http::post(
                        requestFor(server.baseUrl() + "/gc_text/fr", body, "text/plain"));
                    if (!response.ok || response.body != "echo:" + body)
                        ++failures[t];
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
    EXPECT_EQ(server.requestCount(), std::size_t{THREADS * REQUESTS});
    EXPECT_EQ(server.connectionCount(), std::size_t{THREADS});
}

// Whatever the server sends or does not send, an exchange ends within its
// timeout (one second here).
TEST(HttpPost, ServerSilentStallingOrTrickling_TimeoutBoundsWholeExchange)
{
    struct Case
    {
        char const* name;
        FaultServer::Behaviour behaviour;
        int status;
    };
    Case const cases[] = {
        {"never answers", FaultServer::Behaviour::silent(), 0},
        {"stalls after the headers", FaultServer::Behaviour::stallAfterHeaders(), 200},
        {"trickles a byte every 100 ms",
         FaultServer::Behaviour::trickle(std::chrono::milliseconds(100)), 200},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FaultServer server(c.behaviour);
        linguistic::http::Request request;
        request.url = OUString::fromUtf8(server.baseUrl() + "/gc_text/fr");
        request.body = "text=Les%20chat";
        request.contentType = "application/x-www-form-urlencoded";
        request.timeout = 1;
        auto const start = std::chrono::steady_clock::now();
        linguistic::http::Response const response = linguistic::http::post(request);
        auto const elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.status, c.status);
        EXPECT_FALSE(response.message.isEmpty());
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    }
}

TEST(HttpPost, ConnectionRefused_FailsWithStatus0)
{
    std::string const url = "http://127.0.0.1:" + std::to_string(quilltest::unusedPort()) + "/";
    Response response = linguistic::http::post(requestFor(url, "a=b", "text/plain"));
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.message.isEmpty());
    EXPECT_EQ(response.message.view().find('\n'), std::string_view::npos);
}

TEST(HttpPost, AnswerOverLimit_FailsKeepingStatus)
{
    constexpr std::size_t LIMIT = linguistic::http::MAX_RESPONSE_BYTES;
    struct Case
    {
        char const* name;
        bool chunked; // no length announced: only counting while receiving can stop it
        std::size_t size;
        bool ok;
    };
    Case const cases[] = {
        {"chunked, at the limit", true, LIMIT, true},
        {"chunked, one byte over", true, LIMIT + 1, false},
        {"with length, one byte over", false, LIMIT + 1, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHttpServer server(
            [&](httplib::Request const&, httplib::Response& response)
            {
                response.status = 201;
                auto provide = [&](std::size_t offset, httplib::DataSink& sink)
                {
                    static std::string const block(64 * 1024, 'b');
                    if (offset >= c.size)
                    {
                        sink.done();
                        return true;
                    }
                    return sink.write(block.data(), std::min(block.size(), c.size - offset));
                };
                if (c.chunked)
                    response.set_chunked_content_provider("text/plain", provide);
                else
                    response.set_content_provider(
                        c.size, "text/plain",
                        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink)
                        { return provide(offset, sink); });
            });
        Response response =
            linguistic::http::post(requestFor(server.baseUrl() + "/", "a=b", "text/plain"));
        EXPECT_EQ(response.ok, c.ok) << response.message.view();
        EXPECT_EQ(response.status, 201);
        if (c.ok)
            EXPECT_EQ(response.body.size(), c.size);
        else
            EXPECT_EQ(response.message.view(), "answer larger than 16777216 bytes");
    }
}

TEST(HttpExchange, Redirects_FollowedOnlyOverHttpAndAtMostThree)
{
    TestHttpServer server(
        [](httplib::Request const& request, httplib::Response& response)
        {
            std::string const& path = request.path;
            // "/hops/N" redirects to "/hops/N-1"; "/hops/0" answers.
            if (path.starts_with("/hops/"))
            {
                int const left = std::stoi(path.substr(6));
                if (left == 0)
                    response.set_content("arrived", "text/plain");
                else
                {
                    response.status = 302;
                    response.set_header("Location", "/hops/" + std::to_string(left - 1));
                }
            }
            else if (path == "/loop")
            {
                response.status = 301;
                response.set_header("Location", "/loop");
            }
            else if (path == "/to-file")
            {
                response.status = 302;
                response.set_header("Location", "file:///etc/hostname");
            }
            else if (path == "/to-ftp")
            {
                // To this very server: a followed redirect would show as a new connection.
                response.status = 307;
                response.set_header("Location",
                                    "ftp://127.0.0.1:" + std::to_string(request.local_port) + "/");
            }
            else if (path == "/to-scp")
            {
                response.status = 303;
                response.set_header("Location", "scp://127.0.0.1/etc/hostname");
            }
        });
    struct Case
    {
        char const* path;
        bool ok;
        int status;
    };
    Case const cases[] = {
        {"/hops/1", true, 200},  {"/hops/3", true, 200},   {"/hops/4", false, 302},
        {"/loop", false, 301},   {"/to-file", false, 302}, {"/to-ftp", false, 307},
        {"/to-scp", false, 303},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.path);
        Response response = linguistic::http::get(requestFor(server.baseUrl() + c.path));
        EXPECT_EQ(response.ok, c.ok) << response.message.view();
        EXPECT_EQ(response.status, c.status);
        if (c.ok)
            EXPECT_EQ(response.body, "arrived");
        else
            EXPECT_FALSE(response.message.isEmpty());
    }
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(HttpExchange, UrlNotHttp_RefusedWithStatus0)
{
    TestHttpServer server([](httplib::Request const&, httplib::Response&) {});
    std::string const port = std::to_string(server.port());
    std::string const urls[] = {
        "file:///etc/hostname",
        "ftp://127.0.0.1:" + port + "/",
        "gopher://127.0.0.1:" + port + "/",
        "dict://127.0.0.1:" + port + "/",
        "127.0.0.1:" + port + "/no-scheme",
        "not a URL",
        "",
    };
    for (std::string const& url : urls)
    {
        SCOPED_TRACE(url);
        for (bool isPost : {true, false})
        {
            Request request = requestFor(url, "a=b", "text/plain");
            Response response =
                isPost ? linguistic::http::post(request) : linguistic::http::get(request);
            EXPECT_FALSE(response.ok);
            EXPECT_EQ(response.status, 0);
            EXPECT_FALSE(response.message.isEmpty());
            EXPECT_TRUE(response.body.empty());
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HttpExchange, UrlWithCredentials_UsedForBasicAuthAndNeverInMessage)
{
    LastRequest last;
    TestHttpServer server([&](httplib::Request const& request, httplib::Response&)
                          { last.record(request); });
    Response response = linguistic::http::post(requestFor(
        "http://quill:s3cr3t-word@127.0.0.1:" + std::to_string(server.port()) + "/", "a=b"));
    EXPECT_TRUE(response.ok) << response.message.view();
    EXPECT_EQ(last.get().header("Authorization"),
              "Basic cXVpbGw6czNjcjN0LXdvcmQ=" /* quill:s3cr3t-word */);

    std::string const refused =
        "http://quill:s3cr3t-word@127.0.0.1:" + std::to_string(quilltest::unusedPort()) + "/";
    for (std::string const& url :
         {refused, "ftp://quill:s3cr3t-word@127.0.0.1/"s, "http://quill:s3cr3t-word@[::1/"s})
    {
        SCOPED_TRACE(url);
        Response failed = linguistic::http::post(requestFor(url, "a=b"));
        EXPECT_FALSE(failed.ok);
        EXPECT_FALSE(failed.message.isEmpty());
        EXPECT_EQ(failed.message.view().find("s3cr3t"), std::string_view::npos)
            << failed.message.view();
    }
}

TEST(HttpExchange, ProxyFromEnvironment_UsedExceptForLoopback)
{
    LastRequest lastByProxy;
    TestHttpServer proxy(
        [&](httplib::Request const& request, httplib::Response& response)
        {
            lastByProxy.record(request);
            response.set_content("via proxy", "text/plain");
        });
    TestHttpServer server([](httplib::Request const&, httplib::Response& response)
                          { response.set_content("direct", "text/plain"); });
    ScopedEnvironment environment;
    environment.set("http_proxy", proxy.baseUrl().c_str());
    environment.set("https_proxy", proxy.baseUrl().c_str());
    environment.set("all_proxy", nullptr);
    environment.set("ALL_PROXY", nullptr);
    environment.set("no_proxy", nullptr);
    environment.set("NO_PROXY", nullptr);

    std::string const port = std::to_string(server.port());
    for (std::string const& host : {"127.0.0.1"s, "127.1"s, "localhost"s, "LocalHost"s})
    {
        SCOPED_TRACE(host);
        Response response = linguistic::http::get(requestFor("http://" + host + ":" + port + "/"));
        EXPECT_TRUE(response.ok) << response.message.view();
        EXPECT_EQ(response.body, "direct");
    }
    EXPECT_EQ(proxy.requestCount(), 0u);

    // A name that resolves nowhere: only the proxy can answer for it.
    Response proxied = linguistic::http::get(requestFor("http://grammar.invalid/gc_text/fr"));
    EXPECT_TRUE(proxied.ok) << proxied.message.view();
    EXPECT_EQ(proxied.body, "via proxy");
    EXPECT_EQ(lastByProxy.get().target, "http://grammar.invalid/gc_text/fr");
}

class HttpTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_forAddress = new quilltest::TestCertificate("127.0.0.1");
        s_forOtherHost = new quilltest::TestCertificate("grammar.example");
    }
    static void TearDownTestSuite()
    {
        delete s_forAddress;
        delete s_forOtherHost;
    }
    static inline quilltest::TestCertificate* s_forAddress = nullptr;
    static inline quilltest::TestCertificate* s_forOtherHost = nullptr;
};

TEST_F(HttpTls, SelfSignedCertificate_AcceptedOnlyWithoutVerification)
{
    struct Case
    {
        char const* name;
        quilltest::TestCertificate const* certificate;
        bool verify;
        bool ok;
    };
    Case const cases[] = {
        {"own address, not verified", s_forAddress, false, true},
        {"other host, not verified", s_forOtherHost, false, true},
        {"own address, verified", s_forAddress, true, false},
        {"other host, verified", s_forOtherHost, true, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHttpServer server([](httplib::Request const& request, httplib::Response& response)
                              { response.set_content("secure:" + request.body, "text/plain"); },
                              c.certificate->files());
        ASSERT_TRUE(server.baseUrl().starts_with("https://"));
        for (int i = 0; i < 2; ++i) // the second one on a kept connection, if any
        {
            Request request = requestFor(server.baseUrl() + "/gc_text/fr", "a=b", "text/plain");
            request.verifyTLS = c.verify;
            Response response = linguistic::http::post(request);
            EXPECT_EQ(response.ok, c.ok) << response.message.view();
            if (c.ok)
            {
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(response.body, "secure:a=b");
            }
            else
            {
                EXPECT_EQ(response.status, 0);
                EXPECT_FALSE(response.message.isEmpty());
            }
        }
        EXPECT_EQ(server.requestCount(), c.ok ? 2u : 0u);
    }
}

TEST_F(HttpTls, ConnectionMadeWithoutVerification_NotReusedWhenVerifying)
{
    TestHttpServer server([](httplib::Request const&, httplib::Response&) {},
                          s_forAddress->files());
    Request request = requestFor(server.baseUrl() + "/", "a=b", "text/plain");
    request.verifyTLS = false;
    EXPECT_TRUE(linguistic::http::post(request).ok);
    request.verifyTLS = true;
    EXPECT_FALSE(linguistic::http::post(request).ok);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpPercentEncode, Text_EncodedAsUtf8WithUpperCaseHex)
{
    struct Case
    {
        std::u16string text;
        char const* encoded;
    };
    Case const cases[] = {
        {u"", ""},
        {u"AZaz09-._~", "AZaz09-._~"},
        {u"a b+c", "a%20b%2Bc"},
        {u"&=%?#/:;,'\"\\", "%26%3D%25%3F%23%2F%3A%3B%2C%27%22%5C"},
        {u"\n\r\t", "%0A%0D%09"},
        {std::u16string(1, u'\0'), "%00"},
        {u"\u007F\u0080", "%7F%C2%80"},
        {u"é ñ", "%C3%A9%20%C3%B1"},
        {u"\u20AC\uFFFD", "%E2%82%AC%EF%BF%BD"},
        {u"\U0001F600", "%F0%9F%98%80"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "%EF%BF%BDx"}, // lone high surrogate
        {u"x" + std::u16string(1, char16_t(0xDE00)), "x%EF%BF%BD"}, // lone low surrogate
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(linguistic::http::percentEncode(OUString(c.text)).view(), c.encoded);
    }
}

TEST(HttpPercentEncode, FormValue_ReadBackByRealFormDecoder)
{
    LastRequest last;
    TestHttpServer server([&](httplib::Request const& request, httplib::Response&)
                          { last.record(request); });
    std::u16string const texts[] = {
        u"Les chats mange la souris.",
        u"a&b=c+d%20e%u00e9 f",
        u"\"quoted\" 'single' <tag>",
        u"line one\nline two\r\nline three\ttab",
        u"Élève, œuvre, naïve, « guillemets », l’apostrophe…",
        u"emoji \U0001F600 and \U0001D11E",
        u"lone " + std::u16string(1, char16_t(0xD800)) + u" surrogate",
    };
    for (std::u16string const& text : texts)
    {
        OUString const value(text);
        SCOPED_TRACE(value.toStdUtf8());
        std::string const body =
            "text=" + std::string(linguistic::http::percentEncode(value).view()) +
            "&options=" + std::string(linguistic::http::percentEncode(u"{\"x\":true}").view());
        Response response = linguistic::http::post(requestFor(
            server.baseUrl() + "/gc_text/fr", body, "application/x-www-form-urlencoded"));
        ASSERT_TRUE(response.ok) << response.message.view();
        Seen const seen = last.get();
        EXPECT_EQ(seen.param("text"), value.toStdUtf8());
        EXPECT_EQ(seen.param("options"), "{\"x\":true}");
    }
}
} // namespace

TEST(WithoutUserInfoTest, Url_DropsOnlyTheUserInfo)
{
    struct Case
    {
        char const* url;
        char const* shown;
    } const cases[] = {
        {"https://user:secret@host/x", "https://host/x"},
        {"http://user@127.0.0.1:8080/gc_text/fr", "http://127.0.0.1:8080/gc_text/fr"},
        {"http://a:b@c@host:1/p?q=1", "http://host:1/p?q=1"},
        {"http://:@host", "http://host"},
        {"http:/user:secret@host/x", "http:/host/x"},
        {"http:///user:secret@host/x", "http:///host/x"},
        {"http://host/path@x", "http://host/path@x"},
        {"http://host?mail=a@b", "http://host?mail=a@b"},
        {"http://host#a@b", "http://host#a@b"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        // libcurl takes a URL without a scheme for an http one, credentials and all.
        {"user:secret@host/x", "host/x"},
        {"user:secret@127.0.0.1:9/gc_text/fr", "127.0.0.1:9/gc_text/fr"},
        {"", ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.shown, linguistic::http::withoutUserInfo(c.url));
    }
}
