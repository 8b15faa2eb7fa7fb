// Pieces of a paragraph too long for one request: each fits, they cut at
// sentence ends (else word ends, else code points), what they own covers the
// paragraph once, and a short last sentence is sent again in front of the
// next piece.
#include "checking/ParagraphSplitter.hxx"

#include <gtest/gtest.h>

#include <string>

namespace
{
using quillproof::encodedSize;
using quillproof::ParagraphPiece;
using quillproof::splitParagraph;

std::u16string repeated(std::u16string const& unit, std::size_t times)
{
    std::u16string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\n' || c == u'\t';
}

// What holds for any split of any text.
void expectSound(std::u16string_view text, std::vector<ParagraphPiece> const& pieces,
                 std::size_t maxBytes)
{
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(0, pieces.front().ownStart);
    EXPECT_EQ(static_cast<std::int32_t>(text.size()), pieces.back().ownEnd);
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        ParagraphPiece const& piece = pieces[i];
        SCOPED_TRACE("piece " + std::to_string(i));
        auto const sent = text.substr(static_cast<std::size_t>(piece.sendStart),
                                      static_cast<std::size_t>(piece.sendEnd - piece.sendStart));
        EXPECT_LE(encodedSize(sent), maxBytes);
        // What is sent begins at what the piece owns or before it, or only
        // blanks lie between (a long last unit is not sent twice).
        if (piece.sendStart > piece.ownStart)
        {
            for (auto at = piece.ownStart; at < piece.sendStart; ++at)
                EXPECT_TRUE(isBlank(text[static_cast<std::size_t>(at)])) << at;
        }
        EXPECT_LE(piece.ownStart, piece.ownEnd);
        if (i + 1 < pieces.size())
        {
            EXPECT_EQ(piece.ownEnd, pieces[i + 1].ownStart) << "owned ranges follow each other";
            EXPECT_EQ(piece.sendEnd, piece.ownEnd);
            ASSERT_FALSE(sent.empty());
            EXPECT_FALSE(isBlank(sent.back())) << "no blanks at the end of a piece";
        }
        if (!sent.empty())
        {
            EXPECT_FALSE(isBlank(sent.front())) << "no blanks at the start of a piece";
        }
        // Never half a surrogate pair.
        for (std::int32_t const cut : {piece.sendStart, piece.sendEnd})
        {
            auto const at = static_cast<std::size_t>(cut);
            EXPECT_FALSE(at < text.size() && text[at] >= 0xDC00 && text[at] <= 0xDFFF) << cut;
        }
    }
}

TEST(ParagraphSplitter, EncodedSize_CountsPercentEncodedUtf8)
{
    struct Case
    {
        std::u16string text;
        std::size_t size;
    } const cases[] = {
        {u"", 0},   {u"abcXYZ09-._~", 12},      {u" ", 3}, {u"&=+%", 12}, {u"é", 6}, {u"’", 9},
        {u"😀", 12}, {u"Il a dit « non ».", 37},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.size, encodedSize(c.text)) << std::string(c.text.begin(), c.text.end());
}

TEST(ParagraphSplitter, ShortText_OnePieceForAll)
{
    std::u16string const text = u"Une phrase. Une autre phrase !";
    EXPECT_EQ((std::vector<ParagraphPiece>{{0, 30, 0, 30}}), splitParagraph(text, 1000));
    // Exactly at the limit still fits.
    EXPECT_EQ(1u, splitParagraph(text, encodedSize(text)).size());
    EXPECT_EQ((std::vector<ParagraphPiece>{{0, 0, 0, 0}}), splitParagraph(u"", 10));
}

TEST(ParagraphSplitter, Sentences_CutAtTheirEnds_LastOneSentAgainInFront)
{
    std::u16string const sentence = u"Le chat dort sur le tapis.  ";
    std::u16string const text = repeated(sentence, 40);
    std::size_t const maxBytes = 300;
    auto const pieces = splitParagraph(text, maxBytes);
    ASSERT_GT(pieces.size(), 3u);
    expectSound(text, pieces, maxBytes);
    auto const length = static_cast<std::int32_t>(sentence.size());
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    {
        // Each piece ends after a full stop, the blanks left for the next one,
        // which starts with the sentence before them.
        EXPECT_EQ(length - 2, pieces[i].ownEnd % length);
        EXPECT_EQ(0, pieces[i + 1].sendStart % length);
        EXPECT_EQ(pieces[i].ownEnd - (length - 2), pieces[i + 1].sendStart);
    }
}

TEST(ParagraphSplitter, LongSentence_CutAtWordEnds_LongWordAtCodePoints)
{
    struct Case
    {
        char const* name;
        std::u16string text;
    } const cases[] = {
        {"one sentence of words", repeated(u"mot éléphant ", 300) + u"fin."},
        {"one word", repeated(u"é😀a", 400)},
        {"a word among words",
         u"Il dit " + repeated(u"x", 2000) + u" puis " + repeated(u"encore ", 100) + u"."},
        {"line breaks kept", repeated(u"Une ligne\n", 200)},
    };
    std::size_t const maxBytes = 500;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const pieces = splitParagraph(c.text, maxBytes);
        EXPECT_GT(pieces.size(), 2u);
        expectSound(c.text, pieces, maxBytes);
    }
    // Between words, not inside one.
    std::u16string const words = repeated(u"mot éléphant ", 300);
    for (ParagraphPiece const& piece : splitParagraph(words, maxBytes))
        if (piece.ownEnd < static_cast<std::int32_t>(words.size()))
        {
            EXPECT_EQ(u' ', words[static_cast<std::size_t>(piece.ownEnd)]);
        }
}
} // namespace
