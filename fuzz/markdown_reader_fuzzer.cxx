// Fuzzes the document readers: the Markdown reader (and, on the same bytes,
// the plain-text one) and the position map behind every paragraph.
//
// Properties, for each paragraph read, with and without keepLineBreaks:
// - the position map covers the text exactly (one entry per UTF-16 unit);
// - every source offset and end lies inside the input, on a character
//   boundary, and an offset never lies behind its end;
// - the paragraph's lines are lines of the input, in order, and every span
//   located lies on one of them: a column of at least 1, and byteStart <=
//   byteEnd <= the line's length, both on character boundaries;
// - bytes that are no UTF-8 and NUL bytes (binary input) are the one reason for an InputError.
#include "ReaderChecks.hxx"

#include "text/MarkdownReader.hxx"
#include "text/TextInput.hxx"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace
{
using namespace quillproof;

void checkMarkdown(std::string const& input, bool keepLineBreaks)
{
    checkReading(input,
                 [&]
                 {
                     for (Paragraph const& paragraph : readMarkdown(input, "f.md", keepLineBreaks))
                         checkParagraph(input, paragraph);
                 });
}

void checkPlainText(std::string_view input, bool keepLineBreaks)
{
    std::istringstream in{std::string(input)};
    ParagraphReader reader(in, "f.txt", keepLineBreaks);
    checkReading(input,
                 [&]
                 {
                     while (auto paragraph = reader.next())
                         checkParagraph(input, *paragraph);
                 });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // What the program hands the readers, as their type asks: a whole
    // document in a std::string, so terminated (md4c reads one byte past the
    // end of a bare buffer).
    std::string const document(reinterpret_cast<char const*>(data), size);
    for (bool keepLineBreaks : {false, true})
    {
        checkMarkdown(document, keepLineBreaks);
        checkPlainText(document, keepLineBreaks);
    }
    return 0;
}
