// The locale a --locale tag stands for, among those the checker serves.
//
//   Locale const locale = chooseLocale("fr", checker->getLocales());   // fr-FR
//
// A tag with a region ("fr-CA") is taken as it is. A bare language ("fr",
// any case) means the first served locale of that language, in the order
// the checker gives them (getLocales, from the settings), so that "fr" is
// the first French variant served. A language that is not served stays as
// it is, for the caller's "does not serve" message that lists what is served.
//
// Thread-safe (a pure function).
#pragma once

#include <korvel/lang/Locale.hxx>
#include <korvel/model/Sequence.hxx>

#include <string>

namespace quillproof
{
korvel::lang::Locale chooseLocale(std::string const& tag,
                                  korvel::model::Sequence<korvel::lang::Locale> const& served);
} // namespace quillproof
