/*
 * Links a listening TCP port to the processes holding it by reading /proc. The kernel's socket
 * table gives the inodes listening on the port, and the descriptor links of each running group
 * member are compared with them. Nothing is cached, so an answer is a snapshot that may already
 * have changed.
 */
#include "ProcessGroup.hxx"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quillproof
{
namespace
{
namespace fs = std::filesystem;

constexpr char const TCP_LISTEN[] = "0A";
// /proc/net/tcp writes addresses as the bytes in memory, in hexadecimal.
constexpr char const LOOPBACK[] = "0100007F";
constexpr char const ANY_ADDRESS[] = "00000000";

// The inodes of the sockets listening on `port` of loopback or of every
// address; nothing when the table cannot be read.
std::optional<std::set<std::string>> listeningSockets(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // An unreadable table gives nothing, while a readable one without a match gives an empty set;
    // listensOn() tells the two apart.
    if (!std::getline(table, line)) // the heading
        return std::nullopt;
    std::set<std::string> inodes;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        std::size_t const colon = local.find(':');
        if (state != TCP_LISTEN || colon == std::string::npos)
            continue;
        std::string const address = local.substr(0, colon);
        // The port is hexadecimal too: "0100007F:1F90" is loopback, port 8080. The inode is stored
        // in the form of a descriptor link's target, so holdsAny() can compare the texts directly.
        if ((address == LOOPBACK || address == ANY_ADDRESS) &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == static_cast<unsigned long>(port))
            inodes.insert("socket:[" + inode + "]");
    }
    return inodes;
}

bool holdsAny(pid_t pid, std::set<std::string> const& sockets)
{
    std::error_code error;
    for (auto const& entry :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd",
                                fs::directory_options::skip_permission_denied, error))
    {
        std::error_code linkError;
        // A link that cannot be read gives an empty path, which matches no entry.
        if (sockets.count(fs::read_symlink(entry.path(), linkError).string()))
            return true;
    }
    return false;
}
} // namespace

std::vector<pid_t> runningMembers(pid_t group)
{
    std::vector<pid_t> members;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error))
    {
        std::string const name = entry.path().filename().string();
        // Only the directories with all-digit names are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // The command name in parentheses may hold spaces and parentheses.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // Reading starts after the last parenthesis: "1234 (a (b) c) S 1 1200" leaves state S,
        // parent 1 and group 1200. A process that ended since the listing has no readable line and
        // is skipped.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t memberGroup = 0;
        if (fields >> state >> parent >> memberGroup && memberGroup == group && state != 'Z' &&
            state != 'X')
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

std::optional<bool> listensOn(pid_t group, int port)
{
    std::optional<std::set<std::string>> const sockets = listeningSockets(port);
    if (!sockets)
        return std::nullopt;
    // Nobody listens on the port, so the walk through the processes is spared.
    if (sockets->empty())
        return false;
    for (pid_t const member : runningMembers(group))
        if (holdsAny(member, *sockets))
            return true;
    return false;
}
} // namespace quillproof
