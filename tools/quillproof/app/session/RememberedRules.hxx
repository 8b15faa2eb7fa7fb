// The rules the user chose to ignore from the editor ("ignore this rule"),
// remembered across restarts in ignored-rules.txt beside the personal word
// list: the editor and the command line both hide them from then on, beside
// the flags' and the settings file's IgnoredRules.
//
//   RememberedRules remembered(rememberedRulesPath(personalDictionaryPath()));
//   remembered.add("esp_milieu_ligne");          // appends to the file
//   for (std::string const& rule : remembered.read()) ...
//
// The file holds one rule identifier a line, UTF-8; blank lines and lines
// starting with '#' are skipped. add() appends in one write under an
// exclusive file lock, creating the folder and the file as needed, so two
// hosts adding at once lose no rule.
//
// Plain file access: any thread; the file is the only state.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// The file cannot be read or written, or the rule cannot go into it.
class RememberedRulesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ignored-rules.txt in the word list's folder; empty when `wordList` is.
std::filesystem::path rememberedRulesPath(std::filesystem::path const& wordList);

class RememberedRules
{
public:
    explicit RememberedRules(std::filesystem::path path) : m_path(std::move(path)) {}

    // The rules listed, in the file's order, each once; a missing file (or
    // no path) lists none. Throws RememberedRulesError when it cannot be read.
    std::vector<std::string> read() const;
    // Adds the rule unless listed already (then false). Throws
    // RememberedRulesError: no path, a rule with a space or a control
    // character, a file that cannot be written.
    bool add(std::string_view rule) const;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
} // namespace quillproof
