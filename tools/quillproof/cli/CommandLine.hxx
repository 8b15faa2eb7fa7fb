// quillproof's command line: what the user asked for, checked and typed.
//
//   auto parsed = parseCommandLine(argc, argv);
//   if (!parsed.commandLine)
//       return parsed.exitCode;     // --help, --version (0) or a usage error (2), already printed
#pragma once

#include "FixFlags.hxx"
#include "SettingsFlags.hxx"
#include "text/InputFormat.hxx"

#include <optional>
#include <string>
#include <vector>

namespace quillproof
{
enum class Format
{
    Human,
    Gnu,
    Json
};

enum class ColorMode
{
    Auto,
    Always,
    Never
};

struct CommandLine
{
    std::vector<std::string> files; // empty or "-": standard input
    SettingsFlags settings;
    bool keepLineBreaks = false;
    std::optional<InputFormat> inputFormat; // nothing: by file extension
    Format format = Format::Human;
    ColorMode color = ColorMode::Auto;
    std::vector<std::string> addWords; // to the personal dictionary, before any check
    bool listOptions = false;
    bool checkServer = false;
    bool watch = false;
    FixFlags fix;
};

struct ParsedCommandLine
{
    std::optional<CommandLine> commandLine; // nothing: stop with exitCode
    int exitCode = 0;
};

ParsedCommandLine parseCommandLine(int argc, char** argv);
} // namespace quillproof
