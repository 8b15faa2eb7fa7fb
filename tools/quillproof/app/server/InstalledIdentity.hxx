// The private server's identity told without running it: what the launcher
// (grammalecte-pool.py --identity) reads of the Grammalecte package its
// application would import, "grammalecte-fr 2.1.2 installed 3408b8f9…": the
// version, and a digest of the package's files (names, sizes, times), the
// application's and the launcher's. An upgrade, or any installed file
// changed, gives another identity, so that no remembered result of another
// engine is served.
//
//   if (auto identity = installedIdentity(launcher, program)) ... no start needed ...
//
// Costs one short run of the launcher's interpreter (tens of milliseconds;
// the engine is not loaded). Nothing when the launcher cannot be run, finds
// no package or version, or takes longer than a few seconds (it is then
// killed). Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillproof
{
std::optional<std::string> installedIdentity(std::filesystem::path const& launcher,
                                             std::filesystem::path const& program);
} // namespace quillproof
