// Fuzzes the LaTeX reader and the position map behind its paragraphs, with
// and without keepLineBreaks: the properties of ReaderChecks.hxx, and bytes
// that are no UTF-8 and NUL bytes (binary input) as the one reason for an
// InputError. The input is handed over NUL-terminated, as the program holds
// a document (in a std::string).
#include "ReaderChecks.hxx"

#include "text/LatexReader.hxx"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
void checkLatex(std::string const& input, bool keepLineBreaks)
{
    checkReading(input,
                 [&]
                 {
                     std::vector<ReaderWarning> warnings;
                     for (Paragraph const& paragraph :
                          readLatex(input, "f.tex", keepLineBreaks, &warnings))
                         checkParagraph(input, paragraph);
                     for (ReaderWarning const& warning : warnings)
                         FUZZ_CHECK(warning.line >= 1);
                 });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const document(reinterpret_cast<char const*>(data), size);
    for (bool keepLineBreaks : {false, true})
        checkLatex(document, keepLineBreaks);
    return 0;
}
