// linguistic::http::parseJson: the tree of good JSON, nothing for bad or
// hostile JSON, and never a crash.
#include <linguistic/http.hxx>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace std::string_literals;
using boost::property_tree::ptree;
using linguistic::http::MAX_JSON_DEPTH;
using linguistic::http::MAX_JSON_VALUES;
using linguistic::http::parseJson;

// By doubling, so that building megabytes stays quick under the sanitizers.
std::string repeat(std::string const& unit, std::size_t count)
{
    // The unit must hold at least one character, because the loop below ends only by out growing.
    // The reserved size is the final one, so the appends never reallocate.
    std::string out;
    out.reserve(unit.size() * count);
    out = unit;
    // Stops at the last doubling that still fits. A two-character unit with a count of 5 aims for
    // 10: out grows from 2 to 4 to 8, and 16 would be too long.
    while (out.size() * 2 <= unit.size() * count)
        out.append(out);
    // Fills the gap with a prefix of out, which is made of whole units since both sizes are
    // multiples of the unit's: 2 characters in the example of 10. For a count of zero the
    // subtraction wraps, append clamps it to the length of out, and the return drops the result.
    out.append(out, 0, unit.size() * count - out.size());
    return count == 0 ? std::string() : out;
}

// Closes each bracket it opens, so depth is the only reason to refuse the text. A depth of 2 gives
// "[[]]".
std::string nestedArrays(std::size_t depth)
{
    return repeat("[", depth) + repeat("]", depth);
}

// The innermost "{}" is a level of its own, hence depth - 1 wrappers: a depth of 3 gives two "a"
// members around "{}". The depth must be at least 1, since 0 - 1 wraps to a huge count.
std::string nestedObjects(std::size_t depth)
{
    return repeat("{\"a\":", depth - 1) + "{}" + repeat("}", depth - 1);
}

TEST(ParseJson, ServerAnswer_TreeInDocumentOrder)
{
    std::string const text = R"({
        "program": "grammalecte-fr", "version": "2.1.1",
        "data": [{"iParagraph": 1, "lGrammarErrors": [
            {"nStart": 4, "nEnd": 9, "sType": "conj", "sRuleId": "conj_3sg",
             "aColor": [217, 128, 38], "sMessage": "Accord \"erroné\" \u00e9 \ud83d\ude00",
             "aSuggestions": ["mange", "mangent"], "URL": "", "bStrict": false,
             "oNothing": null}
        ], "lSpellingErrors": []}]
    })";
    std::optional<ptree> tree = parseJson(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->get<std::string>("program"), "grammalecte-fr");
    std::vector<std::string> keys;
    for (auto const& [key, child] : *tree)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"program", "version", "data"}));

    ptree const& data = tree->get_child("data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.front().first, ""); // array elements have empty names
    ptree const& paragraph = data.front().second;
    EXPECT_EQ(paragraph.get<int>("iParagraph"), 1);
    EXPECT_TRUE(paragraph.get_child("lSpellingErrors").empty());

    ptree const& error = paragraph.get_child("lGrammarErrors").front().second;
    EXPECT_EQ(error.get<int>("nStart"), 4);
    EXPECT_EQ(error.get<int>("nEnd"), 9);
    EXPECT_EQ(error.get<std::string>("sRuleId"), "conj_3sg");
    EXPECT_EQ(error.get<std::string>("sMessage"), "Accord \"erroné\" é \xF0\x9F\x98\x80");
    // The tree keeps scalars as text: false and null read back as the words, just as quoted
    // strings of the same spelling would.
    EXPECT_EQ(error.get<std::string>("bStrict"), "false");
    EXPECT_EQ(error.get<std::string>("oNothing"), "null");
    EXPECT_EQ(error.get<std::string>("URL"), "");
    std::vector<std::string> values;
    for (auto const& [key, child] : error.get_child("aColor"))
        values.push_back(child.data());
    EXPECT_EQ(values, (std::vector<std::string>{"217", "128", "38"}));
    values.clear();
    for (auto const& [key, child] : error.get_child("aSuggestions"))
        values.push_back(child.data());
    EXPECT_EQ(values, (std::vector<std::string>{"mange", "mangent"}));
}

TEST(ParseJson, NotJson_Nothing)
{
    // The last text needs its s suffix. As a plain literal it would be cut at the NUL and would
    // only repeat the unterminated string case.
    std::string const texts[] = {
        "",
        "   ",
        "{",
        "}",
        "[1,]",
        "{\"a\":}",
        "{\"a\" 1}",
        "{'a': 1}",
        "{\"a\": 1} trailing",
        "{\"a\": 1}}",
        "[1] [2]",
        "\"unterminated",
        "{\"a\": \"bad escape \\q\"}",
        "{\"a\": \"\\u12\"}",
        "{\"a\": tru}",
        "{\"a\": 01}",
        "nul",
        "<html>502 Bad Gateway</html>",
        "{\"a\":\"x\0y\"}"s,
    };
    for (std::string const& text : texts)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseJson(text));
    }
}

// The pairs at the limit and one above it pin the exact boundary for both kinds of bracket. The
// unclosed texts show that the refusal does not wait for a matching end.
TEST(ParseJson, NestingDepth_RefusedBeyondLimitWithoutRecursing)
{
    struct Case
    {
        char const* name;
        std::string text;
        bool parsed;
    };
    Case const cases[] = {
        {"arrays at the limit", nestedArrays(MAX_JSON_DEPTH), true},
        {"objects at the limit", nestedObjects(MAX_JSON_DEPTH), true},
        {"arrays one over", nestedArrays(MAX_JSON_DEPTH + 1), false},
        {"objects one over", nestedObjects(MAX_JSON_DEPTH + 1), false},
        // Deep enough to overflow any stack if it reached the reader.
        {"a million arrays", nestedArrays(1'000'000), false},
        {"a million unclosed arrays", repeat("[", 1'000'000), false},
        {"a hundred thousand objects", nestedObjects(100'000), false},
        {"arrays and objects mixed", repeat("[{\"k\":", 50'000), false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseJson(c.text).has_value(), c.parsed);
    }
}

TEST(ParseJson, BracketsInsideStrings_NotCounted)
{
    // 20,000 opening brackets that would count as that many levels if the depth check looked
    // inside strings.
    std::string const deepText = repeat("[{", 10'000);
    struct Case
    {
        char const* name;
        std::string text;
        bool parsed;
    };
    // The refused cases sit exactly one level above the limit: an outer array around
    // MAX_JSON_DEPTH more. If the four closing brackets inside the string were counted, the depth
    // would drop by four and that text would wrongly pass.
    Case const cases[] = {
        {"plain string", "[\"" + deepText + "\"]", true},
        {"after an escaped quote", "[\"\\\"" + deepText + "\"]", true},
        {"after escaped backslashes", "[\"\\\\\\\\\\\"" + deepText + "\"]", true},
        {"in a key", "{\"" + deepText + "\": 1}", true},
        // An escaped backslash does not escape the quote after it: the string
        // ends there and the brackets after it count.
        {"after a string ending in a backslash", "[\"\\\\\"," + nestedArrays(MAX_JSON_DEPTH) + "]",
         false},
        {"closing brackets in strings", "[\"]]]]\"," + nestedArrays(MAX_JSON_DEPTH) + "]", false},
        // The reader skips three bytes after a leading 0xEF: a quote among
        // them must not hide the brackets after it from the count.
        {"a broken byte order mark before a quote", "\xEF\"x" + nestedArrays(100'000), false},
        {"a broken byte order mark before JSON", "\xEF\"x{\"a\": 1}", false},
        {"a byte order mark", "\xEF\xBB\xBF{\"a\": 1}", true},
        {"a byte order mark before deep arrays", "\xEF\xBB\xBF" + nestedArrays(MAX_JSON_DEPTH + 1),
         false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::optional<ptree> tree = parseJson(c.text);
        EXPECT_EQ(tree.has_value(), c.parsed);
    }
    // Acceptance alone does not show that the string survived, so its text is compared too.
    std::optional<ptree> tree = parseJson("[\"" + deepText + "\"]");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->front().second.data(), deepText);
}

TEST(ParseJson, ValueCount_RefusedBeyondLimit)
{
    // As trees these would take about a gigabyte each.
    EXPECT_FALSE(parseJson("[" + repeat("0,", MAX_JSON_VALUES) + "0]"));
    // These are only MAX_JSON_VALUES / 2 + 2 arrays, the outer one included, so the refusal relies
    // on an empty array weighing more than one value in the count.
    EXPECT_FALSE(parseJson("[" + repeat("[],", MAX_JSON_VALUES / 2) + "[]]"));
    // An ordinary large answer must still pass. The last object is written apart from the repeated
    // 1,999 because a trailing comma would make the text invalid.
    std::optional<ptree> tree = parseJson("[" + repeat("{\"a\":[1,2]},", 1'999) + "{\"a\":[1,2]}]");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->size(), 2'000u);
}

// Only the absence of an exception is checked. Whether each text is accepted or refused is left
// open here.
TEST(ParseJson, HostileBytes_NeverCrash)
{
    std::string const texts[] = {
        "{\"a\":\"\xC0\xAF\"}",       // overlong
        "{\"a\":\"\xED\xA0\x80\"}",   // encoded surrogate
        "{\"a\":\"\xFF\xFE\"}",       // no UTF-8 at all
        "{\"a\":\"\\ud800\"}",        // escaped lone surrogate
        "{\"a\":\"\\udc00\\ud800\"}", // reversed pair
        "{\"a\":1e999999999}",        // number beyond double
        "{\"a\":-" + repeat("9", 100'000) + "}",
        "{\"" + repeat("k", 100'000) + "\":\"" + repeat("v", 100'000) + "\"}",
        "\"" + repeat("\\", 100'001), // escapes up to the end
        "{\"a\":1,\"a\":2}",          // duplicate keys
    };
    for (std::string const& text : texts)
    {
        // Some texts run to 100,000 bytes and more, so a failure shows just their first 40.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_NO_THROW(parseJson(text));
    }
}
} // namespace
