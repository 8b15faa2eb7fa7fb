// Reading text files in bounded chunks: endless or binary input is refused
// after at most a bounded number of bytes, and where the chunks end changes
// nothing of what is read.
#include "text/DocumentReader.hxx"
#include "text/TextInput.hxx"

#include <gtest/gtest.h>

#include <streambuf>
#include <string>

namespace
{
using namespace quillproof;

// An input that never ends: `pattern` over and over. Counts what it handed out.
class EndlessInput : public std::streambuf
{
public:
    // Whole patterns are added until the block holds at least 4096 bytes, so repeating the block
    // never breaks a pattern at the seam: "un mot\n" gives 586 copies, 4102 bytes. The pattern
    // must not be empty, or this loop would not end.
    explicit EndlessInput(std::string pattern)
    {
        while (m_block.size() < 4096)
            m_block += pattern;
    }
    std::size_t served() const { return m_served; }

protected:
    // Hands out the same block each time and never reports an end. The whole block is counted as
    // it is handed out, so served() is never less than what the reader took from it.
    int_type underflow() override
    {
        m_served += m_block.size();
        setg(m_block.data(), m_block.data(), m_block.data() + m_block.size());
        // Goes through to_int_type so that a byte 0xFF becomes 255; as a plain signed char it
        // would be -1, which reads as the end of the input.
        return traits_type::to_int_type(m_block.front());
    }

private:
    std::string m_block;
    std::size_t m_served = 0;
};

// A text handed out a few bytes at a time, as a pipe may give it.
class TricklingInput : public std::streambuf
{
public:
    // The step must be at least 1: with 0 the position would never move and the end would never
    // come.
    TricklingInput(std::string text, std::size_t step) : m_text(std::move(text)), m_step(step) {}

protected:
    int_type underflow() override
    {
        if (m_at >= m_text.size())
            return traits_type::eof();
        // The last piece may be shorter: 5 bytes in steps of 2 come as 2, 2 and 1, and the next
        // call reports the end.
        std::size_t const size = std::min(m_step, m_text.size() - m_at);
        setg(m_text.data() + m_at, m_text.data() + m_at, m_text.data() + m_at + size);
        m_at += size;
        // The position has already moved on, so the first byte of this piece lies one size back.
        return traits_type::to_int_type(m_text[m_at - size]);
    }

private:
    std::string m_text;
    std::size_t m_step;
    std::size_t m_at = 0;
};

// Reads paragraphs until none is left and gives the InputError's message, or a fixed text when
// there was none, so that a test can compare both outcomes as strings. The reader is made outside
// the try: only errors from next() are turned into text.
std::string errorOf(std::istream& in, std::size_t maxParagraphBytes = MAX_PARAGRAPH_BYTES)
{
    ParagraphReader reader(in, "in.txt", false, maxParagraphBytes);
    try
    {
        while (reader.next())
        {
        }
    }
    catch (InputError const& error)
    {
        return error.what();
    }
    return "read to the end";
}

TEST(BoundedReading, EndlessInput_RefusedAfterABoundedRead)
{
    struct Case
    {
        char const* name;
        std::string pattern;
        std::string error;
        // The most bytes the input may have handed out when the error comes. A bad byte at the
        // start must be found within the first chunk; a paragraph that is too long may overrun its
        // bound by one chunk.
        std::size_t mostRead;
    };
    std::string const tooLong = "in.txt: the paragraph at line 1 is longer than " +
                                std::to_string(MAX_PARAGRAPH_BYTES) +
                                " bytes, not checked (is this a text file?)";
    // The NUL pattern is built by count, since the literal "\0" would convert to an empty string.
    Case const cases[] = {
        {"NUL bytes (/dev/zero)", std::string(1, '\0'),
         "in.txt: not a text file (a NUL byte at byte offset 0)", READ_CHUNK},
        {"a line without end", "a", tooLong, MAX_PARAGRAPH_BYTES + READ_CHUNK},
        {"a paragraph without end", "un mot\n", tooLong, MAX_PARAGRAPH_BYTES + READ_CHUNK},
        {"bytes that are no UTF-8, no line end", "\xFF",
         "in.txt: invalid UTF-8 at byte offset 0 (line 1)", READ_CHUNK},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EndlessInput input(c.pattern);
        std::istream in(&input);
        EXPECT_EQ(errorOf(in), c.error);
        EXPECT_LE(input.served(), c.mostRead);
    }
}

TEST(BoundedReading, ParagraphBound_CountsEveryLineOfTheParagraph)
{
    struct Case
    {
        std::string text;
        std::string error;
    };
    Case const cases[] = {
        {"12345\n1234\n\nabc\n", "read to the end"}, // 11 bytes with the line ends
        {"ok\n\n12345\n123456\n", "in.txt: the paragraph at line 3 is longer than 11 bytes, not "
                                  "checked (is this a text file?)"},
        {"123456789012\n", "in.txt: the paragraph at line 1 is longer than 11 bytes, not checked "
                           "(is this a text file?)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        EXPECT_EQ(errorOf(in, 11), c.error);
    }
}

// Whatever the sizes of the pieces the input comes in, the same paragraphs
// or the same error, at the same offset.
TEST(BoundedReading, ChunkBoundaries_ChangeNothing)
{
    std::string const texts[] = {
        "\xEF\xBB\xBF"
        "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82\r\nligne\n\n\xC3\xA9t\xC3\xA9\n",
        "d\xC3\xA9j\xC3\xA0 \xE2\x82",    // cut off at the very end
        "un \xF0\x9F\x99\x82 puis \xC3(", // a lead byte without its continuation
        "deux lignes\npuis un \0 NUL",
        "CR LF\r\npuis un CR seul\rpuis deux\r\rfin\r", // a CR LF cut between its bytes
    };
    for (std::string const& text : texts)
    {
        SCOPED_TRACE(text);
        std::istringstream whole(text);
        // The text read from one plain stream sets what each of the trickled reads must give.
        std::string const expected = errorOf(whole);
        std::vector<Paragraph> wholeParagraphs;
        try
        {
            // If the text is refused, the list stays empty and the loop over paragraphs below has
            // nothing to compare; the error alone is then checked.
            wholeParagraphs = readText(text, "in.txt", false);
        }
        catch (InputError const&)
        {
        }
        // Step 1 parts every CR from its LF and cuts each multi-byte character at all its inner
        // places; step 5 is longer than any UTF-8 character.
        for (std::size_t step : {1, 2, 3, 5})
        {
            SCOPED_TRACE(step);
            TricklingInput trickle(text, step);
            std::istream in(&trickle);
            EXPECT_EQ(errorOf(in), expected);
            // The first input is used up and cannot be rewound, so the paragraphs are read from a
            // new one.
            TricklingInput again(text, step);
            std::istream in2(&again);
            ParagraphReader reader(in2, "in.txt", false);
            for (Paragraph const& paragraph : wholeParagraphs)
            {
                auto const read = reader.next();
                // Ends the test here when a paragraph is lacking, before the lines below use it.
                ASSERT_TRUE(read);
                EXPECT_EQ(read->text, paragraph.text);
                // The text alone would not show a shifted offset; the start of the first line
                // does.
                EXPECT_EQ(read->lines.front().byteStart, paragraph.lines.front().byteStart);
            }
        }
    }
}

TEST(BoundedReading, WholeDocument_RefusedAboveItsBoundOrAtANul)
{
    struct Case
    {
        std::string text;
        std::size_t maxBytes;
        std::string error;
    };
    // A document of just the allowed size is read, one byte more is refused. The long texts go
    // beyond READ_CHUNK, so the size and the NUL's offset must be counted over the whole input and
    // not within a chunk.
    Case const cases[] = {
        {"# Titre\n\nTexte.\n", 100, ""},
        {std::string(READ_CHUNK + 10, 'a'), READ_CHUNK + 10, ""},
        {std::string(READ_CHUNK + 11, 'a'), READ_CHUNK + 10,
         "doc.md: larger than " + std::to_string(READ_CHUNK + 10) + " bytes, too large to check"},
        {std::string(READ_CHUNK + 5, 'a') + '\0', 1 << 20,
         "doc.md: not a text file (a NUL byte at byte offset " + std::to_string(READ_CHUNK + 5) +
             ")"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.error);
        std::istringstream in(c.text);
        // Each outcome checks the other's expectation too: a text that is read must have an empty
        // error in its row, and a refusal must match the row's message, which an empty one cannot.
        try
        {
            EXPECT_EQ(readBounded(in, "doc.md", c.maxBytes), c.text);
            EXPECT_EQ(c.error, "");
        }
        catch (InputError const& error)
        {
            EXPECT_EQ(error.what(), c.error);
        }
    }
    // The NUL must stop the read within the first chunk, whatever the document's bound.
    EndlessInput zeros(std::string(1, '\0'));
    std::istream endless(&zeros);
    EXPECT_THROW(readBounded(endless, "doc.md", MAX_DOCUMENT_BYTES), InputError);
    EXPECT_LE(zeros.served(), READ_CHUNK);
}
// UTF-16 has NUL bytes in most characters; with its byte-order mark it is
// told as what it is, on every way a text is read.
TEST(BoundedReading, Utf16Text_ToldAsSuch)
{
    std::string const message =
        "in.txt: UTF-16 text, not UTF-8 (iconv -f UTF-16 -t UTF-8 converts it)";
    std::string const nul = "in.txt: not a text file (a NUL byte at byte offset 1)";
    struct Case
    {
        char const* name;
        std::string text;
        std::string error;
    };
    // The lengths are given because a string made from the bare literal would stop at the first
    // NUL. Without the mark, "L" is byte 0 and the NUL byte 1, hence the offset in that message.
    Case const cases[] = {
        {"little-endian", std::string("\xFF\xFEL\0e\0s\0", 8), message},
        {"big-endian", std::string("\xFE\xFF\0L\0e", 6), message},
        {"no byte-order mark", std::string("L\0e\0", 4), nul},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::istringstream lines(c.text);
        ParagraphReader reader(lines, "in.txt", false);
        // The inner catch compares the message and throws again, so the test also fails when
        // nothing is thrown at all.
        EXPECT_THROW(
            {
                try
                {
                    while (reader.next())
                    {
                    }
                }
                catch (InputError const& error)
                {
                    EXPECT_EQ(error.what(), c.error);
                    throw;
                }
            },
            InputError);
        std::istringstream whole(c.text);
        try
        {
            // The way of a whole document: either of the two calls may refuse the text, but one of
            // them must.
            requireText(readBounded(whole, "in.txt", 1 << 20), "in.txt");
            ADD_FAILURE() << "read as text";
        }
        catch (InputError const& error)
        {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}
} // namespace
