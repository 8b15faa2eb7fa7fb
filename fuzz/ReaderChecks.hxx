// The properties every document reader's paragraphs keep, for the reader
// fuzzers: the position map covers the text exactly; every source offset and
// end lies inside the input, on a character boundary, an offset never behind
// its end; the paragraph's lines are lines of the input, in order, and every
// span located lies on one of them; a stand-in's units read as the stand-in.
// Bytes that are no UTF-8 and NUL bytes (binary input) are the one reason
// for an InputError.
#pragma once

#include "FuzzCheck.hxx"

#include "text/Paragraph.hxx"
#include "text/ProseBuilder.hxx"
#include "text/TextInput.hxx"

#include <cstddef>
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
    for (std::int32_t unit = 0; unit < length; ++unit)
        FUZZ_CHECK(!paragraph.positions.isStandIn(unit) ||
                   paragraph.text[unit] == ProseBuilder::STAND_IN);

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

// Runs `read` (which checks what it reads); an InputError it throws must be
// for binary input.
template <typename Read> void checkReading(std::string_view input, Read const& read)
{
    try
    {
        read();
    }
    catch (InputError const&)
    {
        FUZZ_CHECK(firstInvalidUtf8(input).has_value() ||
                   input.find('\0') != std::string_view::npos);
    }
}
} // namespace
