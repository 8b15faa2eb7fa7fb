#include "checking/CheckedParagraph.hxx"

namespace quillproof
{
void dropMarkupErrors(CheckedParagraph& checked)
{
    Paragraph const& paragraph = checked.paragraph;
    std::erase_if(checked.errors,
                  [&](FoundError const& error)
                  {
                      return paragraph.positions.touchesStandIn(error.start, error.length) ||
                             paragraph.silences(error.kind == ErrorKind::Spelling ? "spelling"
                                                                                  : error.rule,
                                                error.start);
                  });
}
} // namespace quillproof
