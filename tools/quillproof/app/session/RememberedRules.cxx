#include "session/RememberedRules.hxx"

#include "files/ListFile.hxx"

#include <algorithm>

namespace quillproof
{
namespace
{
constexpr char const* FILE_NAME = "ignored-rules.txt";

std::vector<std::string> listed(std::string_view content)
{
    std::vector<std::string> rules;
    for (std::string_view const rule : listedLines(content))
        if (std::find(rules.begin(), rules.end(), rule) == rules.end())
            rules.emplace_back(rule);
    return rules;
}
} // namespace

std::filesystem::path rememberedRulesPath(std::filesystem::path const& wordList)
{
    if (wordList.empty())
        return {};
    return wordList.parent_path() / FILE_NAME;
}

std::vector<std::string> RememberedRules::read() const
{
    if (m_path.empty())
        return {};
    try
    {
        std::optional<std::string> const content = readListFile(m_path);
        return content ? listed(*content) : std::vector<std::string>{};
    }
    catch (ListFileError const& error)
    {
        throw RememberedRulesError(error.what());
    }
}

bool RememberedRules::add(std::string_view rule) const
{
    if (m_path.empty())
        throw RememberedRulesError("there is no folder for the ignored rules");
    if (rule.empty() ||
        std::any_of(rule.begin(), rule.end(),
                    [](unsigned char c) { return c < 0x20 || c == ' ' || c == 0x7F; }))
        throw RememberedRulesError("a rule identifier has no spaces or control characters");
    try
    {
        return appendListLine(m_path, rule,
                              [rule](std::string_view content)
                              {
                                  std::vector<std::string_view> const rules = listedLines(content);
                                  return std::find(rules.begin(), rules.end(), rule) != rules.end();
                              });
    }
    catch (ListFileError const& error)
    {
        throw RememberedRulesError(error.what());
    }
}
} // namespace quillproof
