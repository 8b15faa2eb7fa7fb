/*
 * Turns the text of command-line flags into checked values and throws UsageError, quoting the text
 * it was given, when a value is refused. The two count flags share parseCount() and differ only in
 * name and upper limit. unknownFlags() and describeFlagError() throw nothing: they build message
 * text for the caller.
 */
#include "session/FlagValues.hxx"

#include "server/PoolSize.hxx"
#include "session/Settings.hxx"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillproof
{
std::string optionNameList()
{
    std::string list;
    for (std::string_view name : optionNames())
    {
        if (!list.empty())
            list += ' ';
        list += name;
    }
    return list;
}

namespace
{
std::string lowerCase(std::string text)
{
    // The cast to unsigned char matters: tolower() is undefined for negative values, which bytes
    // of accented UTF-8 letters have where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::pair<std::string, bool> parseOptionSwitch(std::string const& text)
{
    // Without '=', find() gives npos and substr() takes the whole text as the name. The name check
    // is then skipped and the empty value leads to the NAME=on or NAME=off message, so "typo"
    // alone is told about its form, not its name.
    std::size_t const equals = text.find('=');
    std::string const name = text.substr(0, equals);
    if (equals != std::string::npos && !isOptionName(name))
        throw UsageError("unknown option name " + inQuotes(name) + " in --option " + text +
                         "; the names are: " + optionNameList());
    std::string const value = equals == std::string::npos ? "" : lowerCase(text.substr(equals + 1));
    if (value == "on")
        return {name, true};
    if (value == "off")
        return {name, false};
    throw UsageError("--option must be NAME=on or NAME=off (got " + inQuotes(text) + ")");
}

namespace
{
unsigned parseCount(std::string const& flag, std::string const& text, unsigned most)
{
    unsigned count = 0;
    // from_chars skips no spaces and takes no sign for an unsigned, and it reports overflow as a
    // failure. Comparing end with the end of the text refuses a partly read value: "2x" reads 2
    // but stops at the x. With a limit of 32, "32" passes while "0" and "33" are refused.
    auto const [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (failure != std::errc{} || end != text.data() + text.size() || count < 1 || count > most)
        throw UsageError(flag + " must be a whole number from 1 to " + std::to_string(most) +
                         " (got " + inQuotes(text) + ")");
    return count;
}
} // namespace

unsigned parseJobs(std::string const& text)
{
    return parseCount("--jobs", text, MAX_JOBS);
}

unsigned parseServerWorkers(std::string const& text)
{
    return parseCount("--server-workers", text, MAX_SERVER_WORKERS);
}

std::string parseServerUrl(std::string server)
{
    if (!server.starts_with("http://") && !server.starts_with("https://"))
        throw UsageError("--server must be a URL starting with http:// or https:// (got " +
                         inQuotes(server) + ")");
    // "http://" alone, or a path without a host, would be sent to nowhere.
    std::string_view const rest = std::string_view(server).substr(server.find("://") + 3);
    if (rest.empty() || rest.front() == '/')
        throw UsageError("--server must name a host after http:// or https:// (got " +
                         inQuotes(server) + ")");
    while (server.ends_with('/'))
        server.pop_back();
    return server;
}

std::string parseSpellingVariant(std::string const& text)
{
    std::string small = text;
    std::transform(small.begin(), small.end(), small.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (small != "both" && small != "classical" && small != "reformed")
        throw UsageError("--spelling-variant must be both, classical or reformed (got " +
                         inQuotes(text) + ")");
    return small;
}

void checkDictionaryName(std::string const& name)
{
    // Dots and slashes are refused, so the name can hold neither an extension nor a path: "en_US"
    // passes, "en_US.dic" and "../en_US" do not.
    bool const plain =
        !name.empty() &&
        std::all_of(name.begin(), name.end(),
                    [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
    if (!plain)
        throw UsageError("--extra-dictionary takes a dictionary's name, such as en_US (got " +
                         inQuotes(name) + ")");
}

std::string unknownFlags(std::vector<std::string> const& remaining)
{
    std::string flags;
    std::size_t count = 0;
    for (std::string const& argument : remaining)
    {
        if (argument == "--")
            continue;
        // count++ gives 0 for the first flag, which therefore gets no separator; the final count
        // chooses between singular and plural.
        flags += (count++ ? ", " : "") + argument;
    }
    return count == 0 ? "" : (count == 1 ? "unknown flag " : "unknown flags ") + flags;
}

std::string describeFlagError(std::string const& text, bool argumentMismatch)
{
    if (argumentMismatch)
        if (std::size_t const colon = text.find(':');
            colon != std::string::npos && text.starts_with('-'))
            return text.substr(0, colon) + " needs a value";
    return text;
}
} // namespace quillproof
