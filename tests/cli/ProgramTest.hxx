// A test that runs the built quillproof as a user in a folder of its own:
// the configuration folder (and the cache) inside it, no settings but those
// the test writes there (userInvocation).
//
//   class FixTest : public quilltest::ProgramTest {};
//   TEST_F(FixTest, ...)
//   {
//       write("faq.txt", FAQ);
//       Outcome const outcome = check({"--fix", "faq.txt"}); // the shared real server
//       EXPECT_EQ(read("faq.txt"), ...);
//   }
//
// The including test target defines QUILLPROOF_PROGRAM, the built program,
// and links quill_real_server when it calls check().
#pragma once

#include "cli/RunProgram.hxx"
#include "realserver/GrammalecteServer.hxx"
#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quilltest
{
class ProgramTest : public ::testing::Test
{
protected:
    static std::string serverUrl() { return GrammalecteServer::shared().baseUrl(); }

    // quillproof in the test's folder, with no settings but those the test gives.
    Invocation invocation(std::vector<std::string> arguments) const
    {
        return userInvocation(QUILLPROOF_PROGRAM, m_dir.string(), std::move(arguments));
    }
    Outcome run(std::vector<std::string> arguments, std::string input = {}) const
    {
        Invocation withInput = invocation(std::move(arguments));
        withInput.input = std::move(input);
        return runToEnd(withInput);
    }
    // The same against the shared real server.
    Outcome check(std::vector<std::string> arguments, std::string input = {}) const
    {
        arguments.insert(arguments.begin(), {"--server", serverUrl()});
        return run(std::move(arguments), std::move(input));
    }
    void write(std::string const& name, std::string const& content) const
    {
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }
    std::string read(std::string const& name) const { return readFile(m_dir / name); }

    TemporaryFolder const m_folder;
    std::filesystem::path const& m_dir = m_folder.path();
};
} // namespace quilltest
