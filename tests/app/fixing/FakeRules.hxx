// A stand-in for the grammar server in the fixing tests: rules that flag
// every occurrence of a piece of text in a paragraph, with their suggestions,
// as the server reports them (UTF-16 positions within the paragraph).
//
//   FakeRules rules{{" :", "nbsp_avant_deux_points", {"\u00a0:"}}};
//   std::vector<CheckedParagraph> checked = rules.check(text, InputFormat::Text);
#pragma once

#include "checking/CheckedParagraph.hxx"
#include "text/InputFormat.hxx"
#include "text/MarkdownReader.hxx"
#include "text/TextInput.hxx"

#include <string>
#include <vector>

namespace quilltest
{
struct FakeRule
{
    std::string needle; // UTF-8, found in the paragraphs' text
    std::string rule;
    std::vector<std::string> suggestions;
};

struct FakeRules
{
    std::vector<FakeRule> rules;

    std::vector<quillproof::CheckedParagraph>
    check(std::string const& text,
          quillproof::InputFormat format = quillproof::InputFormat::Text) const
    {
        using namespace quillproof;
        std::vector<Paragraph> paragraphs = format == InputFormat::Markdown
                                                ? readMarkdown(text, "test", false)
                                                : readText(text, "test", false);
        std::vector<CheckedParagraph> checked;
        for (Paragraph& paragraph : paragraphs)
        {
            CheckedParagraph one{std::move(paragraph), {}};
            std::u16string_view const units = one.paragraph.text.view();
            for (FakeRule const& rule : rules)
            {
                std::u16string const needle(OUString::fromUtf8(rule.needle).view());
                for (std::size_t at = units.find(needle); at != std::u16string_view::npos;
                     at = units.find(needle, at + 1))
                {
                    FoundError error;
                    error.start = static_cast<std::int32_t>(at);
                    error.length = static_cast<std::int32_t>(needle.size());
                    error.rule = rule.rule;
                    error.suggestions = rule.suggestions;
                    one.errors.push_back(error);
                }
            }
            checked.push_back(std::move(one));
        }
        return checked;
    }
};
} // namespace quilltest
