#include "text/TerminalSafe.hxx"

#include <utf8proc.h>

namespace quillproof
{
namespace
{
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

bool reordersText(utf8proc_int32_t codePoint)
{
    return (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void append(std::string& out, utf8proc_int32_t codePoint)
{
    utf8proc_uint8_t bytes[4];
    auto const size = utf8proc_encode_char(codePoint, bytes);
    out.append(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(size));
}
} // namespace

std::string terminalSafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    auto const* bytes = reinterpret_cast<utf8proc_uint8_t const*>(text.data());
    for (std::size_t at = 0; at < text.size();)
    {
        utf8proc_int32_t codePoint = -1;
        auto const read = utf8proc_iterate(
            bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
        if (read <= 0)
        {
            safe += REPLACEMENT;
            ++at;
            continue;
        }
        if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r')
            safe += ' ';
        else if (codePoint < 0x20)
            append(safe, 0x2400 + codePoint); // the control pictures
        else if (codePoint == 0x7F)
            append(safe, 0x2421);
        else if ((codePoint >= 0x80 && codePoint <= 0x9F) || reordersText(codePoint))
            safe += REPLACEMENT;
        else
            safe.append(text.substr(at, static_cast<std::size_t>(read)));
        at += static_cast<std::size_t>(read);
    }
    return safe;
}
} // namespace quillproof
