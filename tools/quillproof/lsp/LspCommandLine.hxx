// `quillproof lsp`'s command line: the settings flags of a check, nothing
// about files or output (the editor sends the documents and shows the results).
//
//   auto parsed = parseLspCommandLine(argc, argv);   // argv[0] is "lsp"
//   if (!parsed.commandLine)
//       return parsed.exitCode;     // --help, --version (0) or a usage error (2), already printed
#pragma once

#include "SettingsFlags.hxx"

#include <optional>

namespace quillproof::lsp
{
struct LspCommandLine
{
    SettingsFlags settings; // a check's settings flags, the only ones taken
};

struct ParsedLspCommandLine
{
    std::optional<LspCommandLine> commandLine; // nothing: stop with exitCode
    int exitCode = 0;
};

ParsedLspCommandLine parseLspCommandLine(int argc, char** argv);
} // namespace quillproof::lsp
