// The locale every test folder checks in.
#pragma once

#include <korvel/lang/Locale.hxx>

namespace quilltest
{
inline korvel::lang::Locale const FRENCH{u"fr", u"FR", u""};
} // namespace quilltest
