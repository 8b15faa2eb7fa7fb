/*
 * Holds the storage and the conversions behind the byte and UTF-16 string types. SharedString
 * keeps text in one counted heap block, while the string functions assemble their results in
 * standard strings first. Both conversion directions write into an output sized for the worst case
 * and then cut it, and malformed input turns into U+FFFD instead of an error. firstInvalidUtf8
 * uses the same decoder to find where input is malformed.
 */
#include <korvel/ustring.hxx>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace korvel::detail
{
template <class Char> SharedString<Char>::SharedString(std::basic_string_view<Char> text)
{
    // Empty text allocates nothing, which is why release() has to accept a null m_buffer.
    if (text.empty())
        return;
    // The length is stored as int32_t, and the limit is half its maximum, 1073741823 units.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
        throw std::length_error("string too long");
    // One block holds header and text. The slot for the terminator comes out of
    // sizeof(StringBuffer), as the text part adds none.
    void* memory = std::malloc(sizeof(StringBuffer<Char>) + text.size() * sizeof(Char));
    if (!memory)
        throw std::bad_alloc();
    auto* buffer = static_cast<StringBuffer<Char>*>(memory);
    // malloc runs no constructor, so the counter is created in place, and release() destroys it by
    // hand before free.
    new (&buffer->refCount) std::atomic<std::int32_t>(1);
    buffer->length = static_cast<std::int32_t>(text.size());
    std::memcpy(buffer->data, text.data(), text.size() * sizeof(Char));
    buffer->data[text.size()] = Char();
    m_buffer = buffer;
}

template <class Char> void SharedString<Char>::release() noexcept
{
    // The thread that takes the count from 1 to 0 frees the block; the acquire and release order
    // makes the other owners' last uses happen before that.
    if (m_buffer && m_buffer->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        m_buffer->refCount.~atomic();
        std::free(m_buffer);
    }
    m_buffer = nullptr;
}

// The members are defined in this source file, so a further character type needs its own
// instantiation here.
template class SharedString<char>;
template class SharedString<char16_t>;
} // namespace korvel::detail

namespace
{
constexpr char32_t REPLACEMENT = 0xFFFD;

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void appendCodePoint(std::u16string& out, char32_t c)
{
    if (c < 0x10000)
    {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    // U+1F600 becomes 0xF600 here; its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// Writes the UTF-8 bytes of `c` (not ASCII) at `p`; returns the end.
char* writeUtf8CodePoint(char* p, char32_t c)
{
    // U+20AC takes the middle branch and gives 0xE2, 0x82, 0xAC. Surrogates are not tested here,
    // so the caller has to replace them first.
    if (c < 0x800)
    {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Decodes one well-formed UTF-8 sequence at `pos` (Unicode table 3-7), or
// consumes the maximal ill-formed prefix and yields U+FFFD.
char32_t decodeUtf8(std::string_view in, std::size_t& pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    unsigned char const lead = byte(pos++);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // 0xC0 and 0xC1 could start nothing but overlong forms of ASCII, so they fall through to the
    // replacement.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        extra = 1;
        value = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no encoded surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    }
    else
        return REPLACEMENT;
    // For 0xE2 0x82 0xAC value goes 0x2, 0x82, 0x20AC. A bad byte is left unread, since pos moves
    // on after the check: 0xE2 0x82 0x41 gives U+FFFD, and the next call decodes the 0x41 as A.
    for (int i = 0; i < extra; ++i)
    {
        if (pos >= in.size())
            return REPLACEMENT;
        unsigned char const b = byte(pos);
        unsigned char const lo = i == 0 ? low : 0x80;
        unsigned char const hi = i == 0 ? high : 0xBF;
        if (b < lo || b > hi)
            return REPLACEMENT;
        value = (value << 6) | (b & 0x3F);
        ++pos;
    }
    return value;
}
} // namespace

namespace korvel
{
void appendUtf16(std::u16string& out, std::string_view utf8)
{
    // Every paragraph and request passes through here, so the output is sized
    // once for the worst case (one unit per byte) and written through a
    // pointer, with no capacity check per unit; the excess is cut at the end.
    std::size_t const start = out.size();
    out.resize(start + utf8.size());
    char16_t* p = out.data() + start;
    std::size_t pos = 0;
    while (pos < utf8.size())
    {
        // Eight ASCII bytes at a time while they last.
        std::uint64_t bytes;
        // memcpy reads the bytes without needing alignment, and a set top bit in any of them fails
        // the mask, whatever the byte order.
        if (pos + 8 <= utf8.size() &&
            (std::memcpy(&bytes, utf8.data() + pos, 8), (bytes & 0x8080808080808080ULL) == 0))
        {
            for (int k = 0; k < 8; ++k)
                p[k] = static_cast<unsigned char>(utf8[pos + k]);
            p += 8;
            pos += 8;
            continue;
        }
        unsigned char const b = static_cast<unsigned char>(utf8[pos]);
        if (b < 0x80)
        {
            *p++ = b;
            ++pos;
            continue;
        }
        // Consumes at least one byte for one unit, and four bytes for two units, so p cannot pass
        // the end of the sized output.
        char32_t const c = decodeUtf8(utf8, pos);
        if (c < 0x10000)
            *p++ = static_cast<char16_t>(c);
        else
        {
            // Four bytes were read for these two units.
            *p++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            *p++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void appendUtf8(std::string& out, std::u16string_view text)
{
    // As above: at most three bytes per unit (a surrogate pair gives four for two).
    std::size_t const start = out.size();
    out.resize(start + 3 * text.size());
    char* p = out.data() + start;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Four ASCII units at a time while they last.
        std::uint64_t units;
        // The mask finds a bit above 0x7F in any of the four units, so a single non-ASCII unit
        // ends the fast path.
        while (i + 4 <= text.size() &&
               (std::memcpy(&units, text.data() + i, 8), (units & 0xFF80FF80FF80FF80ULL) == 0))
        {
            for (int k = 0; k < 4; ++k)
                p[k] = static_cast<char>(text[i + k]);
            p += 4;
            i += 4;
        }
        // The fast loop may have reached the end, and text[i] below would then lie outside the
        // view.
        if (i == text.size())
            break;
        char32_t c = text[i];
        if (c < 0x80)
        {
            *p++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips
            // the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (isSurrogate(c))
            c = REPLACEMENT;
        p = writeUtf8CodePoint(p, c);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size())
    {
        // decodeUtf8 moves pos, so the start is kept: it cuts out the bytes just read, and it is
        // the offset reported, not the point inside the sequence where it broke.
        std::size_t const start = pos;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80)
        {
            ++pos;
            continue;
        }
        // U+FFFD itself is well-formed; any other replacement marks bad bytes.
        if (decodeUtf8(bytes, pos) == REPLACEMENT &&
            bytes.substr(start, pos - start) != "\xEF\xBF\xBD")
            return start;
    }
    return std::nullopt;
}
} // namespace korvel

std::size_t OString::hashCode() const noexcept
{
    std::string_view const v = view();
    // Starting from the length, "ab" goes 2, 171, 6425. Bytes widen as signed values, so the
    // result does not depend on whether plain char is signed.
    std::uint64_t h = v.size();
    for (char c : v)
        h = h * 37 +
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    return static_cast<std::size_t>(h);
}

OString operator+(OString const& a, std::string_view b)
{
    std::string joined;
    joined.reserve(a.view().size() + b.size());
    joined.append(a.view()).append(b);
    return OString(joined);
}

OUString OUString::fromUtf8(std::string_view utf8)
{
    std::u16string out;
    korvel::appendUtf16(out, utf8);
    return OUString(out);
}

OUString OUString::fromCodePoints(std::u32string_view codePoints)
{
    std::u16string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints)
        appendCodePoint(out, (c > 0x10FFFF || isSurrogate(c)) ? REPLACEMENT : c);
    return OUString(out);
}

char32_t OUString::iterateCodePoints(std::int32_t* index) const noexcept
{
    std::u16string_view const v = view();
    // The caller must keep *index at 0 or above and below the length. It moves by two for a
    // surrogate pair and by one otherwise; an unpaired surrogate comes back as it is, not as
    // U+FFFD.
    auto i = static_cast<std::size_t>(*index);
    char32_t const c = v[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < v.size() && v[i + 1] >= 0xDC00 && v[i + 1] <= 0xDFFF)
    {
        *index += 2;
        return 0x10000 + ((c - 0xD800) << 10) + (v[i + 1] - 0xDC00);
    }
    *index += 1;
    return c;
}

OString OUString::toUtf8() const
{
    std::string out;
    korvel::appendUtf8(out, view());
    return OString(out);
}

std::string OUString::toStdUtf8() const
{
    std::string out;
    korvel::appendUtf8(out, view());
    return out;
}

std::size_t OUString::hashCode() const noexcept
{
    std::u16string_view const v = view();
    // Same formula as for OString, so ASCII text hashes alike in both types.
    std::uint64_t h = v.size();
    for (char16_t c : v)
        h = h * 37 + c;
    return static_cast<std::size_t>(h);
}

OUString operator+(OUString const& a, std::u16string_view b)
{
    std::u16string joined;
    joined.reserve(a.view().size() + b.size());
    joined.append(a.view()).append(b);
    return OUString(joined);
}
