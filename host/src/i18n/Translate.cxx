/*
 * Looks up translated interface text in a table built into the program. Create pairs a module with
 * a language, and get matches that pair and a context against the entries; without a match the
 * caller's own source text comes back.
 */
#include <korvel/i18n/Translate.hxx>

#include <array>

namespace Translate
{
namespace
{
struct Message
{
    std::string_view module;
    std::string_view context;
    std::string_view language;
    std::string_view text; // UTF-8
};

// The compiled-in catalogue.
constexpr std::array aMessages{
    Message{"wtk", "STR_DESCRIPTION_GRAMMALECTE", "fr",
            "Correcteur grammatical Grammalecte (serveur distant)"},
};
} // namespace

Locale Create(std::string_view module, LanguageTag const& tag)
{
    return Locale{std::string(module), tag.getLanguage().toStdUtf8()};
}

OUString get(std::string_view context, std::string_view sourceText, Locale const& locale)
{
    // All three fields must be equal, with no fallback from one language to another, and the first
    // match wins.
    for (Message const& message : aMessages)
        if (message.module == locale.module && message.context == context &&
            message.language == locale.language)
            return OUString::fromUtf8(message.text);
    return OUString::fromUtf8(sourceText);
}
} // namespace Translate
