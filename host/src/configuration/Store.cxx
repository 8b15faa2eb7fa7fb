/*
 * Implements the configuration store: a schema checked once and then fixed, current values held by
 * schema index, and listeners told about changes. Batches, settings texts and resets are turned
 * into pairs of index and value that meet in StoreCore::commit, which updates under the mutex and
 * calls listeners after releasing it. Store itself mostly forwards to the core it shares with
 * providers. Paths and settings are resolved against the schema before anything is stored, so an
 * unknown path or a parse error leaves the values untouched.
 */
#include "StoreCore.hxx"

#include <korvel/model/Exception.hxx>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

using korvel::model::Any;
using korvel::model::Reference;
using korvel::model::XInterface;
using korvel::util::XChangesListener;

namespace korvel::configuration
{
namespace
{
// A settings file is a page of text; anything larger is something else.
constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;

std::string utf8(std::u16string_view text)
{
    std::string out;
    korvel::appendUtf8(out, text);
    return out;
}

[[noreturn]] void throwUnknownPath(std::u16string_view path)
{
    throw korvel::container::NoSuchElementException(
        OUString::fromUtf8("unknown configuration path \"" + utf8(path) + "\""));
}

// Compares whole names, not just characters: base "/a/b" covers "/a/b" and "/a/b/c" but not
// "/a/bc". The size test comes first so that path[base.size()] stays in range.
bool isBelow(std::u16string_view path, std::u16string_view base)
{
    return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == u'/');
}
} // namespace

namespace detail
{
std::string_view describe(ValueType type)
{
    switch (type)
    {
    case ValueType::Boolean:
        return "a boolean";
    case ValueType::Integer:
        return "an integer";
    case ValueType::String:
        return "a string";
    case ValueType::StringList:
        return "a list of strings";
    }
    return "a value";
}

bool holdsType(Any const& value, ValueType type)
{
    switch (type)
    {
    case ValueType::Boolean:
        return value.has<bool>();
    case ValueType::Integer:
        return value.has<std::int64_t>();
    case ValueType::String:
        return value.has<OUString>();
    case ValueType::StringList:
        return value.has<korvel::model::Sequence<OUString>>();
    }
    return false;
}

StoreCore::StoreCore(std::vector<SchemaEntry> schema) : m_schema(std::move(schema))
{
    for (std::size_t i = 0; i < m_schema.size(); ++i)
    {
        SchemaEntry const& entry = m_schema[i];
        std::u16string_view const path = entry.path.view();
        std::string const name = utf8(path);
        // The length test must come first, since front() and back() need a non-empty path. It also
        // refuses a lone "/".
        if (path.size() < 2 || path.front() != u'/' || path.back() == u'/' ||
            path.find(u"//") != std::u16string_view::npos)
            throw std::invalid_argument("configuration schema: bad path \"" + name + "\"");
        if (!m_valueIndex.emplace(std::u16string(path), i).second)
            throw std::invalid_argument("configuration schema: \"" + name + "\" declared twice");
        // A default must have the declared type; leaving it out is accepted only for a nillable
        // entry, whose value then starts empty.
        if (entry.defaultValue.hasValue() ? !holdsType(entry.defaultValue, entry.type)
                                          : !entry.nillable)
            throw std::invalid_argument("configuration schema: the default of \"" + name +
                                        "\" must be " + std::string(describe(entry.type)));
        // Every proper prefix is a node; record each child once, in schema order.
        for (std::size_t slash = path.find(u'/', 1);; slash = path.find(u'/', slash + 1))
        {
            // Each round handles one name of the path. For "/a/b/c" the rounds end at 2, 4 and 6:
            // the first has an empty parent and records nothing, the second adds "b" to "/a", the
            // third adds "c" to "/a/b".
            std::size_t const end = slash == std::u16string_view::npos ? path.size() : slash;
            std::size_t const start = path.rfind(u'/', end - 1);
            std::u16string_view const parent = path.substr(0, start);
            if (!parent.empty())
            {
                auto& children = m_nodes[std::u16string(parent)];
                OUString child(path.substr(start + 1, end - start - 1));
                if (std::find(children.begin(), children.end(), child) == children.end())
                    children.push_back(std::move(child));
            }
            if (slash == std::u16string_view::npos)
                break;
        }
    }
    // Has to wait until all entries are read, because the value and the deeper path that makes it
    // a node can come in either order.
    for (auto const& [path, index] : m_valueIndex)
        if (m_nodes.count(path) != 0)
            throw std::invalid_argument("configuration schema: \"" + utf8(path) +
                                        "\" is both a value and a node");
    // m_values runs parallel to m_schema, so one index serves both.
    m_values.reserve(m_schema.size());
    for (SchemaEntry const& entry : m_schema)
        m_values.push_back(entry.defaultValue);
}

std::optional<std::size_t> StoreCore::valueIndex(std::u16string_view path) const
{
    auto const found = m_valueIndex.find(path);
    if (found == m_valueIndex.end())
        return std::nullopt;
    return found->second;
}

// The pointer stays valid as long as the core does, because the map is not modified after
// construction. That is also why no lock is taken.
std::vector<OUString> const* StoreCore::nodeChildren(std::u16string_view path) const
{
    auto const found = m_nodes.find(path);
    return found == m_nodes.end() ? nullptr : &found->second;
}

Any StoreCore::getValue(std::u16string_view path) const
{
    auto const index = valueIndex(path);
    if (!index)
        throwUnknownPath(path);
    // The lock covers just the copy of the value; the path lookup before it reads fixed data.
    std::lock_guard lock(m_mutex);
    return m_values[*index];
}

// Works in three steps: reduce the input to one value per index, apply the real changes and choose
// the listeners under the lock, then deliver from local copies without it. The indexes are not
// range-checked, so callers must take them from this core's schema.
void StoreCore::commit(std::vector<std::pair<std::size_t, Any>> values)
{
    struct Change
    {
        std::size_t index;
        Any oldValue;
        Any newValue;
    };
    struct Delivery
    {
        Reference<XChangesListener> listener;
        korvel::model::WeakReferenceHelper source;
        OUString base;
    };

    // Later values for one path replace earlier ones; the map also puts the
    // changes into schema order.
    std::map<std::size_t, Any> finalValues;
    for (auto& [index, value] : values)
        finalValues.insert_or_assign(index, std::move(value));

    std::vector<Change> changes;
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [index, value] : finalValues)
        {
            if (m_values[index] == value)
                continue;
            // The old value and a copy of the new one must be recorded before the next line
            // overwrites the first and moves from the second.
            changes.push_back(Change{index, m_values[index], value});
            m_values[index] = std::move(value);
        }
        if (changes.empty())
            return;
        // A listener registered on several paths gets one event per commit, based on its earliest
        // registration that a change touches. Unaffected registrations are not marked as seen, so
        // a later one can still match.
        std::vector<XInterface*> seen;
        for (Registration const& registration : m_registrations)
        {
            if (std::find(seen.begin(), seen.end(), registration.identity) != seen.end())
                continue;
            bool const affected = std::any_of(
                changes.begin(), changes.end(),
                [&](Change const& change)
                { return isBelow(m_schema[change.index].path.view(), registration.path.view()); });
            if (!affected)
                continue;
            seen.push_back(registration.identity);
            // The copied reference keeps the listener alive until delivery, even if another
            // listener removes it meanwhile; it still gets this event.
            deliveries.push_back(
                Delivery{registration.listener, registration.source, registration.path});
        }
    }

    // Outside the lock: a listener may read the store, commit, or add and
    // remove listeners; those changes apply to later commits only.
    for (Delivery const& delivery : deliveries)
    {
        std::vector<korvel::util::ElementChange> elementChanges;
        for (Change const& change : changes)
        {
            OUString const& path = m_schema[change.index].path;
            // An event carries only the changes at or below its base. At least one passes, since
            // the registration was picked for being affected.
            if (isBelow(path.view(), delivery.base.view()))
                elementChanges.push_back(
                    korvel::util::ElementChange{Any(path), change.newValue, change.oldValue});
        }
        korvel::util::ChangesEvent event;
        event.Source = delivery.source.get();
        event.Base = Any(delivery.base);
        event.Changes =
            korvel::model::Sequence<korvel::util::ElementChange>(std::move(elementChanges));
        try
        {
            delivery.listener->changesOccurred(event);
        }
        catch (korvel::model::Exception const&)
        {
            // The values are committed already; one failing listener must not
            // keep the others from hearing about them.
        }
    }
}

void StoreCore::addListener(OUString const& path, Reference<XChangesListener> const& listener,
                            Reference<XInterface> const& source)
{
    // An empty reference is ignored before the path is checked, so it does not throw even for an
    // unknown path.
    if (!listener.is())
        return;
    if (!valueIndex(path.view()) && !nodeChildren(path.view()))
        throwUnknownPath(path.view());
    Registration registration{path, listener, korvel::model::identityOf(listener.get()),
                              korvel::model::WeakReferenceHelper(source)};
    std::lock_guard lock(m_mutex);
    // Duplicates are kept: the same listener added twice on one path needs two removals, though a
    // commit still notifies it once.
    m_registrations.push_back(std::move(registration));
}

void StoreCore::removeListener(OUString const& path, Reference<XChangesListener> const& listener)
{
    if (!listener.is())
        return;
    XInterface* const identity = korvel::model::identityOf(listener.get());
    // Locals are destroyed in reverse order, so declaring this before the lock lets the mutex go
    // first. Dropping the last reference may run the listener's destructor, which would deadlock
    // if it called back into the store under the lock.
    Reference<XChangesListener> removed; // released after the lock
    std::lock_guard lock(m_mutex);
    auto const found =
        std::find_if(m_registrations.begin(), m_registrations.end(),
                     [&](Registration const& registration)
                     { return registration.identity == identity && registration.path == path; });
    // Removing a listener that is not registered on this exact path does nothing.
    if (found == m_registrations.end())
        return;
    // Moved out before the erase, which would otherwise release the reference under the lock.
    removed = std::move(found->listener);
    m_registrations.erase(found);
}

std::size_t StoreCore::listenerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_registrations.size();
}
} // namespace detail

struct Store::Impl
{
    std::shared_ptr<detail::StoreCore> core;
};

namespace detail
{
std::shared_ptr<StoreCore> const& StoreAccess::core(Store const& store)
{
    return store.m_impl->core;
}
} // namespace detail

Store& Store::global()
{
    // Built on the first call, with thread-safe initialisation. The schema is copied in, so the
    // list behind defaultSchema stays intact for other stores.
    static Store store(defaultSchema());
    return store;
}

std::vector<SchemaEntry> const& Store::defaultSchema()
{
    // Parsed once per process. If parsing throws, the static stays uninitialised and the next call
    // tries again.
    static std::vector<SchemaEntry> const schema =
        detail::parseSchema(detail::SCHEMA_TEXT, "quillwork-schema.toml");
    return schema;
}

Store::Store(std::vector<SchemaEntry> schema)
    : m_impl(std::make_unique<Impl>(Impl{std::make_shared<detail::StoreCore>(std::move(schema))}))
{
}

// Defined here because destroying m_impl needs the complete Impl type.
Store::~Store() = default;

Any Store::getValue(std::u16string_view path) const
{
    return m_impl->core->getValue(path);
}

// True for the path of a value as well as for that of a node.
bool Store::hasNode(std::u16string_view path) const
{
    return m_impl->core->valueIndex(path) || m_impl->core->nodeChildren(path);
}

std::vector<OUString> Store::childNames(std::u16string_view nodePath) const
{
    if (auto const* children = m_impl->core->nodeChildren(nodePath))
        return *children;
    throwUnknownPath(nodePath);
}

// Checks the path and type at once but only queues the value; readers see nothing until commit. A
// throw leaves the values queued earlier in place. An empty value passes for nillable entries
// alone.
Store::Batch& Store::Batch::set(std::u16string_view path, Any value)
{
    auto const index = m_store.m_impl->core->valueIndex(path);
    if (!index)
        throwUnknownPath(path);
    SchemaEntry const& entry = m_store.m_impl->core->schema()[*index];
    bool const fits = value.hasValue() ? detail::holdsType(value, entry.type) : entry.nillable;
    if (!fits)
        throw korvel::lang::IllegalArgumentException(OUString::fromUtf8(
            "\"" + utf8(path) + "\" must be " + std::string(detail::describe(entry.type)) +
            (entry.nillable ? " or nil" : "") + ", not " + std::string(value.typeName())));
    m_values.emplace_back(OUString(path), std::move(value));
    return *this;
}

// Checks that the path names a value but not that the value has the declared type or may be empty.
Store::Batch& Store::Batch::setUnchecked(std::u16string_view path, Any value)
{
    if (!m_store.m_impl->core->valueIndex(path))
        throwUnknownPath(path);
    m_values.emplace_back(OUString(path), std::move(value));
    return *this;
}

void Store::Batch::commit()
{
    auto& core = *m_store.m_impl->core;
    std::vector<std::pair<std::size_t, Any>> values;
    values.reserve(m_values.size());
    // The lookup cannot come back empty: both setters refused unknown paths, and the schema has
    // not changed since.
    for (auto& [path, value] : m_values)
        values.emplace_back(*core.valueIndex(path.view()), std::move(value));
    // Cleared before the commit, so the batch can be reused and does not keep moved-from values if
    // the commit throws.
    m_values.clear();
    core.commit(std::move(values));
}

void Store::loadText(std::string_view toml, std::string_view sourceName, ShortNames const& names)
{
    // Parsing finishes before the commit starts, so an error anywhere in the text changes nothing.
    // Keys the text leaves out keep their current values; they are not reset.
    m_impl->core->commit(detail::parseSettings(*m_impl->core, toml, sourceName, names));
}

void Store::loadFile(std::filesystem::path const& file, ShortNames const& names)
{
    std::string const name = file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw SettingsError(name + ": cannot be read");
    // Read up to one byte past the bound: a device or a huge file is refused
    // without being read whole.
    std::string text(MAX_SETTINGS_BYTES + 1, '\0');
    // A file shorter than the buffer sets the fail and end-of-file bits, which is the normal case,
    // so only bad() counts as an error below.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        throw SettingsError(name + ": cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A file of exactly 1048576 bytes is accepted; a larger one fills the buffer to 1048577 and is
    // refused.
    if (text.size() > MAX_SETTINGS_BYTES)
        throw SettingsError(name + ": larger than " + std::to_string(MAX_SETTINGS_BYTES / 1024) +
                            " KiB, too large for a settings file");
    loadText(text, name, names);
}

void Store::resetToDefaults()
{
    auto const& schema = m_impl->core->schema();
    std::vector<std::pair<std::size_t, Any>> values;
    values.reserve(schema.size());
    for (std::size_t i = 0; i < schema.size(); ++i)
        values.emplace_back(i, schema[i].defaultValue);
    // Goes through the ordinary commit, so listeners hear only of values that differed from their
    // defaults.
    m_impl->core->commit(std::move(values));
}

void Store::addListener(OUString const& nodePath, Reference<XChangesListener> const& listener)
{
    m_impl->core->addListener(nodePath, listener, Reference<XInterface>());
}

void Store::removeListener(OUString const& nodePath, Reference<XChangesListener> const& listener)
{
    m_impl->core->removeListener(nodePath, listener);
}

std::size_t Store::listenerCount() const
{
    return m_impl->core->listenerCount();
}
} // namespace korvel::configuration
