// The component-warning reader: the two warnings that make a result not what
// it seems are kept (and told apart), every other warning is passed on.
#include "components/ComponentLog.hxx"

#include <korvel/log/Log.hxx>

#include <gtest/gtest.h>

#include <thread>

namespace
{
using quillproof::ComponentWarning;
using quillproof::ComponentWarnings;
using Kind = ComponentWarning::Kind;

// A text counts as server trouble only if both its area and its wording fit. The area is
// "lingucomponent" or a part below it after a dot, so "lingucomponentx" does not match. A wording
// with nothing where the address or the report should be is Other.
TEST(ReadComponentWarning, Texts_ReadAsFailedRequestUnreadableAnswerServerReportOrOther)
{
    struct Case
    {
        char const* area;
        char const* text;
        Kind kind;
        char const* url;
        char const* reason;
        int status;
    };
    // Only the status at the very end is split off: "HTTP status 500, HTTP status 500" gives the
    // reason "HTTP status 500" and the status 500.
    Case const cases[] = {
        {"lingucomponent.remote",
         "http://h:1/gc_text/fr failed: Couldn't connect to server, HTTP status 0",
         Kind::RequestFailed, "http://h:1/gc_text/fr", "Couldn't connect to server", 0},
        {"lingucomponent.remote", "http://h/gc_text/fr failed: HTTP status 500, HTTP status 500",
         Kind::RequestFailed, "http://h/gc_text/fr", "HTTP status 500", 500},
        // A reason without the status at its end keeps everything; no status known.
        {"lingucomponent.remote", "http://h/x failed: odd", Kind::RequestFailed, "http://h/x",
         "odd", 0},
        {"lingucomponent.remote", "http://h/gc_text/fr gave an answer that could not be read",
         Kind::AnswerUnreadable, "http://h/gc_text/fr", "", 0},
        {"lingucomponent", "http://h/x failed: timeout, HTTP status 0", Kind::RequestFailed,
         "http://h/x", "timeout", 0},
        {"lingucomponent.remote", "Grammalecte: texte trop long", Kind::ServerReported, "", "", 0},
        // Other areas and other texts are plain warnings.
        {"configuration", "http://h/x failed: nope, HTTP status 0", Kind::Other, "", "", 0},
        {"lingucomponentx", "http://h/x failed: nope, HTTP status 0", Kind::Other, "", "", 0},
        {"lingucomponent.remote", "the settings node is missing", Kind::Other, "", "", 0},
        {"lingucomponent.remote", " gave an answer that could not be read", Kind::Other, "", "", 0},
        {"lingucomponent.remote", "Grammalecte: ", Kind::Other, "", "", 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        ComponentWarning const read = quillproof::readComponentWarning(c.area, c.text);
        // For a server's report only the kind is checked here; the request's fields stay empty.
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.request.url, c.url);
        EXPECT_EQ(read.request.reason, c.reason);
        EXPECT_EQ(read.request.httpStatus, c.status);
    }
}

class ComponentWarningsTest : public ::testing::Test
{
protected:
    // Lives in the fixture, so it outlasts the ComponentWarnings object whose callback writes to
    // it.
    std::vector<std::string> m_shown;
};

TEST_F(ComponentWarningsTest,
       ServerTrouble_KeptFirstOfEachAndNotShown_OthersShownWithoutCredentials)
{
    // Takes in what is logged anywhere in the process from here on; the thread below never refers
    // to this object.
    ComponentWarnings warnings([this](std::string const& text) { m_shown.push_back(text); });
    EXPECT_FALSE(warnings.requestFailed());
    // From a proofreading thread, as the component logs.
    std::thread(
        []
        {
            KORVEL_WARN("lingucomponent.remote",
                        "http://u:pw@a/gc_text/fr failed: HTTP status 502, HTTP status 502");
            // A second failure: it must not replace the first, which has status 502.
            KORVEL_WARN("lingucomponent.remote",
                        "http://b/gc_text/fr failed: timeout, HTTP status 0");
            KORVEL_WARN("lingucomponent.remote",
                        "http://u:pw@c/gc_text/fr gave an answer that could not be read");
            // Fits none of the known wordings, so it is shown, but without the user name and
            // password in its address.
            KORVEL_WARN("lingucomponent.remote", "odd setting at http://u:pw@d/");
            KORVEL_WARN("lingucomponent.remote", "Grammalecte: texte trop long");
            KORVEL_WARN("lingucomponent.remote", "Grammalecte: la suite");
        })
        .join();
    // The join above comes first, so nothing is still being written when the results are read.
    // ASSERT stops the test here, because the next lines dereference the value.
    ASSERT_TRUE(warnings.failedRequest());
    EXPECT_EQ(warnings.failedRequest()->url, "http://a/gc_text/fr");
    EXPECT_EQ(warnings.failedRequest()->httpStatus, 502);
    EXPECT_EQ(warnings.unreadableAnswer(), "http://c/gc_text/fr");
    EXPECT_EQ(warnings.serverReport(), "texte trop long");
    // Of the six warnings only the odd one is shown; the second failure and the second report are
    // neither kept nor shown.
    EXPECT_EQ(m_shown, std::vector<std::string>{"odd setting at http://d/"});

    // After a reset all three kept values are gone, so a later run does not see an earlier one's
    // trouble.
    warnings.reset();
    EXPECT_FALSE(warnings.failedRequest());
    EXPECT_FALSE(warnings.unreadableAnswer());
    EXPECT_FALSE(warnings.serverReport());
}

TEST_F(ComponentWarningsTest, ShowServerTrouble_PassesItOnAndStillKeepsIt)
{
    // The second argument asks for server trouble to be shown as well as kept.
    ComponentWarnings warnings([this](std::string const& text) { m_shown.push_back(text); }, true);
    KORVEL_WARN("lingucomponent.remote", "http://a/x gave an answer that could not be read");
    EXPECT_EQ(m_shown,
              std::vector<std::string>{"http://a/x gave an answer that could not be read"});
    EXPECT_EQ(warnings.unreadableAnswer(), "http://a/x");
}
} // namespace
