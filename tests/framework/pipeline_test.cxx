// The proofreading pipeline of CheckerBase against a real loopback server:
// early returns, the enabled check, the cache, failures, ignored rules and the
// fields of the result record.
#include "FakeChecker.hxx"
#include "FrameworkTesting.hxx"

#include <korvel/configuration/Store.hxx>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using korvel::linguistic2::ProofreadingResult;
using korvel::linguistic2::SingleProofreadingError;
using korvel::linguistic2::XProofreader;
using korvel::model::Reference;
using quilltest::FakeChecker;
using quilltest::FRENCH;

namespace
{
// One loopback server serves the whole suite, while each test gets a fresh checker with an empty
// cache and no ignored rules. Traffic is therefore measured as a difference from the count at the
// start of the test.
class PipelineTest : public quilltest::FrameworkTest
{
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<quilltest::FakeServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        FrameworkTest::SetUp();
        m_checker = Reference<FakeChecker>(new FakeChecker);
        m_checker->setEnabled(true);
        // The echo path answers with errors taken from the checked text itself: a line "X|1|1"
        // comes back as rule X at start 1. Tests that need another answer change the URL.
        m_checker->setURL(s_server->url("/echo"));
        // Requests of earlier tests are already in the server's count, so this baseline makes
        // requests() start at zero.
        m_requestsBefore = s_server->requestCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(0, m_checker->lockViolations());
        // No baseline is subtracted here: the count has to be zero over the server's whole life,
        // not just for this test.
        EXPECT_EQ(0, s_server->lockedRequests()) << "the lingu mutex was held during a request";
        m_checker.clear();
        FrameworkTest::TearDown();
    }

    // The default suggested end of 1 is shorter than the texts checked with it, so a result that
    // ends at the full length cannot merely have handed the argument back.
    ProofreadingResult check(OUString const& text, std::int32_t start = 0,
                             std::int32_t suggestedEnd = 1)
    {
        return m_checker->doProofreading(u"doc-7", text, FRENCH, start, suggestedEnd, {});
    }
    std::size_t requests() const { return s_server->requestCount() - m_requestsBefore; }
    std::size_t storeListeners() const
    {
        return korvel::configuration::Store::global().listenerCount();
    }
    // Converts to the interface first, because a base class may sit at another address than the
    // object; the envelope check compares plain pointers.
    XProofreader* self() const { return static_cast<XProofreader*>(m_checker.get()); }

    // The fields every result carries, whatever path it took.
    void expectEnvelope(ProofreadingResult const& result, OUString const& text, std::int32_t start)
    {
        // The identifier is the one check() passes, so this helper fits only results obtained with
        // that value. The end positions are left to the tests because they depend on the path
        // taken.
        EXPECT_EQ(OUString(u"doc-7"), result.aDocumentIdentifier);
        EXPECT_FALSE(result.xFlatParagraph.is());
        EXPECT_EQ(text, result.aText);
        EXPECT_EQ(FRENCH, result.aLocale);
        EXPECT_EQ(start, result.nStartOfSentencePosition);
        EXPECT_FALSE(result.aProperties.hasElements());
        EXPECT_EQ(self(), result.xProofreader.get());
    }

    static inline std::unique_ptr<quilltest::FakeServer> s_server;
    Reference<FakeChecker> m_checker;
    std::size_t m_requestsBefore = 0;
};

// Reduces an error to what the tests tell apart. The rule is compared code unit by code unit, so
// "X", "x" and "X " count as three rules.
struct RuleAt
{
    std::u16string rule;
    std::int32_t start;
    friend bool operator==(RuleAt const&, RuleAt const&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RuleAt.
// A mismatch then reads "X@1" instead of a dump of bytes.
void PrintTo(RuleAt const& rule, std::ostream* out)
{
    *out << OUString(rule.rule) << "@" << rule.start;
}

std::vector<RuleAt> rulesOf(ProofreadingResult const& result)
{
    // Keeps the order of the result, so comparing two of these vectors checks the order of the
    // errors as well.
    std::vector<RuleAt> rules;
    for (SingleProofreadingError const& error : result.aErrors)
        rules.push_back({std::u16string(error.aRuleIdentifier.view()), error.nErrorStart});
    return rules;
}

// Four errors; the last two have rule identifiers that differ from "X" only by
// case or a trailing blank.
constexpr char16_t const FOUR_ERRORS[] = u"A|0|1\nX|1|1\nx|2|1\nX |3|1";
std::vector<RuleAt> const ALL_FOUR{{u"A", 0}, {u"X", 1}, {u"x", 2}, {u"X ", 3}};
// Only the entry at start 1 is gone; a filter that folded case or trimmed blanks would also lose
// those at 2 or 3.
std::vector<RuleAt> const WITHOUT_X{{u"A", 0}, {u"x", 2}, {u"X ", 3}};
} // namespace

TEST_F(PipelineTest, DoProofreading_EmptyTextOrLaterStart_ReturnsArgumentsWithoutWork)
{
    struct Case
    {
        char const* name;
        char16_t const* text;
        // A start other than 0 is enough to return early, negative values included; empty text
        // does so even at 0.
        std::int32_t start;
    } const cases[] = {
        {"empty text", u"", 0},
        {"start 5", u"A|0|1 and more words", 5},
        {"negative start", u"A|0|1", -1},
    };
    std::size_t const listeners = storeListeners();
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The texts are 0, 20 and 5 characters long, so an end of 17 can only be the argument
        // passed through.
        ProofreadingResult const result = check(c.text, c.start, 17);
        expectEnvelope(result, c.text, c.start);
        EXPECT_EQ(17, result.nBehindEndOfSentencePosition);
        EXPECT_EQ(17, result.nStartOfNextSentencePosition);
        EXPECT_FALSE(result.aErrors.hasElements());
    }
    // Zero shows that the early return comes before the enabled check, not just before the
    // request.
    EXPECT_EQ(0, m_checker->isEnabledCalls());
    EXPECT_EQ(0, m_checker->buildRequestCalls());
    EXPECT_EQ(0u, requests());
    EXPECT_EQ(listeners, storeListeners()) << "no subscription for an early return";
}

TEST_F(PipelineTest, DoProofreading_Disabled_CoversParagraphAndSubscribesWithoutRequest)
{
    m_checker->setEnabled(false);
    std::size_t const listeners = storeListeners();

    ProofreadingResult const result = check(u"abc", 0, 1);

    expectEnvelope(result, u"abc", 0);
    // The length of "abc", not the suggested end of 1: a disabled service reports the paragraph as
    // done, whereas an early return hands back the argument.
    EXPECT_EQ(3, result.nBehindEndOfSentencePosition);
    EXPECT_EQ(3, result.nStartOfNextSentencePosition);
    EXPECT_FALSE(result.aErrors.hasElements());
    EXPECT_EQ(1, m_checker->isEnabledCalls());
    EXPECT_EQ(0, m_checker->buildRequestCalls());
    EXPECT_EQ(0u, requests());
    EXPECT_EQ(listeners + 1, storeListeners()) << "the subscription is made while disabled";
}

TEST_F(PipelineTest, DoProofreading_NoRequestBuilt_ReturnsWholeParagraphWithoutErrors)
{
    // With an empty URL the fake is still asked to build a request, but nothing is sent.
    m_checker->setURL(OUString());
    // Five characters plus 35 dots make 40, far from the suggested end of 1. The text starts with
    // a line the echo path would turn into an error.
    OUString const text = OUString(u"A|0|1") + std::u16string(35, u'.');
    ASSERT_EQ(40, text.getLength());

    ProofreadingResult const result = check(text, 0, 1);

    expectEnvelope(result, text, 0);
    EXPECT_EQ(40, result.nBehindEndOfSentencePosition);
    EXPECT_EQ(40, result.nStartOfNextSentencePosition);
    EXPECT_FALSE(result.aErrors.hasElements());
    EXPECT_EQ(1, m_checker->buildRequestCalls());
    EXPECT_EQ(0u, requests());
}

TEST_F(PipelineTest, DoProofreading_ServerAnswer_GivesParsedErrorsInOrder)
{
    ProofreadingResult const result = check(FOUR_ERRORS, 0, 1);

    expectEnvelope(result, FOUR_ERRORS, 0);
    EXPECT_EQ(OUString(FOUR_ERRORS).getLength(), result.nBehindEndOfSentencePosition);
    EXPECT_EQ(OUString(FOUR_ERRORS).getLength(), result.nStartOfNextSentencePosition);
    EXPECT_EQ(ALL_FOUR, rulesOf(result));
    EXPECT_EQ(1u, requests());
}

TEST_F(PipelineTest, DoProofreading_SameParagraphAgain_AnsweredFromCacheWithoutTraffic)
{
    ProofreadingResult const first = check(FOUR_ERRORS);
    // The second call has to build its request again to have a key to look up, but neither sends
    // nor parses anything.
    ProofreadingResult const second = check(FOUR_ERRORS);

    EXPECT_EQ(ALL_FOUR, rulesOf(second));
    EXPECT_EQ(rulesOf(first), rulesOf(second));
    EXPECT_EQ(1u, requests());
    EXPECT_EQ(1, m_checker->parseResponseCalls());
    EXPECT_EQ(2, m_checker->buildRequestCalls()) << "the request body is the cache key";
}

TEST_F(PipelineTest, DoProofreading_AnswerWithoutErrors_IsCachedToo)
{
    EXPECT_FALSE(check(u"nothing wrong here").aErrors.hasElements());
    // Were an empty list taken for a cache miss, this call would send a second request.
    EXPECT_FALSE(check(u"nothing wrong here").aErrors.hasElements());
    EXPECT_EQ(1u, requests());
}

TEST_F(PipelineTest, DoProofreading_FailedOrEmptyAnswer_NoErrorsAndNothingCached)
{
    // 203 is a success, but only 200 counts as an answer to parse.
    for (char const* path : {"/status/500", "/status/404", "/status/203", "/empty"})
    {
        SCOPED_TRACE(path);
        m_checker->setURL(s_server->url(path));
        // The request count runs on across the four paths, so each one is measured from its own
        // start.
        std::size_t const before = requests();
        for (int i = 0; i < 2; ++i)
        {
            ProofreadingResult const result = check(FOUR_ERRORS);
            expectEnvelope(result, FOUR_ERRORS, 0);
            EXPECT_EQ(OUString(FOUR_ERRORS).getLength(), result.nBehindEndOfSentencePosition);
            EXPECT_FALSE(result.aErrors.hasElements());
        }
        EXPECT_EQ(2u, requests() - before) << "each call asks the server again";
    }
    // Eight checks, and the parser was not called for one of them: status and empty body are
    // judged before parsing.
    EXPECT_EQ(0, m_checker->parseResponseCalls());

    // The same paragraph is checked for real once the server answers.
    m_checker->setURL(s_server->url("/echo"));
    // A failure stored for this paragraph would show up here as an empty list.
    EXPECT_EQ(ALL_FOUR, rulesOf(check(FOUR_ERRORS)));
}

TEST_F(PipelineTest, DoProofreading_UnreadableAnswer_NoErrorsNothingCachedOneWarning)
{
    OUString const html = s_server->url("/html");
    m_checker->setURL(html);
    for (int i = 0; i < 2; ++i)
    {
        ProofreadingResult const result = check(FOUR_ERRORS);
        expectEnvelope(result, FOUR_ERRORS, 0);
        EXPECT_EQ(OUString(FOUR_ERRORS).getLength(), result.nBehindEndOfSentencePosition);
        EXPECT_FALSE(result.aErrors.hasElements());
    }
    EXPECT_EQ(2u, requests()) << "an unreadable answer is not remembered as clean";
    // Unlike a failed status, this answer does reach the parser, and does so on both calls because
    // nothing was stored.
    EXPECT_EQ(2, m_checker->parseResponseCalls());
    // Comparing the whole list also checks the number: two unreadable answers from the same URL
    // give one warning.
    EXPECT_EQ(std::vector<std::string>{html.toStdUtf8() + " gave an answer that could not be read"},
              m_log.texts());

    // Once the server answers properly, the paragraph gets its errors.
    m_checker->setURL(s_server->url("/echo"));
    EXPECT_EQ(ALL_FOUR, rulesOf(check(FOUR_ERRORS)));
    EXPECT_EQ(3u, requests());
}

TEST_F(PipelineTest, IgnoreRule_HidesExactRuleInFreshAndCachedResults)
{
    m_checker->ignoreRule(u"X", FRENCH);
    EXPECT_EQ(WITHOUT_X, rulesOf(check(FOUR_ERRORS))) << "fresh";
    // Answered from the cache, so ignored rules have to be filtered on this path as well as after
    // parsing.
    EXPECT_EQ(WITHOUT_X, rulesOf(check(FOUR_ERRORS))) << "cached";
    EXPECT_EQ(1u, requests());

    m_checker->resetIgnoreRules();
    EXPECT_EQ(ALL_FOUR, rulesOf(check(FOUR_ERRORS))) << "the cache holds the unfiltered list";
    // Still one request: X came back from the stored list, so filtering must work on a copy and
    // leave the cache as it was.
    EXPECT_EQ(1u, requests());
}

TEST_F(PipelineTest, IgnoreRule_AfterCaching_AppliesToCachedResult)
{
    EXPECT_EQ(ALL_FOUR, rulesOf(check(FOUR_ERRORS)));
    // The text is checked as French, yet an ignore given for German hides X too.
    m_checker->ignoreRule(u"X", korvel::lang::Locale{u"de", u"DE", u""});
    m_checker->ignoreRule(u"", FRENCH);
    EXPECT_EQ(WITHOUT_X, rulesOf(check(FOUR_ERRORS))) << "whatever the locale of the ignore";
    EXPECT_EQ(1u, requests());
}

TEST_F(PipelineTest, IgnoreRule_EmptyIdentifier_KeepsErrorsWithoutRule)
{
    // An empty identifier ignores nothing; otherwise the error of the first line, which has no
    // rule, would vanish.
    m_checker->ignoreRule(u"", FRENCH);
    EXPECT_EQ((std::vector<RuleAt>{{u"", 0}, {u"A", 1}}), rulesOf(check(u"|0|1\nA|1|1")));
}

TEST_F(PipelineTest, IgnoreRule_SameRuleForTwoLocales_OneResetBringsItBack)
{
    m_checker->ignoreRule(u"X", FRENCH);
    m_checker->ignoreRule(u"X", korvel::lang::Locale{u"fr", u"CA", u""});
    m_checker->ignoreRule(u"A", FRENCH);
    EXPECT_EQ((std::vector<RuleAt>{{u"x", 2}, {u"X ", 3}}), rulesOf(check(FOUR_ERRORS)));
    // Three ignores, two of them for X under different locales, are undone by a single reset.
    m_checker->resetIgnoreRules();
    EXPECT_EQ(ALL_FOUR, rulesOf(check(FOUR_ERRORS)));
}

TEST_F(PipelineTest, DoProofreading_PropertiesArgument_ChangesNothing)
{
    // The property is neither applied as an ignore nor copied into the result.
    korvel::model::Sequence<korvel::beans::PropertyValue> const properties{
        korvel::beans::PropertyValue{u"IgnoreRules", 0, korvel::model::Any(true),
                                     korvel::beans::PropertyState::DIRECT_VALUE}};
    ProofreadingResult const result =
        m_checker->doProofreading(u"doc-7", FOUR_ERRORS, FRENCH, 0, 1, properties);
    EXPECT_EQ(ALL_FOUR, rulesOf(result));
    EXPECT_FALSE(result.aProperties.hasElements());
}

TEST_F(PipelineTest, TwoServices_ShareNoCacheNorIgnoredRules)
{
    Reference<FakeChecker> other(new FakeChecker);
    other->setEnabled(true);
    other->setURL(s_server->url("/echo"));

    m_checker->ignoreRule(u"X", FRENCH);
    EXPECT_EQ(WITHOUT_X, rulesOf(check(FOUR_ERRORS)));
    // Same text and URL as the call before, so a shared cache would leave the count at one request
    // and a shared ignore list would drop X. check() cannot be used because it is tied to
    // m_checker.
    EXPECT_EQ(ALL_FOUR, rulesOf(other->doProofreading(u"d", FOUR_ERRORS, FRENCH, 0, 1, {})));
    EXPECT_EQ(2u, requests());
    // TearDown looks only at m_checker, so the second service is checked here.
    EXPECT_EQ(0, other->lockViolations());
}
