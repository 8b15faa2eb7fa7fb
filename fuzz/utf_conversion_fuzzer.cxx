// Fuzzes the host strings' UTF-8 and UTF-16 conversions and code-point walk.
//
// The input is read as UTF-8 and, a second time, as UTF-16 code units (two
// bytes each, little-endian, so lone surrogates occur). Properties:
// - fromUtf8 gives well-formed UTF-16 and decodes well-formed UTF-8 exactly;
// - toUtf8 gives well-formed UTF-8, writes a lone surrogate as U+FFFD, and
//   fromUtf8 -> toUtf8 -> fromUtf8 is stable;
// - iterateCodePoints steps over every index exactly once per code point
//   (two units for a pair, one for anything else);
// - the free append functions and fromCodePoints agree with the members.
#include "FuzzCheck.hxx"

#include <korvel/ustring.hxx>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace
{
bool isHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

void appendUnits(std::u16string& out, char32_t c)
{
    if (c < 0x10000)
        out.push_back(static_cast<char16_t>(c));
    else
    {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

// The UTF-16 form of well-formed UTF-8 (the Unicode standard's table of
// well-formed byte sequences), or nothing when the bytes are ill-formed.
std::optional<std::u16string> decodeWellFormed(std::string_view utf8)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size())
    {
        auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
        unsigned const lead = byte(i);
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        char32_t c = 0;
        if (lead < 0x80)
        {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            c = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            c = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            c = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        else
            return std::nullopt;
        if (i + length > utf8.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k)
        {
            unsigned const next = byte(i + k);
            unsigned const min = k == 1 ? low : 0x80;
            unsigned const max = k == 1 ? high : 0xBF;
            if (next < min || next > max)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        appendUnits(out, c);
        i += length;
    }
    return out;
}

bool isWellFormed(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            ++i;
        else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i]))
            return false;
    }
    return true;
}

// Walks the text with iterateCodePoints, checking every step against the
// units, and returns the code points read.
std::u32string walk(OUString const& text)
{
    std::u32string codePoints;
    std::int32_t index = 0;
    while (index < text.getLength())
    {
        std::int32_t const before = index;
        char32_t const c = text.iterateCodePoints(&index);
        bool const pair = isHighSurrogate(text[before]) && before + 1 < text.getLength() &&
                          isLowSurrogate(text[before + 1]);
        FUZZ_CHECK(index == before + (pair ? 2 : 1));
        if (pair)
            FUZZ_CHECK(c == 0x10000 + ((char32_t(text[before]) - 0xD800) << 10) +
                                (char32_t(text[before + 1]) - 0xDC00));
        else
            FUZZ_CHECK(c == text[before]);
        codePoints.push_back(c);
    }
    FUZZ_CHECK(index == text.getLength());
    return codePoints;
}

// The text with every surrogate that is not part of a pair replaced by U+FFFD.
std::u16string withoutLoneSurrogates(std::u32string_view codePoints)
{
    std::u16string out;
    for (char32_t c : codePoints)
        appendUnits(out, isHighSurrogate(c) || isLowSurrogate(c) ? U'\uFFFD' : c);
    return out;
}

void checkUtf8Input(std::string_view input)
{
    OUString const text = OUString::fromUtf8(input);
    FUZZ_CHECK(isWellFormed(text.view()));
    if (auto const exact = decodeWellFormed(input))
        FUZZ_CHECK(text.view() == *exact);

    OString const utf8 = text.toUtf8();
    FUZZ_CHECK(decodeWellFormed(utf8.view()));
    if (decodeWellFormed(input))
        FUZZ_CHECK(utf8.view() == input);
    FUZZ_CHECK(OUString::fromUtf8(utf8.view()) == text);
    FUZZ_CHECK(text.toStdUtf8() == utf8.view());

    std::u32string const codePoints = walk(text);
    FUZZ_CHECK(OUString::fromCodePoints(codePoints) == text);

    std::u16string appended = u"x";
    korvel::appendUtf16(appended, input);
    FUZZ_CHECK(std::u16string_view(appended).substr(1) == text.view());
}

void checkUtf16Input(std::u16string_view units)
{
    OUString const text(units);
    std::u32string const codePoints = walk(text);
    std::u16string const expected = withoutLoneSurrogates(codePoints);

    OString const utf8 = text.toUtf8();
    auto const decoded = decodeWellFormed(utf8.view());
    FUZZ_CHECK(decoded && *decoded == expected);
    FUZZ_CHECK(OUString::fromUtf8(utf8.view()).view() == expected);
    FUZZ_CHECK(OUString::fromCodePoints(codePoints).view() == expected);

    std::string appended = "x";
    korvel::appendUtf8(appended, units);
    FUZZ_CHECK(std::string_view(appended).substr(1) == utf8.view());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    checkUtf8Input(std::string_view(reinterpret_cast<char const*>(data), size));
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    checkUtf16Input(units);
    return 0;
}
