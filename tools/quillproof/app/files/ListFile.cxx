/*
 * Reads, splits and extends small line-based files through plain descriptors. Reading takes no
 * lock; appendListLine() holds one from before its look at the content until its descriptor
 * closes. Failed system calls become ListFileError, with the reason taken from errno, so
 * systemError() must run before anything else can change errno.
 */
#include "files/ListFile.hxx"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
std::string systemError(std::string const& what, std::filesystem::path const& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// The whole file from `fd`'s position on.
bool readAll(int fd, std::string& content)
{
    char buffer[4096];
    for (;;)
    {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

void writeAll(int fd, std::string_view bytes, std::filesystem::path const& path)
{
    while (!bytes.empty())
    {
        // A write may take only part of the bytes; the loop goes on with the rest. A result of
        // zero counts as failure, so the loop cannot spin without progress.
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ListFileError(systemError("cannot write to", path));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Closes on every return and throw. In appendListLine() this also gives up the flock, which is why
// there is no unlock call.
struct Closer
{
    int fd;
    ~Closer() { ::close(fd); }
};
} // namespace

std::string_view trimmedLine(std::string_view line)
{
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    std::size_t const first = line.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    // A non-blank character is known to exist here, so the second search cannot fail. For " ab \r"
    // first is 1 and the last non-blank is 2, giving length 2: "ab".
    return line.substr(first, line.find_last_not_of(BLANKS) - first + 1);
}

std::vector<std::string_view> listedLines(std::string_view content)
{
    std::vector<std::string_view> entries;
    while (!content.empty())
    {
        std::size_t const end = content.find('\n');
        std::string_view const line = trimmedLine(content.substr(0, end));
        // Steps over the line end too, or takes everything when the last line has none: "a\nb"
        // loses two bytes, then one. The entries stay valid, as only the view shrinks.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && !line.starts_with('#'))
            entries.push_back(line);
    }
    return entries;
}

std::optional<std::string> readListFile(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing parent folder gives ENOENT as well, so it also reads as "no file".
        if (errno == ENOENT)
            return std::nullopt;
        throw ListFileError(systemError("cannot read", path));
    }
    Closer const closer{fd};
    std::string content;
    if (!readAll(fd, content))
        throw ListFileError(systemError("cannot read", path));
    return content;
}

bool appendListLine(std::filesystem::path const& path, std::string_view line,
                    std::function<bool(std::string_view content)> const& listedAlready)
{
    std::error_code error;
    if (path.has_parent_path())
    {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            throw ListFileError("cannot create the folder " + path.parent_path().string() + ": " +
                                error.message());
    }
    int const fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ListFileError(systemError("cannot open", path));
    Closer const closer{fd};
    // Under the lock, "look at the file, then append" is one step for every host.
    if (::flock(fd, LOCK_EX) != 0)
        throw ListFileError(systemError("cannot lock", path));
    // O_APPEND moves only the writes to the end; reading still starts at the top of the freshly
    // opened file.
    std::string content;
    if (!readAll(fd, content))
        throw ListFileError(systemError("cannot read", path));
    if (listedAlready && listedAlready(content))
        return false;
    // Put together first so that entry and line ends go out in one buffer: adding "b" to a file
    // holding just "a" writes "\nb\n", and to an empty file "b\n".
    std::string const bytes =
        (content.empty() || content.ends_with('\n') ? "" : "\n") + std::string(line) + "\n";
    writeAll(fd, bytes, path);
    return true;
}
} // namespace quillproof
