#include "checking/CheckedParagraph.hxx"

namespace quillproof
{
bool markupCaused(Paragraph const& paragraph, FoundError const& error)
{
    return paragraph.positions.touchesStandIn(error.start, error.length) ||
           paragraph.silences(error.kind == ErrorKind::Spelling ? "spelling" : error.rule,
                              error.start);
}

void dropMarkupErrors(CheckedParagraph& checked)
{
    std::erase_if(checked.errors,
                  [&](FoundError const& error) { return markupCaused(checked.paragraph, error); });
}
} // namespace quillproof
