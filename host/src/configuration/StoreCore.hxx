// StoreCore: the state behind one configuration Store, and the parsers that
// turn TOML text into schema entries and settings.
//
// The store owns its core through a shared pointer that the provider and its
// access objects share too, so an access object stays usable whichever of
// the two goes first. The core never holds an access object strongly: a
// listener registration keeps only a weak reference to the access object
// that made it, for the Source of its events.
//
// Thread safety: the schema part is fixed at construction and read without a
// lock; values and listeners are guarded by one mutex that is never held while
// a listener runs.
#pragma once

#include <korvel/configuration/Store.hxx>
#include <korvel/model/Weak.hxx>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::configuration::detail
{
extern std::string_view const SCHEMA_TEXT;

// Parses a schema text (format: see quillwork-schema.toml). Throws
// SettingsError naming `sourceName` for a text that is no valid schema.
std::vector<SchemaEntry> parseSchema(std::string_view text, std::string_view sourceName);

// "a boolean", "a string", "a list of strings": for messages.
std::string_view describe(ValueType type);
// True when `value` is of `type` (an empty Any is of no type).
bool holdsType(korvel::model::Any const& value, ValueType type);

class StoreCore
{
public:
    explicit StoreCore(std::vector<SchemaEntry> schema);

    std::vector<SchemaEntry> const& schema() const { return m_schema; }
    // The schema index of the value at `path`, if there is one.
    std::optional<std::size_t> valueIndex(std::u16string_view path) const;
    // The direct children of the node at `path`, or null if it is no node.
    std::vector<OUString> const* nodeChildren(std::u16string_view path) const;

    // Throws NoSuchElementException for a path that names no value.
    korvel::model::Any getValue(std::u16string_view path) const;

    // Stores the values (a later one for the same index wins), then notifies
    // outside the lock. Values equal to the stored ones are no change.
    void commit(std::vector<std::pair<std::size_t, korvel::model::Any>> values);

    // `path` must name a node or a value; `source` (may be empty) becomes the
    // Source of the listener's events and is held weakly.
    void addListener(OUString const& path,
                     korvel::model::Reference<korvel::util::XChangesListener> const& listener,
                     korvel::model::Reference<korvel::model::XInterface> const& source);
    void removeListener(OUString const& path,
                        korvel::model::Reference<korvel::util::XChangesListener> const& listener);
    std::size_t listenerCount() const;

private:
    struct Registration
    {
        OUString path;
        korvel::model::Reference<korvel::util::XChangesListener> listener;
        korvel::model::XInterface* identity; // valid while `listener` holds the object
        korvel::model::WeakReferenceHelper source;
    };

    // Every proofreading call reads about 40 values, by paths that share their
    // first 60 code units: hashing beats an ordered walk that compares those
    // prefixes again at each step. The paths differ in their last names, so
    // the hash mixes the length with the last eight units only.
    struct PathHash
    {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view path) const noexcept
        {
            std::uint64_t h = path.size() * 0x9E3779B97F4A7C15ULL;
            if (path.size() >= 8)
            {
                std::uint64_t a, b;
                std::memcpy(&a, path.data() + path.size() - 8, sizeof a);
                std::memcpy(&b, path.data() + path.size() - 4, sizeof b);
                h = (h ^ a) * 0xC2B2AE3D27D4EB4FULL;
                h = (h ^ b ^ (h >> 31)) * 0x165667B19E3779F9ULL;
            }
            else
                for (char16_t c : path)
                    h = (h ^ c) * 0x100000001B3ULL;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    struct PathEqual
    {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const noexcept
        {
            return a.size() == b.size() &&
                   std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
        }
    };

    std::vector<SchemaEntry> const m_schema;
    std::unordered_map<std::u16string, std::size_t, PathHash, PathEqual> m_valueIndex;
    std::map<std::u16string, std::vector<OUString>, std::less<>> m_nodes;

    mutable std::mutex m_mutex;
    std::vector<korvel::model::Any> m_values;  // by schema index
    std::vector<Registration> m_registrations; // in registration order
};

// Reads a settings text against `core`'s schema: the values it sets, by
// schema index. Throws SettingsError naming `sourceName`, the key and the
// expected type. Keys found in `names` stand for the paths they map to.
std::vector<std::pair<std::size_t, korvel::model::Any>> parseSettings(StoreCore const& core,
                                                                      std::string_view text,
                                                                      std::string_view sourceName,
                                                                      ShortNames const& names);

struct StoreAccess
{
    static std::shared_ptr<StoreCore> const& core(Store const& store);
};
} // namespace korvel::configuration::detail
