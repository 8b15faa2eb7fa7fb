// What a shared library exports, as `nm -D` lists it: the component
// libraries' tests check that the factory is their only symbol.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quilltest
{
// The symbols the library defines in its dynamic symbol table, each with its
// nm type letter ('A' marks a version node, not code or data); a line nm
// gives that is no symbol comes as '?' with the whole line, so that it shows.
inline std::vector<std::pair<char, std::string>> definedDynamicSymbols(std::string const& library)
{
    std::vector<std::pair<char, std::string>> symbols;
    std::string const command = "nm -D --defined-only '" + library + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()))
    {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1)
            symbols.emplace_back(type[0], name);
        else
            symbols.emplace_back('?', line);
    }
    return symbols;
}
} // namespace quilltest
