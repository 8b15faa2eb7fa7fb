// The grammar and spelling results of paragraphs, remembered across runs in
// an SQLite file ($XDG_CACHE_HOME/quillproof/results.sqlite, else
// ~/.cache/quillproof/), so that a text checked before is not sent again and
// its suggestions are not computed again.
//
//   ResultStore store({ResultStore::defaultFile(), DEFAULT_STORE_BYTES, warn});
//   if (auto errors = store.find(context, text)) ... as the server gave them ...
//   else store.remember(context, text, errorsFromServer);
//
// A record is keyed by the paragraph's text as sent and a context: what else
// the answer depends on (the server's identity and version, the locale, the
// options; session/StoreAccess.hxx builds it; for spelling,
// spelling/SpellingContext.hxx), and gives back exactly the errors stored.
// Spelling records live in the same table under contexts of their own: one
// bound for both, one eviction order (a text's spelling and grammar are used
// together), one damaged-file rule. The
// file is bounded: past `maxBytes` of texts and records, those used longest
// ago go first. Several processes may use one file at once (write-ahead log,
// a busy timeout; a write that still cannot get in is dropped, nothing
// waits for long). A file SQLite finds damaged is renamed aside
// (results.sqlite.damaged) and a new one started, with one warning; a record
// that does not read back as written is a miss. A file that cannot be opened
// or created leaves the store off (one warning): every lookup misses.
//
// Thread-safe: one connection, used by one thread at a time.
#pragma once

#include "checking/CheckedParagraph.hxx"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace quillproof
{
inline constexpr std::int64_t DEFAULT_STORE_BYTES = 256ll << 20;

struct ResultStoreOptions
{
    std::filesystem::path file;
    std::int64_t maxBytes = DEFAULT_STORE_BYTES;
    // Told once per store: why it is off, or that a damaged file was set aside.
    std::function<void(std::string const&)> warning;
    // Seconds since the epoch, for "used longest ago"; null: the system clock.
    std::function<std::int64_t()> now;
};

class ResultStore
{
public:
    explicit ResultStore(ResultStoreOptions options);
    ~ResultStore();
    ResultStore(ResultStore const&) = delete;
    ResultStore& operator=(ResultStore const&) = delete;

    // $XDG_CACHE_HOME/quillproof/results.sqlite (an absolute XDG_CACHE_HOME
    // only), else ~/.cache/quillproof/results.sqlite; empty without a home.
    static std::filesystem::path defaultFile();

    bool isOpen() const;
    std::optional<std::vector<FoundError>> find(std::string_view context, std::u16string_view text);
    void remember(std::string_view context, std::u16string_view text,
                  std::vector<FoundError> const& errors);
    // How many find() calls this object has answered, found or not.
    std::size_t lookups() const;

private:
    class Connection;
    void open();
    // A damaged file: set aside, started anew, told once.
    void recover();
    void warn(std::string const& text);
    std::optional<std::int64_t> contextId(std::string_view context, bool create);
    std::int64_t now() const;
    // Drops at least `bytes` of the records used longest ago, but `keep`.
    void evict(std::int64_t bytes, std::int64_t keep);
    // Writes the time of use of the records found; in a write transaction.
    void writeTouched(std::int64_t time);

    ResultStoreOptions m_options;
    mutable std::mutex m_mutex;
    std::unique_ptr<Connection> m_db;
    std::unordered_map<std::string, std::int64_t> m_contexts;
    std::vector<std::int64_t> m_touched; // keys found, whose use is to be written
    std::size_t m_lookups = 0;
    bool m_warned = false;
    bool m_recovered = false;
};

// A store as one round of checking uses it (Proofreader.hxx).
struct RememberedResults
{
    std::shared_ptr<ResultStore> store;
    std::string context; // the server's identity and version, the locale, the options
    // False once an answer without errors may be a failure nobody told of:
    // such answers are then not stored. Null: all are trusted.
    std::function<bool()> answersTrusted;
};

// The record of a list of errors, and back; nothing when the bytes are no record.
std::string encodeErrors(std::vector<FoundError> const& errors);
std::optional<std::vector<FoundError>> decodeErrors(std::string_view bytes);
} // namespace quillproof
