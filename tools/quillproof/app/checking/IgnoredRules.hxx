// The rules whose errors a run hides, and how many errors each one hid.
//
//   IgnoredRules ignored({"apostrophe_typographique"}, configuredIgnoredRules());
//   ignored.apply(checked);                  // each CheckedParagraph, before it is counted
//   for (auto const& rule : ignored.unmatched())
//       ... "--ignore-rule X matched no error" ...
//
// The host filters, not the grammar component: the component's ignoreRule
// drops the errors silently, so the host could never tell a rule that hid
// nothing (a typo in its identifier, a rule the text does not break) from
// one that did, and it would not reach the spelling errors, which the host
// adds itself. Here every error passes by once, so each rule counts what it
// hid, and the rule identifier "spelling" hides the spelling errors.
//
// Rules come from the flags, from the settings (IgnoredRules) and from what
// the editor remembered; one named in several counts as the first's. apply() and unmatched() are
// thread-safe.
#pragma once

#include "checking/CheckedParagraph.hxx"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillproof
{
enum class RuleSource
{
    Flag,       // --ignore-rule
    Settings,   // IgnoredRules in the settings file
    Remembered, // "ignore this rule" in the editor, kept beside the word list
};

struct IgnoredRule
{
    std::string id;
    RuleSource source = RuleSource::Flag;
};

class IgnoredRules
{
public:
    IgnoredRules() = default;
    IgnoredRules(std::vector<std::string> const& fromFlags,
                 std::vector<std::string> const& fromSettings,
                 std::vector<std::string> const& remembered = {});

    bool empty() const { return m_rules.empty(); }
    // Removes the errors of the ignored rules, counting them.
    void apply(CheckedParagraph& checked);
    // The rules that hid nothing so far, flags first, each in the order given.
    std::vector<IgnoredRule> unmatched() const;

private:
    struct Entry
    {
        std::size_t order = 0;
        RuleSource source = RuleSource::Flag;
        std::size_t hidden = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_rules; // the counts under m_mutex
};
} // namespace quillproof
