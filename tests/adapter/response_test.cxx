// GrammalecteChecker::parseResponse: the server's JSON answer into error
// records, with its code-point positions per line mapped onto UTF-16 offsets.
#include "support/ComponentTesting.hxx"
#include <grammalecteimp.hxx>

#include <korvel/log/Log.hxx>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using korvel::beans::PropertyState;
using korvel::lang::Locale;
using korvel::linguistic2::SingleProofreadingError;
using korvel::model::Reference;
using lingucomponent::grammalecte::GrammalecteChecker;

namespace
{
// These are the two values that "LineColor" can take in these tests, as 0xRRGGBB numbers.
constexpr std::int32_t BLUE = 0x0000FF;
constexpr std::int32_t ORANGE = 0xD16820;

using quilltest::FRENCH;

// A range in UTF-16 units, as the error records hold it. It differs from the code-point positions
// of the answer as soon as a surrogate pair comes first.
struct Span
{
    std::int32_t start;
    std::int32_t length;
    friend bool operator==(Span const&, Span const&) = default;
    friend std::ostream& operator<<(std::ostream& out, Span const& span)
    {
        return out << "{" << span.start << ", " << span.length << "}";
    }
};

// One paragraph entry of an answer: "iParagraph" as given (any JSON), errors as JSON objects.
std::string paragraph(std::string const& iParagraph, std::vector<std::string> const& errors)
{
    // The number is pasted in without quotes, so callers can pass broken or quoted values such as
    // "\"1.5\"" and "null" to see how the parser takes them.
    std::string json = R"({"iParagraph":)" + iParagraph + R"(,"lGrammarErrors":[)";
    for (std::size_t i = 0; i < errors.size(); ++i)
        json += (i ? "," : "") + errors[i];
    return json + R"(],"lSpellingErrors":[]})";
}

// Start and end count code points within the paragraph's line, and the end is exclusive: span(2,
// 3) covers one code point.
std::string span(int start, int end)
{
    return R"({"nStart":)" + std::to_string(start) + R"(,"nEnd":)" + std::to_string(end) +
           R"(,"sRuleId":"r","sType":"gn","sMessage":"m","aSuggestions":[],"URL":""})";
}

std::string answer(std::vector<std::string> const& paragraphs)
{
    // The "error" member is present but empty, which the parser must treat as no error.
    std::string json = R"({"program":"grammalecte-fr","version":"2.1.2","lang":"fr","error":"",)"
                       R"("data":[)";
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        json += (i ? "," : "") + paragraphs[i];
    return json + "]}";
}

// A valid answer with one value more than the parser takes.
std::string tooManyValues()
{
    std::string json = R"({"data":[0)";
    // The first zero is already in the opening text, so counting from 1 leaves exactly
    // MAX_JSON_VALUES zeros in the array. The object and array around them take the total beyond
    // that number.
    for (std::size_t i = 1; i < linguistic::http::MAX_JSON_VALUES; ++i)
        json += ",0";
    return json + "]}";
}

// The helpers build on each other: read() calls the hook, parse() also requires a readable answer,
// and spans() and parseOne() reduce its result to what a test compares. No settings are stored
// here, as parseResponse is given the body, the text and the locale directly.
class ParseResponseTest : public ::testing::Test
{
protected:
    void SetUp() override { korvel::log::setFilter(""); }

    // What the hook makes of the answer: nothing when it cannot be read.
    lingucomponent::remote::ParsedAnswer read(std::string const& body, OUString const& text)
    {
        return m_checker->parseResponse(body, text, FRENCH);
    }
    // The errors of an answer that must be readable.
    std::vector<SingleProofreadingError> parse(std::string const& body, OUString const& text)
    {
        auto errors = read(body, text);
        EXPECT_TRUE(errors) << "unreadable: " << body;
        // EXPECT_TRUE only records the failure, so an empty list stands in and the test can go on
        // without dereferencing a missing result.
        return errors.value_or(std::vector<SingleProofreadingError>());
    }
    std::vector<Span> spans(std::string const& body, OUString const& text)
    {
        std::vector<Span> result;
        for (SingleProofreadingError const& error : parse(body, text))
            result.push_back({error.nErrorStart, error.nErrorLength});
        return result;
    }
    // Wraps one error object in an otherwise valid answer for paragraph 1. With the default text,
    // positions must lie between 0 and 6, or the error is dropped and the count check fails.
    SingleProofreadingError parseOne(std::string const& errorJson, OUString const& text = u"abcdef")
    {
        auto const errors = parse(answer({paragraph("1", {errorJson})}), text);
        EXPECT_EQ(errors.size(), 1u);
        // An empty list has already failed the check above; the default record keeps front() from
        // being called on it.
        return errors.empty() ? SingleProofreadingError() : errors.front();
    }

    Reference<GrammalecteChecker> m_checker{new GrammalecteChecker};
    quilltest::LogCapture m_log;
};

TEST_F(ParseResponseTest, Positions_MapCodePointsPerLineOntoUtf16Spans)
{
    struct Case
    {
        char const* name;
        OUString text;
        std::string body;
        std::vector<Span> expected;
    } const cases[] = {
        {"behind a surrogate pair",
         u"a\U0001F600b",
         answer({paragraph("1", {span(2, 3)})}),
         {{3, 1}}},
        {"covering a surrogate pair",
         u"a\U0001F600b",
         answer({paragraph("1", {span(1, 2)})}),
         {{1, 2}}},
        {"second line", u"ab\ncd", answer({paragraph("2", {span(0, 2)})}), {{3, 2}}},
        {"astral characters on both lines",
         u"\U0001F600\n\U0001F600x",
         answer({paragraph("2", {span(1, 2)})}),
         {{5, 1}}},
        {"combining accent counts as its own code point",
         u"e\u0301 chat",
         answer({paragraph("1", {span(3, 7)})}),
         {{3, 4}}},
        {"final line feed opens an empty last line",
         u"ab\n",
         answer({paragraph("2", {span(-1, 0)})}),
         {{2, 1}}},
        {"running past its line but inside the text",
         u"ab\ncd",
         answer({paragraph("1", {span(1, 4)})}),
         {{1, 3}}},
        {"end exactly at the end of the text",
         u"ab\ncd",
         answer({paragraph("2", {span(1, 2)})}),
         {{4, 1}}},
        {"end past the end of the text", u"ab\ncd", answer({paragraph("2", {span(1, 3)})}), {}},
        {"empty span", u"abcd", answer({paragraph("1", {span(2, 2)})}), {}},
        {"reversed span", u"abcd", answer({paragraph("1", {span(3, 1)})}), {}},
        {"negative start", u"abcd", answer({paragraph("1", {span(-1, 2)})}), {}},
        {"lone CR starts a line", u"ab\rcd", answer({paragraph("2", {span(0, 2)})}), {{3, 2}}},
        {"CR LF is one line break", u"ab\r\ncd", answer({paragraph("2", {span(0, 2)})}), {{4, 2}}},
        {"CR LF leaves no third line", u"ab\r\ncd", answer({paragraph("3", {span(0, 1)})}), {}},
        {"two lone CRs make three lines",
         u"a\r\rb",
         answer({paragraph("3", {span(0, 1)})}),
         {{3, 1}}},
        {"lone CR before an astral character",
         u"x\r\U0001F600 les chat",
         answer({paragraph("2", {span(6, 10)})}),
         {{9, 4}}},
        {"order of the answer is kept",
         u"ab\ncd",
         answer({paragraph("2", {span(0, 1), span(1, 2)}), paragraph("1", {span(0, 2)})}),
         {{3, 1}, {4, 1}, {0, 2}}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The comparison includes the order, which must be that of the answer and not that of the
        // offsets.
        EXPECT_EQ(spans(c.body, c.text), c.expected);
    }
}

TEST_F(ParseResponseTest, UnusableParagraphNumber_SkipsOnlyThatEntry)
{
    OUString const text(u"ab\ncd");
    // The text has two lines, so 0, -1 and 3 are out of range. The others are not whole numbers:
    // neither 1.5 nor the string "1a" may be cut down to 1.
    char const* const numbers[] = {"0",   "-1",   "3",    "\"1.5\"", "\"1a\"",
                                   "1.5", "\"\"", "null", "[]",      "{}"};
    for (char const* number : numbers)
    {
        SCOPED_TRACE(number);
        std::string const body =
            answer({paragraph(number, {span(0, 1)}), paragraph("2", {span(0, 1)})});
        EXPECT_EQ(spans(body, text), (std::vector<Span>{{3, 1}}));
    }
    // A string holding a whole number is read as that number.
    EXPECT_EQ(spans(answer({paragraph("\"2\"", {span(0, 1)})}), text), (std::vector<Span>{{3, 1}}));
}

TEST_F(ParseResponseTest, EntryWithoutParagraphOrErrorList_IsSkipped)
{
    OUString const text(u"abcd");
    // The first entry has no paragraph number and the second has no error list; only the third can
    // give a span.
    std::string const body = answer({R"({"lGrammarErrors":[)" + span(0, 1) + "]}",
                                     R"({"iParagraph":1})", paragraph("1", {span(1, 2)})});
    EXPECT_EQ(spans(body, text), (std::vector<Span>{{1, 1}}));
}

TEST_F(ParseResponseTest, MissingStart_DroppedOnFirstLineAndTakenFromLineFeedLater)
{
    OUString const text(u"ab\ncd");
    std::string const noStart = R"({"nEnd":1,"sType":"gn"})";
    EXPECT_EQ(spans(answer({paragraph("1", {noStart})}), text), std::vector<Span>{});
    // Start -1 on line 2 is the line feed itself.
    EXPECT_EQ(spans(answer({paragraph("2", {noStart})}), text), (std::vector<Span>{{2, 2}}));
}

TEST_F(ParseResponseTest, NonIntegerPositions_CountAsMissing)
{
    OUString const text(u"abcdef");
    char const* const starts[] = {R"("1.5")", R"("1a")", "1.5", "true", "[]"};
    for (char const* start : starts)
    {
        SCOPED_TRACE(start);
        std::string const error = std::string(R"({"nStart":)") + start + R"(,"nEnd":3})";
        EXPECT_EQ(spans(answer({paragraph("1", {error})}), text), std::vector<Span>{});
    }
    // Strings that hold whole numbers are accepted: "1" and "3" give start 1 and length 2.
    EXPECT_EQ(spans(answer({paragraph("1", {R"({"nStart":"1","nEnd":"3"})"})}), text),
              (std::vector<Span>{{1, 2}}));
}

// Positions near the integer limits must be refused, not wrap around into the tables.
TEST_F(ParseResponseTest, HugePositions_AreDroppedWithoutOverflow)
{
    OUString const text(u"ab\ncd");
    std::string const errors[] = {
        R"({"nStart":0,"nEnd":9223372036854775807})",
        R"({"nStart":9223372036854775806,"nEnd":9223372036854775807})",
        R"({"nStart":-9223372036854775808,"nEnd":1})",
        R"({"nStart":-9223372036854775807,"nEnd":9223372036854775807})",
        R"({"nStart":0,"nEnd":9223372036854775808})",
    };
    for (std::string const& error : errors)
    {
        SCOPED_TRACE(error);
        EXPECT_EQ(spans(answer({paragraph("2", {error})}), text), std::vector<Span>{});
    }
    // The paragraph number needs the same care, since it selects the line.
    EXPECT_EQ(spans(answer({paragraph("9223372036854775807", {span(0, 1)})}), text),
              std::vector<Span>{});
}

TEST_F(ParseResponseTest, Error_CarriesRuleMessageSuggestionsAndGrammarType)
{
    SingleProofreadingError const error = parseOne(
        R"({"nStart":0,"nEnd":4,"sLineId":"#1","sRuleId":"g3__gn_les_1m__b3_a1_1","sType":"gn",)"
        R"("aColor":[64,127,191],"sMessage":"Accord de nombre erron\u00e9\u00a0: \u00ab\u00a0chat)"
        R"(\u00a0\u00bb devrait \u00eatre au pluriel.","aSuggestions":["chats","ch\u00e2ts"],)"
        R"("URL":""})");
    EXPECT_EQ(error.nErrorStart, 0);
    EXPECT_EQ(error.nErrorLength, 4);
    EXPECT_EQ(error.nErrorType, 2);
    EXPECT_EQ(error.aRuleIdentifier, OUString(u"g3__gn_les_1m__b3_a1_1"));
    OUString const message(
        u"Accord de nombre erron\u00e9\u00a0: \u00ab\u00a0chat\u00a0\u00bb devrait \u00eatre au "
        u"pluriel.");
    // The answer has a single message, and it fills both the short and the full comment.
    EXPECT_EQ(error.aShortComment, message);
    EXPECT_EQ(error.aFullComment, message);
    EXPECT_EQ(error.aSuggestions.toVector(),
              (std::vector<OUString>{OUString(u"chats"), OUString(u"ch\u00e2ts")}));
}

TEST_F(ParseResponseTest, RawUtf8Texts_AreDecoded)
{
    // These are ordinary literals, so the \x escapes put real UTF-8 bytes into the body. A hex
    // escape takes in every hex digit that follows, so the character after each sequence must not
    // be one; here these are letters such as g, u and t, or a quote.
    SingleProofreadingError const error = parseOne(
        "{\"nStart\":0,\"nEnd\":1,\"sRuleId\":\"r\xc3\xa8gle\",\"sMessage\":\"\xc5\x93uvre "
        "\xf0\x9f\x98\x80\",\"aSuggestions\":[\"\xc3\xa9t\xc3\xa9\"]}");
    EXPECT_EQ(error.aRuleIdentifier, OUString(u"r\u00e8gle"));
    // The four-byte sequence for U+1F600 has to become a surrogate pair in the UTF-16 string.
    EXPECT_EQ(error.aShortComment, OUString(u"\u0153uvre \U0001F600"));
    EXPECT_EQ(error.aSuggestions.toVector(), std::vector<OUString>{OUString(u"\u00e9t\u00e9")});
}

TEST_F(ParseResponseTest, MissingMembers_GiveEmptyTextsAndOrangeLine)
{
    // Only the positions are needed for an error to be kept. Without "sType" the line is orange,
    // and without "URL" the colour is the only property.
    SingleProofreadingError const error = parseOne(R"({"nStart":1,"nEnd":2})");
    EXPECT_EQ(error.nErrorStart, 1);
    EXPECT_TRUE(error.aRuleIdentifier.isEmpty());
    EXPECT_TRUE(error.aShortComment.isEmpty());
    EXPECT_TRUE(error.aFullComment.isEmpty());
    EXPECT_EQ(error.aSuggestions.getLength(), 0);
    ASSERT_EQ(error.aProperties.getLength(), 1);
    EXPECT_EQ(error.aProperties[0].Name, OUString(u"LineColor"));
    EXPECT_EQ(error.aProperties[0].Value.get<std::int32_t>(), ORANGE);
}

// The limit of ten counts entries as they come. The empty second suggestion is kept and uses up a
// place, so the list ends with s10, and s11 and s12 are dropped.
TEST_F(ParseResponseTest, TwelveSuggestions_KeepsFirstTenInOrderWithEmptyOnes)
{
    SingleProofreadingError const error = parseOne(
        R"({"nStart":0,"nEnd":1,"aSuggestions":["s1","","s3","s4","s5","s6","s7","s8","s9",)"
        R"("s10","s11","s12"]})");
    std::vector<OUString> const expected{u"s1", u"",   u"s3", u"s4", u"s5",
                                         u"s6", u"s7", u"s8", u"s9", u"s10"};
    EXPECT_EQ(error.aSuggestions.toVector(), expected);
}

// The order of the properties is fixed: the colour is at index 0, with or without a link, and the
// link follows at index 1.
TEST_F(ParseResponseTest, URL_AddsFullCommentURLAfterLineColor)
{
    SingleProofreadingError const withURL = parseOne(
        R"({"nStart":0,"nEnd":1,"sType":"typo","URL":"https://grammalecte.net/r\u00e8gle?x=1"})");
    ASSERT_EQ(withURL.aProperties.getLength(), 2);
    EXPECT_EQ(withURL.aProperties[0].Name, OUString(u"LineColor"));
    EXPECT_EQ(withURL.aProperties[0].Value.get<std::int32_t>(), BLUE);
    EXPECT_EQ(withURL.aProperties[1].Name, OUString(u"FullCommentURL"));
    EXPECT_EQ(withURL.aProperties[1].Value.get<OUString>(),
              OUString(u"https://grammalecte.net/r\u00e8gle?x=1"));
    for (auto const& property : withURL.aProperties)
    {
        EXPECT_EQ(property.Handle, 0);
        EXPECT_EQ(property.State, PropertyState::DIRECT_VALUE);
    }

    // An empty "URL" counts like a missing one and adds no property.
    SingleProofreadingError const emptyURL =
        parseOne(R"({"nStart":0,"nEnd":1,"sType":"typo","URL":""})");
    ASSERT_EQ(emptyURL.aProperties.getLength(), 1);
    EXPECT_EQ(emptyURL.aProperties[0].Name, OUString(u"LineColor"));
}

TEST_F(ParseResponseTest, LineColor_BlueExactlyForTypographicTypes)
{
    char const* const blue[] = {"typo", "apos",   "eepi",   "esp",   "tab", "nbsp", "unit",
                                "tu",   "maj",    "minis",  "num",   "nf",  "virg", "poncfin",
                                "ocr",  "chim",   "liga",   "mapos", "bs",  "pleo", "eleu",
                                "neg",  "redon1", "redon2", "date",  "mc"};
    // Besides the types that belong here, the list has near misses of "typo": another case, a
    // space before or after, a shorter and a longer word. They show that the type is compared
    // exactly; an empty or unlisted type is orange as well.
    char const* const orange[] = {"conf", "loc",   "gn",    "infi", "conj",  "ppas",
                                  "imp",  "inte",  "vmode", "Typo", "typo ", " typo",
                                  "typ",  "typos", "",      "html"};
    auto const colourOf = [this](char const* type)
    {
        SingleProofreadingError const error =
            parseOne(std::string(R"({"nStart":0,"nEnd":1,"sType":")") + type + R"("})");
        // The value -1 is neither colour, so an error without properties fails the comparison
        // instead of indexing an empty sequence.
        return error.aProperties.hasElements() ? error.aProperties[0].Value.get<std::int32_t>()
                                               : -1;
    };
    for (char const* type : blue)
    {
        SCOPED_TRACE(type);
        // The colours are written in decimal here, apart from the constants above: 255 is
        // 0x0000FF, and 13723680 further down is 0xD16820.
        EXPECT_EQ(colourOf(type), 255);
    }
    for (char const* type : orange)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(colourOf(type), 13723680);
    }
}

// A non-empty "error" member overrides the data: the body holds one valid error, yet the result is
// empty. isReportedByServer() separates this case from an answer that cannot be read, such as the
// "<html>" body, for which it is false.
TEST_F(ParseResponseTest, ServerError_LogsWarningAndIsAReportedFailureEvenWithData)
{
    std::string const body =
        R"({"error":"Request options not used.","data":[)" + paragraph("1", {span(0, 1)}) + "]}";
    auto const parsed = read(body, u"abc");
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(parsed.isReportedByServer());
    EXPECT_FALSE(read("<html>", u"abc").isReportedByServer());
    auto const warnings = m_log.records();
    // Both bodies have been read by now, so a single record shows that the unreadable one logged
    // nothing.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].area, "lingucomponent.remote");
    EXPECT_EQ(warnings[0].text, "Grammalecte: Request options not used.");
}

TEST_F(ParseResponseTest, EmptyServerError_IsParsedNormally)
{
    EXPECT_EQ(spans(answer({paragraph("1", {span(0, 1)})}), u"abc"), (std::vector<Span>{{0, 1}}));
    EXPECT_TRUE(m_log.records().empty());
}

TEST_F(ParseResponseTest, UnusableAnswer_IsUnreadableAndLogsNothingHere)
{
    // The bodies fail in different ways: no JSON at all, JSON cut off at two depths, an object
    // without "data", an array at the top level, 64 nested arrays, and too many values. Each must
    // give an empty result.
    std::string const bodies[] = {
        "",
        "not json",
        R"({"data":[)",
        R"({"data":[{"iParagraph":1,"lGrammarErrors":[{"nStart":0,"nEnd":1)",
        R"({"error":""})",
        R"({"program":"grammalecte-fr"})",
        "<html><body>413 Request Entity Too Large</body></html>",
        "[]",
        R"({"data":)" + std::string(64, '[') + std::string(64, ']') + "}",
        tooManyValues(),
    };
    for (std::string const& body : bodies)
    {
        // The last body is very long, so only its first 80 characters go into the trace.
        SCOPED_TRACE(body.substr(0, 80));
        EXPECT_FALSE(read(body, u"abc"));
    }
    EXPECT_TRUE(m_log.records().empty()) << "the checker warns, once per server";
}

TEST_F(ParseResponseTest, AnswerWithoutErrors_IsReadableAndEmpty)
{
    // Once "data" is present the answer counts as read, even when it is a string and not a list.
    // That keeps "nothing found" apart from "unreadable", which the test above covers.
    for (std::string const& body :
         std::vector<std::string>{R"({"data":[]})", R"({"error":"","data":[]})", R"({"data":"x"})",
                                  answer({paragraph("1", {})})})
    {
        SCOPED_TRACE(body);
        auto const errors = read(body, u"abc");
        // The dereference below needs a result, so the test has to stop here if there is none.
        ASSERT_TRUE(errors);
        EXPECT_TRUE(errors->empty());
    }
}

TEST_F(ParseResponseTest, EmptyText_AcceptsNoError)
{
    // An empty text has length 0, so an end of 1 already lies beyond it, although paragraph 1 is a
    // normal number.
    EXPECT_TRUE(parse(answer({paragraph("1", {span(0, 1)})}), OUString()).empty());
}
} // namespace
