// OUString and OString: UTF-8 conversion, code-point iteration, ordering,
// hashing and buffer sharing.
#include <korvel/ustring.hxx>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
using namespace std::string_view_literals;

// Readable failure output: the code units in hex.
std::string hexUnits(std::u16string_view text)
{
    std::string out;
    // Four digits, a space and the terminating NUL need 6 of the 8 bytes.
    char buffer[8];
    for (char16_t c : text)
    {
        std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(c));
        out += buffer;
    }
    return out;
}

// The byte counterpart of hexUnits, for UTF-8 results.
std::string hexBytes(std::string_view text)
{
    std::string out;
    char buffer[8];
    for (char c : text)
    {
        // Without the cast to unsigned char a byte such as 0xE9 could be sign-extended where char
        // is signed and print as FFFFFFE9.
        std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

// The texts are views with explicit lengths, so the embedded NUL case is not cut short.
struct RoundTripCase
{
    char const* name;
    std::string_view utf8;
    std::u16string_view utf16;
};

constexpr RoundTripCase aRoundTrips[] = {
    {"empty", ""sv, u""sv},
    {"ASCII", "Les chats"sv, u"Les chats"sv},
    {"embedded NUL", "a\0b"sv, u"a\0b"sv},
    {"U+007F, last one-byte", "\x7F"sv, u"\x007F"sv},
    {"U+0080, first two-byte", "\xC2\x80"sv, u"\x0080"sv},
    {"accents", "\xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\x87"sv, u"\u00E9t\u00E9 \u00E0 \u00C7"sv},
    {"U+07FF, last two-byte", "\xDF\xBF"sv, u"\u07FF"sv},
    {"U+0800, first three-byte", "\xE0\xA0\x80"sv, u"\u0800"sv},
    {"ellipsis and euro, three-byte", "\xE2\x80\xA6\xE2\x82\xAC"sv, u"\u2026\u20AC"sv},
    {"U+D7FF, below the surrogates", "\xED\x9F\xBF"sv, u"\uD7FF"sv},
    {"U+E000, above the surrogates", "\xEE\x80\x80"sv, u"\uE000"sv},
    {"U+FFFF, last three-byte", "\xEF\xBF\xBF"sv, u"\xFFFF"sv},
    {"U+10000, first four-byte", "\xF0\x90\x80\x80"sv, u"\xD800\xDC00"sv},
    {"emoji", "\xF0\x9F\x98\x80"sv, u"\xD83D\xDE00"sv},
    {"U+10FFFF, last code point", "\xF4\x8F\xBF\xBF"sv, u"\xDBFF\xDFFF"sv},
    {"mixed", "Les chats\xE2\x80\xA6 \xF0\x9F\x98\x80 \xC3\xA9"sv,
     u"Les chats\u2026 \xD83D\xDE00 \u00E9"sv},
};

TEST(OUStringUtf8, WellFormedText_RoundTripsBothWays)
{
    for (RoundTripCase const& c : aRoundTrips)
    {
        SCOPED_TRACE(c.name);
        // Each direction starts from the table and not from the other's result, so two errors that
        // cancel out cannot pass.
        OUString const decoded = OUString::fromUtf8(c.utf8);
        EXPECT_EQ(decoded.view(), c.utf16) << hexUnits(decoded.view());
        OString const encoded = OUString(c.utf16).toUtf8();
        EXPECT_EQ(encoded.view(), c.utf8) << hexBytes(encoded.view());
        EXPECT_EQ(OUString(c.utf16).toStdUtf8(), std::string(c.utf8));
    }
}

// Used for decoding only, as the original bytes cannot be recovered from a replacement. Some
// literals are split because a \x escape takes all the hex digits that follow: "\x80b" would be
// read as a single escape.
struct IllFormedCase
{
    char const* name;
    std::string_view utf8;
    std::u16string_view utf16;
};

// Each maximal ill-formed subpart becomes one U+FFFD, as Unicode recommends:
// a lead byte that cannot start the bytes after it is one subpart by itself.
constexpr IllFormedCase aIllFormed[] = {
    {"stray continuation", "\x80"sv, u"\xFFFD"sv},
    {"stray continuation inside text",
     "a\x80"
     "b"sv,
     u"a\xFFFD"
     u"b"sv},
    {"two stray continuations", "\xBF\x80"sv, u"\xFFFD\xFFFD"sv},
    {"truncated two-byte at end", "a\xC3"sv, u"a\xFFFD"sv},
    {"truncated three-byte at end", "\xE2\x82"sv, u"\xFFFD"sv},
    {"truncated four-byte at end", "\xF0\x9F\x98"sv, u"\xFFFD"sv},
    {"lone four-byte lead at end", "\xF0"sv, u"\xFFFD"sv},
    {"truncated before ASCII",
     "\xE2\x82"
     "A"sv,
     u"\xFFFD"
     u"A"sv},
    {"truncated before a valid sequence", "\xF0\x9F\xC3\xA9"sv, u"\xFFFD\u00E9"sv},
    {"overlong two-byte C0 AF", "\xC0\xAF"sv, u"\xFFFD\xFFFD"sv},
    {"overlong two-byte C1 BF", "\xC1\xBF"sv, u"\xFFFD\xFFFD"sv},
    {"overlong three-byte E0 80 AF", "\xE0\x80\xAF"sv, u"\xFFFD\xFFFD\xFFFD"sv},
    {"overlong three-byte E0 9F BF", "\xE0\x9F\xBF"sv, u"\xFFFD\xFFFD\xFFFD"sv},
    {"overlong four-byte F0 80 80 AF", "\xF0\x80\x80\xAF"sv, u"\xFFFD\xFFFD\xFFFD\xFFFD"sv},
    {"encoded high surrogate ED A0 80", "\xED\xA0\x80"sv, u"\xFFFD\xFFFD\xFFFD"sv},
    {"encoded low surrogate ED BF BF", "\xED\xBF\xBF"sv, u"\xFFFD\xFFFD\xFFFD"sv},
    {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80"sv, u"\xFFFD\xFFFD\xFFFD\xFFFD"sv},
    {"lead F5 with continuations", "\xF5\x80\x80\x80"sv, u"\xFFFD\xFFFD\xFFFD\xFFFD"sv},
    {"byte F8", "\xF8"sv, u"\xFFFD"sv},
    {"byte FE", "\xFE"sv, u"\xFFFD"sv},
    {"byte FF before a valid sequence", "\xFF\xC3\xA9"sv, u"\xFFFD\u00E9"sv},
};

// F0 9F C3 A9 shows the resynchronising: F0 9F is a valid start cut short and gives one U+FFFD,
// then C3 A9 decodes normally. In E0 80 AF the 80 may not follow E0, so each of the three bytes is
// replaced separately.
TEST(OUStringUtf8, IllFormedInput_GivesOneReplacementPerMaximalSubpart)
{
    for (IllFormedCase const& c : aIllFormed)
    {
        SCOPED_TRACE(c.name);
        OUString const decoded = OUString::fromUtf8(c.utf8);
        EXPECT_EQ(decoded.view(), c.utf16) << hexUnits(decoded.view());
    }
}

// These bytes cannot start a sequence. The letters on both sides show that the decoder replaces
// just the one byte and swallows no neighbour.
TEST(OUStringUtf8, EveryByteFromF5ToFF_IsOneReplacement)
{
    for (unsigned b = 0xF5; b <= 0xFF; ++b)
    {
        SCOPED_TRACE(b);
        std::string const input{'x', static_cast<char>(b), 'y'};
        EXPECT_EQ(OUString::fromUtf8(input).view(), u"x\xFFFDy"sv);
    }
}

TEST(OUStringUtf8, AnyByteSequence_DecodesWithoutCrashAndReencodesWellFormed)
{
    // Every two-byte input, with a tail that stresses the end-of-input checks.
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
        {
            // E2 82 is a three-byte sequence without its last byte, so all 65,536 inputs end in
            // the middle of a character.
            std::string const input{static_cast<char>(first), static_cast<char>(second), '\xE2',
                                    '\x82'};
            std::string const reencoded = OUString::fromUtf8(input).toStdUtf8();
            // Re-encoded text is well formed, so a second trip changes nothing.
            ASSERT_EQ(OUString::fromUtf8(reencoded).toStdUtf8(), reencoded) << hexBytes(input);
        }
}

// The encoding direction: EF BF BD is the UTF-8 form of U+FFFD, expected once for each surrogate
// without a partner.
struct LoneSurrogateCase
{
    char const* name;
    std::u16string_view utf16;
    std::string_view utf8;
};

constexpr LoneSurrogateCase aLoneSurrogates[] = {
    {"lone high", u"\xD800"sv, "\xEF\xBF\xBD"sv},
    {"lone low", u"\xDC00"sv, "\xEF\xBF\xBD"sv},
    {"high inside text",
     u"a\xD83D"
     u"b"sv,
     "a\xEF\xBF\xBD"
     "b"sv},
    {"high at end", u"a\xD83D"sv, "a\xEF\xBF\xBD"sv},
    {"reversed pair", u"\xDE00\xD83D"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"high before a pair", u"\xD83D\xD83D\xDE00"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv},
    {"pair before a low", u"\xD83D\xDE00\xDE00"sv, "\xF0\x9F\x98\x80\xEF\xBF\xBD"sv},
};

// In "high before a pair" the first D83D is followed by another high unit and is replaced, while
// the second joins DE00 and becomes one four-byte character.
TEST(OUStringUtf8, LoneSurrogate_EncodesAsReplacementCharacter)
{
    for (LoneSurrogateCase const& c : aLoneSurrogates)
    {
        SCOPED_TRACE(c.name);
        OString const encoded = OUString(c.utf16).toUtf8();
        EXPECT_EQ(encoded.view(), c.utf8) << hexBytes(encoded.view());
        // The free function must add after the existing text and treat lone surrogates exactly as
        // toUtf8 does.
        std::string appended = "prefix";
        korvel::appendUtf8(appended, c.utf16);
        EXPECT_EQ(appended, "prefix" + std::string(c.utf8));
    }
}

TEST(OUStringUtf8, AppendUtf16_KeepsWhatIsAlreadyThere)
{
    std::u16string out = u"x";
    // A valid two-byte letter and then a stray continuation byte: the first decodes, the second is
    // replaced, and both land after the "x".
    korvel::appendUtf16(out, "\xC3\xA9\x80");
    EXPECT_EQ(out, u"x\u00E9\xFFFD");
}

TEST(OUString, FromCodePoints_NonScalarValues_BecomeReplacement)
{
    EXPECT_EQ(OUString::fromCodePoints(U"a\U0001F600").view(), u"a\xD83D\xDE00"sv);
    // Both ends of the surrogate range and the first value beyond Unicode. The final 0x41 checks
    // that conversion goes on after them.
    std::u32string const bad{0xD800, 0xDFFF, 0x110000, 0x41};
    EXPECT_EQ(OUString::fromCodePoints(bad).view(), u"\xFFFD\xFFFD\xFFFD"
                                                    u"A"sv);
}

// The index is counted in UTF-16 units and is the one left after the call, so a pair moves it by
// 2.
struct Step
{
    char32_t codePoint;
    std::int32_t indexAfter;
};

struct IterationCase
{
    char const* name;
    std::u16string_view text;
    std::int32_t start;
    std::vector<Step> steps;
};

// Unlike toUtf8, iteration returns a lone surrogate as it is and does not replace it. It looks
// only forward: starting at index 1 of a pair gives the low half, without joining the unit before
// it.
TEST(OUString, IterateCodePoints_PairIsOneStepAndLoneSurrogateIsOneUnit)
{
    IterationCase const aCases[] = {
        {"ASCII", u"ab", 0, {{U'a', 1}, {U'b', 2}}},
        {"pair in the middle",
         u"a\xD83D\xDE00"
         u"b",
         0,
         {{U'a', 1}, {0x1F600, 3}, {U'b', 4}}},
        {"pair at the end", u"a\xD83D\xDE00", 0, {{U'a', 1}, {0x1F600, 3}}},
        {"two pairs", u"\xD83D\xDE00\xDBFF\xDFFF", 0, {{0x1F600, 2}, {0x10FFFF, 4}}},
        {"lone high in the middle",
         u"a\xD83D"
         u"b",
         0,
         {{U'a', 1}, {0xD83D, 2}, {U'b', 3}}},
        {"lone high at the end", u"a\xD83D", 0, {{U'a', 1}, {0xD83D, 2}}},
        {"lone low first",
         u"\xDE00"
         u"a",
         0,
         {{0xDE00, 1}, {U'a', 2}}},
        {"lone low at the end", u"a\xDE00", 0, {{U'a', 1}, {0xDE00, 2}}},
        {"reversed pair", u"\xDE00\xD83D", 0, {{0xDE00, 1}, {0xD83D, 2}}},
        {"high before a pair", u"\xD83D\xD83D\xDE00", 0, {{0xD83D, 1}, {0x1F600, 3}}},
        {"start on the low half", u"\xD83D\xDE00", 1, {{0xDE00, 2}}},
    };
    for (IterationCase const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        OUString const text(c.text);
        std::int32_t index = c.start;
        std::vector<Step> seen;
        // The bound on seen ends the loop even if the index never advances. It allows one step
        // more than expected, so that a surplus step shows up as a wrong size.
        while (index < text.getLength() && seen.size() <= c.steps.size())
        {
            char32_t const codePoint = text.iterateCodePoints(&index);
            seen.push_back({codePoint, index});
        }
        // Must stop the test on a mismatch, because the loop below indexes both vectors with the
        // same i.
        ASSERT_EQ(seen.size(), c.steps.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].codePoint, c.steps[i].codePoint);
            EXPECT_EQ(seen[i].indexAfter, c.steps[i].indexAfter);
        }
    }
}

TEST(OUString, Comparison_FollowsCodeUnitsNotCodePoints)
{
    // U+FFFF is below U+1F600 as a code point, but its unit 0xFFFF is above 0xD83D.
    OUString const bmpLast(u"\xFFFF");
    OUString const emoji(u"\xD83D\xDE00");
    EXPECT_GT(bmpLast, emoji);
    EXPECT_LT(emoji, bmpLast);
    EXPECT_LT(OUString(u"B"), OUString(u"a"));
    EXPECT_LT(OUString(u"a"), OUString(u"ab"));
    // A string holding one NUL has length 1, so it is longer than the empty string and sorts after
    // it.
    EXPECT_LT(OUString(), OUString(u"\0"sv));
    EXPECT_EQ(OUString(u"\u00E9"), OUString::fromUtf8("\xC3\xA9"));
    EXPECT_NE(OUString(u"a"), OUString(u"a\0"sv));
}

// As a signed byte 0xC3 would be -61 and sort before 'z', which is 122. Read as unsigned it is 195
// and sorts after.
TEST(OString, Comparison_TreatsBytesAsUnsigned)
{
    EXPECT_LT(OString("z"), OString("\xC3\xA9"));
    EXPECT_LT(OString("a"), OString("ab"));
    EXPECT_EQ(OString("abc"), OString(std::string("abc")));
}

TEST(OUString, Hash_EqualStringsInSeparateBuffers_HashEqual)
{
    OUString const a(u"r\u00E8gle \xD83D\xDE00");
    OUString const b = OUString::fromUtf8("r\xC3\xA8gle \xF0\x9F\x98\x80");
    // Makes the comparison meaningful: with separate buffers, equal hashes can only come from the
    // content and not from the address.
    ASSERT_FALSE(a.sharesBufferWith(b));
    ASSERT_EQ(a, b);
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_EQ(std::hash<OUString>()(a), std::hash<OUString>()(b));

    std::unordered_set<OUString> set{a, OUString(u"other"), OUString()};
    EXPECT_EQ(set.count(b), 1u);
    // A default-constructed string and one built from an empty literal must be the same key.
    EXPECT_EQ(set.count(OUString(u"")), 1u);
    EXPECT_EQ(set.count(OUString(u"r\u00E8gle")), 0u);
}

TEST(OString, Hash_MatchesLengthThenTimes37PlusSignedByte)
{
    EXPECT_EQ(OString().hashCode(), 0u);
    // 2 -> 2*37 + 'a' = 171 -> 171*37 + 'b' = 6425
    EXPECT_EQ(OString("ab").hashCode(), 6425u);
    // 0xE9 counts as -23: 1*37 - 23 = 14
    EXPECT_EQ(OString("\xE9").hashCode(), 14u);
    // 2 -> 2*37 - 1 = 73 -> 73*37 - 1 = 2700
    EXPECT_EQ(OString("\xFF\xFF").hashCode(), 2700u);

    // A long text overflows 32 bits: the arithmetic must be 64-bit throughout.
    std::string const text = "text=Les+chats+sont+gris&options=%7B%22apos%22%3Atrue%7D\xC3\xA9";
    // Repeats the calculation independently, seeded with the length. The cast to signed char fixes
    // the sign on platforms where plain char is unsigned, and widening a negative value to 64 bits
    // wraps, so adding it subtracts.
    std::uint64_t expected = text.size();
    for (char c : text)
        expected = expected * 37 + static_cast<std::uint64_t>(static_cast<signed char>(c));
    EXPECT_EQ(OString(text).hashCode(), static_cast<std::size_t>(expected));
    EXPECT_EQ(std::hash<OString>()(OString(text)), static_cast<std::size_t>(expected));
}

TEST(OUString, Copy_SharesTheBufferAndOutlivesTheOriginal)
{
    // Held by pointer so that the original can be destroyed at a chosen moment while the copies
    // live on.
    auto original = std::make_unique<OUString>(u"paragraphe");
    OUString copy = *original;
    EXPECT_TRUE(copy.sharesBufferWith(*original));
    OUString assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.sharesBufferWith(*original));
    // Equal text alone does not make strings share: this one is built from a literal and has its
    // own buffer.
    EXPECT_FALSE(OUString(u"paragraphe").sharesBufferWith(*original));
    // The copies must keep the shared buffer alive by themselves from here on.
    original.reset();
    EXPECT_EQ(copy.view(), u"paragraphe"sv);
    EXPECT_EQ(assigned.view(), u"paragraphe"sv);
}

TEST(OString, Copy_SharesTheBufferAndOutlivesTheOriginal)
{
    auto original = std::make_unique<OString>("text=abc");
    OString copy = *original;
    EXPECT_TRUE(copy.sharesBufferWith(*original));
    // A move hands on the same buffer, and copy is not read again afterwards.
    OString moved = std::move(copy);
    EXPECT_TRUE(moved.sharesBufferWith(*original));
    original.reset();
    EXPECT_EQ(moved.view(), "text=abc"sv);
}

// Each thread owns a captured copy and keeps adding and dropping references to one buffer. A lost
// update of the count could free it too early or never.
TEST(OUString, CopiesOnSeveralThreads_CountTheBufferSafely)
{
    OUString const shared(u"partag\u00E9 entre fils");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [shared]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    OUString copy = shared;
                    OUString other;
                    other = copy;
                    // 7 + 1 + 5 + 1 + 4 = 18 units, the accented letter being a single one.
                    ASSERT_EQ(other.getLength(), 18);
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.view(), u"partag\u00E9 entre fils"sv);
}

TEST(OUString, GetStr_IsNulTerminatedAndNeverNull)
{
    OUString const empty;
    // An assertion, because the next line dereferences the pointer. Even an empty string must
    // point to a terminator.
    ASSERT_NE(empty.getStr(), nullptr);
    EXPECT_EQ(empty.getStr()[0], u'\0');
    EXPECT_TRUE(empty.isEmpty());
    OUString const text(u"abc");
    EXPECT_EQ(text.getStr()[text.getLength()], u'\0');
    OString const bytes("abc");
    EXPECT_EQ(bytes.getStr()[bytes.getLength()], '\0');
    ASSERT_NE(OString().getStr(), nullptr);
    EXPECT_EQ(OString().getStr()[0], '\0');
}

TEST(OUString, Concatenation_JoinsIntoANewBuffer)
{
    OUString const left(u"fr");
    OUString const joined = left + u"-FR";
    EXPECT_EQ(joined.view(), u"fr-FR"sv);
    // The left operand keeps its text, so joining must not write into a buffer that others may
    // share.
    EXPECT_EQ(left.view(), u"fr"sv);
    EXPECT_EQ((OUString() + u"x").view(), u"x"sv);
    EXPECT_EQ((left + u"").view(), u"fr"sv);
    // The length counts units: 2 for "fr" and 2 for the surrogate pair.
    EXPECT_EQ((left + u"\xD83D\xDE00").getLength(), 4);
}

TEST(OString, Concatenation_JoinsIntoANewBuffer)
{
    OString const left("a=1");
    OString const joined = left + "&b=2";
    EXPECT_EQ(joined.view(), "a=1&b=2"sv);
    EXPECT_EQ(left.view(), "a=1"sv);
    EXPECT_EQ((OString() + "x").view(), "x"sv);
    // Joining two empty strings must give an ordinary empty string.
    EXPECT_TRUE((OString() + "").isEmpty());
}
} // namespace
