// Noticing changes of the settings file and of the checked files (--watch).
//
//   FileWatch watch(settingsFile, {"a.txt", "b.txt"});
//   FileChanges changes = watch.wait(listener->readFd(), std::nullopt);
//
// Editors save in many ways (write in place, or write a new file and rename
// it over the old one), so the watch is on each file's directory and picks
// out the names it cares about. Changes that come in a burst are gathered
// into one answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillproof
{
struct FileChanges
{
    bool settings = false;
    std::set<std::string> files; // as they were named on the command line
    bool woken = false;          // the extra descriptor became readable
};

class FileWatch
{
public:
    // Throws std::runtime_error when the system offers no file watching.
    FileWatch(std::optional<std::filesystem::path> const& settingsFile,
              std::vector<std::string> const& files);
    FileWatch(FileWatch const&) = delete;
    FileWatch& operator=(FileWatch const&) = delete;
    ~FileWatch();

    // Waits until a watched file changes, `wakeFd` becomes readable (if not
    // negative) or `timeout` passes (none: no limit).
    FileChanges wait(int wakeFd, std::optional<std::chrono::milliseconds> timeout);

private:
    void add(std::filesystem::path const& file, std::string const& key);
    void collect(FileChanges& changes);

    int m_fd = -1;
    std::map<std::pair<int, std::string>, std::string> m_targets; // (wd, file name) -> key
    std::string m_settingsKey;
};
} // namespace quillproof
