// The user's list files kept beside the settings (the personal word list,
// the remembered ignored rules): one entry a line, UTF-8; blank lines and
// lines starting with '#' are skipped, a line's surrounding spaces ignored.
//
//   for (std::string_view entry : listedLines(content)) ...
//   appendListLine(path, "quillproof", [](std::string_view content) {
//       return alreadyThere(content);    // under the lock: false appends
//   });
//
// appendListLine() appends in one write under an exclusive file lock,
// creating the folder and the file as needed, so two hosts adding at once
// (the command line and an editor's language server) lose no line.
//
// Plain file access: any thread; the file is the only state.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillproof
{
// The file cannot be read or written; the message names the file and why.
class ListFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// `line` without the spaces and line ends around it.
std::string_view trimmedLine(std::string_view line);

// The entries of a list file's `content`, in order, duplicates included;
// they point into `content`.
std::vector<std::string_view> listedLines(std::string_view content);

// Appends `line` and a line end to the file, after a line end of its own
// when the file does not end with one. Under the lock, `listedAlready` (when
// given) sees the file's whole content first: when it says true, nothing is
// written and the result is false. Throws ListFileError.
bool appendListLine(std::filesystem::path const& path, std::string_view line,
                    std::function<bool(std::string_view content)> const& listedAlready = {});

// The whole file, or nullopt when it does not exist. Throws ListFileError
// when it exists but cannot be read.
std::optional<std::string> readListFile(std::filesystem::path const& path);
} // namespace quillproof
