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
