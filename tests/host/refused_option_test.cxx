// linguistic::http with a libcurl that refuses one of the options an exchange
// needs: the exchange fails with a clear message and status 0, sends nothing,
// and leaves the thread's handle fit for the next exchange.
//
// This program stands in for libcurl's curl_easy_setopt (the host library's
// calls bind to the definition below) and refuses the option a test names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <linguistic/http.hxx>

#include "support/TestHttpServer.hxx"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <string>

namespace
{
// The option to refuse; -1 refuses none.
std::atomic<int> g_refused{-1};

using RealSetopt = CURLcode (*)(CURL*, CURLoption, ...);

RealSetopt realSetopt()
{
    static RealSetopt const real =
        reinterpret_cast<RealSetopt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    return real;
}
} // namespace

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    if (option == g_refused.load())
        return CURLE_UNKNOWN_OPTION;
    // Passed on with the type libcurl reads it as.
    curl_easyoption const* const known = curl_easy_option_by_id(option);
    std::va_list arguments;
    va_start(arguments, option);
    CURLcode rc = CURLE_OK;
    switch (known ? known->type : CURLOT_OBJECT)
    {
    case CURLOT_LONG:
    case CURLOT_VALUES:
        rc = realSetopt()(curl, option, va_arg(arguments, long));
        break;
    case CURLOT_OFF_T:
        rc = realSetopt()(curl, option, va_arg(arguments, curl_off_t));
        break;
    case CURLOT_FUNCTION:
        rc = realSetopt()(curl, option, va_arg(arguments, void (*)()));
        break;
    default:
        rc = realSetopt()(curl, option, va_arg(arguments, void*));
        break;
    }
    va_end(arguments);
    return rc;
}

namespace
{
TEST(RefusedOption, Exchange_OptionRefused_FailsWithoutSendingThenNextWorks)
{
    quilltest::TestHttpServer server([](httplib::Request const&, httplib::Response& response)
                                     { response.set_content("{}", "application/json"); });
    struct Case
    {
        CURLoption option;
        char const* name;
        bool post;
    } const cases[] = {
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", true},
        {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", false},
        {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", true},
        {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", false},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", true},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", false},
        {CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", true},
    };
    linguistic::http::Request request;
    request.url = OUString::createFromAscii(server.baseUrl() + "/gc_text/fr");
    request.body = "text=a";
    request.contentType = "application/x-www-form-urlencoded";
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::size_t const before = server.requestCount();
        g_refused = c.option;
        auto const response =
            c.post ? linguistic::http::post(request) : linguistic::http::get(request);
        g_refused = -1;
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(0, response.status);
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(std::string("libcurl refused the option ") + c.name + ": " +
                      curl_easy_strerror(CURLE_UNKNOWN_OPTION),
                  response.message.view());
        EXPECT_EQ(before, server.requestCount()) << "nothing is sent";

        auto const next = linguistic::http::post(request);
        EXPECT_TRUE(next.ok) << next.message.view();
        EXPECT_EQ("{}", next.body);
        EXPECT_EQ(before + 1, server.requestCount());
    }
}
} // namespace
