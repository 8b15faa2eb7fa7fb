#include "Url.hxx"

#include <algorithm>

namespace quillproof
{
namespace
{
// From `schemeEnd` (just past "://"), where the authority ends.
std::size_t authorityEnd(std::string_view text, std::size_t from)
{
    std::size_t const end = text.find_first_of("/?# \t\r\n\"'<>", from);
    return end == std::string_view::npos ? text.size() : end;
}
} // namespace

std::string withoutUserInfo(std::string_view url)
{
    std::size_t const colon = url.find(":/");
    if (colon == std::string_view::npos)
        return redactUserInfo(url);
    // libcurl reads "http:/host" and "http:///host" as "http://host", credentials included.
    std::size_t const hostStart = std::min(url.find_first_not_of('/', colon + 1), url.size());
    std::size_t const end = std::min(url.find_first_of("/?#", hostStart), url.size());
    std::size_t const at = url.substr(hostStart, end - hostStart).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, hostStart)).append(url.substr(hostStart + at + 1));
}

std::string redactUserInfo(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size())
    {
        std::size_t const scheme = text.find("://", pos);
        if (scheme == std::string_view::npos)
            break;
        std::size_t const hostStart = scheme + 3;
        std::size_t const end = authorityEnd(text, hostStart);
        // The last '@' of the authority ends the user info; a password may hold '@' too.
        std::size_t const at = text.substr(hostStart, end - hostStart).rfind('@');
        out.append(text.substr(pos, hostStart - pos));
        if (at != std::string_view::npos)
            out.append(text.substr(hostStart + at + 1, end - hostStart - at - 1));
        else
            out.append(text.substr(hostStart, end - hostStart));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}
} // namespace quillproof
