/*
 * Keeps the errors found for a text in an SQLite file, to be had again for the same text and
 * context. remember() encodes them and writes them under a hash of context and text; find() reads
 * that row, compares text and checksum, and decodes. The times of use that find() gathers are
 * written later, in batches, and tell evict() what to delete once the sizes pass maxBytes. The
 * entry points take m_mutex, and the private helpers rely on it being held. SQLite failures travel
 * as Fault and are caught here: a result is then missing, or recover() replaces a damaged file.
 */
#include "checking/ResultStore.hxx"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
// The layout of the file; another one is started anew.
constexpr std::int64_t LAYOUT = 1;
// A writer waits this long for another process's write to end, then drops its own.
constexpr int BUSY_MILLISECONDS = 2000;
// A record's time of use is written again once it is this old (seconds):
// finding a record then costs no write.
constexpr std::int64_t USE_REFRESH = 24 * 60 * 60;
// find() gathers this many used keys before it writes them, so one transaction serves many
// lookups; remember() and the destructor write a smaller batch.
constexpr std::size_t TOUCHED_BATCH = 256;

// The triggers keep the sum of all sizes in the one row of totals, so remember() learns it without
// reading every result. The number set for user_version must stay equal to LAYOUT, or each opening
// would take the file for an unknown one.
constexpr char const* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS contexts(id INTEGER PRIMARY KEY, description TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS results(key INTEGER PRIMARY KEY, context INTEGER NOT NULL,
    text BLOB NOT NULL, errors BLOB NOT NULL, checksum INTEGER NOT NULL,
    size INTEGER NOT NULL, used INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS results_by_use ON results(used);
CREATE TABLE IF NOT EXISTS totals(id INTEGER PRIMARY KEY CHECK (id = 0), bytes INTEGER NOT NULL);
INSERT OR IGNORE INTO totals VALUES (0, 0);
CREATE TRIGGER IF NOT EXISTS results_added AFTER INSERT ON results
    BEGIN UPDATE totals SET bytes = bytes + new.size; END;
CREATE TRIGGER IF NOT EXISTS results_removed AFTER DELETE ON results
    BEGIN UPDATE totals SET bytes = bytes - old.size; END;
PRAGMA user_version = 1;
)";

// Thrown by Connection and Statement; the ResultStore methods catch it, so callers see only a
// result not found or not kept.
struct Fault
{
    int code; // SQLite's primary result code
    std::string what;
};

// Only these codes lead to recover(). Others, such as a busy database or a full disk, leave the
// file in place and cost one operation.
bool isDamage(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// FNV-1a over 64 bits. It continues from the hash given, so hashing two pieces in turn equals
// hashing them joined. Keys and checksums in existing files depend on it: after a change their
// records would no longer be found.
std::uint64_t hashBytes(std::uint64_t hash, void const* data, std::size_t size)
{
    auto const* bytes = static_cast<unsigned char const*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
    return hash;
}

constexpr std::uint64_t HASH_SEED = 0xCBF29CE484222325ULL;

// Context id and text are hashed together, so one text has a different row for each context. Two
// texts may still share a key, which is why find() compares the stored text too.
std::int64_t keyOf(std::int64_t context, std::u16string_view text)
{
    std::uint64_t hash = hashBytes(HASH_SEED, &context, sizeof context);
    hash = hashBytes(hash, text.data(), text.size() * sizeof(char16_t));
    return static_cast<std::int64_t>(hash);
}

// Includes the key, so errors that ended up in another row fail the test as well as errors whose
// bytes changed.
std::int64_t checksumOf(std::int64_t key, std::string_view errors)
{
    std::uint64_t hash = hashBytes(HASH_SEED ^ 0x5bd1e995, &key, sizeof key);
    return static_cast<std::int64_t>(hashBytes(hash, errors.data(), errors.size()));
}

// ---- the record of the errors -------------------------------------------

void putNumber(std::string& out, std::uint32_t value)
{
    // Lowest byte first, whatever the machine: 258 becomes the bytes 2, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length in bytes comes first, so a text may hold any byte and needs no terminator: "ab" takes
// 4 + 2 = 6 bytes.
void putText(std::string& out, std::string const& text)
{
    putNumber(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads a record from the front, cutting off what it has read. Every read checks the bytes left
// first; after a failed one the position is of no use and decoding has to end.
class RecordReader
{
public:
    explicit RecordReader(std::string_view bytes) : m_bytes(bytes) {}

    std::optional<std::uint32_t> number()
    {
        if (m_bytes.size() < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise be extended with ones and spoil the higher bytes.
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t(static_cast<unsigned char>(m_bytes[std::size_t(i)])) << (8 * i);
        m_bytes.remove_prefix(4);
        return value;
    }
    bool text(std::string& out)
    {
        auto const size = number();
        if (!size || *size > m_bytes.size())
            return false;
        out.assign(m_bytes.substr(0, *size));
        m_bytes.remove_prefix(*size);
        return true;
    }
    bool atEnd() const { return m_bytes.empty(); }
    std::size_t left() const { return m_bytes.size(); }

private:
    std::string_view m_bytes;
};

// ---- SQLite -----------------------------------------------------------------

class Statement
{
public:
    // Prepares the first statement of `sql` only; a script goes through Connection::exec(). When
    // preparing fails SQLite leaves the handle null, so nothing is leaked although the destructor
    // does not run.
    Statement(sqlite3* db, char const* sql) : m_db(db)
    {
        int const code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
        if (code != SQLITE_OK)
            throw Fault{sqlite3_errcode(db) & 0xFF, sqlite3_errmsg(db)};
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;

    // Parameters count from 1, the result columns below from 0. A statement that has been stepped
    // must be reset before it is bound again.
    Statement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    // SQLITE_STATIC means that SQLite makes no copy: the text must stay alive and unchanged until
    // the statement has run. The same holds for bindBlob().
    Statement& bindText(int index, std::string_view text)
    {
        sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_STATIC,
                            SQLITE_UTF8);
        return *this;
    }
    // The blob columns are NOT NULL, and a null pointer would be bound as NULL: the insert for an
    // empty text would fail.
    Statement& bindBlob(int index, void const* data, std::size_t size)
    {
        // A zero-length blob, not NULL, for an empty record.
        sqlite3_bind_blob64(m_statement, index, size ? data : "", size, SQLITE_STATIC);
        return *this;
    }
    // True while there is a row.
    bool step()
    {
        int const code = sqlite3_step(m_statement);
        if (code == SQLITE_ROW)
            return true;
        if (code == SQLITE_DONE)
            return false;
        throw Fault{code & 0xFF, sqlite3_errmsg(m_db)};
    }
    // Ready to be bound and run again.
    void reset() { sqlite3_reset(m_statement); }
    // Runs it to its end, ready to be bound and run again.
    void run()
    {
        while (step())
        {
        }
        sqlite3_reset(m_statement);
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(m_statement, column); }
    // The view points into SQLite's memory and ends with the next step, reset or finalize of this
    // statement. A zero-length blob comes back as a null pointer and gives an empty view.
    std::string_view blob(int column)
    {
        auto const* data = static_cast<char const*>(sqlite3_column_blob(m_statement, column));
        auto const size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column));
        return data ? std::string_view(data, size) : std::string_view();
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};
} // namespace

// Owns the database handle. Once constructed, the file is open and has the layout this code reads;
// otherwise the constructor has closed the handle and thrown.
class ResultStore::Connection
{
public:
    explicit Connection(std::filesystem::path const& file)
    {
        // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it
        // at once; the store's m_mutex sees to that.
        int const code = sqlite3_open_v2(
            file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        if (code != SQLITE_OK)
        {
            // The handle is usually set even when opening fails, and holds the message; it is null
            // only when there was no memory for it. Closing null does nothing.
            std::string const what = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw Fault{code & 0xFF, what};
        }
        struct stat status
        {
        };
        // Tells recover() later whether the path still names the file opened here.
        if (::stat(file.c_str(), &status) == 0)
            m_inode = status.st_ino;
        try
        {
            sqlite3_busy_timeout(m_db, BUSY_MILLISECONDS);
            // With a write-ahead log, readers go on while another process writes. Together with
            // synchronous NORMAL, a power failure may lose the last commits but does not damage
            // the file.
            run("PRAGMA journal_mode = WAL");
            run("PRAGMA synchronous = NORMAL");
            if (layout() != LAYOUT)
            {
                Transaction transaction(*this);
                // Asked again under the write lock, since another process may have created the
                // tables after the first look. 0 is a new file. An unknown layout is thrown as
                // SQLITE_NOTADB, which isDamage() accepts, so the file is set aside and not
                // written to.
                std::int64_t const found = layout();
                if (found != 0 && found != LAYOUT)
                    throw Fault{SQLITE_NOTADB, "a layout this program does not know"};
                exec(SCHEMA);
                transaction.commit();
            }
        }
        catch (...)
        {
            sqlite3_close(m_db);
            throw;
        }
    }
    ~Connection()
    {
        // sqlite3_close() refuses while a statement is left, and the member itself would be
        // destroyed only after this body.
        m_lookup.reset(); // finalized before the close
        sqlite3_close(m_db);
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    sqlite3* db() const { return m_db; }
    ino_t inode() const { return m_inode; }

    // The lookup of find(), prepared once: every paragraph asks it twice
    // (grammar, spelling), so preparing it each time would cost more than
    // the read itself.
    Statement& lookup()
    {
        if (!m_lookup)
            m_lookup = std::make_unique<Statement>(
                m_db, "SELECT context, text, errors, checksum, used FROM results WHERE key = ?");
        return *m_lookup;
    }

    void run(char const* sql) { Statement(m_db, sql).run(); }
    // Runs a script of several statements, which Statement cannot.
    void exec(char const* sql)
    {
        char* message = nullptr;
        int const code = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        if (code != SQLITE_OK)
        {
            std::string const what = message ? message : sqlite3_errstr(code);
            sqlite3_free(message);
            throw Fault{sqlite3_errcode(m_db) & 0xFF, what};
        }
    }

    // A write transaction, rolled back unless committed.
    class Transaction
    {
    public:
        explicit Transaction(Connection& connection) : m_connection(connection)
        {
            // Takes the write lock at once, waiting up to the busy timeout. A plain BEGIN would
            // take it at the first write, where SQLite may fail without waiting if another process
            // wrote since the read.
            m_connection.run("BEGIN IMMEDIATE");
        }
        ~Transaction()
        {
            // The result is ignored, as a destructor must not throw. A COMMIT that failed leaves
            // m_done false, so it is rolled back here too.
            if (!m_done)
                sqlite3_exec(m_connection.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        void commit()
        {
            m_connection.run("COMMIT");
            m_done = true;
        }

    private:
        Connection& m_connection;
        bool m_done = false;
    };

private:
    std::int64_t layout()
    {
        Statement statement(m_db, "PRAGMA user_version");
        return statement.step() ? statement.integer(0) : 0;
    }

    sqlite3* m_db = nullptr;
    ino_t m_inode = 0;
    std::unique_ptr<Statement> m_lookup;
};

// decodeErrors() must read the fields in exactly this order. No errors take 4 bytes, the count;
// one with the rule "R1", the message "Bad" and nothing else takes 36 + 5 more, 45 in all.
std::string encodeErrors(std::vector<FoundError> const& errors)
{
    std::string out;
    putNumber(out, static_cast<std::uint32_t>(errors.size()));
    for (FoundError const& error : errors)
    {
        // 2 came with spelling results; a record of an older program has none.
        putNumber(out, error.kind == ErrorKind::Grammar ? 0 : error.probableName ? 2 : 1);
        putNumber(out, static_cast<std::uint32_t>(error.start));
        putNumber(out, static_cast<std::uint32_t>(error.length));
        putText(out, error.rule);
        putText(out, error.message);
        putNumber(out, static_cast<std::uint32_t>(error.suggestions.size()));
        for (std::string const& suggestion : error.suggestions)
            putText(out, suggestion);
        // Both numbers are written even without a colour, so that the record keeps its shape; the
        // first tells a colour of 0 from none.
        putNumber(out, error.lineColor ? 1 : 0);
        putNumber(out, static_cast<std::uint32_t>(error.lineColor.value_or(0)));
        putText(out, error.url);
    }
    return out;
}

// Gives nothing unless the bytes are exactly one record. That differs from an empty list, which is
// a valid answer: the text was checked and had no errors.
std::optional<std::vector<FoundError>> decodeErrors(std::string_view bytes)
{
    RecordReader reader(bytes);
    auto const count = reader.number();
    // Each error takes at least 36 bytes: a count beyond that is no record.
    if (!count || *count > reader.left() / 36)
        return std::nullopt;
    std::vector<FoundError> errors(*count);
    for (FoundError& error : errors)
    {
        auto const kind = reader.number();
        auto const start = reader.number();
        auto const length = reader.number();
        if (!kind || *kind > 2 || !start || !length || !reader.text(error.rule) ||
            !reader.text(error.message))
            return std::nullopt;
        error.kind = *kind == 0 ? ErrorKind::Grammar : ErrorKind::Spelling;
        error.probableName = *kind == 2;
        error.start = static_cast<std::int32_t>(*start);
        error.length = static_cast<std::int32_t>(*length);
        auto const suggestions = reader.number();
        // Each suggestion takes at least the 4 bytes of its length, so the bytes left bound the
        // count before memory is taken for it.
        if (!suggestions || *suggestions > reader.left() / 4)
            return std::nullopt;
        error.suggestions.resize(*suggestions);
        for (std::string& suggestion : error.suggestions)
            if (!reader.text(suggestion))
                return std::nullopt;
        auto const hasColor = reader.number();
        auto const color = reader.number();
        if (!hasColor || *hasColor > 1 || !color || !reader.text(error.url))
            return std::nullopt;
        if (*hasColor)
            error.lineColor = static_cast<std::int32_t>(*color);
    }
    // Bytes left over mean that the record was not written in this form.
    if (!reader.atEnd())
        return std::nullopt;
    return errors;
}

// A file that cannot be opened is no failure for the caller: m_db stays null, find() then finds
// nothing and remember() does nothing.
ResultStore::ResultStore(ResultStoreOptions options) : m_options(std::move(options))
{
    std::lock_guard lock(m_mutex);
    open();
}

ResultStore::~ResultStore()
{
    std::lock_guard lock(m_mutex);
    if (!m_db || m_touched.empty())
        return;
    try
    {
        Connection::Transaction transaction(*m_db);
        writeTouched(now());
        transaction.commit();
    }
    catch (Fault const&)
    {
        // Only the order of eviction is lost.
    }
}

// A relative or empty XDG_CACHE_HOME is passed over for HOME: /home/me gives
// /home/me/.cache/quillproof/results.sqlite. With neither, the path is empty, which open() takes
// as no place to store.
std::filesystem::path ResultStore::defaultFile()
{
    std::filesystem::path folder;
    char const* cache = std::getenv("XDG_CACHE_HOME");
    char const* home = std::getenv("HOME");
    if (cache && std::filesystem::path(cache).is_absolute())
        folder = cache;
    else if (home && *home)
        folder = std::filesystem::path(home) / ".cache";
    else
        return {};
    return folder / "quillproof" / "results.sqlite";
}

// Deletes the least recently used results until their sizes reach `bytes`, sparing the key `keep`.
// Whole records go, so more may be freed: for 250 bytes and records of 100, three are deleted. The
// caller holds the transaction.
void ResultStore::evict(std::int64_t bytes, std::int64_t keep)
{
    sqlite3* const db = m_db->db();
    std::vector<std::int64_t> keys;
    {
        // The keys are collected and this statement finalized before the first delete, since
        // deleting rows from a table still being read may upset the reading.
        Statement oldest(db, "SELECT key, size FROM results WHERE key != ? ORDER BY used, key");
        oldest.bind(1, keep);
        for (std::int64_t freed = 0; freed < bytes && oldest.step();)
        {
            keys.push_back(oldest.integer(0));
            freed += oldest.integer(1);
        }
    }
    Statement remove(db, "DELETE FROM results WHERE key = ?");
    for (std::int64_t const key : keys)
        remove.bind(1, key).run();
}

// Needs a transaction around it, or each update would be committed alone. A key deleted meanwhile
// matches no row, and one listed twice is just written twice.
void ResultStore::writeTouched(std::int64_t time)
{
    Statement touch(m_db->db(), "UPDATE results SET used = ? WHERE key = ?");
    for (std::int64_t const key : m_touched)
        touch.bind(1, time).bind(2, key).run();
    m_touched.clear();
}

bool ResultStore::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_db != nullptr;
}

std::int64_t ResultStore::now() const
{
    if (m_options.now)
        return m_options.now();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Speaks once in the store's lifetime. The callback runs with m_mutex held, so it must not call
// back into the store.
void ResultStore::warn(std::string const& text)
{
    if (m_warned)
        return;
    m_warned = true;
    if (m_options.warning)
        m_options.warning(text);
}

void ResultStore::open()
{
    std::filesystem::path const& file = m_options.file;
    if (file.empty())
    {
        warn("results are not remembered: there is no cache folder (set XDG_CACHE_HOME)");
        return;
    }
    try
    {
        // The folder and the file are the user's alone: they hold the texts.
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        // Creating the file here gives it mode 0600 before SQLite opens it; SQLite takes the mode
        // of its companion files from it. An existing file keeps its mode, and a failure here is
        // left for Connection to report.
        int const fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        m_db = std::make_unique<Connection>(file);
    }
    catch (Fault const& fault)
    {
        // m_recovered allows one recovery for each store. It also ends the recursion, as recover()
        // calls open() again.
        if (isDamage(fault.code) && !m_recovered)
        {
            recover();
            return;
        }
        warn("results are not remembered: " + file.string() + ": " + fault.what);
    }
}

void ResultStore::recover()
{
    m_recovered = true;
    std::filesystem::path const& file = m_options.file;
    // Another process may have set it aside already and started the file anew.
    struct stat status
    {
    };
    // Must be worked out before m_db is reset, as it needs the inode. Without a connection the
    // opening itself failed, and the file at the path is taken as the damaged one.
    bool const same =
        !m_db || (::stat(file.c_str(), &status) == 0 && status.st_ino == m_db->inode());
    m_db.reset();
    // The ids belong to the old file; in the new one the same number may stand for another
    // context.
    m_contexts.clear();
    m_touched.clear();
    std::filesystem::path aside = file;
    aside += ".damaged";
    if (same)
    {
        std::error_code ignored;
        std::filesystem::rename(file, aside, ignored);
        // The log and its index belong to the file set aside. Left here, they would meet a new
        // database of the same name.
        for (char const* suffix : {"-wal", "-shm"})
        {
            std::filesystem::path companion = file;
            companion += suffix;
            std::filesystem::remove(companion, ignored);
        }
    }
    warn("the result store " + file.string() + " was damaged; it was set aside as " +
         aside.string() + " and started anew");
    open();
}

// Rows hold this short id in place of the whole description. With `create` false an unknown
// context gives nothing, which lets find() stop early: no result can be stored under it.
std::optional<std::int64_t> ResultStore::contextId(std::string_view context, bool create)
{
    std::string const key(context);
    if (auto const known = m_contexts.find(key); known != m_contexts.end())
        return known->second;
    auto const lookUp = [&]() -> std::optional<std::int64_t>
    {
        Statement select(m_db->db(), "SELECT id FROM contexts WHERE description = ?");
        select.bindText(1, context);
        if (!select.step())
            return std::nullopt;
        return select.integer(0);
    };
    auto id = lookUp();
    if (!id && create)
    {
        Statement(m_db->db(), "INSERT OR IGNORE INTO contexts(description) VALUES (?)")
            .bindText(1, context)
            .run();
        // Read back from the table, because an ignored insert sets no new row id.
        id = lookUp();
    }
    if (id)
        m_contexts.emplace(key, *id);
    return id;
}

// Whatever does not fit, be it the context, the text, the checksum or the record's form, counts as
// not found, so the caller checks the text anew.
std::optional<std::vector<FoundError>> ResultStore::find(std::string_view context,
                                                         std::u16string_view text)
{
    std::lock_guard lock(m_mutex);
    ++m_lookups;
    if (!m_db)
        return std::nullopt;
    try
    {
        auto const id = contextId(context, false);
        if (!id)
            return std::nullopt;
        std::int64_t const key = keyOf(*id, text);
        Statement& select = m_db->lookup();
        // Reset on every way out, ready for the next lookup.
        struct Done
        {
            Statement& statement;
            ~Done() { statement.reset(); }
        } const done{select};
        select.bind(1, key);
        if (!select.step())
            return std::nullopt;
        std::string_view const stored = select.blob(1);
        std::string_view const errors = select.blob(2);
        // The sizes are compared first, since memcmp() reads that many bytes of both texts.
        bool const same = select.integer(0) == *id &&
                          stored.size() == text.size() * sizeof(char16_t) &&
                          std::memcmp(stored.data(), text.data(), stored.size()) == 0;
        if (!same || select.integer(3) != checksumOf(key, errors))
            return std::nullopt;
        // Decoding copies everything out of the row, so it must come before the reset that ends
        // the views.
        auto decoded = decodeErrors(errors);
        // A record last used at 1000000 is listed only after 1086400, a day later.
        if (decoded && select.integer(4) < now() - USE_REFRESH)
            m_touched.push_back(key);
        select.reset(); // its read ends before the write
        if (m_touched.size() >= TOUCHED_BATCH)
        {
            // Caught separately, so that a failed write of the times does not lose the answer
            // already decoded.
            try
            {
                Connection::Transaction transaction(*m_db);
                writeTouched(now());
                transaction.commit();
            }
            catch (Fault const&)
            {
                m_touched.clear(); // only the order of eviction suffers
            }
        }
        return decoded;
    }
    catch (Fault const& fault)
    {
        // By now the statement has been reset and a transaction ended by their destructors, so
        // recover() can close the connection.
        if (isDamage(fault.code) && !m_recovered)
            recover();
        return std::nullopt;
    }
}

std::size_t ResultStore::lookups() const
{
    std::lock_guard lock(m_mutex);
    return m_lookups;
}

void ResultStore::remember(std::string_view context, std::u16string_view text,
                           std::vector<FoundError> const& errors)
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return;
    std::string const record = encodeErrors(errors);
    std::size_t const textBytes = text.size() * sizeof(char16_t);
    auto const size = static_cast<std::int64_t>(textBytes + record.size());
    // A record above the whole limit would push out all others and still not fit. The size counts
    // text and errors, not what SQLite adds in the file.
    if (size > m_options.maxBytes)
        return;
    try
    {
        Connection::Transaction transaction(*m_db);
        sqlite3* const db = m_db->db();
        auto const id = contextId(context, true);
        if (!id)
            return;
        std::int64_t const key = keyOf(*id, text);
        std::int64_t const time = now();
        // Deleted and inserted, not replaced: by default SQLite runs no delete trigger for a row
        // that REPLACE removes, and totals would keep counting its size.
        Statement(db, "DELETE FROM results WHERE key = ?").bind(1, key).run();
        Statement(db, "INSERT INTO results VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, key)
            .bind(2, *id)
            .bindBlob(3, text.data(), textBytes)
            .bindBlob(4, record.data(), record.size())
            .bind(5, checksumOf(key, record))
            .bind(6, size)
            .bind(7, time)
            .run();
        // The write lock is held anyway, so the waiting times of use go along, and evict() below
        // already sees them.
        writeTouched(time);

        // Oldest out, down to nine tenths, so that not every write evicts.
        auto const total = [&]
        {
            Statement select(db, "SELECT bytes FROM totals");
            return select.step() ? select.integer(0) : 0;
        };
        // The total includes the record just inserted. With a limit of 1000 and 1050 bytes stored,
        // 1050 - 900 = 150 bytes are to go; the new record is spared.
        if (std::int64_t const bytes = total(); bytes > m_options.maxBytes)
            evict(bytes - m_options.maxBytes * 9 / 10, key);
        transaction.commit();
    }
    catch (Fault const& fault)
    {
        if (isDamage(fault.code) && !m_recovered)
            recover();
        // Busy past the timeout, a full disk: this record is not kept.
    }
}
} // namespace quillproof
