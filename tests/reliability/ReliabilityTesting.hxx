// Shared pieces of the reliability tests: a fixture that drives a real
// GrammalecteChecker against a loopback server with a steppable clock and
// captured warnings, canned Grammalecte answers, and checks that a result is
// well-formed.
//
//   class MyTest : public quilltest::ServiceTest {};
//   TEST_F(MyTest, X)
//   {
//       useServer("http://127.0.0.1:" + std::to_string(port));
//       auto checker = makeChecker();
//       auto result = proofread(checker, u"Les chat dorment.");
//       expectWellFormed(result);
//       advanceClock(std::chrono::seconds(30));
//   }
//
// Thread safety: LogCapture and FakeClock may be used from any thread.
#pragma once

#include "adapter/GrammalecteSettings.hxx"
#include "support/ComponentTesting.hxx"

#include <grammalecteimp.hxx>
#include <remotechecker.hxx>

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/configuration/Store.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/Any.hxx>
#include <korvel/model/Reference.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quilltest
{
class ServiceTest : public GrammalecteSettingsTest
{
protected:
    void SetUp() override
    {
        GrammalecteSettingsTest::SetUp();
        korvel::log::setFilter("");
        // Far from the clock's zero point, which the back-off starts from.
        FakeClock::nanoseconds = std::chrono::nanoseconds(std::chrono::hours(1)).count();
        lingucomponent::remote::setClockForTesting(&FakeClock::now);
    }
    void TearDown() override
    {
        lingucomponent::remote::setClockForTesting(nullptr);
        GrammalecteSettingsTest::TearDown();
    }

    static void advanceClock(std::chrono::nanoseconds step)
    {
        FakeClock::nanoseconds += step.count();
    }

    // Enables checking against `baseUrl`, with certificate checks as given.
    static void useServer(std::string const& baseUrl, bool verifyTls = true)
    {
        korvel::configuration::Store::global()
            .batch()
            .set(BASE_URL, korvel::model::Any(OUString::fromUtf8(baseUrl)))
            .set(IS_ENABLED, korvel::model::Any(true))
            .set(SSL_CERT_VERIFY, korvel::model::Any(verifyTls))
            .commit();
    }

    static korvel::model::Reference<lingucomponent::grammalecte::GrammalecteChecker> makeChecker()
    {
        return korvel::model::Reference<lingucomponent::grammalecte::GrammalecteChecker>(
            new lingucomponent::grammalecte::GrammalecteChecker);
    }

    template <class Checker>
    static korvel::linguistic2::ProofreadingResult proofread(Checker const& checker,
                                                             OUString const& text)
    {
        return checker->doProofreading(u"doc", text, FRENCH, 0, 0, {});
    }

    // The "IsReachable" value; fails the test unless the answer has its one fixed shape.
    template <class Checker> static std::optional<bool> isReachable(Checker const& checker)
    {
        auto const values = checker->getPropertyValues();
        EXPECT_EQ(values.getLength(), 1);
        if (values.getLength() != 1)
            return std::nullopt;
        EXPECT_EQ(values[0].Name, OUString(u"IsReachable"));
        return values[0].Value.template tryGet<bool>();
    }

    LogCapture m_log;
};

// Whether `text` is well-formed UTF-16: no unpaired surrogate.
inline bool isWellFormedUtf16(OUString const& text)
{
    std::u16string_view const units = text.view();
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        char16_t const unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
    }
    return true;
}

// What the host may rely on in every result: the whole paragraph as one
// sentence, every error a non-empty span inside the text, all texts well-formed.
inline void expectWellFormed(korvel::linguistic2::ProofreadingResult const& result)
{
    std::int32_t const length = result.aText.getLength();
    EXPECT_EQ(result.nBehindEndOfSentencePosition, length);
    EXPECT_EQ(result.nStartOfNextSentencePosition, length);
    EXPECT_TRUE(result.xProofreader.is());
    for (auto const& error : result.aErrors)
    {
        EXPECT_GE(error.nErrorStart, 0);
        EXPECT_GT(error.nErrorLength, 0);
        EXPECT_LE(std::int64_t(error.nErrorStart) + error.nErrorLength, length);
        EXPECT_TRUE(isWellFormedUtf16(error.aRuleIdentifier));
        EXPECT_TRUE(isWellFormedUtf16(error.aShortComment));
        EXPECT_LE(error.aSuggestions.getLength(), 10);
        for (auto const& suggestion : error.aSuggestions)
            EXPECT_TRUE(isWellFormedUtf16(suggestion));
    }
}

struct Span
{
    std::int32_t start;
    std::int32_t length;
    friend bool operator==(Span const&, Span const&) = default;
    friend std::ostream& operator<<(std::ostream& out, Span const& span)
    {
        return out << '(' << span.start << ", " << span.length << ')';
    }
};

inline std::vector<Span> spans(korvel::linguistic2::ProofreadingResult const& result)
{
    std::vector<Span> found;
    for (auto const& error : result.aErrors)
        found.push_back(Span{error.nErrorStart, error.nErrorLength});
    return found;
}

// A Grammalecte answer whose "data" holds the given paragraph entries (JSON text each).
inline std::string answerWith(std::vector<std::string> const& paragraphs)
{
    std::string json =
        R"({"program":"grammalecte-fr","version":"2.1.1","lang":"fr","error":"","data":[)";
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        json += (i ? "," : "") + paragraphs[i];
    return json + "]}";
}

// One paragraph entry with the given error entries (JSON text each).
inline std::string paragraphWith(int line, std::vector<std::string> const& errors)
{
    std::string json = R"({"iParagraph":)" + std::to_string(line) + R"(,"lGrammarErrors":[)";
    for (std::size_t i = 0; i < errors.size(); ++i)
        json += (i ? "," : "") + errors[i];
    return json + R"(],"lSpellingErrors":[]})";
}

// One error entry; `start` and `end` are JSON text, so that tests can send
// values that are no integers at all.
inline std::string errorWith(std::string const& start, std::string const& end,
                             std::string const& rule = "gn_1", std::string const& extra = "")
{
    return R"({"nStart":)" + start + R"(,"nEnd":)" + end + R"(,"sLineId":"#1","sRuleId":")" + rule +
           R"(","sType":"gn","sMessage":"Accord erroné.","aSuggestions":["chats"],"URL":"")" +
           extra + "}";
}
} // namespace quilltest
