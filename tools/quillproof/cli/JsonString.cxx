/*
 * Appends a quoted JSON string to a buffer the caller owns, escaping byte by byte and leaving text
 * that is not valid UTF-8 to nlohmann::json.
 */
#include "JsonString.hxx"

#include "text/TextInput.hxx"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace quillproof
{
void appendJsonString(std::string& out, std::string_view text)
{
    // Rare (a file name in another encoding): the library's replacement.
    if (firstInvalidUtf8(text))
    {
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    for (char const c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // UTF-8 letters would be escaped as controls.
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
            else
                out += c;
        }
    }
    out += '"';
}
} // namespace quillproof
