// Grammalecte's installed package, and stand-ins for an upgraded one: a tree
// of links to the installed files in a test's folder, with gc_engine.py
// copied and its version changed. Put first on PYTHONPATH, the tree is what
// the launcher and the server import: the real engine under another version.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace quilltest
{
// The folder of the package /usr/bin/python3 imports; empty when there is none.
inline std::filesystem::path installedGrammalecte()
{
    std::unique_ptr<FILE, int (*)(FILE*)> const pipe(
        ::popen("/usr/bin/python3 -c 'import importlib.util as u; "
                "print(u.find_spec(\"grammalecte\").submodule_search_locations[0])' 2>/dev/null",
                "r"),
        ::pclose);
    if (!pipe)
        return {};
    char line[4096] = {};
    if (!std::fgets(line, sizeof line, pipe.get()))
        return {};
    std::string path = line;
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    return path;
}

// Makes `folder`/grammalecte, the installed package with `version`; returns
// `folder` (for PYTHONPATH).
inline std::filesystem::path upgradedGrammalecte(std::filesystem::path const& folder,
                                                 std::string const& version)
{
    namespace fs = std::filesystem;
    fs::path const installed = installedGrammalecte();
    fs::path const package = folder / "grammalecte";
    fs::create_directories(package);
    for (auto const& entry : fs::recursive_directory_iterator(installed))
    {
        fs::path const target = package / fs::relative(entry.path(), installed);
        if (entry.is_directory())
            fs::create_directories(target);
        else
            fs::create_symlink(entry.path(), target);
    }
    fs::path const engine = package / "fr" / "gc_engine.py";
    std::stringstream text;
    text << std::ifstream(installed / "fr" / "gc_engine.py").rdbuf();
    std::string source = text.str();
    for (std::string const line : {"\nversion = \"", "\n__version__ = \""})
        if (auto const at = source.find(line); at != std::string::npos)
        {
            auto const end = source.find('"', at + line.size());
            source.replace(at + line.size(), end - at - line.size(), version);
        }
    fs::remove(engine);
    std::ofstream(engine) << source;
    return folder;
}
} // namespace quilltest
