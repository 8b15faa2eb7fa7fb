#include "fixing/InPlaceWrite.hxx"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillproof
{
namespace
{
std::string failure(std::filesystem::path const& path, std::string const& what)
{
    return path.string() + ": " + what + ": " + std::strerror(errno);
}

std::int64_t modifiedNs(struct stat const& status)
{
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// The whole content of the open `fd`; false on a read error or past `maxBytes`.
bool readAll(int fd, std::string& bytes, std::size_t maxBytes = MAX_DOCUMENT_BYTES)
{
    char buffer[1 << 16];
    for (;;)
    {
        if (bytes.size() > maxBytes)
            return false;
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty())
    {
        ssize_t const put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The file as it is now, read as readSnapshot reads it; nothing when it
// cannot be read (gone, say), which counts as a change.
bool unchanged(FileSnapshot const& read)
{
    FileDescriptor const fd(::open(read.target.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return false;
    if (static_cast<std::uint64_t>(status.st_dev) != read.device ||
        static_cast<std::uint64_t>(status.st_ino) != read.inode ||
        static_cast<std::uint64_t>(status.st_size) != read.size ||
        modifiedNs(status) != read.modifiedNs)
        return false;
    // The same time stamp may hide a change made within its resolution.
    std::string now;
    return readAll(fd.get(), now) && now == read.bytes;
}
} // namespace

FileSnapshot readSnapshot(std::filesystem::path const& path, std::size_t maxBytes)
{
    FileSnapshot snapshot;
    snapshot.path = path;
    std::error_code error;
    // Asked before opening: a named pipe would wait for a writer, and a pipe
    // from the shell (`<(cmd)`) has no path to canonicalize.
    std::filesystem::file_status const kind = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(kind) && !std::filesystem::is_regular_file(kind))
        throw FileWriteError(path.string() + ": not a regular file");
    snapshot.target = std::filesystem::canonical(path, error);
    if (error)
        throw FileWriteError(path.string() + ": cannot be read: " + error.message());
    FileDescriptor const fd(::open(snapshot.target.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileWriteError(failure(path, "cannot be read"));
    struct stat status
    {
    };
    if (::fstat(fd.get(), &status) != 0)
        throw FileWriteError(failure(path, "cannot be read"));
    if (!S_ISREG(status.st_mode))
        throw FileWriteError(path.string() + ": not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        throw FileWriteError(path.string() + ": too large to fix (more than " +
                             std::to_string(maxBytes >> 20) + " MiB)");
    if (!readAll(fd.get(), snapshot.bytes, maxBytes))
        throw FileWriteError(snapshot.bytes.size() > maxBytes
                                 ? path.string() + ": too large to fix (it grew while read)"
                                 : failure(path, "cannot be read"));
    snapshot.device = static_cast<std::uint64_t>(status.st_dev);
    snapshot.inode = static_cast<std::uint64_t>(status.st_ino);
    snapshot.size = static_cast<std::uint64_t>(status.st_size);
    snapshot.modifiedNs = modifiedNs(status);
    return snapshot;
}

void writeInPlace(FileSnapshot const& read, std::string_view bytes)
{
    std::filesystem::path const& target = read.target;
    struct stat status
    {
    };
    if (::stat(target.c_str(), &status) != 0 || !unchanged(read))
        throw FileChanged(read.path.string() + " changed since it was read; it was not written");
    // The rename would replace a file its owner made read-only, as the folder
    // allows: the file's own permission is asked, as an editor's save asks it.
    if (::access(target.c_str(), W_OK) != 0)
        throw FileWriteError(failure(read.path, "cannot be written"));

    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".quillproof-XXXXXX")).string();
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0)
        throw FileWriteError(failure(read.path, "cannot write beside it"));
    auto const fail = [&](std::string const& what)
    {
        std::string const message = failure(read.path, what);
        ::unlink(temporary.c_str());
        throw FileWriteError(message);
    };
    if (!writeAll(fd.get(), bytes))
        fail("cannot be written");
    if (::fchmod(fd.get(), status.st_mode & 07777) != 0)
        fail("cannot keep its mode");
    // Only the owner's own group or root may give it back; otherwise the
    // file becomes the writer's, as any editor's save would make it.
    [[maybe_unused]] int const owned = ::fchown(fd.get(), status.st_uid, status.st_gid);
    if (::fsync(fd.get()) != 0)
        fail("cannot be written");
    if (::close(fd.release()) != 0)
        fail("cannot be written");
    // Checked again last: the check may have taken long.
    if (!unchanged(read))
    {
        ::unlink(temporary.c_str());
        throw FileChanged(read.path.string() + " changed since it was read; it was not written");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        fail("cannot be replaced");
}
} // namespace quillproof
