// The host's fuzzing mode: when on, components read no settings and their
// readers give false or the empty string, so fuzz runs never depend on (or
// touch) a user's configuration or network. Switched on by setting the
// environment variable QUILL_FUZZING to 1 before the first call, or by setFuzzing.
#pragma once

#include <korvel/hostapi.hxx>

KORVEL_HOST_API bool IsFuzzing();

namespace korvel
{
KORVEL_HOST_API void setFuzzing(bool on);
}
