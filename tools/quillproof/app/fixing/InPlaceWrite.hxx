// Writing a corrected file in place, safely: the new bytes go to a temporary
// file in the same folder, which then takes the file's name in one rename, so
// that a reader sees the old file or the new one, never half of either; the
// file keeps its mode (and its owner, where allowed). Nothing is written when
// the file changed since it was read (another program's edit is never lost),
// nor when the file itself may not be written (a read-only file stays as it is).
//
//   FileSnapshot read = readSnapshot("notes.txt");       // throws FileWriteError
//   ... check and correct read.bytes ...
//   writeInPlace(read, corrected);                        // throws FileChanged, FileWriteError
//
// A symbolic link is followed: its target is replaced, the link stays.
// Plain functions; two writers of one file at once are told apart only by
// the change check.
#pragma once

#include "text/TextInput.hxx"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillproof
{
// The file cannot be read, or its replacement cannot be written; what()
// names the file.
class FileWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The file is not what was read any more; what() names it.
class FileChanged : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct FileSnapshot
{
    std::filesystem::path path;   // as named
    std::filesystem::path target; // the file itself (a link followed)
    std::string bytes;
    // What tells a change without reading: identity, size, modification time.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
};

// Reads the whole file. Throws FileWriteError (a missing file, a folder, a
// read error, more than `maxBytes`).
FileSnapshot readSnapshot(std::filesystem::path const& path,
                          std::size_t maxBytes = MAX_DOCUMENT_BYTES);

// Replaces the file `read` was taken from with `bytes`. Throws FileChanged
// when it is no longer what was read (then it is left alone), FileWriteError
// when the replacement cannot be made (the file is then left alone, no
// temporary file remains).
void writeInPlace(FileSnapshot const& read, std::string_view bytes);
} // namespace quillproof
