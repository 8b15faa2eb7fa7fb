#include "session/ServerProbe.hxx"

#include "session/Redact.hxx"

#include <linguistic/http.hxx>

namespace quillproof
{
namespace
{
// The path the checker probes; a Grammalecte server answers it.
constexpr char const OPTIONS_PATH[] = "/get_options/fr";
constexpr std::int64_t TIMEOUT_SECONDS = 2;
} // namespace

std::optional<FailedRequest> askServer(std::string const& baseUrl, bool verifyTls)
{
    if (baseUrl.empty())
        return std::nullopt;
    linguistic::http::Request request;
    request.url = OUString::fromUtf8(baseUrl + OPTIONS_PATH);
    request.verifyTLS = verifyTls;
    request.timeout = TIMEOUT_SECONDS;
    linguistic::http::Response const answer = linguistic::http::get(request);
    if (answer.ok || answer.status <= 0)
        return std::nullopt;
    return FailedRequest{withoutUserInfo(baseUrl + OPTIONS_PATH), answer.message.toStdString(),
                         static_cast<int>(answer.status)};
}
} // namespace quillproof
