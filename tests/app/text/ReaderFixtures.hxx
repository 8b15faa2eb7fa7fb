// What the reader tests share: a paragraph's texts, and a probe that locates
// one piece of a paragraph's text in its source.
#pragma once

#include "text/Paragraph.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillproof
{
inline std::vector<std::string> textsOf(std::vector<Paragraph> const& paragraphs)
{
    std::vector<std::string> texts;
    for (Paragraph const& paragraph : paragraphs)
        texts.push_back(paragraph.text.toStdUtf8());
    return texts;
}

// The UTF-16 offset of the first `needle` in the paragraph text.
inline std::int32_t unitOf(Paragraph const& paragraph, std::string const& needle)
{
    std::string const text = paragraph.text.toStdUtf8();
    std::size_t const at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << "\"" << needle << "\" not in \"" << text << "\"";
    return at == std::string::npos ? 0 : OUString::fromUtf8(text.substr(0, at)).getLength();
}

// Line `number` of `document` (LF, CRLF or CR ends a line), without a byte-order mark.
inline std::string sourceLine(std::string document, std::int64_t number)
{
    if (document.starts_with("\xEF\xBB\xBF"))
        document.erase(0, 3);
    std::size_t start = 0;
    for (std::int64_t line = 1; line < number; ++line)
    {
        start = document.find_first_of("\r\n", start);
        start += document.compare(start, 2, "\r\n") == 0 ? 2 : 1;
    }
    return document.substr(start, document.find_first_of("\r\n", start) - start);
}

struct Probe
{
    std::size_t paragraph; // 0-based
    std::string needle;    // its first occurrence in that paragraph's text is located
    std::int64_t line;
    std::int64_t column;
    std::size_t byteStart; // within the source line
    std::size_t byteEnd;
};

// The probe's needle located in the source as the probe says.
inline void expectProbe(std::vector<Paragraph> const& paragraphs, std::string const& document,
                        Probe const& probe)
{
    if (probe.paragraph >= paragraphs.size())
    {
        ADD_FAILURE() << "no paragraph " << probe.paragraph;
        return;
    }
    Paragraph const& paragraph = paragraphs[probe.paragraph];
    std::int32_t const unit = unitOf(paragraph, probe.needle);
    std::int32_t const length = OUString::fromUtf8(probe.needle).getLength();
    SourceSpan const span = paragraph.locateSpan(unit, length);
    EXPECT_EQ(span.line, probe.line);
    EXPECT_EQ(span.column, probe.column);
    EXPECT_EQ(span.byteStart, probe.byteStart);
    EXPECT_EQ(span.byteEnd, probe.byteEnd);
    EXPECT_EQ(span.lineText, sourceLine(document, probe.line));
    EXPECT_EQ(paragraph.locate(unit).line, probe.line);
    EXPECT_EQ(paragraph.locate(unit).column, probe.column);
}
} // namespace quillproof
