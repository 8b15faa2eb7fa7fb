/*
 * Fills one map entry per rule identifier at construction; afterwards only the hidden counts
 * change, under the mutex. apply() raises them while erasing errors, and unmatched() lists the
 * entries still at zero.
 */
#include "checking/IgnoredRules.hxx"

#include <algorithm>

namespace quillproof
{
IgnoredRules::IgnoredRules(std::vector<std::string> const& fromFlags,
                           std::vector<std::string> const& fromSettings,
                           std::vector<std::string> const& remembered)
{
    // An identifier already present keeps its entry, so the order of these loops decides the
    // source. Flags a, b and settings b, c give a 0, b 1 (still Flag), c 2.
    for (std::string const& id : fromFlags)
        if (!id.empty())
            m_rules.try_emplace(id, Entry{m_rules.size(), RuleSource::Flag, 0});
    for (std::string const& id : fromSettings)
        if (!id.empty())
            m_rules.try_emplace(id, Entry{m_rules.size(), RuleSource::Settings, 0});
    for (std::string const& id : remembered)
        if (!id.empty())
            m_rules.try_emplace(id, Entry{m_rules.size(), RuleSource::Remembered, 0});
}

void IgnoredRules::apply(CheckedParagraph& checked)
{
    // No lock needed: no key is added or removed after construction.
    if (m_rules.empty())
        return;
    std::lock_guard lock(m_mutex);
    std::erase_if(checked.errors,
                  [this](FoundError const& error)
                  {
                      auto const rule = m_rules.find(error.rule);
                      if (rule == m_rules.end())
                          return false;
                      // The predicate runs exactly once per error, so counting inside it is exact.
                      ++rule->second.hidden;
                      return true;
                  });
}

std::vector<IgnoredRule> IgnoredRules::unmatched() const
{
    std::vector<std::pair<std::size_t, IgnoredRule>> found;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [id, entry] : m_rules)
            if (entry.hidden == 0)
                found.push_back({entry.order, IgnoredRule{id, entry.source}});
    }
    // The map iterates by identifier; the unique order numbers restore the order given.
    std::sort(found.begin(), found.end(),
              [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<IgnoredRule> rules;
    for (auto& [order, rule] : found)
        rules.push_back(std::move(rule));
    return rules;
}
} // namespace quillproof
