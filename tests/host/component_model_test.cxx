// The component model: interface lookup, identity, reference counting, weak
// references, type lists, sequences and the exception hierarchy.
#include <korvel/model/Exception.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/Weak.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using korvel::lang::XTypeProvider;
using korvel::model::DeploymentException;
using korvel::model::Exception;
using korvel::model::NO_ACQUIRE;
using korvel::model::OWeakObject;
using korvel::model::Reference;
using korvel::model::RuntimeException;
using korvel::model::Sequence;
using korvel::model::Type;
using korvel::model::typeOf;
using korvel::model::Query;
using korvel::model::WeakImplHelper;
using korvel::model::WeakReferenceHelper;
using korvel::model::XInterface;
using korvel::model::XWeak;

class XAlpha : public XInterface
{
public:
    KORVEL_INTERFACE(XAlpha, XInterface, "korvel.test.XAlpha")
    virtual int alpha() = 0;

protected:
    ~XAlpha() override = default;
};

// Derives from XAlpha, so an object listing only XAlphaPlus also offers XAlpha.
class XAlphaPlus : public XAlpha
{
public:
    KORVEL_INTERFACE(XAlphaPlus, XAlpha, "korvel.test.XAlphaPlus")
    virtual int alphaPlus() = 0;

protected:
    ~XAlphaPlus() override = default;
};

class XBeta : public XInterface
{
public:
    KORVEL_INTERFACE(XBeta, XInterface, "korvel.test.XBeta")
    virtual int beta() = 0;

protected:
    ~XBeta() override = default;
};

class XUnlisted : public XInterface
{
public:
    KORVEL_INTERFACE(XUnlisted, XInterface, "korvel.test.XUnlisted")

protected:
    ~XUnlisted() override = default;
};

constexpr int LIVE = 0x11223344;

// Counts its destructions; poisons its value so that a call on a dead object
// is caught even without a sanitizer.
class Probe : public WeakImplHelper<XAlphaPlus, XBeta>
{
public:
    explicit Probe(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Probe() override
    {
        m_value = 0;
        if (m_destroyed)
            m_destroyed->fetch_add(1);
    }

    int alpha() override { return m_value == LIVE ? 1 : -1; }
    int alphaPlus() override { return m_value == LIVE ? 2 : -1; }
    int beta() override { return m_value == LIVE ? 3 : -1; }

private:
    std::atomic<int>* m_destroyed;
    int m_value = LIVE;
};

Reference<XInterface> makeProbe(std::atomic<int>* destroyed = nullptr)
{
    return Reference<XAlphaPlus>(new Probe(destroyed));
}

// An object written by hand, without OWeakObject: it has no XWeak facet.
class PlainObject : public XAlpha
{
public:
    XInterface* queryInterface(Type const& type) noexcept override
    {
        return korvel::model::queryFacet<XAlpha>(this, type);
    }
    void acquire() noexcept override { ++m_count; }
    void release() noexcept override
    {
        if (--m_count == 0)
            delete this;
    }
    int alpha() override { return 1; }

private:
    int m_count = 0;
};

static_assert(noexcept(std::declval<XInterface&>().queryInterface(Type{})),
              "interface queries never throw");
static_assert(noexcept(Reference<XBeta>(std::declval<Reference<XAlpha>&>(), Query)),
              "querying references never throws");

TEST(ReferenceQuery, ListedInterfaceAndItsBases_AreFound)
{
    Reference<XInterface> const object = makeProbe();

    Reference<XAlphaPlus> const alphaPlus(object, Query);
    ASSERT_TRUE(alphaPlus.is());
    EXPECT_EQ(alphaPlus->alphaPlus(), 2);
    Reference<XAlpha> const alpha(object, Query);
    ASSERT_TRUE(alpha.is());
    EXPECT_EQ(alpha->alpha(), 1);
    Reference<XBeta> const beta(alpha, Query);
    ASSERT_TRUE(beta.is());
    EXPECT_EQ(beta->beta(), 3);

    EXPECT_TRUE((Reference<XInterface>(beta, Query).is()));
    EXPECT_TRUE((Reference<XTypeProvider>(beta, Query).is()));
    EXPECT_TRUE((Reference<XWeak>(beta, Query).is()));
    EXPECT_TRUE((Reference<XBeta>(object.get(), Query).is()));
}

TEST(ReferenceQuery, UnlistedInterfaceOrEmptySource_GivesEmptyReference)
{
    Reference<XInterface> const object = makeProbe();
    EXPECT_FALSE((Reference<XUnlisted>(object, Query).is()));
    EXPECT_FALSE((Reference<XUnlisted>(object.get(), Query).is()));
    EXPECT_FALSE((Reference<XAlpha>(Reference<XBeta>(), Query).is()));
    EXPECT_FALSE((Reference<XAlpha>(static_cast<XInterface*>(nullptr), Query).is()));
    EXPECT_EQ(object->queryInterface(Type{"korvel.test.NoSuchType"}), nullptr);
}

TEST(ReferenceIdentity, FacetsOfOneObject_CompareEqual)
{
    Reference<XInterface> const object = makeProbe();
    Reference<XAlpha> const alpha(object, Query);
    Reference<XBeta> const beta(object, Query);
    Reference<XTypeProvider> const types(object, Query);
    // The facets really are different pointers, so equality must go through identity.
    ASSERT_NE(static_cast<void*>(alpha.get()), static_cast<void*>(beta.get()));

    EXPECT_TRUE(alpha == beta);
    EXPECT_TRUE(beta == alpha);
    EXPECT_TRUE(types == alpha);
    EXPECT_TRUE(object == beta);
    // An upcast XInterface pointer (not the queried one) is the same object too.
    EXPECT_TRUE(Reference<XInterface>(beta) == alpha);
    EXPECT_FALSE(alpha != beta);
}

TEST(ReferenceIdentity, DifferentObjectsAndEmptyReferences)
{
    Reference<XAlpha> const first(makeProbe(), Query);
    Reference<XAlpha> const second(makeProbe(), Query);
    Reference<XBeta> const secondBeta(second, Query);
    Reference<XAlpha> const empty;
    Reference<XBeta> const otherEmpty;

    EXPECT_FALSE(first == second);
    EXPECT_FALSE(first == secondBeta);
    EXPECT_TRUE(first != second);
    EXPECT_TRUE(empty == otherEmpty);
    EXPECT_FALSE(empty == first);
    EXPECT_FALSE(first == empty);
    EXPECT_TRUE(first == first);
}

TEST(ReferenceIdentity, HandWrittenObject_ComparesByItsXInterfaceFacet)
{
    Reference<XAlpha> const plain(new PlainObject);
    Reference<XInterface> const asInterface(plain, Query);
    EXPECT_TRUE(asInterface == plain);
    EXPECT_FALSE(asInterface == makeProbe());
}

TEST(ReferenceCounting, ObjectDiesExactlyWhenTheLastReferenceGoes)
{
    std::atomic<int> destroyed{0};
    auto* probe = new Probe(&destroyed);
    EXPECT_EQ(probe->refCount(), 0);
    {
        Reference<XAlphaPlus> first(probe);
        EXPECT_EQ(probe->refCount(), 1);
        Reference<XBeta> queried(first, Query);
        Reference<XAlpha> upcast = first;
        EXPECT_EQ(probe->refCount(), 3);
        // A failed query takes no count.
        Reference<XUnlisted> missing(first, Query);
        EXPECT_EQ(probe->refCount(), 3);

        Reference<XAlphaPlus> moved = std::move(first);
        EXPECT_EQ(probe->refCount(), 3);
        queried.clear();
        upcast = Reference<XAlpha>();
        EXPECT_EQ(probe->refCount(), 1);
        EXPECT_EQ(destroyed.load(), 0);
        EXPECT_EQ(moved->alpha(), 1);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ReferenceCounting, AssignmentReleasesTheOldObject)
{
    std::atomic<int> destroyedFirst{0};
    std::atomic<int> destroyedSecond{0};
    Reference<XInterface> held = makeProbe(&destroyedFirst);
    Reference<XInterface> const other = makeProbe(&destroyedSecond);
    held = other;
    EXPECT_EQ(destroyedFirst.load(), 1);
    held = held; // self-assignment keeps the object
    EXPECT_EQ(destroyedSecond.load(), 0);
    held.set(nullptr);
    EXPECT_FALSE(held.is());
    EXPECT_EQ(destroyedSecond.load(), 0);
}

// Moving a member out into a local must not park the local's old object in
// the member, where it would live as long as the member does.
TEST(ReferenceCounting, MoveAssignment_ReleasesTheOldObjectAndEmptiesTheSource)
{
    std::atomic<int> destroyedOld{0};
    std::atomic<int> destroyedMoved{0};
    Reference<XInterface> target = makeProbe(&destroyedOld);
    Reference<XInterface> source = makeProbe(&destroyedMoved);
    target = std::move(source);
    EXPECT_EQ(destroyedOld.load(), 1);
    EXPECT_FALSE(source.is());
    EXPECT_EQ(destroyedMoved.load(), 0);
}

TEST(ReferenceCounting, NoAcquire_AdoptsTheCountAlreadyTaken)
{
    std::atomic<int> destroyed{0};
    auto* probe = new Probe(&destroyed);
    probe->acquire();
    {
        Reference<XBeta> adopted(probe, NO_ACQUIRE);
        EXPECT_EQ(probe->refCount(), 1);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(TypeProvider, GetTypes_ListsTheImplementedInterfaces)
{
    Reference<XTypeProvider> const provider(makeProbe(), Query);
    ASSERT_TRUE(provider.is());
    Sequence<Type> const types = provider->getTypes();
    auto const listed = [&](Type const& type)
    { return std::find(types.begin(), types.end(), type) != types.end(); };
    EXPECT_TRUE(listed(typeOf<XAlphaPlus>()));
    EXPECT_TRUE(listed(typeOf<XBeta>()));
    EXPECT_TRUE(listed(typeOf<XTypeProvider>()));
    EXPECT_TRUE(listed(typeOf<XWeak>()));
    EXPECT_FALSE(listed(typeOf<XUnlisted>()));
    // Every listed type can be asked for.
    for (Type const& type : types)
    {
        SCOPED_TRACE(std::string(type.name));
        EXPECT_NE(provider->queryInterface(type), nullptr);
    }
    EXPECT_FALSE(provider->getImplementationId().hasElements());
}

TEST(WeakReferenceHelper, GetWhileAlive_GivesTheObjectAndKeepsItAlive)
{
    std::atomic<int> destroyed{0};
    Reference<XInterface> strong = makeProbe(&destroyed);
    WeakReferenceHelper const weak(Reference<XInterface>(Reference<XBeta>(strong, Query)));
    Reference<XInterface> const got = weak.get();
    ASSERT_TRUE(got.is());
    EXPECT_TRUE(got == strong);
    EXPECT_EQ((Reference<XAlpha>(got, Query)->alpha()), 1);

    strong.clear();
    EXPECT_EQ(destroyed.load(), 0) << "the reference from get() counts";
    EXPECT_TRUE(weak.get().is());
}

TEST(WeakReferenceHelper, AfterTheLastRelease_GetIsEmpty)
{
    std::atomic<int> destroyed{0};
    Reference<XInterface> strong = makeProbe(&destroyed);
    WeakReferenceHelper const weak(strong);
    WeakReferenceHelper const copy(weak);
    strong.clear();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(weak.get().is());
    EXPECT_FALSE(copy.get().is());
    EXPECT_FALSE(weak.get().is()) << "a second get() must not revive it";
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(WeakReferenceHelper, Clear_DropsTheLinkButNotTheObject)
{
    std::atomic<int> destroyed{0};
    Reference<XInterface> const strong = makeProbe(&destroyed);
    WeakReferenceHelper weak(strong);
    weak.clear();
    EXPECT_FALSE(weak.get().is());
    weak.clear();
    EXPECT_EQ(destroyed.load(), 0);
}

TEST(WeakReferenceHelper, CopiesAndAssignment_FollowTheSameObject)
{
    std::atomic<int> destroyedFirst{0};
    std::atomic<int> destroyedSecond{0};
    Reference<XInterface> first = makeProbe(&destroyedFirst);
    Reference<XInterface> second = makeProbe(&destroyedSecond);
    WeakReferenceHelper const weakFirst(first);
    WeakReferenceHelper copy(weakFirst);
    EXPECT_TRUE(copy.get() == first);

    copy = WeakReferenceHelper(second);
    EXPECT_TRUE(copy.get() == second);
    copy = copy;
    EXPECT_TRUE(copy.get() == second);

    WeakReferenceHelper assigned;
    assigned = weakFirst;
    EXPECT_TRUE(assigned.get() == first);
    first.clear();
    EXPECT_FALSE(assigned.get().is());
    EXPECT_FALSE(weakFirst.get().is());
    EXPECT_TRUE(copy.get() == second);

    assigned = WeakReferenceHelper();
    EXPECT_FALSE(assigned.get().is());
}

TEST(WeakReferenceHelper, OutlivingOrDyingBeforeTheObject_LeavesNoDanglingState)
{
    std::atomic<int> destroyed{0};
    auto weak = std::make_unique<WeakReferenceHelper>(makeProbe(&destroyed));
    // The temporary was the only reference: the object is gone, the control block is not.
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(weak->get().is());
    weak.reset();

    Reference<XInterface> strong = makeProbe(&destroyed);
    weak = std::make_unique<WeakReferenceHelper>(strong);
    weak.reset();
    strong.clear();
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(WeakReferenceHelper, EmptyOrNonWeakObject_GivesEmptyHelper)
{
    EXPECT_FALSE(WeakReferenceHelper().get().is());
    EXPECT_FALSE(WeakReferenceHelper(Reference<XInterface>()).get().is());
    Reference<XAlpha> const plain(new PlainObject);
    EXPECT_FALSE(WeakReferenceHelper(Reference<XInterface>(plain)).get().is());
}

// Readers call get() while another thread drops the last strong reference. A
// reader either wins a live object or an empty reference; the object is
// destroyed exactly once, never while a reader holds it, and once a reader saw
// it empty it stays empty.
TEST(WeakReferenceHelper, GetRacingTheLastRelease_NeverRevivesTheObject)
{
    constexpr int ITERATIONS = 2000;
    constexpr int READERS = 3;
    constexpr int MAX_GETS = 20000;

    std::atomic<int> destroyed{0};
    std::atomic<int> deadCalls{0};
    std::atomic<int> revivals{0};
    Reference<XInterface> strong;
    WeakReferenceHelper weak;
    std::barrier sync(READERS + 2);

    auto const reader = [&]
    {
        for (int i = 0; i < ITERATIONS; ++i)
        {
            sync.arrive_and_wait();
            for (int n = 0; n < MAX_GETS; ++n)
            {
                Reference<XInterface> const got = weak.get();
                if (!got.is())
                {
                    if (weak.get().is())
                        revivals.fetch_add(1);
                    break;
                }
                Reference<XAlpha> const alpha(got, Query);
                if (!alpha.is() || alpha->alpha() != 1 || destroyed.load() != i)
                    deadCalls.fetch_add(1);
                if (n % 64 == 63)
                    std::this_thread::yield();
            }
            sync.arrive_and_wait();
        }
    };
    auto const releaser = [&]
    {
        for (int i = 0; i < ITERATIONS; ++i)
        {
            sync.arrive_and_wait();
            // Vary the moment of release against the readers' first gets.
            for (int spin = 0; spin < i % 8; ++spin)
                std::this_thread::yield();
            strong.clear();
            sync.arrive_and_wait();
        }
    };

    std::vector<std::thread> threads;
    for (int r = 0; r < READERS; ++r)
        threads.emplace_back(reader);
    threads.emplace_back(releaser);

    int wrongCounts = 0;
    int stillThere = 0;
    for (int i = 0; i < ITERATIONS; ++i)
    {
        strong = makeProbe(&destroyed);
        weak = WeakReferenceHelper(strong);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        if (destroyed.load() != i + 1)
            ++wrongCounts;
        if (weak.get().is())
            ++stillThere;
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(destroyed.load(), ITERATIONS);
    EXPECT_EQ(wrongCounts, 0);
    EXPECT_EQ(stillThere, 0);
    EXPECT_EQ(deadCalls.load(), 0);
    EXPECT_EQ(revivals.load(), 0);
}

TEST(Sequence, CopiesShareAndCompareByElements)
{
    Sequence<int> const items{1, 2, 3};
    Sequence<int> const copy = items;
    EXPECT_EQ(copy.getLength(), 3);
    EXPECT_EQ(copy[2], 3);
    EXPECT_EQ(copy.begin(), items.begin());
    EXPECT_TRUE(Sequence<int>(std::vector<int>{1, 2, 3}) == items);
    EXPECT_FALSE(Sequence<int>({1, 2}) == items);
    EXPECT_EQ(items.toVector(), (std::vector<int>{1, 2, 3}));

    Sequence<int> const empty;
    EXPECT_FALSE(empty.hasElements());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty == Sequence<int>(std::vector<int>{}));
}

TEST(Exception, RootCatch_CatchesRuntimeAndDeploymentExceptions)
{
    struct Case
    {
        char const* name;
        std::function<void()> raise;
    };
    Case const aCases[] = {
        {"RuntimeException", [] { throw RuntimeException(u"wrong type"); }},
        {"DeploymentException", [] { throw DeploymentException(u"no provider"); }},
        {"IllegalArgumentException",
         [] { throw korvel::lang::IllegalArgumentException(u"bad argument"); }},
        {"NoSuchElementException",
         [] { throw korvel::container::NoSuchElementException(u"no such path"); }},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(c.name);
        bool caught = false;
        try
        {
            c.raise();
        }
        catch (Exception const& e)
        {
            caught = !e.Message.isEmpty();
        }
        EXPECT_TRUE(caught);
    }
}

TEST(Exception, Hierarchy_SeparatesRuntimeFaultsAndStandardExceptions)
{
    EXPECT_THROW(throw DeploymentException(u"x"), RuntimeException);
    EXPECT_THROW(throw korvel::lang::IllegalArgumentException(u"x"), RuntimeException);
    static_assert(!std::is_base_of_v<RuntimeException, korvel::container::NoSuchElementException>);
    // catch (std::exception&) must not swallow host exceptions, nor the other way round.
    static_assert(!std::is_base_of_v<std::exception, Exception>);
}

TEST(Exception, Context_IsKeptAndHoldsTheObject)
{
    std::atomic<int> destroyed{0};
    try
    {
        Reference<XInterface> const source = makeProbe(&destroyed);
        throw RuntimeException(u"Cannot extract",
                               Reference<XInterface>(Reference<XBeta>(source, Query)));
    }
    catch (Exception const& e)
    {
        EXPECT_EQ(destroyed.load(), 0) << "the context holds the object";
        EXPECT_EQ(e.Message.view(), u"Cannot extract");
        Reference<XAlpha> const alpha(e.Context, Query);
        ASSERT_TRUE(alpha.is());
        EXPECT_EQ(alpha->alpha(), 1);
        Exception const copy = e;
        EXPECT_TRUE(copy.Context == e.Context);
    }
    EXPECT_EQ(destroyed.load(), 1);
}
} // namespace
