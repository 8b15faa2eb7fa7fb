// Fuzzes GrammalecteChecker::parseResponse with any paragraph and any answer.
//
// Input: two bytes (big-endian) give the length n of the paragraph text, the
// next n bytes are the text as UTF-8 (fewer if the input ends sooner), the
// rest is the answer body. Whatever the server sends, every error must lie
// inside the paragraph, on code-point boundaries, and be decorated as the
// host expects; a warning for a server-reported failure means no errors.
#include "FuzzCheck.hxx"
#include "grammalecteimp.hxx"

#include <korvel/log/Log.hxx>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using korvel::beans::PropertyState;
using korvel::linguistic2::SingleProofreadingError;
using lingucomponent::grammalecte::GrammalecteChecker;

namespace
{
constexpr std::int32_t BLUE = 0x0000FF;
constexpr std::int32_t ORANGE = 0xD16820;
constexpr std::int32_t MAX_SUGGESTIONS = 10;
constexpr std::string_view WARNING_PREFIX = "Grammalecte: ";

bool g_warned = false;

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// True when a span boundary at `index` would cut a surrogate pair in two.
bool splitsPair(OUString const& text, std::int32_t index)
{
    return index > 0 && index < text.getLength() && isHighSurrogate(text[index - 1]) &&
           isLowSurrogate(text[index]);
}

void checkError(SingleProofreadingError const& error, OUString const& text)
{
    std::int64_t const end = std::int64_t(error.nErrorStart) + error.nErrorLength;
    FUZZ_CHECK(error.nErrorStart >= 0);
    FUZZ_CHECK(error.nErrorLength > 0);
    FUZZ_CHECK(end <= text.getLength());
    FUZZ_CHECK(!splitsPair(text, error.nErrorStart));
    FUZZ_CHECK(!splitsPair(text, static_cast<std::int32_t>(end)));
    FUZZ_CHECK(error.nErrorType == 2);
    FUZZ_CHECK(error.aFullComment == error.aShortComment);
    FUZZ_CHECK(error.aSuggestions.getLength() <= MAX_SUGGESTIONS);

    auto const& properties = error.aProperties;
    FUZZ_CHECK(properties.getLength() == 1 || properties.getLength() == 2);
    FUZZ_CHECK(properties[0].Name == OUString(u"LineColor"));
    FUZZ_CHECK(properties[0].Value.typeName() == "long");
    std::int32_t const color = properties[0].Value.get<std::int32_t>();
    FUZZ_CHECK(color == BLUE || color == ORANGE);
    if (properties.getLength() == 2)
    {
        FUZZ_CHECK(properties[1].Name == OUString(u"FullCommentURL"));
        auto const url = properties[1].Value.tryGet<OUString>();
        FUZZ_CHECK(url && !url->isEmpty());
    }
    for (auto const& property : properties)
    {
        FUZZ_CHECK(property.Handle == 0);
        FUZZ_CHECK(property.State == PropertyState::DIRECT_VALUE);
    }
}

GrammalecteChecker& checker()
{
    // Owned by reference count, as the host owns it; lives for the whole run.
    static GrammalecteChecker* const object = new GrammalecteChecker();
    static korvel::model::Reference<korvel::linguistic2::XProofreader> const owner(object);
    return *object;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvel::log::setSink(
        [](korvel::log::Record const& record)
        {
            FUZZ_CHECK(record.area == "lingucomponent.remote");
            FUZZ_CHECK(record.text.starts_with(WARNING_PREFIX));
            g_warned = true;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t const textLength = std::min<std::size_t>((data[0] << 8) | data[1], size - 2);
    auto const* bytes = reinterpret_cast<char const*>(data + 2);
    OUString const text = OUString::fromUtf8(std::string_view(bytes, textLength));
    std::string const body(bytes + textLength, size - 2 - textLength);

    g_warned = false;
    auto const errors = checker().parseResponse(body, text, {u"fr", u"FR", u""});
    // A server-reported failure is an unreadable answer.
    if (g_warned)
        FUZZ_CHECK(!errors);
    if (!errors)
        return 0;
    for (auto const& error : *errors)
        checkError(error, text);
    return 0;
}
