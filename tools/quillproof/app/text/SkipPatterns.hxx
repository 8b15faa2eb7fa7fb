// Regular expressions whose matches in a paragraph's text are not prose: a
// site's shortcodes ([ui-tabs position="top-left"]), template tags, ticket
// numbers. A match is read as inline code is: one stand-in (ProseBuilder), so
// the sentence around it keeps its shape and nothing is reported inside it.
//
//   std::vector<std::string> problems;
//   SkipPatterns skip({R"(\[/?ui-[a-z-]+[^\]]*\])"}, problems);
//   if (!skip.apply(paragraph))
//       ... nothing but stand-ins left: the paragraph is not sent ...
//
// ICU regular expressions over the UTF-16 text; each search is bounded in
// time, so a pattern that backtracks without end costs little. Immutable once
// built: apply() is safe from several threads.
#pragma once

#include "text/Paragraph.hxx"

#include <unicode/uversion.h>

#include <memory>
#include <string>
#include <vector>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quillproof
{
class SkipPatterns
{
public:
    // A pattern that is no regular expression is left out, with a line for
    // the user in `problems`.
    SkipPatterns(std::vector<std::string> const& patterns, std::vector<std::string>& problems);
    ~SkipPatterns();
    SkipPatterns(SkipPatterns const&) = delete;
    SkipPatterns& operator=(SkipPatterns const&) = delete;

    bool empty() const { return m_patterns.empty(); }
    // Replaces every match with a stand-in mapped to the match's source.
    // False when nothing but stand-ins and blanks is left.
    bool apply(Paragraph& paragraph) const;

private:
    std::vector<std::unique_ptr<icu::RegexPattern>> m_patterns;
};

// Applies `skip` (may be null) to each paragraph, dropping those left empty.
void applySkipPatterns(SkipPatterns const* skip, std::vector<Paragraph>& paragraphs);
} // namespace quillproof
