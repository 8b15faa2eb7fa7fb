#include <linguistic/http.hxx>

#include <algorithm>

namespace linguistic::http
{
std::string withoutUserInfo(std::string_view url)
{
    std::size_t const scheme = url.find(":/");
    // libcurl reads "http:/host" and "http:///host" as "http://host", and a
    // URL without a scheme as an http one: credentials included in each case.
    std::size_t const authority =
        scheme == std::string_view::npos
            ? 0
            : std::min(url.find_first_not_of('/', scheme + 1), url.size());
    std::size_t const authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
    std::size_t const at = url.substr(authority, authorityEnd - authority).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority)).append(url.substr(authority + at + 1));
}
} // namespace linguistic::http
