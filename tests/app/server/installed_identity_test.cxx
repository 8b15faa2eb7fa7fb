// The private server's identity as the launcher reads it from the installed
// package, without running the server: the real package, an upgraded one
// (the real files under another version), and what cannot be told.
#include "server/InstalledIdentity.hxx"
#include "server/ServerRunner.hxx"

#include "support/InstalledGrammalecte.hxx"
#include "support/TemporaryFolder.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace
{
namespace fs = std::filesystem;
using quillproof::installedIdentity;

// PYTHONPATH for the scope of one case.
class PythonPath
{
public:
    // The launcher's Python inherits the variable and searches this path before the installed
    // packages, so the package found there hides the real one. The destructor clears the variable
    // altogether, so two of these must not be nested.
    explicit PythonPath(fs::path const& path) { ::setenv("PYTHONPATH", path.c_str(), 1); }
    ~PythonPath() { ::unsetenv("PYTHONPATH"); }
};

class InstalledIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_launcher = quillproof::ServerRunner::defaultLauncher();
        auto const program = quillproof::ServerRunner::findProgram(std::nullopt);
        // GTEST_SKIP returns from SetUp, so the program is dereferenced below only when one was
        // found.
        if (m_launcher.empty() || !program || quilltest::installedGrammalecte().empty())
            GTEST_SKIP() << "needs grammalecte-cli and the launcher";
        m_program = *program;
    }
    // Makes a small shell script that stands in for the launcher. The stream is closed at the end
    // of its statement, before the script is run: Linux refuses to execute a file that is still
    // open for writing.
    fs::path script(std::string const& name, std::string const& body)
    {
        fs::path const path = m_folder.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    quilltest::TemporaryFolder const m_folder;
    fs::path m_launcher;
    fs::path m_program;
};

TEST_F(InstalledIdentityTest, VersionAndInstalledFiles_OtherVersionOrFileIsAnotherIdentity)
{
    std::optional<std::string> const installed = installedIdentity(m_launcher, m_program);
    ASSERT_TRUE(installed.has_value());
    EXPECT_TRUE(installed->starts_with("grammalecte-fr 2.1.2 installed ")) << *installed;
    EXPECT_EQ(installed, installedIdentity(m_launcher, m_program)) << "the same when asked again";

    // The real files under another version number, in a folder of the test's own; the installed
    // package is not touched.
    fs::path const upgraded = quilltest::upgradedGrammalecte(m_folder.path() / "new", "2.1.3");
    {
        PythonPath const path(upgraded);
        std::optional<std::string> const newer = installedIdentity(m_launcher, m_program);
        ASSERT_TRUE(newer.has_value());
        EXPECT_TRUE(newer->starts_with("grammalecte-fr 2.1.3 installed ")) << *newer;

        // The same version, one file of the engine's changed (a patched package).
        fs::path const rules = upgraded / "grammalecte" / "fr" / "gc_options.py";
        fs::path const copy = m_folder.path() / "gc_options.py";
        fs::copy_file(rules, copy);
        // Removed and copied back so that the line is appended to a file of its own: if the entry
        // were a link, writing through it would change the file it points to.
        fs::remove(rules);
        fs::copy_file(copy, rules);
        std::ofstream(rules, std::ios::app) << "\n# patched\n";
        std::optional<std::string> const patched = installedIdentity(m_launcher, m_program);
        ASSERT_TRUE(patched.has_value());
        EXPECT_TRUE(patched->starts_with("grammalecte-fr 2.1.3 installed "));
        // Both begin with the same name and version, so the difference must come from what follows
        // "installed ": the version alone would miss a patched package.
        EXPECT_NE(newer, patched);
    }
    // The path went out of scope above, so the real package is found again, and its identity must
    // not have been affected by the others.
    EXPECT_EQ(installed, installedIdentity(m_launcher, m_program)) << "the installed one again";
}

TEST_F(InstalledIdentityTest, CannotBeTold_Nothing)
{
    // A package without a version.
    fs::path const bare = m_folder.path() / "bare";
    // Enough to be found as the package in place of the real one, but nothing in it states a
    // version.
    fs::create_directories(bare / "grammalecte" / "fr");
    std::ofstream(bare / "grammalecte" / "__init__.py");
    std::ofstream(bare / "grammalecte" / "fr" / "gc_engine.py") << "lang = \"fr\"\n";
    {
        PythonPath const path(bare);
        EXPECT_EQ(std::nullopt, installedIdentity(m_launcher, m_program)) << "no version";
    }
    struct Case
    {
        char const* name;
        fs::path launcher;
    } const cases[] = {
        {"no launcher", {}},
        {"not there", m_folder.path() / "missing.py"},
        {"fails", script("fails", "exit 1")},
        {"says something else", script("other", "echo hello")},
        {"says too much", script("much", "yes grammalecte-fr | head -c 100000")},
        {"a version, then fails", script("late", "echo grammalecte-fr 2.1.2; exit 2")},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::nullopt, installedIdentity(c.launcher, m_program));
    }
    // The other way round: the real launcher works, but the program it is given does not exist. An
    // installed package must not be reported for it.
    EXPECT_EQ(std::nullopt, installedIdentity(m_launcher, m_folder.path() / "no-application"))
        << "an application that is not there";
}
} // namespace
