#include "OptionList.hxx"

#include "OptionLabels.hxx"
#include "Settings.hxx"

#include <algorithm>
#include <iomanip>

namespace quillproof
{
void writeOptionList(std::ostream& out, std::function<bool(std::string_view name)> const& isOn)
{
    std::size_t width = 0;
    for (std::string_view name : optionNames())
        width = std::max(width, name.size());
    for (std::string_view name : optionNames())
        out << std::left << std::setw(static_cast<int>(width) + 2) << name << std::setw(5)
            << (isOn(name) ? "on" : "off") << optionLabel(name) << '\n';
}
} // namespace quillproof
