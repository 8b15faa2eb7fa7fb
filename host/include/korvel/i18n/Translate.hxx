// Translate: the host's message catalogue.
//
//   auto loc = Translate::Create("wtk", LanguageTag(locale));
//   OUString name = Translate::get("STR_DESCRIPTION_GRAMMALECTE",
//                                  "Grammalecte Remote Grammar Checker", loc);
//
// The catalogue is compiled into the host library. A message without a
// translation for the language gives its source text.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/i18n/LanguageTag.hxx>
#include <korvel/ustring.hxx>

#include <string>
#include <string_view>

namespace Translate
{
struct Locale
{
    std::string module;
    std::string language; // primary language subtag, lower case
};

KORVEL_HOST_API Locale Create(std::string_view module, LanguageTag const& tag);
KORVEL_HOST_API OUString get(std::string_view context, std::string_view sourceText,
                             Locale const& locale);
} // namespace Translate
