// OUString and OString: the host's immutable, reference-counted strings.
//
//   OUString text = OUString::fromUtf8("Les chats…");
//   std::int32_t i = 0;
//   while (i < text.getLength())
//       char32_t c = text.iterateCodePoints(&i);   // a surrogate pair is one step
//   OString utf8 = text.toUtf8();
//
// OUString holds UTF-16 code units, OString 8-bit bytes. Copies share one
// buffer through an atomic reference count, so copying is cheap and copies may
// be handed to other threads; no operation changes a string in place.
//
// Conversion from UTF-8 never fails: each maximal ill-formed subpart (a stray
// continuation byte, a truncated sequence, each byte of an overlong form, an
// encoded surrogate or a value above U+10FFFF) becomes one U+FFFD, as Unicode
// recommends. Conversion to UTF-8
// writes a lone surrogate as U+FFFD.
#pragma once

#include <korvel/hostapi.hxx>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::detail
{
// One shared buffer: the count, the length, then the characters and a NUL.
template <class Char> struct StringBuffer
{
    std::atomic<std::int32_t> refCount;
    std::int32_t length;
    Char data[1];
};

template <class Char> class SharedString
{
public:
    SharedString() noexcept = default;
    explicit SharedString(std::basic_string_view<Char> text);
    SharedString(SharedString const& other) noexcept : m_buffer(other.m_buffer) { acquire(); }
    SharedString(SharedString&& other) noexcept : m_buffer(other.m_buffer)
    {
        other.m_buffer = nullptr;
    }
    SharedString& operator=(SharedString const& other) noexcept
    {
        SharedString copy(other);
        std::swap(m_buffer, copy.m_buffer);
        return *this;
    }
    SharedString& operator=(SharedString&& other) noexcept
    {
        std::swap(m_buffer, other.m_buffer);
        return *this;
    }
    ~SharedString() { release(); }

    std::basic_string_view<Char> view() const noexcept
    {
        return m_buffer ? std::basic_string_view<Char>(m_buffer->data, m_buffer->length)
                        : std::basic_string_view<Char>();
    }
    // Pointer to a NUL-terminated buffer; never null.
    Char const* c_str() const noexcept
    {
        static constexpr Char empty[1] = {};
        return m_buffer ? m_buffer->data : empty;
    }
    bool sharesBufferWith(SharedString const& other) const noexcept
    {
        return m_buffer == other.m_buffer;
    }

private:
    void acquire() noexcept
    {
        if (m_buffer)
            m_buffer->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    StringBuffer<Char>* m_buffer = nullptr;
};

extern template class KORVEL_HOST_API SharedString<char>;
extern template class KORVEL_HOST_API SharedString<char16_t>;
} // namespace korvel::detail

class OUString;

// Immutable reference-counted 8-bit text: request bodies, content types, messages.
class KORVEL_HOST_API OString
{
public:
    OString() noexcept = default;
    OString(char const* text) : OString(std::string_view(text)) {}
    explicit OString(std::string_view text) : m_text(text) {}
    explicit OString(std::string const& text) : OString(std::string_view(text)) {}

    std::int32_t getLength() const noexcept
    {
        return static_cast<std::int32_t>(m_text.view().size());
    }
    bool isEmpty() const noexcept { return m_text.view().empty(); }
    char const* getStr() const noexcept { return m_text.c_str(); }
    std::string_view view() const noexcept { return m_text.view(); }
    std::string toStdString() const { return std::string(view()); }
    char operator[](std::int32_t i) const noexcept { return view()[static_cast<std::size_t>(i)]; }

    // The host's own 8-bit hash: start from the length; for each byte taken as
    // a signed value, multiply by 37 and add it, in 64-bit arithmetic.
    std::size_t hashCode() const noexcept;
    bool sharesBufferWith(OString const& other) const noexcept
    {
        return m_text.sharesBufferWith(other.m_text);
    }

    friend bool operator==(OString const& a, OString const& b) noexcept
    {
        return a.view() == b.view();
    }
    friend std::strong_ordering operator<=>(OString const& a, OString const& b) noexcept
    {
        return a.view() <=> b.view();
    }
    friend KORVEL_HOST_API OString operator+(OString const& a, std::string_view b);

private:
    korvel::detail::SharedString<char> m_text;
};

// Immutable reference-counted UTF-16 text. Positions and lengths count code units.
class KORVEL_HOST_API OUString
{
public:
    OUString() noexcept = default;
    OUString(char16_t const* text) : OUString(std::u16string_view(text)) {}
    OUString(std::u16string_view text) : m_text(text) {}
    explicit OUString(std::u16string const& text) : OUString(std::u16string_view(text)) {}

    // Decodes UTF-8; ill-formed input becomes U+FFFD (see the file comment).
    static OUString fromUtf8(std::string_view utf8);
    // For ASCII literals in code; bytes above 0x7F are decoded as UTF-8.
    static OUString createFromAscii(std::string_view ascii) { return fromUtf8(ascii); }
    // From code points; a value that is no Unicode scalar value becomes U+FFFD.
    static OUString fromCodePoints(std::u32string_view codePoints);

    std::int32_t getLength() const noexcept
    {
        return static_cast<std::int32_t>(m_text.view().size());
    }
    bool isEmpty() const noexcept { return m_text.view().empty(); }
    char16_t const* getStr() const noexcept { return m_text.c_str(); }
    std::u16string_view view() const noexcept { return m_text.view(); }
    char16_t operator[](std::int32_t i) const noexcept
    {
        return view()[static_cast<std::size_t>(i)];
    }

    // Reads the code point at *index and advances *index past it: two units for
    // a surrogate pair, one unit for anything else, a lone surrogate included
    // (returned as itself). Requires 0 <= *index < getLength().
    char32_t iterateCodePoints(std::int32_t* index) const noexcept;

    OString toUtf8() const;
    std::string toStdUtf8() const;

    std::size_t hashCode() const noexcept;
    bool sharesBufferWith(OUString const& other) const noexcept
    {
        return m_text.sharesBufferWith(other.m_text);
    }

    // Code-unit order.
    friend bool operator==(OUString const& a, OUString const& b) noexcept
    {
        return a.view() == b.view();
    }
    friend std::strong_ordering operator<=>(OUString const& a, OUString const& b) noexcept
    {
        return a.view() <=> b.view();
    }
    friend KORVEL_HOST_API OUString operator+(OUString const& a, std::u16string_view b);

private:
    korvel::detail::SharedString<char16_t> m_text;
};

namespace korvel
{
// Appends the UTF-8 form of `text` to `out` (lone surrogates as U+FFFD).
KORVEL_HOST_API void appendUtf8(std::string& out, std::u16string_view text);
// Appends the UTF-16 form of `utf8` to `out` (ill-formed input as U+FFFD).
KORVEL_HOST_API void appendUtf16(std::u16string& out, std::string_view utf8);
// The offset of the first byte of `bytes` that is not well-formed UTF-8, or
// nothing: by the same rule as the conversions above (overlong forms, encoded
// surrogates, values above U+10FFFF and a sequence cut off by the end are
// ill-formed).
KORVEL_HOST_API std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes);
} // namespace korvel

template <> struct std::hash<OUString>
{
    std::size_t operator()(OUString const& s) const noexcept { return s.hashCode(); }
};
template <> struct std::hash<OString>
{
    std::size_t operator()(OString const& s) const noexcept { return s.hashCode(); }
};
