// Any: held types, extraction and its failure text, integer widening, equality.
#include <korvel/model/Any.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace
{
using korvel::beans::NamedValue;
using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::RuntimeException;
using korvel::model::Sequence;
using korvel::model::WeakImplHelper;
using korvel::model::XInterface;
using korvel::model::XWeak;

class Object : public WeakImplHelper<>
{
};

Reference<XInterface> makeObject()
{
    return Reference<XWeak>(new Object);
}

template <class T> void expectRoundTrip(Any const& any, T const& expected)
{
    ASSERT_TRUE(any.has<T>());
    EXPECT_TRUE(any.get<T>() == expected);
    ASSERT_TRUE(any.tryGet<T>().has_value());
    EXPECT_TRUE(*any.tryGet<T>() == expected);
    EXPECT_TRUE(any.hasValue());
}

TEST(Any, EachHeldType_RoundTripsAndNamesItsType)
{
    Reference<XInterface> const object = makeObject();
    NamedValue const named{u"nodepath", Any(OUString(u"/org.quillwork.Office.Linguistic"))};
    Sequence<OUString> const strings{u"fr-FR", u"fr-CA"};
    Sequence<Any> const anys{Any(true), Any(OUString(u"x"))};

    struct Case
    {
        char const* name;
        Any any;
        std::string_view typeName;
        std::function<void(Any const&)> check;
    };
    Case const aCases[] = {
        {"boolean", Any(true), "boolean", [](Any const& a) { expectRoundTrip(a, true); }},
        {"false", Any(false), "boolean", [](Any const& a) { expectRoundTrip(a, false); }},
        {"short", Any(std::int16_t(-7)), "short",
         [](Any const& a) { expectRoundTrip(a, std::int16_t(-7)); }},
        {"long", Any(std::int32_t(-70000)), "long",
         [](Any const& a) { expectRoundTrip(a, std::int32_t(-70000)); }},
        {"hyper", Any(std::int64_t(1) << 40), "hyper",
         [](Any const& a) { expectRoundTrip(a, std::int64_t(1) << 40); }},
        {"string", Any(OUString(u"r\u00E8gle")), "string",
         [](Any const& a) { expectRoundTrip(a, OUString(u"r\u00E8gle")); }},
        {"string literal", Any(u"lit"), "string",
         [](Any const& a) { expectRoundTrip(a, OUString(u"lit")); }},
        {"empty string", Any(OUString()), "string",
         [](Any const& a) { expectRoundTrip(a, OUString()); }},
        {"string list", Any(strings), "[]string",
         [&](Any const& a) { expectRoundTrip(a, strings); }},
        {"named value", Any(named), "korvel.beans.NamedValue",
         [&](Any const& a) { expectRoundTrip(a, named); }},
        {"interface", Any(object), "korvel.model.XInterface",
         [&](Any const& a) { expectRoundTrip(a, object); }},
        {"list of Any", Any(anys), "[]any", [&](Any const& a) { expectRoundTrip(a, anys); }},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.any.typeName(), c.typeName);
        c.check(c.any);
        Any const copy = c.any;
        c.check(copy);
    }

    Any const empty;
    EXPECT_FALSE(empty.hasValue());
    EXPECT_EQ(empty.typeName(), "void");
}

std::string messageOf(std::function<void()> const& extract)
{
    try
    {
        extract();
    }
    catch (RuntimeException const& e)
    {
        return e.Message.toStdUtf8();
    }
    return "(nothing thrown)";
}

TEST(Any, GetOfAnotherType_ThrowsRuntimeExceptionWithTheStandardText)
{
    struct Case
    {
        std::function<void()> extract;
        std::string message;
    };
    Case const aCases[] = {
        {[] { Any().get<bool>(); }, "Cannot extract an Any(void) to boolean!"},
        {[] { Any(OUString(u"true")).get<bool>(); }, "Cannot extract an Any(string) to boolean!"},
        {[] { Any().get<OUString>(); }, "Cannot extract an Any(void) to string!"},
        {[] { Any(true).get<OUString>(); }, "Cannot extract an Any(boolean) to string!"},
        {[] { Any(true).get<std::int32_t>(); }, "Cannot extract an Any(boolean) to long!"},
        {[] { Any(std::int64_t(1)).get<std::int32_t>(); }, "Cannot extract an Any(hyper) to long!"},
        {[] { Any(std::int32_t(1)).get<std::int16_t>(); }, "Cannot extract an Any(long) to short!"},
        {[] { Any(OUString(u"fr")).get<Sequence<OUString>>(); },
         "Cannot extract an Any(string) to []string!"},
        {[] { Any(Sequence<OUString>{u"fr"}).get<OUString>(); },
         "Cannot extract an Any([]string) to string!"},
        {[] { Any(true).get<NamedValue>(); },
         "Cannot extract an Any(boolean) to korvel.beans.NamedValue!"},
        {[] { Any(true).get<Reference<XInterface>>(); },
         "Cannot extract an Any(boolean) to korvel.model.XInterface!"},
        {[] { Any(true).get<Sequence<Any>>(); }, "Cannot extract an Any(boolean) to []any!"},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageOf(c.extract), c.message);
    }
}

TEST(Any, ThrowExtractionFailure_NamesHeldAndWantedType)
{
    EXPECT_EQ(messageOf([] { Any(std::int16_t(1)).throwExtractionFailure("boolean"); }),
              "Cannot extract an Any(short) to boolean!");
}

TEST(Any, Integers_WidenButNeverNarrow)
{
    Any const shortValue(std::int16_t(-300));
    EXPECT_EQ(shortValue.get<std::int16_t>(), -300);
    EXPECT_EQ(shortValue.get<std::int32_t>(), -300);
    EXPECT_EQ(shortValue.get<std::int64_t>(), -300);

    Any const longValue(std::int32_t(-2000000000));
    EXPECT_FALSE(longValue.has<std::int16_t>());
    EXPECT_EQ(longValue.get<std::int32_t>(), -2000000000);
    EXPECT_EQ(longValue.get<std::int64_t>(), -2000000000);

    Any const hyperValue(std::int64_t(5));
    EXPECT_FALSE(hyperValue.has<std::int16_t>());
    EXPECT_FALSE(hyperValue.has<std::int32_t>());
    EXPECT_FALSE(hyperValue.has<bool>());
    EXPECT_FALSE(Any(true).has<std::int64_t>());
}

TEST(Any, Equality_ComparesTypeAndValue)
{
    Reference<XInterface> const object = makeObject();
    Reference<XInterface> const other = makeObject();
    EXPECT_TRUE(Any() == Any());
    EXPECT_TRUE(Any(true) == Any(true));
    EXPECT_FALSE(Any(true) == Any(false));
    EXPECT_FALSE(Any() == Any(false));
    EXPECT_FALSE(Any(true) == Any(OUString(u"true")));
    EXPECT_TRUE(Any(OUString(u"a")) == Any(u"a"));
    EXPECT_FALSE(Any(OUString(u"a")) == Any(OUString(u"b")));
    EXPECT_TRUE(Any(std::int32_t(3)) == Any(std::int32_t(3)));
    EXPECT_FALSE(Any(std::int32_t(3)) == Any(std::int32_t(4)));

    // Named values compare by content, not by the shared copy behind them.
    EXPECT_TRUE(Any(NamedValue{u"n", Any(true)}) == Any(NamedValue{u"n", Any(true)}));
    EXPECT_FALSE(Any(NamedValue{u"n", Any(true)}) == Any(NamedValue{u"n", Any(false)}));
    EXPECT_FALSE(Any(NamedValue{u"n", Any(true)}) == Any(NamedValue{u"m", Any(true)}));

    EXPECT_TRUE(
        (Any(Sequence<Any>{Any(true), Any(u"x")}) == Any(Sequence<Any>{Any(true), Any(u"x")})));
    EXPECT_FALSE((Any(Sequence<Any>{Any(true)}) == Any(Sequence<Any>{Any(true), Any(true)})));
    EXPECT_TRUE((Any(Sequence<OUString>{u"a"}) == Any(Sequence<OUString>{u"a"})));

    // Interfaces compare by object identity.
    EXPECT_TRUE(Any(object) ==
                Any(Reference<XInterface>(Reference<XWeak>(object, korvel::model::Query))));
    EXPECT_FALSE(Any(object) == Any(other));
}

TEST(Any, RawPointer_IsNotTakenAsBoolean)
{
    // A pointer converts to bool before any constructor taking a class type, so
    // Any("text") or Any(interfacePointer) would silently hold true.
    static_assert(!std::is_constructible_v<Any, char const*>);
    static_assert(!std::is_constructible_v<Any, XInterface*>);
    static_assert(std::is_constructible_v<Any, char16_t const*>);
    EXPECT_EQ(Any(u"text").typeName(), "string");
}
} // namespace
