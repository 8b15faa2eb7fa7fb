// The pieces of quillproof that need no server: reading text into
// paragraphs and mapping positions back to the file, in-order scheduling,
// and keeping credentials out of printed URLs.
#include "checking/Scheduler.hxx"
#include "session/Redact.hxx"
#include "text/TextInput.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace
{
using namespace quillproof;

TEST(FirstInvalidUtf8, Sequences_FoundAtTheFirstBadByte)
{
    struct Case
    {
        std::string bytes;
        std::optional<std::size_t> bad;
    };
    Case const cases[] = {
        {"plain ASCII", std::nullopt},
        {"caf\xC3\xA9 \xF0\x9F\x99\x82", std::nullopt}, // é and an emoji
        {"caf\xE9", 3},                                 // Latin-1 é
        {"ab\xC0\xAF", 2},                              // overlong "/"
        {"\xED\xA0\x80", 0},                            // an encoded surrogate
        {"x\xF4\x90\x80\x80", 1},                       // above U+10FFFF
        {"xy\xE2\x82", 2},                              // cut off at the end
        {"\x80", 0},                                    // a lone continuation byte
        {"\xEF\xBB\xBF", std::nullopt},                 // a byte-order mark is valid
        {"\xEF\xBF\xBD", std::nullopt},                 // U+FFFD itself is valid
        {"ok\xEF\xBF", 2},                              // a cut-off U+FFFD is not
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(firstInvalidUtf8(c.bytes), c.bad);
    }
}

TEST(ParagraphReader, BlankLines_SeparateParagraphsAndLineBreaksBecomeSpaces)
{
    auto const paragraphs =
        readText("\n\nUne ligne\net une autre\n \t\nSeule\n\n\n", "t.txt", false);
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0].text.toStdUtf8(), "Une ligne et une autre");
    EXPECT_EQ(paragraphs[0].index, 1);
    EXPECT_EQ(paragraphs[0].lines.front().number, 3);
    EXPECT_EQ(paragraphs[1].text.toStdUtf8(), "Seule");
    EXPECT_EQ(paragraphs[1].index, 2);
    EXPECT_EQ(paragraphs[1].lines.front().number, 6);

    // A line of no-break or other Unicode spaces is blank too (an empty
    // paragraph copied from a web page); a line with a zero-width space is not.
    auto const spaced =
        readText("Un.\n\u00A0\nDeux.\n \u3000\u2003\t\nTrois.\n\u200B\nQuatre.\n", "t.txt", false);
    std::vector<std::string> texts;
    for (Paragraph const& paragraph : spaced)
        texts.push_back(paragraph.text.toStdUtf8());
    EXPECT_EQ(texts, (std::vector<std::string>{"Un.", "Deux.", "Trois. \u200B Quatre."}));

    auto const kept = readText("Une ligne\r\net une autre\r\n", "t.txt", true);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text.toStdUtf8(), "Une ligne\net une autre");
}

TEST(ParagraphReader, BadBytes_ErrorNamesTheOffsetInTheInput)
{
    // The offset counts the byte-order mark and the CRLF line ends.
    std::istringstream in("\xEF\xBB\xBFok\r\n\r\nno\xFF\n");
    ParagraphReader reader(in, "t.txt", false);
    ASSERT_TRUE(reader.next());
    try
    {
        reader.next();
        FAIL() << "no error";
    }
    catch (InputError const& error)
    {
        EXPECT_STREQ(error.what(), "t.txt: invalid UTF-8 at byte offset 11 (line 3)");
    }
}

TEST(ParagraphLocate, Offsets_MapToFileLineAndCodePointColumn)
{
    // Line 1 holds a character outside the BMP (two UTF-16 units).
    auto const paragraphs =
        readText("\xEF\xBB\xBFx\xF0\x9F\x99\x82y\nz\xC3\xA9w\n", "t.txt", false);
    ASSERT_EQ(paragraphs.size(), 1u);
    Paragraph const& p = paragraphs[0];
    ASSERT_EQ(p.text.getLength(), 8); // x, 2 units, y, space, z, é, w
    struct Case
    {
        std::int32_t unit;
        std::int64_t line;
        std::int64_t column;
    };
    Case const cases[] = {
        {0, 1, 1}, // x
        {1, 1, 2}, // the emoji
        {3, 1, 3}, // y
        {4, 1, 4}, // the joined line break: just behind line 1
        {5, 2, 1}, // z
        {6, 2, 2}, // é
        {7, 2, 3}, // w
        {8, 2, 4}, // the end
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.unit);
        Position const at = p.locate(c.unit);
        EXPECT_EQ(at.line, c.line);
        EXPECT_EQ(at.column, c.column);
    }
}

// A number and its double, worked out on the scheduler's threads.
struct Doubling
{
    int number = 0;
    int twice = -1;
};

TEST(Scheduler, ManyThreadsAndKnownResults_DeliverInSubmissionOrder)
{
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    Scheduler<Doubling> scheduler(
        4, 8,
        [&](Doubling& job)
        {
            int const now = ++running;
            for (int seen = mostRunning;
                 now > seen && !mostRunning.compare_exchange_weak(seen, now);)
            {
            }
            // Later jobs finish first.
            std::this_thread::sleep_for(std::chrono::microseconds((50 - job.number % 50) * 20));
            --running;
            job.twice = job.number * 2;
        });
    std::vector<int> delivered;
    auto const deliver = [&](Doubling const& job)
    {
        EXPECT_EQ(job.twice, job.number * 2);
        delivered.push_back(job.number);
    };
    // Jobs done already (every third) take their turn among the others.
    for (int i = 0; i < 200; ++i)
        if (i % 3 == 0)
            scheduler.submitDone(Doubling{i, i * 2}, deliver);
        else
            scheduler.submit(Doubling{i}, deliver);
    scheduler.drain(deliver);
    ASSERT_EQ(delivered.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], i);
    EXPECT_LE(mostRunning.load(), 4);
}

TEST(Scheduler, SlowFirstJob_HoldsNoMoreThanTheWindow)
{
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    Scheduler<int> scheduler(2, 4,
                             [&](int const& job)
                             {
                                 ++started;
                                 while (job == 0 && !release)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             });
    std::thread unblock(
        [&]
        {
            // Give submit() the time to run ahead if it were not bounded.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release = true;
        });
    std::vector<int> delivered;
    int startedWhenFirstDelivered = -1;
    auto const deliver = [&](int const& job)
    {
        if (delivered.empty())
            startedWhenFirstDelivered = started;
        delivered.push_back(job);
    };
    for (int i = 0; i < 20; ++i)
        scheduler.submit(i, deliver);
    scheduler.drain(deliver);
    unblock.join();
    EXPECT_EQ(delivered.size(), 20u);
    EXPECT_LE(startedWhenFirstDelivered, 5); // the window of 4, and the next one submitted
}

TEST(Scheduler, WorkThrows_RethrownWhereTheJobWouldBeDelivered)
{
    Scheduler<int> scheduler(2, 4,
                             [](int const& job)
                             {
                                 if (job == 3)
                                     throw std::runtime_error("job 3");
                             });
    std::vector<int> delivered;
    auto const deliver = [&](int const& job) { delivered.push_back(job); };
    EXPECT_THROW(
        {
            for (int i = 0; i < 10; ++i)
                scheduler.submit(i, deliver);
            scheduler.drain(deliver);
        },
        std::runtime_error);
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2}));
}

TEST(WithoutUserInfo, Urls_LoseUserAndPasswordOnly)
{
    struct Case
    {
        char const* text;
        char const* shown;
    };
    Case const cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://me:pw@example.org:8443/gc", "https://example.org:8443/gc"},
        {"http://me@host", "http://host"},
        {"http://a:p@ss@host/x?y=@z", "http://host/x?y=@z"},
        {"http://u:p@h1/gc_text/fr failed: no, see http://v:q@h2",
         "http://h1/gc_text/fr failed: no, see http://h2"},
        {"no url here @ all", "no url here @ all"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactUserInfo(c.text), c.shown);
    }
}
} // namespace
