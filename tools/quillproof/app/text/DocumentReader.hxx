// A reader of formats that need the whole document at once (Markdown,
// LaTeX): it reads the stream at the first call to next(), hands the
// paragraphs out one by one and keeps the warnings for takeWarnings().
#pragma once

#include "text/TextInput.hxx"

#include <deque>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
class DocumentReader : public ParagraphSource
{
public:
    using Read = std::vector<Paragraph> (*)(std::string const& document,
                                            std::string const& displayName, bool keepLineBreaks,
                                            std::vector<ReaderWarning>* warnings);

    // `in` must outlive the reader and be opened in binary mode.
    DocumentReader(std::istream& in, std::string displayName, bool keepLineBreaks, Read read);

    std::optional<Paragraph> next() override;
    std::vector<ReaderWarning> takeWarnings() override { return std::move(m_warnings); }

private:
    std::istream& m_in;
    std::string m_name;
    bool m_keepLineBreaks;
    Read m_read;
    bool m_done = false;
    std::deque<Paragraph> m_paragraphs;
    std::vector<ReaderWarning> m_warnings;
};

// The check every whole-document reader makes first: no NUL byte, UTF-8 only.
// Throws InputError naming `displayName`, the byte offset and its line.
void requireText(std::string_view document, std::string const& displayName);
} // namespace quillproof
