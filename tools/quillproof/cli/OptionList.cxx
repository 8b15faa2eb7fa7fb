/*
 * Prints a table of the options in two passes over optionNames(): the first finds the longest
 * name, the second writes the rows.
 */
#include "OptionList.hxx"

#include "session/OptionLabels.hxx"
#include "session/Settings.hxx"

#include <algorithm>
#include <iomanip>

namespace quillproof
{
namespace
{
constexpr std::string_view SPELLING_NAME = "spelling";
constexpr std::string_view SPELLING_LABEL = "Orthographe (dictionnaire Hunspell)";
} // namespace

void writeOptionList(std::ostream& out, std::function<bool(std::string_view name)> const& isOn,
                     std::optional<bool> spelling)
{
    std::size_t width = spelling ? SPELLING_NAME.size() : 0;
    for (std::string_view name : optionNames())
        width = std::max(width, name.size());
    auto const row = [&](std::string_view name, bool on, std::string_view label)
    {
        // setw() holds for the next item only, so it is given for each column. With "spelling" (8)
        // as the longest name, the values start after 10 characters.
        out << std::left << std::setw(static_cast<int>(width) + 2) << name << std::setw(5)
            << (on ? "on" : "off") << label << '\n';
    };
    for (std::string_view name : optionNames())
        row(name, isOn(name), optionLabel(name));
    if (spelling)
        row(SPELLING_NAME, *spelling, SPELLING_LABEL);
}
} // namespace quillproof
