// The result store on a real SQLite file: what is remembered comes back
// exactly, in a later store on the same file too; anything else misses; the
// file keeps to its size, oldest out; several processes and threads write to
// one file at once; a damaged file is set aside with one warning and never
// gives a wrong result.
#include "checking/ResultStore.hxx"

#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using quillproof::decodeErrors;
using quillproof::encodeErrors;
using quillproof::ErrorKind;
using quillproof::FoundError;
using quillproof::ResultStore;
using quillproof::ResultStoreOptions;

using Errors = std::vector<FoundError>;

// Compares field by field, so a field that the record drops or alters shows up. A field added to
// FoundError has to be added here as well, or its loss would go unnoticed.
bool same(FoundError const& a, FoundError const& b)
{
    return a.kind == b.kind && a.start == b.start && a.length == b.length && a.rule == b.rule &&
           a.message == b.message && a.suggestions == b.suggestions && a.lineColor == b.lineColor &&
           a.url == b.url;
}

// The sizes come first: std::equal with three iterators reads as many elements from b as a has,
// and would run past the end of a shorter b.
bool same(Errors const& a, Errors const& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](auto const& x, auto const& y) { return same(x, y); });
}

// Callers put the record's number in start, so a result that comes back for the wrong text differs
// from the expected one.
FoundError error(std::int32_t start, std::string rule)
{
    FoundError made;
    made.start = start;
    made.length = 3;
    made.rule = std::move(rule);
    made.message = "Accord de nombre erroné : « pommes » devrait être au singulier.";
    made.suggestions = {"pomme"};
    made.lineColor = 0xD16820;
    return made;
}

// Errors of every shape a record must keep.
std::vector<Errors> sampleLists()
{
    FoundError bare;
    // 70000 does not fit in 16 bits, so a position stored too narrowly would come back changed.
    FoundError full = error(70000, "g3__gn_une_1m__b1_a3_1");
    // An empty suggestion must keep its place in the list, and the last one has characters that
    // take several bytes in UTF-8, so its byte length is not its character count.
    full.suggestions = {"", "pomme", "pommé ’x’"};
    full.url = "https://fr.wikipedia.org/wiki/Accord";
    FoundError noColour = error(0, "esp_milieu_ligne");
    // A missing colour must come back as missing, not as some colour value.
    noColour.lineColor.reset();
    noColour.suggestions.clear();
    FoundError spelt = error(5, "");
    spelt.kind = ErrorKind::Spelling;
    spelt.lineColor = 0x0000FF;
    // The first list is empty on purpose: a paragraph without errors is a result worth
    // remembering, and must not be confused with a miss.
    return {{}, {bare}, {full, noColour, spelt}};
}

// Gives a distinct text for each number. With one digit it has 18 + 1 + 23 = 42 UTF-16 units, the
// 84 bytes that the size test counts on.
std::u16string textNumber(int i)
{
    std::u16string text = u"Paragraphe numéro ";
    // The digits are ASCII, so each char widens to the same UTF-16 unit.
    for (char const c : std::to_string(i))
        text.push_back(static_cast<char16_t>(c));
    return text + u" : il mange une pommes.";
}

// Stores made from options() share one file, one list of warnings and one clock, so a second store
// in a test sees what the first one wrote. The callbacks capture the fixture; the stores are
// locals of the tests and end before it.
class ResultStoreTest : public ::testing::Test
{
protected:
    ResultStoreOptions options(std::int64_t maxBytes = quillproof::DEFAULT_STORE_BYTES)
    {
        ResultStoreOptions made;
        made.file = file();
        made.maxBytes = maxBytes;
        made.warning = [this](std::string const& text) { m_warnings.push_back(text); };
        made.now = [this] { return m_now.load(); };
        return made;
    }
    // The fixture does not make the "cache" folder: the store has to, and one test blocks it by
    // putting a file there.
    std::filesystem::path file() const { return m_folder.path() / "cache" / "results.sqlite"; }

    quilltest::TemporaryFolder const m_folder;
    std::vector<std::string> m_warnings;
    // The stores' clock, in seconds; a test moves time by assigning to it. It is atomic because
    // stores may read it from several threads.
    std::atomic<std::int64_t> m_now{1'000'000};
};

TEST_F(ResultStoreTest, Remembered_ComesBackExactly_AlsoInALaterStore)
{
    std::vector<Errors> const lists = sampleLists();
    {
        // This store closes at the end of the block, so what the later store finds can only have
        // come from the file.
        ResultStore store(options());
        ASSERT_TRUE(store.isOpen());
        for (std::size_t i = 0; i < lists.size(); ++i)
            store.remember("context", textNumber(int(i)), lists[i]);
        for (std::size_t i = 0; i < lists.size(); ++i)
        {
            auto const found = store.find("context", textNumber(int(i)));
            ASSERT_TRUE(found.has_value()) << i;
            EXPECT_TRUE(same(lists[i], *found)) << i;
        }
    }
    ResultStore later(options());
    for (std::size_t i = 0; i < lists.size(); ++i)
    {
        auto const found = later.find("context", textNumber(int(i)));
        ASSERT_TRUE(found.has_value()) << i;
        EXPECT_TRUE(same(lists[i], *found)) << i;
    }
    // Remembered again, the newer errors replace the older.
    later.remember("context", textNumber(0), lists[2]);
    // On a miss value() throws and fails the test, where * would read an empty optional.
    EXPECT_TRUE(same(lists[2], later.find("context", textNumber(0)).value()));
    EXPECT_EQ(std::vector<std::string>{}, m_warnings);
    // Exactly mode 0600: the file is for its owner alone.
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(file()).permissions());
}

TEST_F(ResultStoreTest, OtherContextOrText_Misses)
{
    ResultStore store(options());
    std::u16string const text = u"Il mange une pommes.";
    store.remember("grammalecte-fr 2.1.2\nlocale fr-FR\noptions typo=1", text, {error(13, "r")});
    // The first three cases change only the context (version, locale, one option), the last three
    // only the text, down to a single trailing space.
    struct Case
    {
        std::string context;
        std::u16string text;
    } const misses[] = {
        {"grammalecte-fr 2.1.3\nlocale fr-FR\noptions typo=1", text},
        {"grammalecte-fr 2.1.2\nlocale fr-CA\noptions typo=1", text},
        {"grammalecte-fr 2.1.2\nlocale fr-FR\noptions typo=0", text},
        {"grammalecte-fr 2.1.2\nlocale fr-FR\noptions typo=1", u"Il mange une pomme."},
        {"grammalecte-fr 2.1.2\nlocale fr-FR\noptions typo=1", text + u" "},
        {"grammalecte-fr 2.1.2\nlocale fr-FR\noptions typo=1", u""},
    };
    for (Case const& c : misses)
        EXPECT_FALSE(store.find(c.context, c.text).has_value()) << c.context;
    // The remembered pair still hits, so the misses above do not come from a store that finds
    // nothing at all.
    EXPECT_TRUE(store.find("grammalecte-fr 2.1.2\nlocale fr-FR\noptions typo=1", text));
}

TEST_F(ResultStoreTest, OverItsSize_UsedLongestAgoGoFirst)
{
    // Each record takes 88 bytes (84 of text): five fit, not six.
    std::int64_t const maxBytes = 520;
    // Five records take 5 * 88 = 440 bytes; a sixth would make 528, over the 520 allowed.
    ResultStore store(options(maxBytes));
    for (int i = 0; i < 5; ++i)
    {
        // One second apart, so the order of age is definite.
        m_now = 1'000'000 + i;
        store.remember("c", textNumber(i), {});
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store.find("c", textNumber(i))) << i;

    // Days later the first one is used again: the second is now the oldest.
    m_now = 1'000'000 + 3 * 24 * 3600;
    // Reading alone must renew a record: text 0 was written first, yet it has to outlive text 1.
    ASSERT_TRUE(store.find("c", textNumber(0)));
    store.remember("c", textNumber(5), {});
    EXPECT_TRUE(store.find("c", textNumber(0)));
    EXPECT_FALSE(store.find("c", textNumber(1)));
    for (int i = 5; i >= 2; --i)
        EXPECT_TRUE(store.find("c", textNumber(i))) << i;

    // A record larger than the whole store is not kept, and evicts nothing.
    store.remember("c", std::u16string(400, u'x'), {});
    // 400 UTF-16 units are 800 bytes, so even an emptied store of 520 could not hold them.
    EXPECT_FALSE(store.find("c", std::u16string(400, u'x')));
    EXPECT_TRUE(store.find("c", textNumber(5)));
}

TEST_F(ResultStoreTest, SeveralProcessesAndThreads_WriteOneFile)
{
    constexpr int PROCESSES = 4;
    constexpr int THREADS = 3;
    constexpr int RECORDS = 60;
    // Each writer remembers its own texts and reads the others' as they come.
    auto const write = [&](int writer)
    {
        // Each process opens its own store after the fork, since an SQLite connection must not be
        // carried into a child process.
        ResultStore store(options());
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back(
                [&, t]
                {
                    for (int i = 0; i < RECORDS; ++i)
                    {
                        // Gives each thread its own 60 numbers out of 0 to 719: writer 2, thread
                        // 1, i = 5 gives (2 * 3 + 1) * 60 + 5 = 425.
                        int const n = (writer * THREADS + t) * RECORDS + i;
                        store.remember("c", textNumber(n), {error(n, "r")});
                        // Jumps across the writers' ranges: n = 425 reads 2975 % 720 = 95, a text
                        // of writer 0. The answer is not checked, because that text may not be
                        // written yet.
                        store.find("c", textNumber((n * 7) % (PROCESSES * THREADS * RECORDS)));
                    }
                });
        for (std::thread& thread : threads)
            thread.join();
        return store.isOpen();
    };
    // The temporary store closes at the end of this statement, so no connection is open when the
    // process forks.
    ResultStore({options()}); // the file made before the writers start
    std::vector<pid_t> children;
    for (int p = 1; p < PROCESSES; ++p)
    {
        // All forks come before this process starts its own threads in write(0), as a child keeps
        // only the thread that called fork.
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        // _exit skips the destructors and exit handlers that the child inherited, among them the
        // fixture's temporary folder, which the other writers still use. The exit status is how
        // the child reports, since its gtest failures would not reach the parent.
        if (child == 0)
            ::_exit(write(p) ? 0 : 1);
        children.push_back(child);
    }
    EXPECT_TRUE(write(0));
    for (pid_t const child : children)
    {
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Opened only after every child has ended, so all 4 * 3 * 60 = 720 records must be there.
    ResultStore store(options());
    for (int n = 0; n < PROCESSES * THREADS * RECORDS; ++n)
    {
        auto const found = store.find("c", textNumber(n));
        ASSERT_TRUE(found.has_value()) << n;
        EXPECT_TRUE(same(Errors{error(n, "r")}, *found)) << n;
    }
    // Covers this process only: a child adds warnings to its own copy of the list.
    EXPECT_EQ(std::vector<std::string>{}, m_warnings);
}

TEST_F(ResultStoreTest, DamagedFile_SetAsideWithOneWarning_NeverAWrongResult)
{
    struct Case
    {
        char const* name;
        // Damages the file of a store that holds records 0..199.
        std::function<void(std::filesystem::path const&)> damage;
    } const cases[] = {
        {"not a database",
         [](auto const& path) { std::ofstream(path, std::ios::trunc) << "no database at all"; }},
        {"pages overwritten",
         [](auto const& path)
         {
             // Opening with in and out together keeps the rest of the file; out alone would empty
             // it.
             std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
             std::string const junk(4096 * 3, '\x5a');
             // With pages of 4096 bytes this hits the third to fifth page and leaves the first
             // intact, so the file still looks like a database when opened.
             out.seekp(4096 * 2);
             out.write(junk.data(), std::streamsize(junk.size()));
         }},
        {"header of the first page overwritten",
         [](auto const& path)
         {
             std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
             // SQLite's file header fills the first 100 bytes; this spoils the page header right
             // behind it.
             out.seekp(100);
             out.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
         }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the previous case's database and its ".damaged" copy, which would otherwise
        // satisfy the check at the end.
        std::filesystem::remove_all(file().parent_path());
        m_warnings.clear();
        {
            // Closed before the damage is done, so that the damage meets a finished file.
            ResultStore store(options());
            for (int n = 0; n < 200; ++n)
                store.remember("c", textNumber(n), {error(n, "r")});
        }
        c.damage(file());

        ResultStore store(options());
        for (int n = 0; n < 200; ++n)
        {
            // A miss is acceptable here, as the record may be lost with its page; a found result
            // has to be the right one.
            if (auto const found = store.find("c", textNumber(n)))
            {
                EXPECT_TRUE(same(Errors{error(n, "r")}, *found)) << n;
            }
        }
        // Damage may show at opening or only during one of the 200 reads, and some may go
        // unnoticed; in no case may warnings pile up.
        EXPECT_LE(m_warnings.size(), 1u);
        // Whatever was lost, the store works on.
        store.remember("c", u"Un texte neuf.", {error(1, "neuf")});
        EXPECT_TRUE(store.find("c", u"Un texte neuf."));
        if (!m_warnings.empty())
        {
            EXPECT_NE(std::string::npos, m_warnings[0].find("damaged")) << m_warnings[0];
            EXPECT_TRUE(std::filesystem::exists(file().string() + ".damaged"));
        }
    }
}

TEST_F(ResultStoreTest, NotADatabase_NoticedAtOnce)
{
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << std::string(8192, 'x');
    ResultStore store(options());
    // Checked before any find or remember: opening alone must notice the damage and start a new
    // file.
    ASSERT_TRUE(store.isOpen());
    ASSERT_EQ(1u, m_warnings.size());
    EXPECT_EQ("the result store " + file().string() + " was damaged; it was set aside as " +
                  file().string() + ".damaged and started anew",
              m_warnings[0]);
    std::ifstream aside(file().string() + ".damaged");
    std::string kept;
    // The content has no line break, so getline reads all 8192 characters.
    std::getline(aside, kept);
    EXPECT_EQ(std::string(8192, 'x'), kept) << "kept as it was";
}

TEST_F(ResultStoreTest, FileThatCannotBeMade_StoreOffWithOneWarning)
{
    // The cache folder's place is taken by a file.
    std::ofstream(m_folder.path() / "cache") << "a file";
    ResultStore store(options());
    EXPECT_FALSE(store.isOpen());
    store.remember("c", u"texte", {});
    EXPECT_FALSE(store.find("c", u"texte"));
    // Still one after a remember and a find: a store that is off stays quiet.
    ASSERT_EQ(1u, m_warnings.size());
    EXPECT_TRUE(m_warnings[0].starts_with("results are not remembered: " + file().string()))
        << m_warnings[0];
}

TEST(ResultRecord, EveryCutOrChangedRecord_IsNoRecord)
{
    for (Errors const& errors : sampleLists())
    {
        std::string const record = encodeErrors(errors);
        ASSERT_TRUE(decodeErrors(record).has_value());
        EXPECT_TRUE(same(errors, *decodeErrors(record)));
        // Tries every shorter length, from no bytes to one byte missing.
        for (std::size_t size = 0; size < record.size(); ++size)
            EXPECT_FALSE(decodeErrors(record.substr(0, size))) << size;
        // Bytes left over after the last error also make it no record.
        EXPECT_FALSE(decodeErrors(record + "x"));
    }
    // A count far beyond the bytes that follow.
    EXPECT_FALSE(decodeErrors(std::string("\xff\xff\xff\x7f", 4)));
}

TEST(ResultStoreFile, DefaultFile_FromTheCacheFolder)
{
    // A relative XDG_CACHE_HOME is passed over in favour of HOME; with neither variable set there
    // is no place for a file, and the path is empty.
    struct Case
    {
        char const* cache;
        char const* home;
        std::filesystem::path file;
    } const cases[] = {
        {"/xdg/cache", "/home/u", "/xdg/cache/quillproof/results.sqlite"},
        {nullptr, "/home/u", "/home/u/.cache/quillproof/results.sqlite"},
        {"relative/cache", "/home/u", "/home/u/.cache/quillproof/results.sqlite"},
        {"", "/home/u", "/home/u/.cache/quillproof/results.sqlite"},
        {nullptr, nullptr, ""},
    };
    // Copies the value, because the pointer from getenv may become invalid once setenv changes the
    // variable.
    auto const keep = [](char const* name)
    {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto const cacheBefore = keep("XDG_CACHE_HOME");
    auto const homeBefore = keep("HOME");
    // A null value removes the variable, which is a different case from setting it to nothing.
    auto const set = [](char const* name, char const* value)
    { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    for (Case const& c : cases)
    {
        set("XDG_CACHE_HOME", c.cache);
        set("HOME", c.home);
        EXPECT_EQ(c.file, ResultStore::defaultFile()) << (c.cache ? c.cache : "(none)");
    }
    set("XDG_CACHE_HOME", cacheBefore ? cacheBefore->c_str() : nullptr);
    set("HOME", homeBefore ? homeBefore->c_str() : nullptr);
}
} // namespace
