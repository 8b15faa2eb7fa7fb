// The values of the flags every front end takes (--option, --jobs, --server),
// read and refused in the same words, and the unknown flags told the same way.
//
//   try { auto [name, on] = parseOptionSwitch("typo=off"); unsigned jobs = parseJobs("2"); }
//   catch (UsageError const& error) { ... error.what() ... }   // no "quillproof: " in front
//
// Plain functions: thread-safe.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillproof
{
// Paragraphs checked at once with a configured server, when --jobs is not
// given: Debian's Grammalecte server handles one request at a time behind a
// listen queue of 5; two requests in flight keep it busy while the next one
// travels, more bring nothing (see the README). The local server's pool
// takes more (RequestLimit.hxx).
inline constexpr unsigned DEFAULT_JOBS = 2;
inline constexpr unsigned MAX_JOBS = 32;

// A command line that cannot be taken, said in the user's words.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string inQuotes(std::string_view text);

// The 35 option names, one space between, for a message about a name that is none.
std::string optionNameList();
// "NAME=on|off" (any case) -> (NAME, on); NAME must be an option name.
std::pair<std::string, bool> parseOptionSwitch(std::string const& text);
// --jobs: a whole number from 1 to MAX_JOBS.
unsigned parseJobs(std::string const& text);
// --server-workers: a whole number from 1 to MAX_SERVER_WORKERS.
unsigned parseServerWorkers(std::string const& text);
// --server (and the editor's "server"): an http:// or https:// URL with a
// host, given back without trailing slashes (the checker appends
// "/gc_text/fr" itself).
std::string parseServerUrl(std::string server);
// --spelling-variant: both, classical or reformed (any case), given in small letters.
std::string parseSpellingVariant(std::string const& text);
// --extra-dictionary: a dictionary's file name without its extension ("en_US").
void checkDictionaryName(std::string const& name);

// "unknown flag --x" or "unknown flags --x, --y" for what the parser left
// over ("--" aside); empty when nothing is left.
std::string unknownFlags(std::vector<std::string> const& remaining);
// A parser's message for a flag whose value is missing ("--jobs: 1 required
// ..." -> "--jobs needs a value"), else the message itself.
std::string describeFlagError(std::string const& text, bool argumentMismatch);
} // namespace quillproof
