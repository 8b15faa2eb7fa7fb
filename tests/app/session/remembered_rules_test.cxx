// "Ignore this rule" kept across restarts: the file beside the word list.
#include "session/RememberedRules.hxx"

#include "support/TemporaryFolder.hxx"
#include "support/TextFiles.hxx"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
using namespace quillproof;

// Runs rule names through RememberedRules and checks two things: what read() gives back and the
// exact bytes left on disk. Each test works in its own TemporaryFolder, so no test sees a file
// left by another. The path goes from rememberedRulesPath() into the object, and add() and read()
// then share nothing but that file. The tests also pin down how a hand-edited file is treated and
// which cases must throw RememberedRulesError.
TEST(RememberedRules, Add_AppendsOnceAndReadsBackInOrder)
{
    quilltest::TemporaryFolder const folder;
    std::filesystem::path const path =
        rememberedRulesPath(folder.path() / "quillproof" / "dictionary.txt");
    EXPECT_EQ(path, folder.path() / "quillproof" / "ignored-rules.txt");
    RememberedRules const remembered(path);
    EXPECT_TRUE(remembered.read().empty()); // no file yet, no folder either
    EXPECT_TRUE(remembered.add("esp_milieu_ligne"));
    EXPECT_TRUE(remembered.add("g3__gn_les_1m__b3_a1_1"));
    EXPECT_FALSE(remembered.add("esp_milieu_ligne"));
    EXPECT_EQ(remembered.read(),
              (std::vector<std::string>{"esp_milieu_ligne", "g3__gn_les_1m__b3_a1_1"}));
    EXPECT_EQ(quilltest::readFile(path), "esp_milieu_ligne\ng3__gn_les_1m__b3_a1_1\n");
}

TEST(RememberedRules, AFileWrittenByHand_CommentsBlanksAndAMissingLastLineEnd)
{
    quilltest::TemporaryFolder const folder;
    std::filesystem::path const path = folder.path() / "ignored-rules.txt";
    // Binary mode keeps "\r\n" and the missing last line end exactly as written on every platform.
    std::ofstream(path, std::ios::binary) << "# mine\n\n  typo_x  \r\ntypo_x\nnbsp_y";
    RememberedRules const remembered(path);
    EXPECT_EQ(remembered.read(), (std::vector<std::string>{"typo_x", "nbsp_y"}));
    EXPECT_FALSE(remembered.add("nbsp_y"));
    EXPECT_TRUE(remembered.add("apos_z"));
    // The old bytes stay untouched; only a line end is put after "nbsp_y", or the file would hold
    // "nbsp_yapos_z".
    EXPECT_EQ(quilltest::readFile(path), "# mine\n\n  typo_x  \r\ntypo_x\nnbsp_y\napos_z\n");
}

TEST(RememberedRules, WhatCannotBeKept_IsAnError)
{
    quilltest::TemporaryFolder const folder;
    EXPECT_TRUE(rememberedRulesPath({}).empty());
    EXPECT_THROW(RememberedRules({}).add("typo_x"), RememberedRulesError);
    RememberedRules const remembered(folder.path() / "ignored-rules.txt");
    for (char const* rule : {"", "deux mots", "ligne\nsuivante"})
    {
        SCOPED_TRACE(rule);
        EXPECT_THROW(remembered.add(rule), RememberedRulesError);
    }
    // A directory in the file's place must raise an error, not pass for a file that does not exist
    // yet.
    std::filesystem::create_directory(folder.path() / "ignored-rules.txt");
    EXPECT_THROW(remembered.read(), RememberedRulesError);
}
} // namespace
