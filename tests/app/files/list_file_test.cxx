// The user's list files: entries read as written by hand, lines appended
// under the lock whatever the file's last line, and two hosts at once.
#include "files/ListFile.hxx"

#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace
{
using namespace quillproof;

TEST(ListFile, ListedLines_SkipBlanksAndCommentsAndTrimSpaces)
{
    // Spaces are trimmed before the comment sign is looked for, so "\t# not this" is a comment,
    // and the "\r" of a Windows line end goes too.
    EXPECT_EQ(listedLines("# mine\n\n  un  \r\ndeux\n\t# not this\ntrois"),
              (std::vector<std::string_view>{"un", "deux", "trois"}));
    EXPECT_TRUE(listedLines("").empty());
    // Duplicates stay; keeping them out is the task of the check passed to appendListLine.
    EXPECT_EQ(listedLines("un\nun\n"), (std::vector<std::string_view>{"un", "un"}));
}

TEST(ListFile, Append_CreatesTheFolderAndEndsALastLineLeftOpen)
{
    quilltest::TemporaryFolder const folder;
    std::filesystem::path const path = folder.path() / "a" / "b" / "list.txt";
    // A missing file is no error and differs from an empty one.
    EXPECT_EQ(readListFile(path), std::nullopt);
    EXPECT_TRUE(appendListLine(path, "un"));
    EXPECT_EQ(readListFile(path), "un\n");
    // Leaves the last line without its line break; appending has to add one first, or the result
    // would be "deuxtrois".
    std::ofstream(path, std::ios::app | std::ios::binary) << "deux";
    EXPECT_TRUE(appendListLine(path, "trois"));
    EXPECT_EQ(quilltest::readFile(path), "un\ndeux\ntrois\n");
}

TEST(ListFile, Append_WhatIsListedAlreadyDecidesUnderTheLock)
{
    quilltest::TemporaryFolder const folder;
    std::filesystem::path const path = folder.path() / "list.txt";
    // Makes a check that receives the file's current content and says whether the entry is there
    // already.
    auto const listed = [](std::string_view entry)
    {
        return [entry](std::string_view content)
        {
            std::vector<std::string_view> const entries = listedLines(content);
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
        };
    };
    // Two hosts adding the same entries at once: each is written once.
    std::vector<std::thread> hosts;
    // Without the lock around check and write, both hosts could miss an entry and each add it.
    for (int host = 0; host < 2; ++host)
        hosts.emplace_back(
            [&]
            {
                for (std::string_view entry : {"un", "deux", "trois", "quatre"})
                    appendListLine(path, entry, listed(entry));
            });
    for (std::thread& host : hosts)
        host.join();
    // The entries are views into this string, so it has to outlive them.
    std::string const content = quilltest::readFile(path);
    std::vector<std::string_view> entries = listedLines(content);
    // The order in the file depends on how the two threads interleave.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string_view>{"deux", "quatre", "trois", "un"}));
    // False means that nothing was written because the entry was listed.
    EXPECT_FALSE(appendListLine(path, "un", listed("un")));
}

TEST(ListFile, WhatCannotBeReadOrWritten_IsAnError)
{
    quilltest::TemporaryFolder const folder;
    // A folder in the file's place exists but cannot be read, so it must not pass for a missing
    // file.
    std::filesystem::create_directory(folder.path() / "list.txt");
    EXPECT_THROW(readListFile(folder.path() / "list.txt"), ListFileError);
    EXPECT_THROW(appendListLine(folder.path() / "list.txt", "un"), ListFileError);
    // Here the parent is a plain file, so the list's folder cannot be made.
    std::ofstream(folder.path() / "file") << "x";
    EXPECT_THROW(appendListLine(folder.path() / "file" / "list.txt", "un"), ListFileError);
}
} // namespace
