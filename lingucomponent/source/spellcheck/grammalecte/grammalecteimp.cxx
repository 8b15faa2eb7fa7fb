/*
 * Turns a paragraph into a form post for a grammar server and the server's JSON answer into error
 * records. Option switches and connection settings are read from the configuration on each call,
 * and buildRequest packs the switches into the same body as the text. parseResponse must be given
 * the very text that was sent, because the answer counts code points from the start of a line and
 * tables built over that text translate them to UTF-16 offsets. An answer that yields an empty
 * list differs from one that yields nothing. The exported function at the end creates the service
 * object.
 */
#include "grammalecteimp.hxx"

#include <korvel/configuration/ConfigurationWrapper.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/i18n/Translate.hxx>
#include <korvel/lingu/LinguConfig.hxx>
#include <korvel/log/Log.hxx>
#include <korvel/model/Exception.hxx>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

using korvel::beans::PropertyState;
using korvel::beans::PropertyValue;
using korvel::lang::Locale;
using korvel::linguistic2::SingleProofreadingError;
using korvel::model::Any;
using korvel::model::Sequence;
using lingucomponent::remote::setFullCommentURL;
using lingucomponent::remote::setLineColor;
using lingucomponent::remote::takeSuggestions;

namespace lingucomponent::grammalecte
{
namespace
{
// Also the key under which configuredLocales looks up the locale list, so the name and the
// configuration must change together.
OUString const IMPLEMENTATION_NAME(u"zeq.lingu.Grammalecte");
constexpr char16_t const CONFIG_PATH[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte";
constexpr char16_t const BASE_URL_PATH[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL";
constexpr char16_t const IS_ENABLED_PATH[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/IsEnabled";
constexpr char16_t const SSL_CERT_VERIFY_PATH[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/SSLCertVerify";
// The trailing slash matters: readOption appends the bare option name to it.
constexpr char16_t const OPTIONS_PATH[] =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options/";
constexpr char const LOG_AREA[] = "lingucomponent.remote";
constexpr std::int64_t PROBE_TIMEOUT = 5;

Any readSetting(OUString const& path)
{
    return ConfigurationWrapper::get({}).getPropertyValue(path);
}

bool readBoolean(OUString const& path)
{
    if (IsFuzzing())
        return false;
    return readSetting(path).get<bool>();
}

// An empty string stands for no server, whether the setting has no value, is empty, or fuzzing is
// on; callers test for that before any exchange.
OUString getBaseURL()
{
    if (IsFuzzing())
        return OUString();
    Any const value = readSetting(BASE_URL_PATH);
    if (!value.hasValue())
        return OUString();
    return value.get<OUString>();
}

// A compile-time option name, so that each reader builds its key once.
template <std::size_t N> struct OptionName
{
    // N counts the terminating null, so "typo" gives N = 5 and the copy stays a valid C string for
    // createFromAscii.
    constexpr OptionName(char const (&text)[N]) { std::copy_n(text, N, name); }
    char name[N];
};

template <OptionName Name> bool readOption()
{
    // Only the path is kept, one per option name; the value is read anew on each call, so a
    // changed switch takes effect with the next request.
    static OUString const path =
        OUString(OPTIONS_PATH) + OUString::createFromAscii(Name.name).view();
    return readBoolean(path);
}

struct Option
{
    std::string_view name;
    bool (*read)();
};

// Uses one literal for both the JSON name and the configuration key, so the two cannot drift
// apart.
#define OPTION(name) (Option{name, &readOption<name>})
// The size must match the list: with fewer entries the rest would hold a null read pointer, which
// optionsJson calls unchecked. The order fixes the order in the request body, and so the cache
// key.
constexpr std::array<Option, 35> aOptions{
    OPTION("typo"), OPTION("apos"),   OPTION("eepi"),   OPTION("esp"),     OPTION("tab"),
    OPTION("nbsp"), OPTION("unit"),   OPTION("tu"),     OPTION("maj"),     OPTION("minis"),
    OPTION("num"),  OPTION("nf"),     OPTION("virg"),   OPTION("poncfin"), OPTION("ocr"),
    OPTION("chim"), OPTION("liga"),   OPTION("mapos"),  OPTION("conf"),    OPTION("loc"),
    OPTION("gn"),   OPTION("infi"),   OPTION("conj"),   OPTION("ppas"),    OPTION("imp"),
    OPTION("inte"), OPTION("vmode"),  OPTION("bs"),     OPTION("pleo"),    OPTION("eleu"),
    OPTION("neg"),  OPTION("redon1"), OPTION("redon2"), OPTION("date"),    OPTION("mc"),
};
#undef OPTION

// The options JSON: the 35 switches in table order, then html, latex and md off.
std::string optionsJson()
{
    // Starts without a comma because each switch before it ends with one, and closes the object.
    constexpr std::string_view TAIL = "\"html\":false,\"latex\":false,\"md\":false}";
    static_assert(TAIL.size() == 38);
    std::string json;
    // The longest result, with every switch off, is 1 + 447 + 38 = 486 bytes, so the string never
    // has to grow.
    json.reserve(512);
    json.push_back('{');
    for (Option const& option : aOptions)
    {
        json.push_back('"');
        json.append(option.name);
        json.append(option.read() ? "\":true," : "\":false,");
    }
    json.append(TAIL);
    return json;
}

// Types outside the blue list, among them "conf" and "conj", come out orange, as does the empty
// string of an error that names no type.
korvel::util::Color lineColorForType(std::string_view type)
{
    constexpr korvel::util::Color BLUE = 0x0000FF;
    constexpr korvel::util::Color ORANGE = 0xD16820;
    static constexpr std::array<std::string_view, 26> aBlue{
        "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
        "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
        "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};
    for (std::string_view blue : aBlue)
        if (blue == type)
            return BLUE;
    return ORANGE;
}

// A member's text as an integer; nothing when it is missing or no whole integer.
std::optional<std::int64_t> readInteger(boost::property_tree::ptree const& node, char const* key)
{
    auto const child = node.get_child_optional(key);
    if (!child)
        return std::nullopt;
    // The server writes plain decimal numbers: those are read directly, as
    // the tree's conversion builds a string stream for each one (a third of
    // what parsing adds to reading the JSON). Anything else, blanks or a
    // plus sign or a number out of range, takes the tree's conversion.
    std::string const& text = child->data();
    std::int64_t number = 0;
    auto const [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Success alone is not enough: for "12x" from_chars reports 12 and stops at the x, so the end
    // must be compared as well.
    if (failure == std::errc() && end == text.data() + text.size())
        return number;
    if (auto const value = child->get_value_optional<std::int64_t>())
        return *value;
    return std::nullopt;
}

std::string readString(boost::property_tree::ptree const& node, char const* key)
{
    return node.get<std::string>(key, std::string());
}

// Where each code point of the text begins, in UTF-16 units (plus the length at
// the end), and at which code point each line begins.
struct PositionTables
{
    // For a text of "a", an emoji outside the BMP and "b", this holds 0, 1, 3 and the end 4.
    std::vector<std::int32_t> codePointStart;
    std::vector<std::int32_t> lineStart{0};

    explicit PositionTables(OUString const& text)
    {
        std::int32_t const length = text.getLength();
        codePointStart.reserve(static_cast<std::size_t>(length) + 1);
        std::int32_t index = 0;
        while (index < length)
        {
            codePointStart.push_back(index);
            char32_t const c = text.iterateCodePoints(&index);
            // The server splits lines at LF and also at a CR that no LF follows.
            if (c == U'\n' || (c == U'\r' && (index == length || text[index] != u'\n')))
                lineStart.push_back(static_cast<std::int32_t>(codePointStart.size()));
        }
        // Lets an error that ends with the text look up its end like any other.
        codePointStart.push_back(length);
    }
    std::int64_t codePointCount() const
    {
        return static_cast<std::int64_t>(codePointStart.size()) - 1;
    }
};

std::optional<SingleProofreadingError> makeError(boost::property_tree::ptree const& entry,
                                                 std::int64_t lineBegin,
                                                 PositionTables const& tables)
{
    std::int64_t const s = readInteger(entry, "nStart").value_or(-1);
    std::int64_t const e = readInteger(entry, "nEnd").value_or(-1);
    // start = lineBegin + s >= 0, s < e and end = lineBegin + e <= N, checked
    // before adding: the server's numbers may be large enough to overflow the sum.
    if (s < -lineBegin || s >= e || e > tables.codePointCount() - lineBegin)
        return std::nullopt;
    // Both sums now lie between 0 and N, the valid indices of codePointStart including its end
    // entry.
    std::int64_t const start = lineBegin + s;
    std::int64_t const end = lineBegin + e;

    SingleProofreadingError error;
    auto const startUnit = tables.codePointStart[static_cast<std::size_t>(start)];
    error.nErrorStart = startUnit;
    error.nErrorLength = tables.codePointStart[static_cast<std::size_t>(end)] - startUnit;
    error.nErrorType = 2; // grammar
    error.aRuleIdentifier = OUString::fromUtf8(readString(entry, "sRuleId"));
    error.aShortComment = OUString::fromUtf8(readString(entry, "sMessage"));
    error.aFullComment = error.aShortComment;
    setLineColor(error, lineColorForType(readString(entry, "sType")));
    std::string const url = readString(entry, "URL");
    if (!url.empty())
        setFullCommentURL(error, OUString::fromUtf8(url));
    // With a null key, takeSuggestions reads the value of each array element itself.
    if (auto const suggestions = entry.get_child_optional("aSuggestions"))
        takeSuggestions(error, *suggestions, nullptr);
    return error;
}
} // namespace

GrammalecteChecker::GrammalecteChecker() : CheckerBase(OUString(CONFIG_PATH)) {}

GrammalecteChecker::~GrammalecteChecker() = default;

OUString GrammalecteChecker::getImplementationName()
{
    return IMPLEMENTATION_NAME;
}

OUString GrammalecteChecker::getServiceDisplayName(Locale const& locale)
{
    LanguageTag const tag(locale);
    auto const translation = Translate::Create("wtk", tag);
    return Translate::get("STR_DESCRIPTION_GRAMMALECTE", "Grammalecte Remote Grammar Checker",
                          translation);
}

bool GrammalecteChecker::isEnabled()
{
    if (IsFuzzing())
        return false;
    if (!readBoolean(IS_ENABLED_PATH))
        return false;
    // A service switched on without a server address counts as disabled.
    return !getBaseURL().isEmpty();
}

std::vector<OUString> GrammalecteChecker::configuredLocales()
{
    Sequence<OUString> locales;
    LinguConfig().GetLocaleListFor(u"GrammarCheckers", IMPLEMENTATION_NAME, locales);
    return locales.toVector();
}

std::optional<linguistic::http::Request> GrammalecteChecker::buildRequest(OUString const& text,
                                                                          Locale const& /*locale*/)
{
    // Read once into a local, so the address tested is the one used even if the setting changes
    // meanwhile. It may have been emptied since isEnabled ran.
    OUString const baseURL = getBaseURL();
    if (baseURL.isEmpty())
        return std::nullopt;
    linguistic::http::Request request;
    // The language is fixed in the path and the locale ignored, so a cache key without the locale
    // is enough.
    request.url = baseURL + u"/gc_text/fr";
    request.contentType = "application/x-www-form-urlencoded";
    request.verifyTLS = readBoolean(SSL_CERT_VERIFY_PATH);
    // Since the options are part of the body, changing a switch changes the cache key, and answers
    // made under other switches are not reused.
    OString const options =
        linguistic::http::percentEncode(OUString::createFromAscii(optionsJson()));
    // Encoding keeps an "&" or "=" in the paragraph from being taken for a field boundary.
    OString const encodedText = linguistic::http::percentEncode(text);

    std::string body;
    // The 14 covers "text=" (5) and "&options=" (9).
    body.reserve(static_cast<std::size_t>(encodedText.getLength() + options.getLength()) + 14);
    body.append("text=").append(encodedText.view()).append("&options=").append(options.view());
    request.body = OString(body);
    return request;
}

lingucomponent::remote::ParsedAnswer GrammalecteChecker::parseResponse(std::string const& body,
                                                                       OUString const& text,
                                                                       Locale const& /*locale*/)
{
    // Not JSON (a proxy's error page, a cut-off answer), refused by the
    // bounds, or no "data": unreadable, not clean. A failure the server
    // reports is not clean either, and is told in the server's words only.
    auto const tree = linguistic::http::parseJson(body);
    if (!tree)
        return std::nullopt;
    // Looked at before "data", so an answer carrying both counts as a failure.
    std::string const serverError = readString(*tree, "error");
    if (!serverError.empty())
    {
        KORVEL_WARN(LOG_AREA, "Grammalecte: " << serverError);
        return lingucomponent::remote::ParsedAnswer::reportedByServer();
    }
    auto const data = tree->get_child_optional("data");
    if (!data)
        return std::nullopt;

    // From here on an empty list is a valid result, meaning no errors were found.
    std::vector<SingleProofreadingError> errors;
    PositionTables const tables(text);
    auto const lineCount = static_cast<std::int64_t>(tables.lineStart.size());
    for (auto const& [unusedName, paragraph] : *data)
    {
        // Lines count from 1. A number missing or outside the text skips that paragraph alone, and
        // the check keeps the lineStart lookup below in range.
        auto const line = readInteger(paragraph, "iParagraph");
        if (!line || *line <= 0 || *line > lineCount)
            continue;
        auto const grammarErrors = paragraph.get_child_optional("lGrammarErrors");
        if (!grammarErrors)
            continue;
        std::int64_t const lineBegin = tables.lineStart[static_cast<std::size_t>(*line - 1)];
        // An entry whose positions do not fit the text is dropped, and the others are kept.
        for (auto const& [unusedKey, entry] : *grammarErrors)
            if (auto error = makeError(entry, lineBegin, tables))
                errors.push_back(std::move(*error));
    }
    return errors;
}

Sequence<PropertyValue> GrammalecteChecker::probe()
{
    linguistic::http::Request request;
    OUString const baseURL = getBaseURL();
    request.url = baseURL + u"/get_options/fr";
    request.verifyTLS = readBoolean(SSL_CERT_VERIFY_PATH);
    request.timeout = PROBE_TIMEOUT;
    // The address is tested first, so without one no request goes out and the answer is false.
    bool const reachable = !baseURL.isEmpty() && linguistic::http::get(request).ok;
    return Sequence<PropertyValue>{
        PropertyValue{u"IsReachable", 0, Any(reachable), PropertyState::DIRECT_VALUE}};
}
} // namespace lingucomponent::grammalecte

extern "C" __attribute__((visibility("default"))) korvel::model::XInterface*
lingucomponent_Grammalecte_get_implementation(korvel::model::XComponentContext* /*context*/,
                                              korvel::model::Sequence<korvel::model::Any> const&)
{
    auto* checker = new lingucomponent::grammalecte::GrammalecteChecker();
    // The raw pointer returned carries this reference, which the caller takes over and must
    // release.
    checker->acquire();
    // The object inherits XInterface along several paths; going through OWeakObject picks one of
    // them.
    return static_cast<korvel::model::OWeakObject*>(checker);
}
