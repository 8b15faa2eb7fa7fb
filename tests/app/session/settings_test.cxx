// The settings pieces every front end shares: the option names read from the
// schema, and keeping credentials out of the text a host shows.
#include "session/Redact.hxx"
#include "session/Settings.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace quillproof;

TEST(OptionNames, ReadFromTheSchema_The35InTheCheckersOrder)
{
    std::vector<std::string> const& names = optionNames();
    ASSERT_EQ(names.size(), 35u);
    EXPECT_EQ(names.front(), "typo");
    EXPECT_EQ(names[13], "poncfin");
    EXPECT_EQ(names.back(), "mc");
    EXPECT_TRUE(isOptionName("neg"));
    EXPECT_FALSE(isOptionName("grammar"));
    EXPECT_FALSE(isOptionName(""));
    EXPECT_FALSE(isOptionName("Options"));
}

TEST(RedactUserInfo, UrlsInsideText_LoseUserInfoByTheHostsRule)
{
    struct Case
    {
        char const* text;
        char const* shown;
    };
    Case const cases[] = {
        {"cannot reach http://u:p@h1:8080/x", "cannot reach http://h1:8080/x"},
        {"BaseURL \"https://me:pw@host/gc\" refused", "BaseURL \"https://host/gc\" refused"},
        {"<http://u:p@h>, 'http://v:q@k'", "<http://h>, 'http://k'"},
        // libcurl reads one slash or three as two: the credentials go either way.
        {"see http:/u:p@h/x and http:///u:p@h", "see http:/h/x and http:///h"},
        {"at the end http://u:p@h", "at the end http://h"},
        {"two on a line: http://a@b/ http://c:d@e", "two on a line: http://b/ http://e"},
        {"a path :/x@y and a mail me@example.org", "a path :/x@y and a mail me@example.org"},
        {"", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactUserInfo(c.text), c.shown);
    }
}
} // namespace
