// linguistic::http: the host's HTTP exchange and JSON reading for linguistic services.
//
//   linguistic::http::Request request;
//   request.url = u"http://127.0.0.1:8080/gc_text/fr";
//   request.body = "text=...";
//   request.contentType = "application/x-www-form-urlencoded";
//   linguistic::http::Response response = linguistic::http::post(request);
//   if (response.ok && response.status == 200) ... response.body ...
//
// post() and get() are safe on many threads at once. Each thread keeps its own
// connection cache, so an exchange reuses a kept-alive connection to the same
// server when the server allows it. Only http and https are spoken, on
// redirects too (at most MAX_REDIRECTS of them). Proxies come from the usual
// environment variables (http_proxy, https_proxy, no_proxy) but loopback
// addresses are always reached directly. `timeout` (seconds) bounds the whole
// exchange, connection included, also when the server trickles bytes. An
// answer body larger than MAX_RESPONSE_BYTES ends the exchange as failed.
//
// `ok` is true exactly when an HTTP answer with a 2xx status came back.
// Otherwise `status` is the HTTP status, 0 when no HTTP answer came back (also
// when libcurl refuses one of the exchange's options, so that nothing runs
// without them), and `message` says why in a form that fits one log line (no
// credentials in it).
// The functions never throw for network or server faults; only memory
// exhaustion escapes.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/ustring.hxx>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linguistic::http
{
struct Request
{
    OUString url;
    OString body;
    OString contentType;
    // Extra request header lines ("Name: value"). A line break or NUL in one
    // of them or in contentType fails the exchange before anything is sent.
    std::vector<OString> extraList;
    // Kept in the record the component is written against: no caller fills
    // it, and the exchange does not read it.
    OString extraText;
    bool verifyTLS = true;
    std::int64_t timeout = 10; // seconds, for the whole exchange; less than 1 counts as 1
    // Like extraText: kept in the record, left at its default, not read.
    std::int64_t extraLimit = 3;
};

struct Response
{
    bool ok = false;
    std::int64_t status = 0;
    std::string body;
    OString message;
};

// The largest answer body taken: 16 MiB. The largest paragraph a Grammalecte
// server accepts is 100 KiB of form data; its answer for that is well under
// 4 MiB, so this leaves a wide margin and still bounds memory per exchange.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 16u << 20;
inline constexpr long MAX_REDIRECTS = 3;
// JSON nested deeper than this is refused before parsing (a real answer is about 5 deep).
inline constexpr std::size_t MAX_JSON_DEPTH = 64;
// JSON with more values than this is refused before parsing. Each value costs
// about 600 bytes in the tree, so a MAX_RESPONSE_BYTES text of "[0,0,...]"
// would take 5 GB. The answer to a 100 KiB paragraph dense with errors (the
// largest the server accepts) holds about 200,000 values; twice that bounds a
// parse to about 240 MB, per host thread.
inline constexpr std::size_t MAX_JSON_VALUES = 400'000;

KORVEL_HOST_API Response post(Request const& request);
KORVEL_HOST_API Response get(Request const& request);

// `url` without the user-info part of its authority, for anything shown or
// logged: "https://me:pw@host:8080/x" gives "https://host:8080/x". Reads the
// authority as libcurl does: after "scheme:" and any number of slashes, or
// from the start when there is no scheme ("me:pw@host/x" gives "host/x").
// Everything else is kept as it is.
KORVEL_HOST_API std::string withoutUserInfo(std::string_view url);

// UTF-8, then every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
KORVEL_HOST_API OString percentEncode(OUString const& text);

// The JSON text as a property tree, or nothing when it is not JSON, nests
// deeper than MAX_JSON_DEPTH or holds more than MAX_JSON_VALUES values.
KORVEL_HOST_API std::optional<boost::property_tree::ptree> parseJson(std::string const& text);
} // namespace linguistic::http
