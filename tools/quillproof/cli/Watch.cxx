/*
 * Turns inotify events into an answer that names the watched files that changed. The constructor
 * watches the directory of each file and maps the pair of watch descriptor and file name to a key;
 * reading the events looks each name up in that map and drops the others. A wait first blocks
 * until something relevant arrives or the time runs out, then goes on collecting until the events
 * pause, so that the several events of one save tend to come back together.
 */
#include "Watch.hxx"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
using namespace std::chrono_literals;

// A save is often several events (truncate, write, close; or create, rename).
constexpr auto QUIET_PERIOD = 150ms;
// Ends the gathering even when events never pause for QUIET_PERIOD, as with a file that is written
// to without a break.
constexpr auto BURST_LIMIT = 1s;
constexpr std::uint32_t EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY;
// A key no file name on the command line can be.
constexpr char const SETTINGS_KEY[] = "\x01settings";

int pollFor(std::vector<pollfd>& fds, std::optional<std::chrono::milliseconds> timeout)
{
    // poll() takes -1 as "no limit", so time left that is already negative, say -20 ms, is raised
    // to 0; it must not block.
    int const ms = timeout ? static_cast<int>(std::max<std::int64_t>(0, timeout->count())) : -1;
    int result;
    do
        result = ::poll(fds.data(), fds.size(), ms);
    while (result < 0 && errno == EINTR);
    return result;
}
} // namespace

FileWatch::FileWatch(std::optional<std::filesystem::path> const& settingsFile,
                     std::vector<std::string> const& files)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_settingsKey(SETTINGS_KEY)
{
    if (m_fd < 0)
        throw std::runtime_error(std::string("cannot watch files: ") + std::strerror(errno));
    if (settingsFile)
        add(*settingsFile, m_settingsKey);
    for (std::string const& file : files)
        add(file, file);
}

FileWatch::~FileWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileWatch::add(std::filesystem::path const& file, std::string const& key)
{
    std::filesystem::path const absolute = std::filesystem::absolute(file).lexically_normal();
    std::filesystem::path const directory = absolute.parent_path();
    int const wd = ::inotify_add_watch(m_fd, directory.c_str(), EVENTS);
    if (wd < 0)
        throw std::runtime_error("cannot watch " + directory.string() + ": " +
                                 std::strerror(errno));
    // Watching a directory again returns the same descriptor, so files side by side share `wd` and
    // differ only by name.
    m_targets[{wd, absolute.filename().string()}] = key;
}

void FileWatch::collect(FileChanges& changes)
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;)
    {
        // The descriptor is non-blocking: once the queue is empty, read() returns -1 and the loop
        // ends.
        ssize_t const length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (char* p = buffer; p < buffer + length;)
        {
            auto const* event = reinterpret_cast<inotify_event const*>(p);
            p += sizeof(inotify_event) + event->len;
            if (event->len == 0)
                continue;
            auto const target = m_targets.find({event->wd, std::string(event->name)});
            if (target == m_targets.end())
                continue;
            if (target->second == m_settingsKey)
                changes.settings = true;
            else
                changes.files.insert(target->second);
        }
    }
}

FileChanges FileWatch::wait(int wakeFd, std::optional<std::chrono::milliseconds> timeout)
{
    FileChanges changes;
    std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
    if (wakeFd >= 0)
        fds.push_back({wakeFd, POLLIN, 0});
    auto const deadline =
        timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    for (;;)
    {
        std::optional<std::chrono::milliseconds> left;
        // Events of other files in the directory wake the poll without ending the wait, so the
        // time left is worked out anew each time.
        if (deadline)
            left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
        if (pollFor(fds, left) <= 0)
            return changes;
        if (fds.size() > 1 && (fds[1].revents & POLLIN))
            changes.woken = true;
        collect(changes);
        if (changes.woken || changes.settings || !changes.files.empty())
            break;
    }
    // Gather the rest of the burst.
    auto const burstEnd = std::chrono::steady_clock::now() + BURST_LIMIT;
    // Without `wakeFd`: nothing here reads it, so once readable it would make every poll return at
    // once.
    std::vector<pollfd> inotifyOnly{{m_fd, POLLIN, 0}};
    while (std::chrono::steady_clock::now() < burstEnd && pollFor(inotifyOnly, QUIET_PERIOD) > 0)
        collect(changes);
    return changes;
}
} // namespace quillproof
