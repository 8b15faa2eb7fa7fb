// The paragraph memory: results by text, one sending per text at a time,
// answers for the settings before dropped, and what a round did not use let go.
#include "checking/ParagraphMemory.hxx"

#include <gtest/gtest.h>

#include <string>

using namespace quillproof;

namespace
{
using Memory = ParagraphMemory<std::string const>;

std::shared_ptr<std::string const> result(std::string text)
{
    return std::make_shared<std::string const>(std::move(text));
}
} // namespace

TEST(ParagraphMemoryTest, KeyIsTheTextOnly)
{
    EXPECT_EQ(paragraphKey(u"Le chat."), paragraphKey(std::u16string(u"Le chat.")));
    EXPECT_NE(paragraphKey(u"Le chat."), paragraphKey(u"Le chat!"));
    EXPECT_NE(paragraphKey(u""), paragraphKey(std::u16string(1, u'\0')));
}

TEST(ParagraphMemoryTest, TextSentOnceAtATime_ItsAnswerServesEveryoneAfter)
{
    Memory memory;
    ParagraphKey const key = paragraphKey(u"Le chat.");
    EXPECT_EQ(memory.find(key), nullptr);
    ASSERT_TRUE(memory.startSending(key));
    EXPECT_FALSE(memory.startSending(key)) << "on its way: awaited, not sent again";
    EXPECT_TRUE(memory.isSending(key));
    EXPECT_TRUE(memory.remember(key, result("une faute"), memory.epoch()));
    EXPECT_FALSE(memory.isSending(key));
    ASSERT_NE(memory.find(key), nullptr);
    EXPECT_EQ(*memory.find(key), "une faute");

    // Not answered: nothing kept, and the text may go again.
    ParagraphKey const other = paragraphKey(u"Un chien.");
    ASSERT_TRUE(memory.startSending(other));
    memory.settle(other, memory.epoch());
    EXPECT_EQ(memory.find(other), nullptr);
    EXPECT_TRUE(memory.startSending(other));
}

TEST(ParagraphMemoryTest, AnswerForTheSettingsBefore_IsDroppedAndEndsNoNewSending)
{
    Memory memory;
    ParagraphKey const key = paragraphKey(u"Le chat.");
    std::uint64_t const before = memory.epoch();
    ASSERT_TRUE(memory.startSending(key));
    ASSERT_TRUE(memory.remember(paragraphKey(u"Kept."), result("x"), before));
    memory.forget();
    EXPECT_EQ(memory.size(), 0u);
    ASSERT_TRUE(memory.startSending(key)) << "forgotten sendings do not hold the text back";

    // The late answer of the first sending comes now.
    EXPECT_FALSE(memory.remember(key, result("old"), before));
    memory.settle(key, before);
    EXPECT_EQ(memory.find(key), nullptr);
    EXPECT_TRUE(memory.isSending(key)) << "the new sending is still awaited";
    EXPECT_TRUE(memory.remember(key, result("new"), memory.epoch()));
    EXPECT_EQ(*memory.find(key), "new");
}

TEST(ParagraphMemoryTest, KeepUsed_LetsGoOfWhatARoundNeitherFoundNorLearnt)
{
    Memory memory;
    ParagraphKey const a = paragraphKey(u"A."), b = paragraphKey(u"B."), c = paragraphKey(u"C.");
    memory.remember(a, result("a"), memory.epoch());
    memory.remember(b, result("b"), memory.epoch());
    memory.keepUsed(); // both were learnt since
    EXPECT_EQ(memory.size(), 2u);

    memory.find(a);
    memory.remember(c, result("c"), memory.epoch());
    memory.keepUsed();
    EXPECT_NE(memory.find(a), nullptr);
    EXPECT_EQ(memory.find(b), nullptr);
    EXPECT_NE(memory.find(c), nullptr);
    memory.keepUsed();
    memory.keepUsed(); // a round that used nothing
    EXPECT_EQ(memory.size(), 0u);
}
