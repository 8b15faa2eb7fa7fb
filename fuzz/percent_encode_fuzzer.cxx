// Fuzzes linguistic::http::percentEncode followed by a strict form decoder.
//
// The input is read twice: as UTF-16 code units (two bytes each, little-endian,
// so lone surrogates occur) and as UTF-8. The encoding must be canonical (only
// A-Z a-z 0-9 - . _ ~ as themselves, everything else as %XX in upper-case hex)
// and decode back to the text, with each lone surrogate turned into U+FFFD.
#include "FuzzCheck.hxx"

#include <linguistic/http.hxx>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace
{
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int upperHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of a form value, or nothing when it is not in canonical form.
std::optional<std::string> formDecode(std::string_view encoded)
{
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i)
    {
        char const c = encoded[i];
        if (isUnreserved(c))
        {
            bytes.push_back(c);
            continue;
        }
        if (c != '%' || i + 2 >= encoded.size())
            return std::nullopt;
        int const high = upperHexValue(encoded[i + 1]);
        int const low = upperHexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        char const byte = static_cast<char>(high * 16 + low);
        if (isUnreserved(byte))
            return std::nullopt;
        bytes.push_back(byte);
        i += 2;
    }
    return bytes;
}

// The text with every surrogate that is not part of a pair replaced by U+FFFD.
std::u16string withoutLoneSurrogates(std::u16string_view text)
{
    auto const isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    auto const isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1]))
        {
            out.push_back(text[i]);
            out.push_back(text[++i]);
        }
        else if (isHigh(text[i]) || isLow(text[i]))
            out.push_back(u'\uFFFD');
        else
            out.push_back(text[i]);
    }
    return out;
}

void checkRoundTrip(OUString const& text)
{
    OString const encoded = linguistic::http::percentEncode(text);
    auto const decoded = formDecode(encoded.view());
    FUZZ_CHECK(decoded);
    FUZZ_CHECK(OUString::fromUtf8(*decoded).view() == withoutLoneSurrogates(text.view()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    checkRoundTrip(OUString(units));
    checkRoundTrip(OUString::fromUtf8(std::string_view(reinterpret_cast<char const*>(data), size)));
    return 0;
}
