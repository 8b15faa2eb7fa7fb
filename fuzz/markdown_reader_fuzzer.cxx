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
#include "FuzzCheck.hxx"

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

bool isBoundary(std::string_view bytes, std::size_t at)
{
    return at == bytes.size() || (static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80;
}

void checkParagraph(std::string_view input, Paragraph const& paragraph)
{
    std::int32_t const length = paragraph.text.getLength();
    FUZZ_CHECK(length > 0);
    FUZZ_CHECK(paragraph.positions.length() == length);
    FUZZ_CHECK(!paragraph.lines.empty());

    std::size_t previousStart = 0;
    for (SourceLine const& line : paragraph.lines)
    {
        FUZZ_CHECK(line.byteStart >= previousStart);
        FUZZ_CHECK(line.byteStart + line.text.size() <= input.size());
        FUZZ_CHECK(input.substr(line.byteStart, line.text.size()) == line.text);
        FUZZ_CHECK(line.text.find('\n') == std::string::npos);
        previousStart = line.byteStart + line.text.size();
    }

    for (std::int32_t unit = 0; unit <= length; ++unit)
    {
        std::size_t const offset = paragraph.positions.sourceOffset(unit);
        std::size_t const end = paragraph.positions.sourceEnd(unit);
        FUZZ_CHECK(offset <= end || unit == length);
        FUZZ_CHECK(end <= input.size());
        FUZZ_CHECK(isBoundary(input, offset));
        FUZZ_CHECK(isBoundary(input, end));

        SourceSpan const span = paragraph.locateSpan(unit, 1);
        FUZZ_CHECK(span.line >= paragraph.lines.front().number);
        FUZZ_CHECK(span.line <= paragraph.lines.back().number);
        FUZZ_CHECK(span.column >= 1);
        FUZZ_CHECK(span.byteStart <= span.byteEnd);
        FUZZ_CHECK(span.byteEnd <= span.lineText.size());
        FUZZ_CHECK(isBoundary(span.lineText, span.byteStart));
        FUZZ_CHECK(isBoundary(span.lineText, span.byteEnd));
    }
}

void checkMarkdown(std::string_view input, bool keepLineBreaks)
{
    try
    {
        for (Paragraph const& paragraph : readMarkdown(input, "f.md", keepLineBreaks))
            checkParagraph(input, paragraph);
    }
    catch (InputError const&)
    {
        FUZZ_CHECK(firstInvalidUtf8(input).has_value() ||
                   input.find('\0') != std::string_view::npos);
    }
}

void checkPlainText(std::string_view input, bool keepLineBreaks)
{
    std::istringstream in{std::string(input)};
    ParagraphReader reader(in, "f.txt", keepLineBreaks);
    try
    {
        while (auto paragraph = reader.next())
            checkParagraph(input, *paragraph);
    }
    catch (InputError const&)
    {
        FUZZ_CHECK(firstInvalidUtf8(input).has_value() ||
                   input.find('\0') != std::string_view::npos);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    for (bool keepLineBreaks : {false, true})
    {
        checkMarkdown(input, keepLineBreaks);
        checkPlainText(input, keepLineBreaks);
    }
    return 0;
}
