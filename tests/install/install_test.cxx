// The installed quillproof as a user gets it: `cmake --install` from this
// build directory into a temporary prefix, which is then moved (so nothing can
// rely on where it was installed), and the Debian package this build makes,
// unpacked. Each runs from a directory of its own, with no environment
// variable pointing at a library, against the real Grammalecte server or the
// one it starts itself.
#include "cli/RunProgram.hxx"
#include "realserver/GrammalecteServer.hxx"

#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using quilltest::readFile;

namespace
{
using namespace std::chrono_literals;
using quilltest::Invocation;
using quilltest::Outcome;

namespace fs = std::filesystem;

bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

Outcome runTool(std::string program, std::vector<std::string> arguments,
                std::chrono::milliseconds timeout = 60s)
{
    Invocation run;
    run.program = std::move(program);
    run.arguments = std::move(arguments);
    run.timeout = timeout;
    return quilltest::runToEnd(run);
}

class InstalledProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "quill-install-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        s_root = pattern;
        fs::path const staging = s_root / "staging";
        s_install =
            runTool(QUILL_CMAKE, {"--install", QUILL_BUILD_DIR, "--prefix", staging.string()});
        // Moved after installing, to a name with a space: every path the
        // program uses must be found relative to where it is now.
        s_prefix = s_root / "moved prefix";
        if (s_install.status == 0)
            fs::rename(staging, s_prefix);
        fs::create_directories(s_root / "elsewhere" / "xdg");
        fs::copy_file(fs::path(QUILL_EXAMPLES_DIR) / "exemple.txt",
                      s_root / "elsewhere" / "exemple.txt");
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(s_root, ignored);
    }

    void SetUp() override { ASSERT_EQ(s_install.status, 0) << s_install.out << s_install.err; }

    static std::string serverUrl() { return quilltest::GrammalecteServer::shared().baseUrl(); }

    // `program` started in a directory of its own, with no settings file and
    // nothing in the environment that names a library.
    static Outcome runInstalled(fs::path const& program, std::vector<std::string> arguments)
    {
        Invocation run;
        run.program = program.string();
        run.arguments = std::move(arguments);
        run.directory = (s_root / "elsewhere").string();
        // The results remembered across runs in the test's folder too: from the
        // user's cache, a run before would leave nothing to start a server for.
        run.environment = {{"XDG_CONFIG_HOME", (s_root / "elsewhere" / "xdg").string()},
                           {"XDG_CACHE_HOME", (s_root / "elsewhere" / "cache").string()},
                           {"QUILLPROOF_COMPONENT", std::nullopt},
                           {"LD_LIBRARY_PATH", std::nullopt},
                           {"QUILL_LOG", std::nullopt},
                           {"NO_COLOR", std::nullopt}};
        run.timeout = 90s;
        return quilltest::runToEnd(run);
    }

    static std::string golden() { return readFile(fs::path(QUILL_GOLDEN_DIR) / "exemple.gnu"); }

    static fs::path program() { return s_prefix / "bin" / "quillproof"; }
    static fs::path libraryDir() { return s_prefix / QUILL_LIBRARY_DIR; }

    static inline fs::path s_root;
    static inline fs::path s_prefix;
    static inline Outcome s_install;
};

TEST_F(InstalledProgramTest, Install_PutsProgramLibrariesAndManualUnderThePrefix)
{
    for (fs::path const& file :
         {program(), libraryDir() / "libgrammalecte.so", libraryDir() / "libkorvelhost.so.0",
          libraryDir() / "grammalecte-pool.py",
          s_prefix / "share" / "man" / "man1" / "quillproof.1.gz"})
        EXPECT_TRUE(fs::exists(file)) << file;

    // The program finds its libraries through a RUNPATH relative to itself;
    // nothing installed may name the build tree.
    Outcome const dynamic = runTool(QUILL_READELF, {"-d", program().string()});
    EXPECT_TRUE(contains(dynamic.out, "[$ORIGIN/../" QUILL_LIBRARY_DIR "]")) << dynamic.out;
    for (auto const& entry : fs::directory_iterator(libraryDir()))
    {
        if (!entry.is_regular_file() || entry.path().extension() == ".py")
            continue;
        Outcome const library = runTool(QUILL_READELF, {"-d", entry.path().string()});
        EXPECT_EQ(library.status, 0) << entry.path() << library.err;
        EXPECT_FALSE(contains(library.out, QUILL_BUILD_DIR)) << entry.path() << library.out;
    }
    EXPECT_FALSE(contains(dynamic.out, QUILL_BUILD_DIR)) << dynamic.out;
}

TEST_F(InstalledProgramTest, Installed_FromAnotherDirectory_ChecksWithItsOwnComponent)
{
    Outcome const outcome = runInstalled(
        program(), {"--verbose", "--server", serverUrl(), "--format", "gnu", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden());
    EXPECT_TRUE(contains(outcome.err, "loading " + (libraryDir() / "libgrammalecte.so").string()))
        << outcome.err;
}

TEST_F(InstalledProgramTest, Installed_Version_AnswersWithTheProjectVersion)
{
    Outcome const outcome = runInstalled(program(), {"--version"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("quillproof " QUILL_VERSION, 0), 0u) << outcome.out;
}

TEST_F(InstalledProgramTest, Installed_NoServerConfigured_StartsItsLocalServer)
{
    Outcome const outcome =
        runInstalled(program(), {"--verbose", "--format", "gnu", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden());
    // Under the launcher installed beside the libraries, not the source tree's.
    EXPECT_TRUE(contains(outcome.err, "under " + (libraryDir() / "grammalecte-pool.py").string()))
        << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "stopped the Grammalecte server")) << outcome.err;
}

TEST_F(InstalledProgramTest, DebianPackage_DeclaresItsDependenciesAndRunsUnpacked)
{
    fs::path const output = s_root / "package";
    Outcome const cpack = runTool(
        QUILL_CPACK,
        {"-G", "DEB", "--config", QUILL_BUILD_DIR "/CPackConfig.cmake", "-B", output.string()},
        240s);
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    fs::path package;
    for (auto const& entry : fs::directory_iterator(output))
        if (entry.path().extension() == ".deb" &&
            entry.path().filename().string().starts_with("quillproof_"))
            package = entry.path();
    ASSERT_FALSE(package.empty()) << cpack.out;

    Outcome const fields =
        runTool(QUILL_DPKG_DEB, {"-f", package.string(), "Depends", "Recommends"});
    for (char const* dependency : {"libcurl4", "libc6", "libstdc++6"})
        EXPECT_TRUE(contains(fields.out, dependency)) << fields.out;
    EXPECT_TRUE(contains(fields.out, "Recommends: grammalecte-cli")) << fields.out;

    Outcome const files = runTool(QUILL_DPKG_DEB, {"-c", package.string()});
    for (char const* file :
         {"./usr/bin/quillproof", "./usr/lib/quillproof/libgrammalecte.so",
          "./usr/lib/quillproof/grammalecte-pool.py", "./usr/share/man/man1/quillproof.1.gz"})
        EXPECT_TRUE(contains(files.out, file)) << files.out;
    EXPECT_FALSE(contains(files.out, "./usr/include/")) << "headers are not for users";

    fs::path const root = s_root / "unpacked";
    Outcome const unpack = runTool(QUILL_DPKG_DEB, {"-x", package.string(), root.string()});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    Outcome const outcome =
        runInstalled(root / "usr" / "bin" / "quillproof",
                     {"--verbose", "--server", serverUrl(), "--format", "gnu", "exemple.txt"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.out, golden());
    EXPECT_TRUE(contains(outcome.err,
                         "loading " + (root / "usr/lib/quillproof/libgrammalecte.so").string()))
        << outcome.err;
}
} // namespace
