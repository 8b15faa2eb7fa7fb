/*
 * Turns a file name or an explicit request into a format, then hands the input to the reader of
 * that format. Callers settle the format first, then either pull paragraphs one at a time from a
 * stream, or get them all at once from text in memory. The scan uses the streaming path itself, so
 * it meets the same input errors as a later read in that format. No state is shared between calls.
 */
#include "text/InputFormat.hxx"

#include "text/LatexReader.hxx"
#include "text/MarkdownReader.hxx"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace quillproof
{
namespace
{
// The size test must come first: it keeps the iterator subtraction inside `text` when the suffix
// is longer. "Guide.MD" against ".md" compares its last three characters, lowercased, and matches.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](char a, char b)
                      {
                          // Bytes of accented letters can be negative as plain char, which
                          // std::tolower does not accept, hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}
} // namespace

InputFormat inputFormatFor(std::string const& input, std::optional<InputFormat> requested)
{
    // A request beats the extension: "guide.md" requested as Text is read as Text.
    if (requested)
        return *requested;
    // Markdown's other names, R Markdown's and Quarto's among them.
    static constexpr std::string_view aMarkdown[] = {".md",    ".markdown", ".mkd",
                                                     ".mdown", ".rmd",      ".qmd"};
    if (input != "-" &&
        std::any_of(std::begin(aMarkdown), std::end(aMarkdown),
                    [&](std::string_view suffix) { return endsWithIgnoringCase(input, suffix); }))
        return InputFormat::Markdown;
    if (input != "-" && endsWithIgnoringCase(input, ".tex"))
        return InputFormat::Latex;
    return InputFormat::Text;
}

std::unique_ptr<ParagraphSource> openParagraphs(std::istream& in, std::string displayName,
                                                InputFormat format, bool keepLineBreaks)
{
    if (format == InputFormat::Markdown)
        return std::make_unique<MarkdownReader>(in, std::move(displayName), keepLineBreaks);
    if (format == InputFormat::Latex)
        return std::make_unique<LatexReader>(in, std::move(displayName), keepLineBreaks);
    return std::make_unique<ParagraphReader>(in, std::move(displayName), keepLineBreaks);
}

std::vector<Paragraph> readDocument(std::string const& text, std::string const& displayName,
                                    InputFormat format, bool keepLineBreaks,
                                    std::vector<ReaderWarning>* warnings)
{
    // Text leaves the switch for the final return and never touches `warnings`, so a caller's
    // vector keeps what it held.
    switch (format)
    {
    case InputFormat::Markdown:
        return readMarkdown(text, displayName, keepLineBreaks, warnings);
    case InputFormat::Latex:
        return readLatex(text, displayName, keepLineBreaks, warnings);
    case InputFormat::Text:
        break;
    }
    return readText(text, displayName, keepLineBreaks);
}

std::optional<std::size_t> scanFile(std::filesystem::path const& path,
                                    std::string const& displayName, InputFormat format)
{
    std::error_code error;
    std::filesystem::file_status const status = std::filesystem::status(path, error);
    // A failed status query is not reported here: the open below fails in its turn or succeeds.
    if (!error && std::filesystem::is_directory(status))
        throw InputError(displayName + ": is a directory");
    // Must precede the open, since reading a pipe would consume its bytes.
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError(displayName + ": cannot be read: " + std::strerror(errno));
    // The readers validate as they go; only the count is kept.
    auto const reader = openParagraphs(in, displayName, format, false);
    std::size_t count = 0;
    while (reader->next())
        ++count;
    // A regular file without paragraphs gives 0, distinct from the nullopt of an unread one.
    return count;
}
} // namespace quillproof
