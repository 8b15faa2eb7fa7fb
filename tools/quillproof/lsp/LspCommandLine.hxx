// `quillproof lsp`'s command line: the settings flags of a check, nothing
// about files or output (the editor sends the documents and shows the results).
//
//   auto parsed = parseLspCommandLine(argc, argv);   // argv[0] is "lsp"
//   if (!parsed.commandLine)
//       return parsed.exitCode;     // --help, --version (0) or a usage error (2), already printed
#pragma once

#include "FlagValues.hxx"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillproof::lsp
{
struct LspCommandLine
{
    std::optional<std::filesystem::path> config;
    std::optional<std::string> server;
    bool noVerifyTls = false;
    std::vector<std::pair<std::string, bool>> options;
    std::string locale = "fr-FR";
    std::vector<std::string> ignoredRules;
    unsigned jobs = DEFAULT_JOBS;
    bool verbose = false;
};

struct ParsedLspCommandLine
{
    std::optional<LspCommandLine> commandLine; // nothing: stop with exitCode
    int exitCode = 0;
};

ParsedLspCommandLine parseLspCommandLine(int argc, char** argv);
} // namespace quillproof::lsp
