/*
 * Splits the text of a directive comment into words, takes the first as the verb and checks the
 * rest against what that verb accepts. A directive that breaks these rules yields nothing at all,
 * so a caller never receives one half filled in.
 */
#include "text/Directive.hxx"

#include <cctype>

namespace quillproof
{
namespace
{
std::vector<std::string> wordsOf(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t const start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}
} // namespace

bool isFrenchTag(std::string_view tag)
{
    auto const lower = [&](std::size_t i)
    { return std::tolower(static_cast<unsigned char>(tag[i])); };
    // The length test comes first because the two lookups after it index the tag unchecked.
    // "FR-ca" passes; "fra" fails, as a third character must be a separator.
    return tag.size() >= 2 && lower(0) == 'f' && lower(1) == 'r' &&
           (tag.size() == 2 || tag[2] == '-' || tag[2] == '_');
}

std::optional<Directive> parseDirective(std::string_view body)
{
    std::vector<std::string> words = wordsOf(body);
    if (words.empty())
        return std::nullopt;
    std::string const verb = words.front();
    words.erase(words.begin());
    Directive directive;
    if (verb == "off" || verb == "on" || verb == "skip-next-line")
    {
        // These verbs take no arguments: "off typo" is refused whole, not read as "off".
        if (!words.empty())
            return std::nullopt;
        directive.kind = verb == "off"  ? Directive::Kind::Off
                         : verb == "on" ? Directive::Kind::On
                                        : Directive::Kind::SkipNextLine;
    }
    else if (verb == "disable" || verb == "enable")
    {
        // A bare "disable" is refused, while a bare "enable" goes through with an empty rule list,
        // which stands for every disabled rule.
        if (verb == "disable" && words.empty())
            return std::nullopt;
        directive.kind = verb == "disable" ? Directive::Kind::Disable : Directive::Kind::Enable;
        directive.rules = std::move(words);
    }
    else if (verb == "language")
    {
        if (words.size() != 1)
            return std::nullopt;
        directive.kind = Directive::Kind::Language;
        directive.language = words.front();
    }
    else
        return std::nullopt;
    return directive;
}
} // namespace quillproof
