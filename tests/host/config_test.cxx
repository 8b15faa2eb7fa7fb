// The configuration store: schema defaults, settings files, batches and their
// notifications, the provider and access objects that components use, and
// LinguConfig.
#include <korvel/configuration/ConfigurationWrapper.hxx>
#include <korvel/configuration/Store.hxx>
#include <korvel/container/XNameAccess.hxx>
#include <korvel/fuzzing.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/lingu/LinguConfig.hxx>
#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/WeakImplHelper.hxx>
#include <korvel/util/Changes.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace korvel::configuration;
using korvel::beans::NamedValue;
using korvel::container::NoSuchElementException;
using korvel::container::XNameAccess;
using korvel::lang::IllegalArgumentException;
using korvel::model::Any;
using korvel::model::Query;
using korvel::model::Reference;
using korvel::model::Sequence;
using korvel::model::XInterface;
using korvel::util::ChangesEvent;
using korvel::util::XChangesListener;
using korvel::util::XChangesNotifier;

namespace
{
// Paths start with a slash and have no trailing slash. The store matches them exactly, so a path
// built by joining, as in OPTIONS + u"/neg", must bring its own separator.
constexpr char16_t const* NODE = u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte";
constexpr char16_t const* OPTIONS =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options";
constexpr char16_t const* BASE_URL =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL";
constexpr char16_t const* IS_ENABLED =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/IsEnabled";
constexpr char16_t const* TYPO =
    u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options/typo";
constexpr char16_t const* CHECKERS =
    u"/org.quillwork.Office.Linguistic/ServiceManager/GrammarCheckers";
constexpr char16_t const* GRAMMALECTE_LOCALES =
    u"/org.quillwork.Office.Linguistic/ServiceManager/GrammarCheckers/zeq.lingu.Grammalecte";
constexpr char16_t const* ACCESS_SERVICE = u"korvel.configuration.ConfigurationAccess";

// The shipped default of GRAMMALECTE_LOCALES. Tests compare it as a whole sequence, so the order
// counts as well as the members.
Sequence<OUString> frenchLocales()
{
    return {u"fr-FR", u"fr-BE", u"fr-CA", u"fr-CH", u"fr-LU", u"fr-MC"};
}

// Counts its events and runs an optional action inside each.
class RecordingListener : public korvel::model::WeakImplHelper<XChangesListener>
{
public:
    explicit RecordingListener(std::function<void(ChangesEvent const&)> action = {})
        : m_action(std::move(action))
    {
    }
    void changesOccurred(ChangesEvent const& event) override
    {
        // The event is recorded before the action runs, so it is counted even when the action
        // throws or commits again. The copy also keeps a reference to the event's Source until the
        // vector is cleared.
        events.push_back(event);
        if (m_action)
            m_action(event);
    }
    void disposing(korvel::lang::EventObject const&) override {}

    std::vector<ChangesEvent> events;

private:
    std::function<void(ChangesEvent const&)> m_action;
};

// Turns a listener made with new into a counted reference that then owns it. Tests keep the raw
// pointer to read events, so the returned reference must be held for as long as that pointer is
// used.
Reference<XChangesListener> asListener(RecordingListener* listener)
{
    return Reference<XChangesListener>(listener);
}

// Builds the argument list of a well-formed request: one NamedValue called "nodepath". The path is
// taken as an Any so that a test can also pass a value of the wrong type, such as true.
Sequence<Any> nodePathArguments(Any path)
{
    return {Any(NamedValue{u"nodepath", std::move(path)})};
}

// Opens a node the way a component does, through the provider's service name. The result is a bare
// XInterface, which callers query for XNameAccess or XChangesNotifier.
Reference<XInterface> openNode(Reference<korvel::lang::XMultiServiceFactory> const& provider,
                               OUString const& path)
{
    return provider->createInstanceWithArguments(ACCESS_SERVICE, nodePathArguments(Any(path)));
}

// Tests that touch the process store leave it as they found it.
class GlobalStoreTest : public ::testing::Test
{
protected:
    // Resetting before as well as after keeps a test independent of whatever ran earlier in the
    // process. TearDown also runs after a failed ASSERT has left the test body early.
    void SetUp() override { Store::global().resetToDefaults(); }
    void TearDown() override { Store::global().resetToDefaults(); }
};

// A store of its own per test, over the shipped schema.
class StoreTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture object for each test, so values and listeners set in one
    // test cannot reach another.
    Store m_store{Store::defaultSchema()};
};
} // namespace

TEST(DefaultSchema, ShippedText_GivesEveryValueItsTypeAndDefault)
{
    // One expected schema entry. In this table an empty Any stands for nil, and it appears just in
    // the rows marked nillable.
    struct Case
    {
        char const* key; // below NODE
        ValueType type;
        bool nillable;
        Any defaultValue;
    };
    Case const aCases[] = {
        {"BaseURL", ValueType::String, true, Any()},
        {"IsEnabled", ValueType::Boolean, false, Any(true)},
        {"SSLCertVerify", ValueType::Boolean, false, Any(true)},
        {"ServerProgram", ValueType::String, true, Any()},
        {"ServerWorkers", ValueType::Integer, true, Any()},
        {"Options/typo", ValueType::Boolean, false, Any(true)},
        {"Options/tab", ValueType::Boolean, false, Any(true)},
        {"Options/poncfin", ValueType::Boolean, false, Any(false)},
        {"Options/ocr", ValueType::Boolean, false, Any(false)},
        {"Options/liga", ValueType::Boolean, false, Any(false)},
        {"Options/mapos", ValueType::Boolean, false, Any(false)},
        {"Options/chim", ValueType::Boolean, false, Any(true)},
        {"Options/neg", ValueType::Boolean, false, Any(false)},
        {"Options/redon1", ValueType::Boolean, false, Any(false)},
        {"Options/redon2", ValueType::Boolean, false, Any(false)},
        {"Options/date", ValueType::Boolean, false, Any(true)},
        {"Options/mc", ValueType::Boolean, false, Any(false)},
    };
    auto const& schema = Store::defaultSchema();
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.key);
        // Joins the short key to the node, so "Options/typo" is looked up as
        // ".../Grammalecte/Options/typo".
        OUString const path = OUString(NODE) + u"/" + OUString::fromUtf8(c.key).view();
        auto const entry = std::find_if(schema.begin(), schema.end(),
                                        [&](SchemaEntry const& e) { return e.path == path; });
        // This has to be an ASSERT, because the lines below dereference the iterator, which would
        // be the end of the schema if the path were absent.
        ASSERT_NE(entry, schema.end());
        EXPECT_EQ(entry->type, c.type);
        EXPECT_EQ(entry->nillable, c.nillable);
        EXPECT_EQ(entry->defaultValue, c.defaultValue);
    }
    // The locale list lies below ServiceManager and not below NODE, so the table above, whose keys
    // are relative to NODE, cannot hold it.
    auto const locales =
        std::find_if(schema.begin(), schema.end(),
                     [](SchemaEntry const& e) { return e.path == OUString(GRAMMALECTE_LOCALES); });
    ASSERT_NE(locales, schema.end());
    EXPECT_EQ(locales->type, ValueType::StringList);
    EXPECT_EQ(locales->defaultValue, Any(frenchLocales()));
}

// childNames gives the direct children in schema order, with values and nodes mixed: "Options" is
// a node and comes last among the nine. The order matters beyond display, since a commit also
// lists its changes in schema order.
TEST(DefaultSchema, ShippedText_KeepsFileOrderOfNodesAndOptions)
{
    Store store(Store::defaultSchema());
    EXPECT_EQ(store.childNames(NODE),
              (std::vector<OUString>{u"BaseURL", u"IsEnabled", u"SSLCertVerify", u"ServerProgram",
                                     u"ServerWorkers", u"IgnoredRules", u"SkipPatterns",
                                     u"RememberResults", u"Options"}));
    std::vector<OUString> const aOptionOrder = {
        u"typo",  u"apos", u"eepi", u"esp",  u"tab",     u"nbsp",   u"unit", u"tu",   u"maj",
        u"minis", u"num",  u"nf",   u"virg", u"poncfin", u"ocr",    u"chim", u"liga", u"mapos",
        u"conf",  u"loc",  u"gn",   u"infi", u"conj",    u"ppas",   u"imp",  u"inte", u"vmode",
        u"bs",    u"pleo", u"eleu", u"neg",  u"redon1",  u"redon2", u"date", u"mc"};
    EXPECT_EQ(store.childNames(OPTIONS), aOptionOrder);
    // Reading each option by its full path shows that the listed names are values with a boolean
    // default, not nested nodes.
    for (OUString const& option : aOptionOrder)
        EXPECT_TRUE(store.getValue(std::u16string(OPTIONS) + u"/" + std::u16string(option.view()))
                        .has<bool>());
}

// Separates three results of getValue: a path that is unknown or names a node throws, a nil value
// returns an empty Any, and a set value returns itself. hasNode is wider, as it accepts the path
// of a value too.
TEST_F(StoreTest, GetValue_UnknownPathOrNode_ThrowsNoSuchElement)
{
    EXPECT_THROW(m_store.getValue(u"/org.quillwork.Office.Linguistic/Nope"),
                 NoSuchElementException);
    EXPECT_THROW(m_store.getValue(NODE), NoSuchElementException);
    // A trailing slash makes a different path, since nothing is normalised before the lookup.
    EXPECT_THROW(m_store.getValue(std::u16string(IS_ENABLED) + u"/"), NoSuchElementException);
    EXPECT_FALSE(m_store.getValue(BASE_URL).hasValue()); // nil
    EXPECT_TRUE(m_store.hasNode(NODE));
    EXPECT_TRUE(m_store.hasNode(IS_ENABLED));
    // "Gram" is a prefix of "Grammalecte" as text but not a whole path segment, so a plain prefix
    // comparison would wrongly find it.
    EXPECT_FALSE(m_store.hasNode(u"/org.quillwork.Office.Linguistic/GrammarChecking/Gram"));
}

// A checked set refuses a bad value at the call itself, before any commit. There is no conversion:
// the long 1 is not taken for true, and a single string is not taken for a list of one.
TEST_F(StoreTest, BatchSet_ValueOfWrongType_ThrowsAndStoresNothing)
{
    struct Case
    {
        char const* name;
        char16_t const* path;
        Any value;
    };
    Case const aCases[] = {
        {"string into boolean", IS_ENABLED, Any(u"yes")},
        {"long into boolean", IS_ENABLED, Any(std::int32_t(1))},
        {"nil into boolean", IS_ENABLED, Any()},
        {"boolean into nillable string", BASE_URL, Any(true)},
        {"string into string list", GRAMMALECTE_LOCALES, Any(u"fr-FR")},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        // The batch is kept in a variable because it must outlive the exception: committing it
        // afterwards shows that the refused value was not queued.
        auto batch = m_store.batch();
        EXPECT_THROW(batch.set(c.path, c.value), IllegalArgumentException);
        batch.commit();
        // The global store serves as the source of the defaults here. That works because
        // GlobalStoreTest puts it back to them after each of its tests.
        EXPECT_EQ(m_store.getValue(c.path), Store::global().getValue(c.path));
    }
    // A path that is not a value is reported as a missing element, not as a bad argument, even
    // though true could never fit a node.
    EXPECT_THROW(m_store.batch().set(u"/org.quillwork.Office.Linguistic/Nope", Any(true)),
                 NoSuchElementException);
    EXPECT_THROW(m_store.batch().set(NODE, Any(true)), NoSuchElementException);
}

// The default of BaseURL is already nil, so a real string is stored first. Without it the test
// would pass even if setting nil did nothing.
TEST_F(StoreTest, BatchSet_NilIntoNillableString_StoresNil)
{
    m_store.batch().set(BASE_URL, Any(u"http://127.0.0.1:1")).commit();
    m_store.batch().set(BASE_URL, Any()).commit();
    EXPECT_FALSE(m_store.getValue(BASE_URL).hasValue());
}

// setUnchecked skips the type and nil checks, so tests can plant values that set refuses and see
// how readers cope. It still insists on a known path, as the last line shows. The stored value
// comes back with its own type: an int32 reads as "long", not as a boolean.
TEST_F(StoreTest, SetUnchecked_WrongType_IsReturnedAsStored)
{
    m_store.batch().setUnchecked(IS_ENABLED, Any(u"yes")).commit();
    EXPECT_EQ(m_store.getValue(IS_ENABLED), Any(u"yes"));
    m_store.batch().setUnchecked(IS_ENABLED, Any(std::int32_t(1))).commit();
    EXPECT_EQ(m_store.getValue(IS_ENABLED).typeName(), "long");
    m_store.batch().setUnchecked(IS_ENABLED, Any()).commit();
    EXPECT_FALSE(m_store.getValue(IS_ENABLED).hasValue());
    EXPECT_THROW(m_store.batch().setUnchecked(u"/nope", Any(true)), NoSuchElementException);
}

TEST_F(StoreTest, LoadText_GoodSettings_SetsTheirValuesAndKeepsTheRest)
{
    // The default of "neg" is false. Storing true first lets the test tell a load that merges into
    // the current values from one that starts again from the defaults.
    m_store.batch().set(std::u16string(OPTIONS) + u"/neg", Any(true)).commit();
    // The quotes in the headers matter: a bare dot separates keys in TOML, so
    // "org.quillwork.Office.Linguistic" and "zeq.lingu.Grammalecte" must be quoted to stay single
    // path segments. The inline table for Options sets typo and leaves its siblings alone.
    m_store.loadText(R"(
["org.quillwork.Office.Linguistic".GrammarChecking.Grammalecte]
BaseURL = "http://127.0.0.1:8080/é"
IsEnabled = false
ServerWorkers = 3
Options = { typo = false }

["org.quillwork.Office.Linguistic".ServiceManager.GrammarCheckers]
"zeq.lingu.Grammalecte" = ["fr-FR", "fr-BE"]
)",
                     "settings.toml");
    EXPECT_EQ(m_store.getValue(BASE_URL), Any(u"http://127.0.0.1:8080/é"));
    // Integers from a settings file arrive as 64-bit values, so the expected Any must hold an
    // int64 to compare equal.
    EXPECT_EQ(m_store.getValue(std::u16string(NODE) + u"/ServerWorkers"), Any(std::int64_t{3}));
    EXPECT_EQ(m_store.getValue(IS_ENABLED), Any(false));
    EXPECT_EQ(m_store.getValue(TYPO), Any(false));
    EXPECT_EQ(m_store.getValue(GRAMMALECTE_LOCALES), Any(Sequence<OUString>{u"fr-FR", u"fr-BE"}));
    EXPECT_EQ(m_store.getValue(std::u16string(OPTIONS) + u"/neg"), Any(true)); // not in the text
    EXPECT_EQ(m_store.getValue(std::u16string(NODE) + u"/SSLCertVerify"), Any(true));
}

TEST_F(StoreTest, LoadText_BadSettings_RefusedWholeWithFileKeyAndType)
{
    struct Case
    {
        char const* name;
        char const* text;
        // Pieces that must each occur somewhere in the error text. The wording between them is
        // left free.
        std::vector<std::string> inMessage;
    };
    // Each text first sets a valid value, which must not be applied either.
    std::string const header =
        "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\nIsEnabled = false\n";
    Case const aCases[] = {
        {"syntax error", "BaseURL = \"unterminated\n", {"settings.toml:3:"}},
        {"unknown key",
         "Colour = true\n",
         {"settings.toml: ", "unknown key",
          "\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Colour\""}},
        {"unknown node",
         "[\"org.quillwork.Office.Linguistic\".Spelling]\nx = 1\n",
         {"settings.toml: ", "\"/org.quillwork.Office.Linguistic/Spelling\""}},
        {"string for a boolean",
         "SSLCertVerify = \"yes\"\n",
         {"settings.toml: ",
          "\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/SSLCertVerify\" must "
          "be a boolean"}},
        {"number for a string",
         "BaseURL = 8080\n",
         {"\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL\" must be a "
          "string"}},
        {"string for an integer",
         "ServerWorkers = \"4\"\n",
         {"\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/ServerWorkers\" must "
          "be an integer"}},
        {"table for a boolean",
         "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte.SSLCertVerify]\n",
         {"/Grammalecte/SSLCertVerify\" must be a boolean"}},
        {"value for a node",
         "Options = false\n",
         {"\"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/Options\" must be a "
          "table"}},
        {"list with a number",
         "[\"org.quillwork.Office.Linguistic\".ServiceManager.GrammarCheckers]\n"
         "\"zeq.lingu.Grammalecte\" = [\"fr-FR\", 2]\n",
         {"\"/org.quillwork.Office.Linguistic/ServiceManager/GrammarCheckers/"
          "zeq.lingu.Grammalecte\" must be a list of strings"}},
    };
    auto* listener = new RecordingListener;
    Reference<XChangesListener> const hold = asListener(listener);
    // Registered at the top of the tree so that a change to any value below it, even one later
    // undone, would be heard.
    m_store.addListener(u"/org.quillwork.Office.Linguistic", hold);
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            // The name is used just to label messages; the text comes from the first argument.
            m_store.loadText(header + c.text, "settings.toml");
            ADD_FAILURE() << "accepted";
        }
        catch (SettingsError const& error)
        {
            for (std::string const& part : c.inMessage)
                EXPECT_NE(std::string(error.what()).find(part), std::string::npos)
                    << error.what() << "\n  lacks: " << part;
        }
        // The header asked for false, so still reading true shows that the valid line was dropped
        // together with the bad one. Checking after each case pins a failure to its case.
        EXPECT_EQ(m_store.getValue(IS_ENABLED), Any(true));
    }
    EXPECT_TRUE(listener->events.empty());
}

// Errors from a file must begin with its path, whether it cannot be opened or its contents do not
// fit the schema.
TEST_F(StoreTest, LoadFile_MissingOrBadFile_NamesTheFile)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    auto const directory =
        std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    auto const bad = directory / "bad.toml";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before loadFile opens it. The integer 1 is not accepted as a boolean.
    std::ofstream(bad) << "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n"
                          "IsEnabled = 1\n";
    struct Case
    {
        std::filesystem::path file;
        std::string inMessage;
    };
    Case const aCases[] = {
        {directory / "missing.toml", (directory / "missing.toml").string() + ": "},
        {bad, bad.string() + ": \"" + OUString(IS_ENABLED).toStdUtf8() + "\" must be a boolean"},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.file.string());
        try
        {
            m_store.loadFile(c.file);
            ADD_FAILURE() << "accepted";
        }
        catch (SettingsError const& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.inMessage), std::string::npos)
                << error.what();
        }
    }
    std::filesystem::remove_all(directory);
}

// Puts the separator between the parts but not after the last: repeated("a", 3, ".") gives
// "a.a.a". Zero times gives an empty string.
std::string repeated(std::string const& part, int times, std::string const& between = "")
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += (i ? between : "") + part;
    return text;
}

// The parser recurses once per level: a text nesting deeper than any schema
// path is refused, with its line, before the parser sees it.
TEST_F(StoreTest, LoadText_NestingTooDeep_RefusedWithItsLineBeforeParsing)
{
    struct Case
    {
        char const* name;
        std::string text;
        char const* inMessage; // empty: accepted
    };
    std::string const grammar =
        "[\"org.quillwork.Office.Linguistic\".GrammarChecking.Grammalecte]\n";
    Case const aCases[] = {
        {"a header of 50,000 names", "# header\n\n[" + repeated("a", 50000, ".") + "]\n",
         "settings.toml:3: "},
        {"an array-of-tables header", "[[" + repeated("a", 40, ".") + "]]\n", "settings.toml:1: "},
        {"a dotted key under a header", grammar + "\n" + repeated("a", 40, ".") + " = 1\n",
         "settings.toml:3: "},
        {"inline tables", "a = " + repeated("{b=", 40) + "1" + repeated("}", 40) + "\n",
         "settings.toml:1: "},
        {"arrays over several lines", "a = [\n" + repeated("[", 40, "\n") + "\n",
         "settings.toml:33: "},
        // Dots and brackets in strings and comments are no levels.
        {"strings and comments",
         grammar + "# " + repeated("[{.", 100) + "\nBaseURL = \"" + repeated(".[{", 100) +
             "\"\nServerProgram = '''\n" + repeated(".[", 100, "\n") + "'''\n",
         ""},
        {"many values side by side",
         grammar + "IgnoredRules = [" + repeated("\"a.b\"", 200, ", ") + "]\nOptions = {" +
             repeated("typo = true", 1) + "}\n",
         ""},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            m_store.loadText(c.text, "settings.toml");
            // Reached when the text was accepted, so it fails for each case that expected a
            // message.
            EXPECT_STREQ(c.inMessage, "") << "accepted";
        }
        catch (SettingsError const& error)
        {
            std::string const message = error.what();
            // Needed besides the next check: every string starts with the empty string, so a
            // refused text that should have loaded would otherwise get past starts_with.
            EXPECT_NE(*c.inMessage, '\0') << message;
            EXPECT_TRUE(message.starts_with(c.inMessage)) << message;
            EXPECT_NE(message.find("nest deeper than 32 levels"), std::string::npos) << message;
        }
    }
}

// A settings file is read up to a bound, so a device or a huge file costs
// no more than the bound.
TEST_F(StoreTest, LoadFile_EndlessOrHugeFile_RefusedWithoutReadingItWhole)
{
    auto const directory =
        std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    auto const huge = directory / "huge.toml";
    // 2 << 20 is 2 MiB, twice the bound of 1024 KiB. A run of '#' is one long TOML comment, so the
    // size is the one thing to refuse.
    std::ofstream(huge) << std::string(2 << 20, '#');
    // /dev/zero has no end, so a reader that waits for the end of the file before checking the
    // size would not return.
    for (std::filesystem::path const& file : {std::filesystem::path("/dev/zero"), huge})
    {
        SCOPED_TRACE(file.string());
        try
        {
            m_store.loadFile(file);
            ADD_FAILURE() << "accepted";
        }
        catch (SettingsError const& error)
        {
            // The message is compared whole, so a refusal for another reason, such as a parse
            // error in the zeros, does not pass.
            EXPECT_EQ(std::string(error.what()),
                      file.string() + ": larger than 1024 KiB, too large for a settings file");
        }
    }
    std::filesystem::remove_all(directory);
}

// A listener gets one event per commit, however many registrations match. The five listeners cover
// a node, a node below it, both at once, the same node twice, and an unrelated node.
TEST_F(StoreTest, Commit_ChangesBelowSeveralNodes_NotifiesEachListenerOnce)
{
    auto* onNode = new RecordingListener;
    auto* onOptions = new RecordingListener;
    auto* onBoth = new RecordingListener;
    auto* twice = new RecordingListener;
    auto* elsewhere = new RecordingListener;
    Reference<XChangesListener> const hold[] = {asListener(onNode), asListener(onOptions),
                                                asListener(onBoth), asListener(twice),
                                                asListener(elsewhere)};
    m_store.addListener(NODE, hold[0]);
    m_store.addListener(OPTIONS, hold[1]);
    m_store.addListener(NODE, hold[2]);
    m_store.addListener(OPTIONS, hold[2]);
    m_store.addListener(NODE, hold[3]);
    m_store.addListener(NODE, hold[3]);
    m_store.addListener(CHECKERS, hold[4]);

    // The values are set in the reverse of schema order on purpose, so the order checked below
    // cannot come from the order of the calls.
    m_store.batch().set(TYPO, Any(false)).set(IS_ENABLED, Any(false)).commit();

    for (auto* listener : {onNode, onBoth, twice})
    {
        ASSERT_EQ(listener->events.size(), 1u);
        ChangesEvent const& event = listener->events[0];
        // For onBoth, registered at NODE and at OPTIONS, the single event is based on NODE and so
        // covers both changes.
        EXPECT_EQ(event.Base, Any(OUString(NODE)));
        // These listeners were added straight to the store, so there is no access object to name
        // as the source.
        EXPECT_FALSE(event.Source.is());
        ASSERT_EQ(event.Changes.getLength(), 2);
        EXPECT_EQ(event.Changes[0].Accessor, Any(OUString(IS_ENABLED))); // schema order
        EXPECT_EQ(event.Changes[0].Element, Any(false));
        EXPECT_EQ(event.Changes[0].ReplacedElement, Any(true));
        EXPECT_EQ(event.Changes[1].Accessor, Any(OUString(TYPO)));
    }
    ASSERT_EQ(onOptions->events.size(), 1u);
    EXPECT_EQ(onOptions->events[0].Base, Any(OUString(OPTIONS)));
    ASSERT_EQ(onOptions->events[0].Changes.getLength(), 1); // only what lies below it
    EXPECT_TRUE(elsewhere->events.empty());

    // Registrations are counted. The listener was added twice, so after one removal it hears the
    // next commit and reaches two events; after the second removal the count stays at two.
    m_store.removeListener(NODE, hold[3]);
    m_store.batch().set(TYPO, Any(true)).commit();
    EXPECT_EQ(twice->events.size(), 2u); // still registered once
    m_store.removeListener(NODE, hold[3]);
    m_store.batch().set(TYPO, Any(false)).commit();
    EXPECT_EQ(twice->events.size(), 2u);
}

// Events follow the difference between the values before and after a commit, not the calls made.
// Each step here leaves all values as they were, including a reset of a store that is already at
// its defaults.
TEST_F(StoreTest, Commit_NoRealChange_NotifiesNobody)
{
    auto* listener = new RecordingListener;
    Reference<XChangesListener> const hold = asListener(listener);
    m_store.addListener(NODE, hold);
    m_store.batch().commit();
    m_store.batch().set(IS_ENABLED, Any(true)).set(BASE_URL, Any()).commit(); // the defaults
    // TYPO starts as true, goes to false within the batch and ends as true, so the net change is
    // none.
    m_store.batch().set(TYPO, Any(false)).set(TYPO, Any(true)).commit();      // last one wins
    m_store.resetToDefaults();
    EXPECT_TRUE(listener->events.empty());
    EXPECT_EQ(m_store.getValue(TYPO), Any(true));
}

TEST_F(StoreTest, Commit_ListenerReadsStoreFromAnotherThread_StoreIsNotLocked)
{
    Any seen;
    auto* reader = new RecordingListener(
        [&](ChangesEvent const&)
        {
            // Another thread would block here for good if the lock were held.
            auto read = std::async(std::launch::async, [&] { return m_store.getValue(TYPO); });
            // The wait is bounded so that a blocked reader is reported as a failure. ASSERT leaves
            // just this lambda, but "seen" then stays empty and the check at the end of the test
            // fails too.
            ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            seen = read.get();
            m_store.getValue(IS_ENABLED); // and on this thread too
        });
    Reference<XChangesListener> const hold = asListener(reader);
    m_store.addListener(OPTIONS, hold);
    m_store.batch().set(TYPO, Any(false)).commit();
    ASSERT_EQ(reader->events.size(), 1u);
    // The new value, not the old one, is seen: values are stored before listeners are called.
    EXPECT_EQ(seen, Any(false));
}

// A commit notifies the listeners that were registered when it was made. The outer commit
// therefore reaches the changer but not the listener added during it, while the nested commit
// reaches the new one and no longer the changer.
TEST_F(StoreTest, Commit_ListenerChangesRegistrations_AffectsLaterCommitsOnly)
{
    auto* added = new RecordingListener;
    Reference<XChangesListener> const holdAdded = asListener(added);
    // Declared empty first because the action captures it by reference, and filled once the
    // listener exists. It must be set before the first commit, when the action uses it.
    Reference<XChangesListener> holdSelf;
    auto* changer = new RecordingListener(
        [&](ChangesEvent const&)
        {
            m_store.addListener(NODE, holdAdded);
            // Removal comes before the nested commit, so the changer is not called again from
            // within its own action.
            m_store.removeListener(NODE, holdSelf);
            m_store.batch().set(IS_ENABLED, Any(false)).commit(); // a nested commit
        });
    holdSelf = asListener(changer);
    m_store.addListener(NODE, holdSelf);

    m_store.batch().set(TYPO, Any(false)).commit();

    EXPECT_EQ(changer->events.size(), 1u);
    ASSERT_EQ(added->events.size(), 1u); // the nested commit only
    EXPECT_EQ(added->events[0].Changes[0].Accessor, Any(OUString(IS_ENABLED)));
    EXPECT_EQ(m_store.listenerCount(), 1u);
    holdSelf.clear(); // the action refers to it
}

// An exception from a listener stops neither the notification nor the commit: the caller sees no
// error and the value stays stored. The throwing listener is registered first, so its exception
// comes ahead of the other's turn.
TEST_F(StoreTest, Commit_ListenerThrows_OthersStillHear)
{
    auto* thrower = new RecordingListener(
        [](ChangesEvent const&) { throw korvel::model::RuntimeException(u"listener fault"); });
    auto* other = new RecordingListener;
    Reference<XChangesListener> const hold[] = {asListener(thrower), asListener(other)};
    m_store.addListener(NODE, hold[0]);
    m_store.addListener(NODE, hold[1]);
    EXPECT_NO_THROW(m_store.batch().set(TYPO, Any(false)).commit());
    EXPECT_EQ(other->events.size(), 1u);
    EXPECT_EQ(m_store.getValue(TYPO), Any(false));
}

TEST_F(StoreTest, Commit_ConcurrentWritersAndReaders_EveryChangeHeard)
{
    std::atomic<int> heard = 0;
    // A listener of its own with an atomic count, because commits on several threads can call it
    // at once and RecordingListener's vector is not protected against that. It adds up changes
    // rather than events, so the total does not depend on how they are grouped.
    struct Counter : korvel::model::WeakImplHelper<XChangesListener>
    {
        explicit Counter(std::atomic<int>& count) : m_count(count) {}
        void changesOccurred(ChangesEvent const& event) override
        {
            m_count += event.Changes.getLength();
        }
        void disposing(korvel::lang::EventObject const&) override {}
        std::atomic<int>& m_count;
    };
    Reference<XChangesListener> const counter(new Counter(heard));
    m_store.addListener(OPTIONS, counter);
    char16_t const* const aOptions[] = {u"/tab", u"/nbsp", u"/unit", u"/maj"};
    constexpr int ROUNDS = 100;
    std::vector<std::thread> threads;
    for (char16_t const* option : aOptions)
        threads.emplace_back(
            [&, option]
            {
                std::u16string const path = std::u16string(OPTIONS) + option;
                for (int i = 0; i < ROUNDS; ++i)
                {
                    // Round 0 sets false, round 1 true, and so on. The first round is a real
                    // change just because these four options default to true; an option with
                    // default false would yield 99 changes instead of 100.
                    m_store.batch().set(path, Any(i % 2 == 1)).commit();
                    m_store.getValue(TYPO);
                }
            });
    for (auto& thread : threads)
        thread.join();
    // No further wait is needed after joining, since commit calls the listeners before it returns.
    // The total is 4 * 100 = 400.
    EXPECT_EQ(heard.load(), 4 * ROUNDS); // each option flips every round
}

// Walks the path a component takes: provider, access object, then interfaces queried from it. The
// access object takes the name of a direct child, and gives values as they are and child nodes as
// further access objects.
TEST_F(StoreTest, Provider_AccessObject_ReadsNodeThroughComponentModel)
{
    auto const provider = createProvider(m_store);
    ASSERT_TRUE(provider.is());
    Reference<XInterface> const object = openNode(provider, NODE);
    Reference<XNameAccess> const access(object, Query);
    Reference<XChangesNotifier> const notifier(object, Query);
    ASSERT_TRUE(access.is());
    ASSERT_TRUE(notifier.is());

    // Committed after the object was opened, so the read below shows that it looks at the live
    // store and not at a copy taken on opening.
    m_store.batch().set(IS_ENABLED, Any(false)).commit();
    EXPECT_EQ(access->getByName(u"IsEnabled"), Any(false));
    EXPECT_FALSE(access->getByName(u"BaseURL").hasValue());
    EXPECT_TRUE(access->hasByName(u"Options"));
    // Names are single children of the node, so a path reaching further down is not found even
    // though the value exists.
    EXPECT_FALSE(access->hasByName(u"Options/typo"));
    EXPECT_FALSE(access->hasByName(u"Nope"));
    EXPECT_THROW(access->getByName(u"Nope"), NoSuchElementException);
    EXPECT_EQ(access->getElementNames().getLength(), 9);

    // A child node comes back as an Any holding an XInterface reference, which has to be queried
    // again before its own children can be read.
    auto const options = access->getByName(u"Options").tryGet<Reference<XInterface>>();
    ASSERT_TRUE(options.has_value());
    Reference<XNameAccess> const optionsAccess(*options, Query);
    ASSERT_TRUE(optionsAccess.is());
    EXPECT_EQ(optionsAccess->getByName(u"typo"), Any(true));
    EXPECT_EQ(optionsAccess->getElementNames().getLength(), 35);
}

TEST_F(StoreTest, Provider_ListenerOnAccessObject_HearsChangesWithAccessAsSource)
{
    auto const provider = createProvider(m_store);
    Reference<XInterface> object = openNode(provider, NODE);
    Reference<XChangesNotifier> notifier(object, Query);
    auto* listener = new RecordingListener;
    Reference<XChangesListener> const hold = asListener(listener);

    // An empty reference is ignored and does not take up a registration.
    notifier->addChangesListener(Reference<XChangesListener>());
    EXPECT_EQ(m_store.listenerCount(), 0u);
    notifier->addChangesListener(hold);
    EXPECT_EQ(m_store.listenerCount(), 1u);

    m_store.batch().set(TYPO, Any(false)).commit();
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_TRUE(listener->events[0].Source == object);
    EXPECT_EQ(listener->events[0].Base, Any(OUString(NODE)));
    listener->events.clear(); // drops the event's reference to the access object

    // The store holds the access object only weakly: releasing it destroys it,
    // and the registration goes on with an empty Source.
    korvel::model::WeakReferenceHelper weakAccess(object);
    // Both variables refer to the same object, so both must be cleared before it can be destroyed.
    notifier.clear();
    object.clear();
    EXPECT_FALSE(weakAccess.get().is());
    m_store.batch().set(TYPO, Any(true)).commit();
    ASSERT_EQ(listener->events.size(), 1u);
    EXPECT_FALSE(listener->events[0].Source.is());

    // Removal goes through a newly opened access object, as the first is gone. Registrations
    // belong to the node and the listener, not to the access object that made them.
    Reference<XChangesNotifier>(openNode(provider, NODE), Query)->removeChangesListener(hold);
    EXPECT_EQ(m_store.listenerCount(), 0u);
}

// An access object keeps alive what it needs to read, so it may outlast both the provider and the
// Store. The value is changed from its default first, so that a fallback to schema defaults would
// show up.
TEST(Provider, StoreGone_AccessObjectStillReads)
{
    auto store = std::make_unique<Store>(Store::defaultSchema());
    store->batch().set(IS_ENABLED, Any(false)).commit();
    auto provider = createProvider(*store);
    Reference<XNameAccess> const access(openNode(provider, NODE), Query);
    provider.clear();
    store.reset();
    EXPECT_EQ(access->getByName(u"IsEnabled"), Any(false));
}

// Two kinds of refusal are told apart. IllegalArgumentException means a malformed request: an
// unsupported service, an argument that is not a NamedValue, a path that is not a string, or too
// many arguments. NoSuchElementException means that no node is named or that the path does not
// lead to one.
TEST(Provider, BadRequests_ThrowTheRightExceptions)
{
    Store store(Store::defaultSchema());
    auto const provider = createProvider(store);
    auto const call = [&](OUString const& service, Sequence<Any> const& arguments)
    { provider->createInstanceWithArguments(service, arguments); };
    EXPECT_THROW(call(u"korvel.configuration.ConfigurationUpdateAccess",
                      nodePathArguments(Any(OUString(NODE)))),
                 IllegalArgumentException);
    EXPECT_THROW(provider->createInstance(ACCESS_SERVICE), NoSuchElementException);
    EXPECT_THROW(call(ACCESS_SERVICE, {}), NoSuchElementException);
    // The argument is well formed but has another name, so it counts as a missing "nodepath"
    // rather than as a bad argument.
    EXPECT_THROW(call(ACCESS_SERVICE, {Any(NamedValue{u"path", Any(OUString(NODE))})}),
                 NoSuchElementException);
    EXPECT_THROW(call(ACCESS_SERVICE, nodePathArguments(Any(u"/org.quillwork.Office.Nope"))),
                 NoSuchElementException);
    EXPECT_THROW(call(ACCESS_SERVICE, nodePathArguments(Any(OUString(IS_ENABLED)))),
                 NoSuchElementException); // a value, not a node
    EXPECT_THROW(call(ACCESS_SERVICE, nodePathArguments(Any(true))), IllegalArgumentException);
    EXPECT_THROW(call(ACCESS_SERVICE, {Any(OUString(NODE))}), IllegalArgumentException);
    // Either argument alone would be accepted, so it is their number that causes the refusal.
    auto const two = Sequence<Any>{Any(NamedValue{u"nodepath", Any(OUString(NODE))}),
                                   Any(NamedValue{u"nodepath", Any(OUString(NODE))})};
    EXPECT_THROW(call(ACCESS_SERVICE, two), IllegalArgumentException);
}

// The process context, the provider singleton and ConfigurationWrapper all read one store. A value
// committed to the global store must therefore show through each of them, including an access
// object opened before the commit.
TEST_F(GlobalStoreTest, ProcessContext_Provider_ServesTheGlobalStore)
{
    auto const context = getProcessComponentContext();
    ASSERT_TRUE(context.is());
    // The context returns the singleton as an Any holding a plain XInterface, so the check that it
    // holds one comes before the query for the factory interface.
    auto const object =
        context->getValueByName(korvel::model::PROVIDER_SINGLETON).tryGet<Reference<XInterface>>();
    ASSERT_TRUE(object.has_value());
    Reference<korvel::lang::XMultiServiceFactory> const provider(*object, Query);
    ASSERT_TRUE(provider.is());
    Reference<XNameAccess> const access(openNode(provider, NODE), Query);
    ASSERT_TRUE(access.is());

    Store::global().batch().set(BASE_URL, Any(u"http://127.0.0.1:9")).commit();
    EXPECT_EQ(access->getByName(u"BaseURL"), Any(u"http://127.0.0.1:9"));
    EXPECT_EQ(ConfigurationWrapper::get({}).getPropertyValue(BASE_URL), Any(u"http://127.0.0.1:9"));
    EXPECT_THROW(ConfigurationWrapper::get({}).getPropertyValue(u"/nope"), NoSuchElementException);
}

// The set name and the implementation name select the value below ServiceManager, and the list is
// returned through the last argument. Asking the same object again after a commit gives the new
// list of one locale in place of the six, so the result is not cached.
TEST_F(GlobalStoreTest, LinguConfig_GetLocaleListFor_ReadsTheConfiguredList)
{
    LinguConfig const config;
    Sequence<OUString> locales;
    EXPECT_TRUE(config.GetLocaleListFor(u"GrammarCheckers", u"zeq.lingu.Grammalecte", locales));
    EXPECT_EQ(locales, frenchLocales());

    Store::global().batch().set(GRAMMALECTE_LOCALES, Any(Sequence<OUString>{u"fr-CA"})).commit();
    EXPECT_TRUE(config.GetLocaleListFor(u"GrammarCheckers", u"zeq.lingu.Grammalecte", locales));
    EXPECT_EQ(locales, (Sequence<OUString>{u"fr-CA"}));
}

TEST_F(GlobalStoreTest, LinguConfig_NothingUsableConfigured_ReturnsFalseAndKeepsList)
{
    LinguConfig const config;
    // A marker that no configured list contains, so that a call which clears or overwrites the
    // caller's list before returning false is noticed.
    Sequence<OUString> const before{u"xx"};
    struct Case
    {
        char const* name;
        char16_t const* setName;
        char16_t const* implementationName;
    };
    Case const aCases[] = {
        {"unknown implementation", u"GrammarCheckers", u"zeq.lingu.Other"},
        {"unknown set", u"SpellCheckers", u"zeq.lingu.Grammalecte"},
        {"the set itself", u"GrammarCheckers", u""},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that damage done by one is not carried into the next.
        Sequence<OUString> locales = before;
        EXPECT_FALSE(config.GetLocaleListFor(c.setName, c.implementationName, locales));
        EXPECT_EQ(locales, before);
    }

    Sequence<OUString> locales = before;
    // setUnchecked is required, because set would reject both a lone string and nil for a string
    // list. A value of the wrong type must be treated like one that is not configured, without an
    // exception.
    Store::global().batch().setUnchecked(GRAMMALECTE_LOCALES, Any(u"fr-FR")).commit();
    EXPECT_FALSE(config.GetLocaleListFor(u"GrammarCheckers", u"zeq.lingu.Grammalecte", locales));
    Store::global().batch().setUnchecked(GRAMMALECTE_LOCALES, Any()).commit();
    EXPECT_FALSE(config.GetLocaleListFor(u"GrammarCheckers", u"zeq.lingu.Grammalecte", locales));
    // With the good list restored, the false expected next can come just from the fuzzing flag and
    // not from the nil planted above.
    Store::global().resetToDefaults();
    korvel::setFuzzing(true);
    EXPECT_FALSE(config.GetLocaleListFor(u"GrammarCheckers", u"zeq.lingu.Grammalecte", locales));
    // The fixture's TearDown resets the store but not this flag, so it has to be switched off here
    // for the tests that follow.
    korvel::setFuzzing(false);
    EXPECT_EQ(locales, before);
}
