// Writing a file in place: atomically, keeping what a file is, never over
// another program's change.
#include "fixing/InPlaceWrite.hxx"

#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace
{
using namespace quillproof;
namespace fs = std::filesystem;

class InPlaceWrite : public ::testing::Test
{
protected:
    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // when the path is returned. An existing file is emptied and rewritten under the same name. A
    // name may include a folder, which has to exist already.
    fs::path write(std::string const& name, std::string const& bytes) const
    {
        fs::path const path = m_folder.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Sorted, because a directory iterator gives its entries in no set order. A temporary file
    // left behind would show up here as one more name.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(m_folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    quilltest::TemporaryFolder const m_folder;
};

TEST_F(InPlaceWrite, Replacement_KeepsTheModeAndLeavesNoTemporaryFile)
{
    fs::path const file = write("notes.txt", "avant\n");
    // Set outright, so that the expected mode does not depend on the umask of whoever runs the
    // test.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    FileSnapshot const read = readSnapshot(file);
    EXPECT_EQ(read.bytes, "avant\n");
    writeInPlace(read, "après\n");
    EXPECT_EQ(quilltest::readFile(file), "après\n");
    struct stat status
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-user,
    // set-group and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"notes.txt"});
}

TEST_F(InPlaceWrite, ASymbolicLink_IsFollowedAndKept)
{
    fs::path const file = write("texte.txt", "avant\n");
    fs::path const link = m_folder.path() / "lien.txt";
    fs::create_symlink(file, link);
    // The snapshot is taken through the link. A replacement renamed onto the link's own path would
    // turn the link into a plain file and leave the target with its old text; the two checks below
    // rule out both.
    writeInPlace(readSnapshot(link), "après\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(quilltest::readFile(file), "après\n");
}

TEST_F(InPlaceWrite, AChangeOfTheSameSizeAndTime_IsStillSeen)
{
    fs::path const file = write("notes.txt", "avant\n");
    FileSnapshot const read = readSnapshot(file);
    // Both texts have six bytes, and the old time is put back after the second write, so neither
    // size nor modification time can show the change. Comparing those two alone would overwrite
    // the other program's text.
    auto const time = fs::last_write_time(file);
    write("notes.txt", "AVANT\n");
    fs::last_write_time(file, time);
    EXPECT_THROW(writeInPlace(read, "après\n"), FileChanged);
    EXPECT_EQ(quilltest::readFile(file), "AVANT\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"notes.txt"});
}

TEST_F(InPlaceWrite, AFileRemovedMeanwhile_IsNotWrittenAgain)
{
    fs::path const file = write("notes.txt", "avant\n");
    FileSnapshot const read = readSnapshot(file);
    fs::remove(file);
    // Writing anyway would bring back a file that somebody has deleted, so a missing file counts
    // as a changed one.
    EXPECT_THROW(writeInPlace(read, "après\n"), FileChanged);
    EXPECT_TRUE(entries().empty());
}

TEST_F(InPlaceWrite, WhatCannotBeRead_IsToldWithItsName)
{
    fs::create_directory(m_folder.path() / "dossier");
    // A named pipe without a writer: refused, not waited on.
    ASSERT_EQ(::mkfifo((m_folder.path() / "tube").c_str(), 0600), 0);
    for (char const* name : {"absent.txt", "dossier", "tube"})
    {
        SCOPED_TRACE(name);
        // EXPECT_THROW would check the type of the error but not its message, and the message must
        // name the file. ADD_FAILURE covers the case where nothing is thrown.
        try
        {
            readSnapshot(m_folder.path() / name);
            ADD_FAILURE() << "no error";
        }
        catch (FileWriteError const& error)
        {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

TEST_F(InPlaceWrite, AReadOnlyFile_IsLeftAloneThoughItsFolderIsWritable)
{
    // Permissions do not hold root back, so the refusal expected here would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes any file";
    fs::path const file = write("lu.txt", "avant\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    FileSnapshot const read = readSnapshot(file);
    // Replacing a file by a rename needs write permission on the folder, not on the file. The
    // file's own permission therefore has to be looked at separately, or a read-only file would be
    // replaced without a word.
    EXPECT_THROW(writeInPlace(read, "après\n"), FileWriteError);
    EXPECT_EQ(quilltest::readFile(file), "avant\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(entries(), std::vector<std::string>{"lu.txt"}); // no temporary file left
}

TEST_F(InPlaceWrite, AFolderThatCannotBeWritten_LeavesTheFileAlone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    fs::create_directory(m_folder.path() / "lecture");
    fs::path const file = write("lecture/notes.txt", "avant\n");
    FileSnapshot const read = readSnapshot(file);
    // Taken away after the snapshot: the folder can still be listed and entered, but no file can
    // be created in it.
    fs::permissions(m_folder.path() / "lecture", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(writeInPlace(read, "après\n"), FileWriteError);
    // Given back so that the temporary folder can be cleared afterwards. The check above is an
    // EXPECT, not an ASSERT, so this line is reached even when it fails.
    fs::permissions(m_folder.path() / "lecture", fs::perms::owner_all);
    EXPECT_EQ(quilltest::readFile(file), "avant\n");
}
} // namespace

namespace
{
TEST_F(InPlaceWrite, AFileAboveTheBound_IsRefusedWithItsName)
{
    fs::path const file = write("gros.txt", std::string(100, 'a'));
    // The bound is included: 100 bytes pass with a bound of 100 and are refused with 99.
    EXPECT_NO_THROW(readSnapshot(file, 100));
    try
    {
        readSnapshot(file, 99);
        ADD_FAILURE() << "no error";
    }
    catch (FileWriteError const& error)
    {
        EXPECT_NE(std::string(error.what()).find("gros.txt: too large"), std::string::npos)
            << error.what();
    }
}
} // namespace
