// scripts/sources-changed.sh, what lets ./quillproof start at once: which
// changes to a clone are the program's sources (a rebuild, told) and which
// are a user's own files beside them (nothing). Each case is a fresh git
// clone whose files are made older than the stamp (their times set, no
// waiting), then one change.
#include "cli/RunProgram.hxx"
#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void put(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A clone of a small tree of sources, built once: every file older than
// the build's stamp.
class Clone
{
public:
    Clone()
    {
        put(m_root / "CMakeLists.txt", "project(demo)\n");
        put(m_root / "README.md", "Lisez-moi.\n");
        put(m_root / ".gitignore", "/build-*/\n*.swp\n");
        put(m_root / "host/src/Host.cxx", "int host;\n");
        put(m_root / "tools/quillproof/main.cxx", "int main() {}\n");
        put(m_root / "docs/guide.md", "Le guide.\n");
        git({"init", "-q"});
        git({"add", "-A"});
        git({"-c", "user.name=Dev", "-c", "user.email=dev@example.org", "commit", "-q", "-m",
             "sources"});
        put(stamp(), "-DBUILD_TESTING=OFF\n");
        // What a build wrote beside the stamp is no source either.
        put(m_root / "build-app/tools/quillproof/quillproof", "");
        auto const before = fs::file_time_type::clock::now() - 2h;
        fs::last_write_time(m_root, before);
        for (auto entry = fs::recursive_directory_iterator(m_root);
             entry != fs::recursive_directory_iterator(); ++entry)
        {
            if (entry->path().filename() == ".git")
                entry.disable_recursion_pending();
            else
                fs::last_write_time(entry->path(), before);
        }
        fs::last_write_time(stamp(), before + 1h);
    }

    fs::path const& root() const { return m_root; }
    fs::path stamp() const { return m_root / "build-app/.setup-stamp"; }

    // What the script tells: the first changed source, or nothing.
    std::string changed() const
    {
        auto const outcome = quilltest::runToEnd(
            invocation(QUILL_SOURCES_CHANGED, {m_root.string(), stamp().string()}));
        EXPECT_EQ(0, outcome.status) << outcome.err;
        EXPECT_EQ("", outcome.err);
        std::string told = outcome.out;
        if (!told.empty() && told.back() == '\n')
            told.pop_back();
        return told;
    }

private:
    quilltest::Invocation invocation(std::string program, std::vector<std::string> arguments) const
    {
        quilltest::Invocation run;
        run.program = std::move(program);
        run.arguments = std::move(arguments);
        run.directory = m_root.string();
        // The user's own git settings (a global excludes file) play no part.
        run.environment["GIT_CONFIG_GLOBAL"] = "/dev/null";
        run.environment["GIT_CONFIG_NOSYSTEM"] = "1";
        return run;
    }
    void git(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), "git");
        auto const outcome = quilltest::runToEnd(invocation("/usr/bin/env", arguments));
        ASSERT_EQ(0, outcome.status) << outcome.err;
    }

    quilltest::TemporaryFolder const m_folder;
    fs::path const m_root = m_folder.path() / "clone";
};

TEST(SourcesChanged, OnlyTheProgramsSourcesCount)
{
    struct Case
    {
        char const* name;
        std::function<void(fs::path const&)> change;
        std::string told; // empty: no change
    };
    Case const cases[] = {
        {"nothing", [](fs::path const&) {}, ""},
        {"a user's text", [](fs::path const& root) { put(root / "lettre.txt", "Cher ami,\n"); },
         ""},
        {"an editor's backup", [](fs::path const& root) { put(root / "README.md~", "Lisez\n"); },
         ""},
        {"notes among the docs", [](fs::path const& root) { put(root / "docs/notes", "à voir\n"); },
         ""},
        {"a name git would take as a pattern",
         [](fs::path const& root) { put(root / "*", "Tout.\n"); }, ""},
        {"a folder of texts", [](fs::path const& root) { put(root / "textes/a.md", "Texte.\n"); },
         ""},
        {"a swap file git ignores, among the sources",
         [](fs::path const& root) { put(root / "tools/quillproof/.main.cxx.swp", "swap"); }, ""},
        {"a tracked file edited",
         [](fs::path const& root)
         { std::ofstream(root / "README.md", std::ios::app) << "Plus.\n"; },
         "README.md"},
        {"a source edited",
         [](fs::path const& root) { put(root / "tools/quillproof/main.cxx", "int main() {1;}\n"); },
         "tools/quillproof/main.cxx"},
        {"a new source where the build finds its sources",
         [](fs::path const& root) { put(root / "host/src/Extra.cxx", "int extra;\n"); },
         "host/src/Extra.cxx"},
        {"a source moved in, keeping its old time",
         [](fs::path const& root)
         {
             fs::path const outside = root.parent_path() / "Moved.cxx";
             put(outside, "int moved;\n");
             fs::last_write_time(outside, fs::file_time_type::clock::now() - 3h);
             fs::rename(outside, root / "host/src/Moved.cxx");
         },
         "host/src/Moved.cxx"},
        {"a source deleted", [](fs::path const& root) { fs::remove(root / "host/src/Host.cxx"); },
         "host/src/Host.cxx"},
        {"a new CMake file",
         [](fs::path const& root) { put(root / "extra/CMakeLists.txt", "add_library(x)\n"); },
         "extra/CMakeLists.txt"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Clone const clone;
        c.change(clone.root());
        EXPECT_EQ(c.told, clone.changed());
    }
}

// An unpacked archive has no git to ask: whatever is newer is a change.
TEST(SourcesChanged, WithoutGit_AnythingNewerCounts)
{
    Clone const clone;
    EXPECT_EQ("", clone.changed());
    fs::remove_all(clone.root() / ".git");
    fs::last_write_time(clone.root(), fs::last_write_time(clone.root() / "README.md"));
    EXPECT_EQ("", clone.changed());
    put(clone.root() / "lettre.txt", "Cher ami,\n");
    EXPECT_NE("", clone.changed());
}
} // namespace
