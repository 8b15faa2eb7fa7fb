// The user's word list: reading the file, matching words as written at the
// start of a sentence or in capitals, and adding words safely.
#include "SpellingTesting.hxx"

#include "spelling/PersonalDictionary.hxx"
#include "spelling/SpellingSettings.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using quillproof::PersonalDictionary;
using quillproof::PersonalDictionaryError;
using quilltest::TemporaryFolder;

namespace
{
// Checks quillproof's personal word list on real files in temporary folders: reading, matching,
// adding words, and choosing the list's path. The list tests build a PersonalDictionary on a path,
// question it through contains() and size(), and use contentsOf() or a further object to see what
// add() left on disk. The path test puts environment variables and the process-wide settings store
// into a known state and undoes both, so scopes and the final reset matter there.
std::string contentsOf(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for one test.
class ScopedEnvironment
{
public:
    ScopedEnvironment(char const* name, char const* value) : m_name(name)
    {
        // Copied into a string at once, because the setenv or unsetenv below may invalidate the
        // pointer getenv returned.
        if (char const* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was not set before is removed again, not set to empty. Nested objects for
    // one name unwind in reverse order, so the outermost restores the real value.
    ~ScopedEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Not a copy: the name must outlive this object, as the string literals passed here do.
    char const* m_name;
    std::optional<std::string> m_old;
};
} // namespace

TEST(PersonalDictionary, File_OneWordALine)
{
    TemporaryFolder const folder;
    std::filesystem::path const file = folder.path() / "words.txt";
    // Four words come out of this: the comment and the blank line do not count, the CR and the
    // outer spaces are dropped, and x86 counts without a line end.
    std::ofstream(file, std::ios::binary)
        << "# my words\r\nquillproof\r\n\n  Nuspell  \nœuvrette\nx86";
    PersonalDictionary const words(file);
    EXPECT_EQ(4u, words.size());
    struct Case
    {
        char16_t const* word;
        bool listed;
    } const aCases[] = {
        {u"quillproof", true},  {u"Quillproof", true}, {u"QUILLPROOF", true},
        {u"QuillProof", false}, {u"Nuspell", true},    {u"NUSPELL", true},
        {u"nuspell", false},    {u"Œuvrette", true},   {u"x86", true},
        {u"# my words", false}, {u"", false},          {u"quill", false},
    };
    for (Case const& c : aCases)
    {
        SCOPED_TRACE(OUString(c.word).toStdUtf8());
        EXPECT_EQ(c.listed, words.contains(c.word));
    }
}

TEST(PersonalDictionary, MissingFile_EmptyList)
{
    TemporaryFolder const folder;
    PersonalDictionary const words(folder.path() / "none.txt");
    EXPECT_EQ(0u, words.size());
    EXPECT_FALSE(words.contains(u"quillproof"));
}

TEST(PersonalDictionary, UnreadableFile_Error)
{
    TemporaryFolder const folder;
    // Unlike a missing file, which gives an empty list, a path that exists but cannot be read as a
    // file throws.
    EXPECT_THROW(PersonalDictionary{folder.path()}, PersonalDictionaryError) << "a folder";
}

TEST(PersonalDictionary, Add_CreatesFolderAndFile_AppendsAfterAMissingLineEnd)
{
    TemporaryFolder const folder;
    std::filesystem::path const file = folder.path() / "a" / "b" / "dictionary.txt";
    PersonalDictionary words(file);
    EXPECT_TRUE(words.add("nuspell"));
    EXPECT_TRUE(words.add("  Grammalecte "));
    EXPECT_FALSE(words.add("nuspell")) << "listed already";
    EXPECT_EQ("nuspell\nGrammalecte\n", contentsOf(file));
    EXPECT_TRUE(words.contains(u"Grammalecte"));

    // The temporary stream closes at the end of the statement, so the word is on disk before the
    // next object reads the file.
    std::ofstream(file, std::ios::app) << "hunspell"; // edited by hand, no line end
    PersonalDictionary again(file);
    EXPECT_TRUE(again.contains(u"hunspell"));
    EXPECT_TRUE(again.add("quillwork"));
    // Had add() not ended the open line first, the file would hold the single word
    // "hunspellquillwork".
    EXPECT_EQ("nuspell\nGrammalecte\nhunspell\nquillwork\n", contentsOf(file));
}

TEST(PersonalDictionary, Add_RefusesWhatIsNoWord_FileUntouched)
{
    TemporaryFolder const folder;
    std::filesystem::path const file = folder.path() / "dictionary.txt";
    PersonalDictionary words(file);
    // The last entry is the first byte of a two-byte UTF-8 character with nothing after it.
    for (char const* bad : {"", "   ", "deux mots", "a\nb", "tab\tword", "#comment", "\xC3"})
    {
        SCOPED_TRACE(bad);
        EXPECT_THROW(words.add(bad), PersonalDictionaryError);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PersonalDictionary, Add_FileCannotBeWritten_Error)
{
    TemporaryFolder const folder;
    std::filesystem::path const blocker = folder.path() / "file";
    std::ofstream(blocker) << "x";
    PersonalDictionary words(blocker / "dictionary.txt"); // its folder is a file
    EXPECT_THROW(words.add("mot"), PersonalDictionaryError);
    // A failed add() must not leave the word in memory, or it would pass now and be unknown after
    // a restart.
    EXPECT_FALSE(words.contains(u"mot"));
    PersonalDictionary nowhere;
    EXPECT_THROW(nowhere.add("mot"), PersonalDictionaryError);
}

TEST(PersonalDictionary, AddFromManyThreadsAndObjects_NoWordLost)
{
    TemporaryFolder const folder;
    std::filesystem::path const file = folder.path() / "dictionary.txt";
    PersonalDictionary first(file);
    PersonalDictionary second(file); // another host on the same file
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Threads 1 and 3 share one object, 0 and 2 the other, so both the object and the
                // file are contended. The names never repeat, which makes 4 x 25 = 100 words.
                for (int i = 0; i < 25; ++i)
                    (t % 2 ? first : second)
                        .add("mot" + std::to_string(t) + "x" + std::to_string(i));
            });
    for (auto& thread : threads)
        thread.join();
    PersonalDictionary const reread(file);
    EXPECT_EQ(100u, reread.size());
    EXPECT_TRUE(reread.contains(u"mot3x24"));
}

TEST(PersonalDictionaryPath, SettingElseTheUsersConfigurationFolder)
{
    ScopedEnvironment const home("HOME", "/home/someone");
    {
        ScopedEnvironment const xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ("/xdg/quillproof/dictionary.txt", quillproof::personalDictionaryPath());
    }
    {
        ScopedEnvironment const xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ("/home/someone/.config/quillproof/dictionary.txt",
                  quillproof::personalDictionaryPath());
        auto& store = korvel::configuration::Store::global();
        store.batch()
            .set(u"/org.quillwork.Office.Linguistic/SpellChecking/PersonalDictionary",
                 korvel::model::Any(OUString(u"~/mots.txt")))
            .commit();
        EXPECT_EQ("/home/someone/mots.txt", quillproof::personalDictionaryPath());
        store.batch()
            .set(u"/org.quillwork.Office.Linguistic/SpellChecking/PersonalDictionary",
                 korvel::model::Any(OUString(u"/srv/mots.txt")))
            .commit();
        EXPECT_EQ("/srv/mots.txt", quillproof::personalDictionaryPath());
        // The store is global to the process; without this the /srv path would reach later tests.
        store.resetToDefaults();
    }
    ScopedEnvironment const noHome("HOME", nullptr);
    ScopedEnvironment const noXdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ("", quillproof::personalDictionaryPath());
}
