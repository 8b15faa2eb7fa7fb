// GrammalecteChecker::buildRequest: the URL, the form body with the text and
// the options JSON, and the settings it reads.
#include "adapter/GrammalecteSettings.hxx"
#include "support/ComponentTesting.hxx"

#include <grammalecteimp.hxx>

#include <korvel/log/Log.hxx>
#include <korvel/model/Exception.hxx>

#include <httplib.h>

#include <gtest/gtest.h>

#include <string>

using korvel::lang::Locale;
using korvel::model::Any;
using korvel::model::Reference;
using lingucomponent::grammalecte::GrammalecteChecker;

namespace
{
// Every option on, exactly as the server receives it.
constexpr std::string_view ALL_TRUE_JSON =
    R"({"typo":true,"apos":true,"eepi":true,"esp":true,"tab":true,"nbsp":true,"unit":true,)"
    R"("tu":true,"maj":true,"minis":true,"num":true,"nf":true,"virg":true,"poncfin":true,)"
    R"("ocr":true,"chim":true,"liga":true,"mapos":true,"conf":true,"loc":true,"gn":true,)"
    R"("infi":true,"conj":true,"ppas":true,"imp":true,"inte":true,"vmode":true,"bs":true,)"
    R"("pleo":true,"eleu":true,"neg":true,"redon1":true,"redon2":true,"date":true,"mc":true,)"
    R"("html":false,"latex":false,"md":false})";

// The search resumes behind the inserted text, so a replacement is not scanned again: turning
// ":true" into ":false" moves on by 6 characters. `from` must not be empty, because an empty
// string matches at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

using quilltest::FRENCH;

// SetUp stores a base URL because buildRequest returns nothing without one. Tests that need
// another address, or none, overwrite it.
class BuildRequestTest : public quilltest::GrammalecteSettingsTest
{
protected:
    void SetUp() override
    {
        GrammalecteSettingsTest::SetUp();
        set(quilltest::BASE_URL, Any(OUString(u"http://127.0.0.1:8080")));
    }

    // The result is empty when there is no base URL or fuzzing is on, so callers assert it before
    // they dereference it. A setting of the wrong type comes out as an exception instead.
    std::optional<linguistic::http::Request> build(OUString const& text,
                                                   Locale const& locale = FRENCH)
    {
        return m_checker->buildRequest(text, locale);
    }

    // The body's fields as a form decoder sees them.
    static httplib::Params decodeForm(OString const& body)
    {
        // httplib's own query parser splits at "&" and "=" and undoes the percent encoding, so the
        // body is checked by code other than its encoder. Params is a multimap: a field sent twice
        // shows up as two entries.
        httplib::Params fields;
        httplib::detail::parse_query_text(body.toStdString(), fields);
        return fields;
    }

    static std::string optionsOf(OString const& body)
    {
        httplib::Params const fields = decodeForm(body);
        auto const options = fields.find("options");
        // A missing field becomes an empty string, which makes the caller's comparison fail
        // instead of dereferencing end().
        return options == fields.end() ? std::string() : options->second;
    }

    Reference<GrammalecteChecker> m_checker{new GrammalecteChecker};
};

// The base URL is neither trimmed nor normalised. A trailing slash gives "//gc_text/fr", and a
// single space counts as a configured address, since only an empty value means that there is none.
TEST_F(BuildRequestTest, BaseURL_AppendsTextEndpointWithoutTouchingTheSeam)
{
    struct Case
    {
        char16_t const* baseURL;
        char16_t const* url;
    } const cases[] = {
        {u"http://127.0.0.1:8080", u"http://127.0.0.1:8080/gc_text/fr"},
        {u"http://127.0.0.1:8080/", u"http://127.0.0.1:8080//gc_text/fr"},
        {u"https://example.invalid/grammalecte", u"https://example.invalid/grammalecte/gc_text/fr"},
        {u" ", u" /gc_text/fr"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(OUString(c.baseURL).toStdUtf8());
        set(quilltest::BASE_URL, Any(OUString(c.baseURL)));
        auto const request = build(u"Texte.");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url, OUString(c.url));
    }
}

TEST_F(BuildRequestTest, Request_SetsFormContentTypeAndKeepsDefaultTimeouts)
{
    auto const request = build(u"Texte.");
    ASSERT_TRUE(request);
    // The expected values come from a default-constructed Request, so the test follows a change of
    // the defaults and fails only if buildRequest sets these members itself.
    linguistic::http::Request const defaults;
    EXPECT_EQ(request->contentType, OString("application/x-www-form-urlencoded"));
    EXPECT_EQ(request->timeout, defaults.timeout);
    EXPECT_EQ(request->extraLimit, defaults.extraLimit);
    EXPECT_TRUE(request->extraList.empty());
    EXPECT_TRUE(request->extraText.isEmpty());
}

TEST_F(BuildRequestTest, SSLCertVerify_DecidesVerifyTLS)
{
    for (bool const verify : {false, true})
    {
        SCOPED_TRACE(verify);
        set(quilltest::SSL_CERT_VERIFY, Any(verify));
        auto const request = build(u"Texte.");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->verifyTLS, verify);
    }
}

TEST_F(BuildRequestTest, OtherLocale_StillUsesFrenchEndpoint)
{
    // The locale has no influence on the path: "de-DE" still goes to "/gc_text/fr".
    auto const request = build(u"Text.", Locale{u"de", u"DE", u""});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, OUString(u"http://127.0.0.1:8080/gc_text/fr"));
}

TEST_F(BuildRequestTest, AllOptionsOn_SendsEveryMemberTrueAndMarkupOff)
{
    // The html, latex and md members are expected to stay false even though every option was just
    // switched on.
    setAllOptions(true);
    auto const request = build(u"Texte.");
    ASSERT_TRUE(request);
    EXPECT_EQ(optionsOf(request->body), ALL_TRUE_JSON);
}

TEST_F(BuildRequestTest, AllOptionsOff_SendsEveryMemberFalse)
{
    setAllOptions(false);
    auto const request = build(u"Texte.");
    ASSERT_TRUE(request);
    // Only members that were true change; the three markup members are already false and remain as
    // they are.
    EXPECT_EQ(optionsOf(request->body), replaceAll(std::string(ALL_TRUE_JSON), ":true", ":false"));
}

// Each reader must read its own key: switching one option off flips exactly its member.
TEST_F(BuildRequestTest, OneOptionOff_FlipsOnlyThatMember)
{
    // Starting from everything on means that a single difference per round can be traced to one
    // key. The option is switched back on at the end of each round to restore that state.
    setAllOptions(true);
    for (std::string_view name : quilltest::OPTION_NAMES)
    {
        SCOPED_TRACE(std::string(name));
        set(quilltest::optionPath(name).view(), Any(false));
        auto const request = build(u"Texte.");
        ASSERT_TRUE(request);
        // The opening quote and the colon make the match exact. Without the quote, looking for
        // nf":true would also hit the end of "conf":true and flip two members in the expected
        // text.
        std::string const member = "\"" + std::string(name) + "\":";
        EXPECT_EQ(optionsOf(request->body),
                  replaceAll(std::string(ALL_TRUE_JSON), member + "true", member + "false"));
        set(quilltest::optionPath(name).view(), Any(true));
    }
}

TEST_F(BuildRequestTest, Body_IsTextThenOptionsEachPercentEncoded)
{
    setAllOptions(true);
    OUString const text(u"Les chat sont la.");
    auto const request = build(text);
    ASSERT_TRUE(request);
    OString const encodedText = linguistic::http::percentEncode(text);
    OString const encodedOptions =
        linguistic::http::percentEncode(OUString::createFromAscii(ALL_TRUE_JSON));
    // The order of the fields is fixed, text first, and the separators "&" and "=" stay unencoded
    // while both values are encoded.
    EXPECT_EQ(request->body.toStdString(),
              "text=" + encodedText.toStdString() + "&options=" + encodedOptions.toStdString());
    // The 14 extra characters are the 5 of "text=" and the 9 of "&options=".
    EXPECT_EQ(request->body.getLength(), encodedText.getLength() + encodedOptions.getLength() + 14);
}

TEST_F(BuildRequestTest, SpecialCharacters_KeepExactlyTwoFormFields)
{
    // The texts contain the characters that have a meaning in a form body: "&", "=", "+" and "%",
    // besides line breaks, quotes and characters outside ASCII. The fourth one imitates further
    // fields and would add them to the form if it were not encoded.
    OUString const texts[] = {
        OUString(u"a&b=c+d%e"),
        OUString(u"\"Bonjour\" l'ami & «\u00a0toi\u00a0» = 100 % + 1"),
        OUString(u"ligne 1\nligne 2\r\nligne 3\rfin"),
        OUString(u"&options={\"typo\":false}&text=x"),
        OUString(u"\U0001F600 e\u0301t\u00e9 \u0153uvre"),
        OUString(u" "),
    };
    for (OUString const& text : texts)
    {
        SCOPED_TRACE(text.toStdUtf8());
        auto const request = build(text);
        ASSERT_TRUE(request);
        httplib::Params const fields = decodeForm(request->body);
        // Because Params keeps duplicates, the size of 2 together with one "text" and one
        // "options" rules out any field smuggled in by the text.
        ASSERT_EQ(fields.size(), 2u);
        ASSERT_EQ(fields.count("text"), 1u);
        ASSERT_EQ(fields.count("options"), 1u);
        // The text must come back byte for byte, with CR, LF and CR LF left unconverted.
        EXPECT_EQ(fields.find("text")->second, text.toStdUtf8());
        EXPECT_EQ(fields.find("options")->second.front(), '{');
    }
}

// The body is the result cache's key: equal inputs must give equal keys,
// and any option change must give another.
TEST_F(BuildRequestTest, Body_SameInputsGiveSameBodyAndOneOptionChangesIt)
{
    auto const first = build(u"Les chat sont la.");
    auto const second = build(u"Les chat sont la.");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, second->body);

    set(quilltest::optionPath("mc").view(), Any(true));
    auto const changed = build(u"Les chat sont la.");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->body, first->body);
}

TEST_F(BuildRequestTest, OptionWithoutValue_ThrowsRuntimeException)
{
    for (std::string_view name : {std::string_view("typo"), std::string_view("mc")})
    {
        SCOPED_TRACE(std::string(name));
        // An option without a value is an error and is not taken as off. Each one is given a value
        // again at the end of its round, so that the exception for "mc" cannot come from "typo".
        setUnchecked(quilltest::optionPath(name).view(), Any());
        EXPECT_THROW(build(u"Texte."), korvel::model::RuntimeException);
        set(quilltest::optionPath(name).view(), Any(true));
    }
}

TEST_F(BuildRequestTest, OptionOrSSLCertVerifyOfWrongType_ThrowsRuntimeException)
{
    // The string "true" is not converted to a boolean.
    setUnchecked(quilltest::optionPath("gn").view(), Any(OUString(u"true")));
    EXPECT_THROW(build(u"Texte."), korvel::model::RuntimeException);
    // The reset removes the broken "gn" value; otherwise the second exception could still come
    // from it and would prove nothing about the certificate setting. It drops the base URL too,
    // which therefore has to be stored again.
    korvel::configuration::Store::global().resetToDefaults();
    set(quilltest::BASE_URL, Any(OUString(u"http://127.0.0.1:8080")));
    // The integer 1 is refused just like the string; only a real boolean is accepted.
    setUnchecked(quilltest::SSL_CERT_VERIFY, Any(std::int32_t(1)));
    EXPECT_THROW(build(u"Texte."), korvel::model::RuntimeException);
}

TEST_F(BuildRequestTest, NoBaseURL_BuildsNothingAndReadsNoOtherSetting)
{
    // Wrong types everywhere else: reading any of them would throw.
    setUnchecked(quilltest::SSL_CERT_VERIFY, Any(OUString(u"yes")));
    setUnchecked(quilltest::optionPath("typo").view(), Any());
    for (Any const& baseURL : {Any(), Any(OUString())})
    {
        SCOPED_TRACE(std::string(baseURL.typeName()));
        setUnchecked(quilltest::BASE_URL, baseURL);
        // Declared outside the macro so that the result assigned inside EXPECT_NO_THROW can still
        // be checked afterwards.
        std::optional<linguistic::http::Request> request;
        EXPECT_NO_THROW(request = build(u"Texte."));
        EXPECT_FALSE(request);
    }
}

TEST_F(BuildRequestTest, Fuzzing_BuildsNothing)
{
    korvel::setFuzzing(true);
    auto const request = build(u"Texte.");
    // The global flag is cleared before the check, so a failure here does not carry over into
    // later tests.
    korvel::setFuzzing(false);
    EXPECT_FALSE(request);
}
} // namespace
