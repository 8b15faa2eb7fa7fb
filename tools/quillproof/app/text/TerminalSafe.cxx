#include "text/TerminalSafe.hxx"

#include <utf8proc.h>

namespace quillproof
{
namespace
{
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

bool reordersText(char32_t codePoint)
{
    return (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

std::string encoded(char32_t codePoint)
{
    utf8proc_uint8_t bytes[4];
    auto const size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), bytes);
    return std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::string> safeForm(char32_t codePoint)
{
    if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r')
        return " ";
    if (codePoint < 0x20)
        return encoded(0x2400 + codePoint); // the control pictures
    if (codePoint == 0x7F)
        return encoded(0x2421);
    if ((codePoint >= 0x80 && codePoint <= 0x9F) || reordersText(codePoint))
        return std::string(REPLACEMENT);
    return std::nullopt;
}
} // namespace

std::string rewriteCodePoints(std::string_view text,
                              std::function<std::optional<std::string>(char32_t)> const& rewrite)
{
    std::string out;
    out.reserve(text.size());
    auto const* bytes = reinterpret_cast<utf8proc_uint8_t const*>(text.data());
    for (std::size_t at = 0; at < text.size();)
    {
        utf8proc_int32_t codePoint = -1;
        auto const read = utf8proc_iterate(
            bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
        if (read <= 0)
        {
            out += REPLACEMENT;
            ++at;
            continue;
        }
        if (std::optional<std::string> const replaced = rewrite(static_cast<char32_t>(codePoint)))
            out += *replaced;
        else
            out.append(text.substr(at, static_cast<std::size_t>(read)));
        at += static_cast<std::size_t>(read);
    }
    return out;
}

std::string terminalSafe(std::string_view text)
{
    return rewriteCodePoints(text, safeForm);
}
} // namespace quillproof
