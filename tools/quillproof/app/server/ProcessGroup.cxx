#include "server/ProcessGroup.hxx"

#include <cstdint>
#include <cstdlib>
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
// /proc/net/tcp and tcp6 write addresses as the bytes in memory, in
// hexadecimal: those that take connections to 127.0.0.1.
constexpr char const* const aLoopbackAddresses[] = {
    "0100007F",                         // 127.0.0.1
    "00000000",                         // 0.0.0.0
    "0000000000000000FFFF00000100007F", // ::ffff:127.0.0.1
    "00000000000000000000000000000000", // ::
};

bool takesLoopback(std::string const& address)
{
    for (char const* loopback : aLoopbackAddresses)
        if (address == loopback)
            return true;
    return false;
}

// Adds the inodes of the sockets of `table` listening on `port` for loopback;
// false when the table cannot be read.
bool addListeningSockets(char const* table, int port, std::set<std::string>& inodes)
{
    std::ifstream in(table);
    std::string line;
    if (!std::getline(in, line)) // the heading
        return false;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        std::size_t const colon = local.find(':');
        if (state != TCP_LISTEN || colon == std::string::npos)
            continue;
        if (takesLoopback(local.substr(0, colon)) &&
            std::strtoul(local.c_str() + colon + 1, nullptr, 16) ==
                static_cast<unsigned long>(port))
            inodes.insert("socket:[" + inode + "]");
    }
    return true;
}

// Calls `visit` with each entry of `dir` until it returns true; whether one
// did. Processes come and go while /proc is read, so errors end the walk
// instead of throwing: callers run in noexcept code.
template <typename Visit> bool anyEntry(fs::path const& dir, Visit visit)
{
    std::error_code error;
    fs::directory_iterator entry(dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error))
        if (visit(entry->path()))
            return true;
    return false;
}

bool holdsAny(pid_t pid, std::set<std::string> const& sockets)
{
    return anyEntry(fs::path("/proc") / std::to_string(pid) / "fd",
                    [&](fs::path const& descriptor)
                    {
                        std::error_code error;
                        return sockets.count(fs::read_symlink(descriptor, error).string()) > 0;
                    });
}
} // namespace

std::vector<pid_t> runningMembers(pid_t group)
{
    std::vector<pid_t> members;
    anyEntry("/proc",
             [&](fs::path const& entry)
             {
                 std::string const name = entry.filename().string();
                 if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                     return false;
                 std::ifstream stat(entry / "stat");
                 std::string line;
                 // The command name in parentheses may hold spaces and parentheses.
                 if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                     return false;
                 std::istringstream fields(line.substr(line.rfind(')') + 1));
                 char state = 0;
                 pid_t parent = 0;
                 pid_t memberGroup = 0;
                 if (fields >> state >> parent >> memberGroup && memberGroup == group &&
                     state != 'Z' && state != 'X')
                     members.push_back(static_cast<pid_t>(std::stol(name)));
                 return false;
             });
    return members;
}

PortHolder portHolder(pid_t group, int port)
{
    std::set<std::string> sockets;
    bool const readIPv4 = addListeningSockets("/proc/net/tcp", port, sockets);
    bool const readIPv6 = addListeningSockets("/proc/net/tcp6", port, sockets);
    if (!readIPv4 && !readIPv6)
        return PortHolder::Unknown;
    if (sockets.empty())
        return PortHolder::Nobody;
    for (pid_t const member : runningMembers(group))
        if (holdsAny(member, sockets))
            return PortHolder::Group;
    return PortHolder::Others;
}
} // namespace quillproof
