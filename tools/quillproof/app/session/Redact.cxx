#include "session/Redact.hxx"

namespace quillproof
{
namespace
{
constexpr std::string_view WORD_END = " \t\r\n\"'<>`";

bool isSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}
} // namespace

std::string redactUserInfo(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size())
    {
        std::size_t const mark = text.find(":/", pos);
        if (mark == std::string_view::npos)
            break;
        std::size_t start = mark;
        while (start > pos && isSchemeChar(text[start - 1]))
            --start;
        std::size_t end = text.find_first_of(WORD_END, mark);
        if (end == std::string_view::npos)
            end = text.size();
        out.append(text.substr(pos, start - pos));
        // A ":/" with no scheme before it is no URL; withoutUserInfo keeps it as it is.
        if (start == mark)
            out.append(text.substr(start, end - start));
        else
            out.append(withoutUserInfo(text.substr(start, end - start)));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}
} // namespace quillproof
