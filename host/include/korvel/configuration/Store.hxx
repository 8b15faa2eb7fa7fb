// Store: the host's configuration, a tree of typed values under absolute paths.
//
// Paths look like "/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL";
// a node is any proper prefix of a value's path
// ("/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte"). The schema fixes every value's
// path, type (boolean, string, string list), whether it may be nil, and its default.
// Store::global() is the process's store, built from the schema that ships with the host library.
//
// Changing values:
//   auto batch = Store::global().batch();
//   batch.set(u"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/IsEnabled",
//             Any(true));
//   batch.commit();   // one changesOccurred per listener of every affected node
//
// A commit applies all its values at once, then, outside the store's lock,
// calls changesOccurred once on every listener registered on a node that
// contains a changed value (a listener on several affected nodes, or
// registered twice, hears once). A listener may read the store or call back
// into anything; registrations it adds or removes count from the next commit.
// The event's Base is the node the listener was registered on, its Source the
// access object it was registered through (empty for Store::addListener, or
// once that object is gone), and each ElementChange holds a changed value's
// full path (Accessor), new value (Element) and old value (ReplacedElement).
// An Exception thrown by a listener is dropped; the others still hear.
//
// Settings files (TOML) mirror the paths: a table per node, keys per value.
//   ["org.quillwork.Office.Linguistic".GrammarChecking.Grammalecte]
//   BaseURL = "http://127.0.0.1:8080"
//   IsEnabled = true
// A file with a syntax error, an unknown key or a value of the wrong type is
// refused whole with a SettingsError naming file, key and expected type, and
// the store keeps its previous values. So is a text nesting deeper than 32
// levels (named by its line) and a file larger than 1 MiB, which is not read
// further.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Any.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/util/Changes.hxx>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::configuration
{
enum class ValueType
{
    Boolean,
    Integer, // held as std::int64_t
    String,
    StringList
};

struct SchemaEntry
{
    OUString path;
    ValueType type;
    bool nillable = false;
    korvel::model::Any defaultValue; // empty for nil
};

// A settings file or text that cannot be taken; what() names file, key and expected type.
class KORVEL_HOST_API SettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Names for people in a settings file, each standing for a configuration
// path: the key is the full path of the node it is written under, "/" and
// the name; the value is the path it stands for (a node or a value). With
//   {"/grammar", "/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte"},
//   {"/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/server",
//    "/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte/BaseURL"}
// the table [grammar] with server = "…" sets BaseURL. The paths' own names
// stay valid beside them; a value set twice (by both names) is refused.
using ShortNames = std::map<std::string, std::string, std::less<>>;

namespace detail
{
struct StoreAccess; // the provider's way to the store's shared state
}

class KORVEL_HOST_API Store
{
public:
    // The process store, with the shipped schema's defaults.
    static Store& global();
    // The shipped schema.
    static std::vector<SchemaEntry> const& defaultSchema();

    explicit Store(std::vector<SchemaEntry> schema);
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;
    ~Store();

    // The value at `path`; empty for nil. Throws NoSuchElementException for an unknown path.
    korvel::model::Any getValue(std::u16string_view path) const;
    // True when `path` names a value or a node of the schema.
    bool hasNode(std::u16string_view path) const;
    // The names of a node's direct children (values and sub-nodes), in schema
    // order. Throws NoSuchElementException for a path that is no node.
    std::vector<OUString> childNames(std::u16string_view nodePath) const;

    class KORVEL_HOST_API Batch
    {
    public:
        explicit Batch(Store& store) : m_store(store) {}
        // Checked against the schema: an unknown path throws NoSuchElementException,
        // a value of the wrong type (or nil where not nillable) IllegalArgumentException.
        Batch& set(std::u16string_view path, korvel::model::Any value);
        // Stores any value at a known path, unchecked; for tests that need a
        // value of the wrong type in the store.
        Batch& setUnchecked(std::u16string_view path, korvel::model::Any value);
        // Applies the values and notifies; a batch with no real change notifies nobody.
        void commit();

    private:
        Store& m_store;
        std::vector<std::pair<OUString, korvel::model::Any>> m_values;
    };
    Batch batch() { return Batch(*this); }

    // Parses a TOML text and commits it as one batch (values the text leaves
    // out keep their current values). Throws SettingsError; then nothing changes.
    void loadText(std::string_view toml, std::string_view sourceName, ShortNames const& names = {});
    void loadFile(std::filesystem::path const& file, ShortNames const& names = {});
    // Back to the schema defaults, as one batch.
    void resetToDefaults();

    // Listeners on a node path; notified by commits that change a value below it.
    // An unknown path throws NoSuchElementException; an empty reference is
    // ignored. Each add is one registration, and remove takes one away. The
    // store holds registered listeners until they are removed.
    void addListener(OUString const& nodePath,
                     korvel::model::Reference<korvel::util::XChangesListener> const& listener);
    void removeListener(OUString const& nodePath,
                        korvel::model::Reference<korvel::util::XChangesListener> const& listener);
    std::size_t listenerCount() const;

private:
    friend struct detail::StoreAccess;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The provider service ("korvel.configuration.theDefaultProvider") over `store`.
// createInstanceWithArguments("korvel.configuration.ConfigurationAccess",
// {NamedValue{"nodepath", path}}) gives an access object for that node that
// offers XNameAccess and XChangesNotifier. An unknown service name throws
// IllegalArgumentException; a missing or unknown node path NoSuchElementException.
KORVEL_HOST_API korvel::model::Reference<korvel::lang::XMultiServiceFactory>
createProvider(Store& store);
} // namespace korvel::configuration
