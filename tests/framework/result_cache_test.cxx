// ResultCache: least-recently-used eviction, empty answers as values, clear,
// and the memory resource its containers take at construction.
#include <remotechecker.hxx>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

using korvel::linguistic2::SingleProofreadingError;
using lingucomponent::remote::ResultCache;

namespace
{
// One error whose start tells the answers apart.
std::vector<SingleProofreadingError> answer(std::int32_t tag)
{
    SingleProofreadingError error;
    error.nErrorStart = tag;
    error.nErrorLength = 1;
    error.aRuleIdentifier = u"RULE";
    return {error};
}

// Gives no value for a missing key and -1 for an empty answer. The lookup goes through find() and
// so counts as a use: calling this makes the key the most recently used.
std::optional<std::int32_t> tagOf(ResultCache& cache, OString const& key)
{
    auto const found = cache.find(key);
    if (!found)
        return std::nullopt;
    EXPECT_EQ(1u, found->size());
    return found->empty() ? -1 : found->front().nErrorStart;
}

OString letterKey(char letter)
{
    return OString(std::string(1, letter));
}

// Fills keys "A".."J" with tags 0..9.
void fillAToJ(ResultCache& cache)
{
    // A goes in first and is therefore the oldest entry. Ten entries exactly fill the capacity of
    // 10 used with this helper.
    for (char letter = 'A'; letter <= 'J'; ++letter)
        cache.insert(letterKey(letter), answer(letter - 'A'));
}

std::vector<char> presentLetters(ResultCache& cache)
{
    // find() reorders, which does not matter once nothing is inserted any more.
    std::vector<char> present;
    // Runs one letter past the fill so that an added K shows up. Lower-case keys are not seen.
    for (char letter = 'A'; letter <= 'K'; ++letter)
        if (cache.find(letterKey(letter)))
            present.push_back(letter);
    return present;
}

std::vector<char> letters(std::string const& text)
{
    return {text.begin(), text.end()};
}
} // namespace

TEST(ResultCacheTest, Find_EmptyCache_GivesNoValue)
{
    ResultCache cache(10);
    EXPECT_FALSE(cache.find(OString("text=a")).has_value());
}

TEST(ResultCacheTest, Insert_EmptyAnswer_IsFoundAsEmptyValue)
{
    ResultCache cache(10);
    cache.insert(OString("clean"), {});
    // has_value() tells a stored empty answer from a missing one; a caller that tested only for
    // errors would confuse the two.
    auto const found = cache.find(OString("clean"));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->empty());
    EXPECT_FALSE(cache.find(OString("other")).has_value());
}

TEST(ResultCacheTest, Insert_EleventhKey_EvictsLeastRecentlyInserted)
{
    ResultCache cache(10);
    fillAToJ(cache);
    cache.insert(letterKey('K'), answer(10));
    EXPECT_EQ(letters("BCDEFGHIJK"), presentLetters(cache));
}

TEST(ResultCacheTest, Insert_AfterFindingOldest_EvictsNextOldest)
{
    ResultCache cache(10);
    fillAToJ(cache);
    // More than a check: this lookup renews A, which leaves B as the oldest entry for K to push
    // out.
    EXPECT_EQ(0, tagOf(cache, letterKey('A')));
    cache.insert(letterKey('K'), answer(10));
    EXPECT_EQ(letters("ACDEFGHIJK"), presentLetters(cache));
}

TEST(ResultCacheTest, Insert_ExistingKey_ReplacesWithoutEvictingAndRenews)
{
    ResultCache cache(10);
    fillAToJ(cache);
    cache.insert(letterKey('A'), answer(100));
    EXPECT_EQ(letters("ABCDEFGHIJ"), presentLetters(cache));
    EXPECT_EQ(100, tagOf(cache, letterKey('A')));

    // The first cache can no longer show whether the insert renewed A, since the lookups above
    // changed the order of use. A fresh one goes straight from replacing A to adding K, which must
    // evict B.
    ResultCache renewed(10);
    fillAToJ(renewed);
    renewed.insert(letterKey('A'), answer(100));
    renewed.insert(letterKey('K'), answer(10));
    EXPECT_EQ(letters("ACDEFGHIJK"), presentLetters(renewed));
}

TEST(ResultCacheTest, Keys_DifferingInCaseOrTrailingByte_AreDistinct)
{
    ResultCache cache(10);
    cache.insert(OString("text=a"), answer(1));
    cache.insert(OString("text=A"), answer(2));
    // The explicit length of 7 keeps the zero byte after the six visible characters. Without it
    // the view would end there and the key would equal the first one.
    cache.insert(OString(std::string_view("text=a\0", 7)), answer(3));
    EXPECT_EQ(1, tagOf(cache, OString("text=a")));
    EXPECT_EQ(2, tagOf(cache, OString("text=A")));
    EXPECT_EQ(3, tagOf(cache, OString(std::string_view("text=a\0", 7))));
}

TEST(ResultCacheTest, Clear_FullCache_ForgetsAllAndTakesTenAgain)
{
    ResultCache cache(10);
    fillAToJ(cache);
    cache.clear();
    EXPECT_TRUE(presentLetters(cache).empty());

    // Ten new keys must fit without evicting each other, so entries from before the clear may not
    // count towards the capacity.
    for (char letter = 'a'; letter <= 'j'; ++letter)
        cache.insert(letterKey(letter), answer(letter));
    for (char letter = 'a'; letter <= 'j'; ++letter)
        EXPECT_EQ(letter, tagOf(cache, letterKey(letter))) << letter;
}

TEST(ResultCacheTest, CapacityOne_KeepsOnlyLatestEntry)
{
    ResultCache cache(1);
    cache.insert(letterKey('A'), answer(1));
    cache.insert(letterKey('B'), answer(2));
    EXPECT_FALSE(cache.find(letterKey('A')).has_value());
    EXPECT_EQ(2, tagOf(cache, letterKey('B')));
    // The cache is full here, but replacing its only key needs no room and must not drop the
    // entry.
    cache.insert(letterKey('B'), answer(3));
    EXPECT_EQ(3, tagOf(cache, letterKey('B')));
}

TEST(ResultCacheTest, Find_GivesCopy_NotAViewIntoTheCache)
{
    ResultCache cache(10);
    cache.insert(letterKey('A'), answer(1));
    auto first = cache.find(letterKey('A'));
    ASSERT_TRUE(first);
    // Empties the returned list; the stored answer still has its one error afterwards.
    first->clear();
    EXPECT_EQ(1, tagOf(cache, letterKey('A')));
}

namespace
{
// Counts what passes through it on the way to new/delete.
class CountingResource : public std::pmr::memory_resource
{
public:
    // Allocations only grow, while the outstanding bytes fall again as memory is returned and
    // reach zero once nothing is held.
    std::size_t allocations = 0;
    std::size_t outstandingBytes = 0;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        ++allocations;
        outstandingBytes += bytes;
        // Names the new/delete resource directly. Going through the default resource would call
        // back into this object without end while it is itself the default.
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override
    {
        outstandingBytes -= bytes;
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override
    {
        // Two counters are not interchangeable: memory returned to the other one would falsify
        // both byte counts.
        return this == &other;
    }
};

// Puts the previous default resource back however the test ends.
struct DefaultResourceScope
{
    // set_default_resource returns the resource it replaces, so one call both installs the new one
    // and remembers the old.
    explicit DefaultResourceScope(std::pmr::memory_resource* resource)
        : previous(std::pmr::set_default_resource(resource))
    {
    }
    ~DefaultResourceScope() { std::pmr::set_default_resource(previous); }
    std::pmr::memory_resource* previous;
};
} // namespace

TEST(ResultCacheTest, Allocation_UsesDefaultResourceInForceAtConstruction)
{
    // Both counters are declared outside the block so that they outlive the cache and can be read
    // after its destruction.
    CountingResource atConstruction;
    CountingResource later;
    {
        // The optional lets the cache be built inside the inner scope and live on after that scope
        // has restored the default.
        std::optional<ResultCache> cache;
        {
            DefaultResourceScope scope(&atConstruction);
            cache.emplace(10);
        }
        // From here on, a container that asked for the current default instead of its own resource
        // would be counted in "later", which must end at zero.
        DefaultResourceScope scope(&later);
        fillAToJ(*cache);
        cache->insert(letterKey('K'), answer(10));
        std::size_t const beforeClear = atConstruction.allocations;
        cache->clear();
        EXPECT_EQ(0u, atConstruction.outstandingBytes) << "clear gives back the bucket array too";
        cache->insert(letterKey('A'), answer(0));
        // The insert after clear() has to allocate again, and from the first resource. Containers
        // rebuilt with the current default would leave this count unchanged.
        EXPECT_GT(atConstruction.allocations, beforeClear) << "clear must keep the resource";
        EXPECT_GT(atConstruction.outstandingBytes, 0u);
    }
    // At least one allocation for each of the eleven inserts before the clear, A to J and K.
    EXPECT_GE(atConstruction.allocations, 11u);
    EXPECT_EQ(0u, atConstruction.outstandingBytes) << "everything given back on destruction";
    EXPECT_EQ(0u, later.allocations);
}
