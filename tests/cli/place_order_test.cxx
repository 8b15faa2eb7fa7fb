// PlaceOrder on the paragraphs the real readers make, with errors put on
// chosen words: what is written, in which order, and at which paragraph's
// delivery (a paragraph is held back only while the ones it holds come).
#include "PlaceOrder.hxx"
#include "text/InputFormat.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace quillproof;

// Each error written: "line:column word@delivery", the delivery counted from 1.
class Written
{
public:
    PlaceOrder order{[this](Paragraph const& paragraph, std::span<FoundError const> errors)
                     {
                         for (FoundError const& error : errors)
                         {
                             Position const at = paragraph.locate(error.start);
                             m_lines.push_back(std::to_string(at.line) + ":" +
                                               std::to_string(at.column) + " " + error.rule + "@" +
                                               std::to_string(m_deliveries));
                         }
                     }};

    // Delivers `paragraph` with an error on each of `words` (named after the
    // word), in the order given.
    void deliver(Paragraph const& paragraph, std::vector<std::string> const& words)
    {
        CheckedParagraph checked{paragraph, {}};
        std::u16string_view const text = paragraph.text.view();
        for (std::string const& word : words)
        {
            std::size_t const at = text.find(OUString::fromUtf8(word).view());
            EXPECT_NE(at, std::u16string_view::npos)
                << word << " in " << paragraph.text.toStdUtf8();
            FoundError error;
            error.start = static_cast<std::int32_t>(at);
            error.length = static_cast<std::int32_t>(word.size());
            error.rule = word;
            checked.errors.push_back(error);
        }
        ++m_deliveries;
        order.add(checked);
    }
    std::vector<std::string> const& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
    int m_deliveries = 0;
};

std::vector<Paragraph> read(std::string const& text, InputFormat format)
{
    return readDocument(text, "doc", format, false);
}

TEST(PlaceOrder, NestedParagraphs_TheirErrorsBetweenThoseAroundThem_HeldOnlyWhileTheyCome)
{
    auto const paragraphs = read("Les chat mange\\footnote{Il es là\\footnote{Un chien dort.}.}"
                                 " des pomme~!\nLe chien court. Des enfant.\n\n"
                                 "Une poule\\footnote{Rien.} et un coq.\n\nLa fin vient.\n",
                                 InputFormat::Latex);
    ASSERT_EQ(paragraphs.size(), 6u);
    Written written;
    written.deliver(paragraphs[0], {"chat", "pomme", "enfant"});
    written.deliver(paragraphs[1], {"es"});
    written.deliver(paragraphs[2], {"chien"});
    written.deliver(paragraphs[3], {"poule", "coq"});
    written.deliver(paragraphs[4], {}); // a note without errors frees the paragraph too
    written.deliver(paragraphs[5], {"fin"});
    std::vector<std::string> const expected = {
        "1:5 chat@1",    // before the note: at once
        "1:28 es@2",     // the note's
        "1:46 chien@3",  // the note's note: all before the next paragraph, at once
        "1:65 pomme@3",  // the rest of the first paragraph
        "2:21 enfant@3", //
        "4:5 poule@4",   //
        "4:33 coq@5",    // freed by the note that has nothing
        "6:4 fin@6",     //
    };
    EXPECT_EQ(written.lines(), expected);
}

TEST(PlaceOrder, PlainText_EachParagraphWrittenAsItComes)
{
    auto const paragraphs = read("Un chat.\n\nDeux chats\net trois.\n", InputFormat::Text);
    ASSERT_EQ(paragraphs.size(), 2u);
    Written written;
    written.deliver(paragraphs[0], {"chat"});
    EXPECT_EQ(written.lines(), std::vector<std::string>{"1:4 chat@1"});
    written.deliver(paragraphs[1], {"chats", "trois"});
    std::vector<std::string> const expected = {"1:4 chat@1", "3:6 chats@2", "4:4 trois@2"};
    EXPECT_EQ(written.lines(), expected);
}

TEST(PlaceOrder, ErrorsOutOfOrderWithinAParagraph_WrittenByPlace)
{
    auto const paragraphs = read("Un chat et un chien.\n", InputFormat::Text);
    Written written;
    written.deliver(paragraphs[0], {"chien", "chat"});
    std::vector<std::string> const expected = {"1:4 chat@1", "1:15 chien@1"};
    EXPECT_EQ(written.lines(), expected);
}

TEST(PlaceOrder, NextStartUnknown_HeldUntilTheNextBeginsAnotherFileOrTheEnd)
{
    // A paragraph made by hand does not tell where the next begins.
    auto paragraphs = read("Un chat.\n\nUn chien.\n", InputFormat::Text);
    for (Paragraph& paragraph : paragraphs)
        paragraph.nextStart = 0;
    Paragraph other = paragraphs[1];
    other.file = "other";

    Written written;
    written.deliver(paragraphs[0], {"chat"});
    EXPECT_TRUE(written.lines().empty());
    written.deliver(paragraphs[1], {"chien"});
    EXPECT_EQ(written.lines(), std::vector<std::string>{"1:4 chat@2"});
    written.deliver(paragraphs[0], {"chat"}); // the same file read again
    written.deliver(other, {"chien"});
    written.order.flush();
    std::vector<std::string> const expected = {"1:4 chat@2", "3:4 chien@3", "1:4 chat@4",
                                               "3:4 chien@4"};
    EXPECT_EQ(written.lines(), expected);
}
} // namespace
