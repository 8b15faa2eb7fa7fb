/*
 * Builds the identity string in one or two blocking HTTP requests: the options answer is hashed,
 * then, if asked for, an empty text is checked and the program and version are read from its JSON.
 * Any step that fails ends the call with nullopt, so a caller gets a whole identity or none.
 */
#include "checking/ServerIdentity.hxx"

#include <linguistic/http.hxx>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <cstdio>

namespace quillproof
{
namespace
{
// As long as a check may take: a busy server answers late, and without the
// answer nothing is remembered for the run.
constexpr std::int64_t IDENTITY_TIMEOUT = 10;

std::string digest(std::string const& bytes)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (unsigned char const c : bytes)
        hash = (hash ^ c) * 0x100000001B3ULL;
    // Sixteen zero-padded hex digits for 64 bits, plus the terminating NUL, fill the 17 bytes.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}
} // namespace

std::optional<std::string> askServerIdentity(std::string const& baseUrl, bool verifyTls,
                                             bool withVersion)
{
    linguistic::http::Request request;
    request.verifyTLS = verifyTls;
    request.timeout = IDENTITY_TIMEOUT;
    request.url = OUString::fromUtf8(baseUrl + "/get_options/fr");
    linguistic::http::Response const options = linguistic::http::get(request);
    if (!options.ok || options.status != 200)
        return std::nullopt;
    std::string identity = "options " + digest(options.body);
    if (!withVersion)
        return identity;

    // The same request object is used again, so the TLS setting and the timeout carry over; each
    // of the two requests has its own timeout.
    request.url = OUString::fromUtf8(baseUrl + "/gc_text/fr");
    request.contentType = "application/x-www-form-urlencoded";
    request.body = "text=";
    linguistic::http::Response const checked = linguistic::http::post(request);
    if (!checked.ok || checked.status != 200)
        return std::nullopt;
    auto const answer = linguistic::http::parseJson(checked.body);
    if (!answer)
        return std::nullopt;
    std::string const program = answer->get<std::string>("program", "");
    std::string const version = answer->get<std::string>("version", "");
    // A missing version fails the call, while a missing program only leaves its place empty.
    if (version.empty())
        return std::nullopt;
    return program + " " + version + " " + identity;
}
} // namespace quillproof
