// The host log: warnings by area.
//
//   KORVEL_WARN("lingucomponent.remote", url << " failed: " << message);
//
// The area filter is asked first; the text is composed only when the area is
// wanted. Each line carries the source file and line of the statement. By
// default every warning goes to stderr as
//   warn:<area>:<file>:<line>: <text>
// The environment variable QUILL_LOG (read once) selects areas:
//   unset or empty   every area
//   "off"            none
//   "a,b"            only areas a and b (and their sub-areas, "a.x")
//   "-a"             every area but a (and its sub-areas); may be mixed: "a,-a.b"
// OUString values are written as UTF-8, integers in decimal.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/ustring.hxx>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace korvel::log
{
struct Record
{
    std::string area;
    std::string file;
    int line = 0;
    std::string text;
};

KORVEL_HOST_API bool isWarningWanted(std::string_view area);
KORVEL_HOST_API void warn(std::string_view area, char const* file, int line, std::string text);

// Replaces where warnings go (stderr by default); an empty function restores it.
// For hosts and tests. Calls of the sink are serialised by the log.
using Sink = std::function<void(Record const&)>;
KORVEL_HOST_API void setSink(Sink sink);
// Replaces the area filter as if QUILL_LOG held `spec`.
KORVEL_HOST_API void setFilter(std::string_view spec);
} // namespace korvel::log

KORVEL_HOST_API std::ostream& operator<<(std::ostream& out, OUString const& text);
KORVEL_HOST_API std::ostream& operator<<(std::ostream& out, OString const& text);

#define KORVEL_WARN(area, stream)                                                                  \
    do                                                                                             \
    {                                                                                              \
        if (::korvel::log::isWarningWanted(area))                                                  \
        {                                                                                          \
            ::std::ostringstream korvelWarnText_;                                                  \
            korvelWarnText_ << stream;                                                             \
            ::korvel::log::warn(area, __FILE__, __LINE__, korvelWarnText_.str());                  \
        }                                                                                          \
    } while (false)
