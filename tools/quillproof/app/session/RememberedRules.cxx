#include "session/RememberedRules.hxx"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
constexpr char const* FILE_NAME = "ignored-rules.txt";

std::string_view trimmed(std::string_view line)
{
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    std::size_t const first = line.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(BLANKS) - first + 1);
}

std::string systemError(std::string const& what, std::filesystem::path const& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

std::vector<std::string> listed(std::string_view content)
{
    std::vector<std::string> rules;
    while (!content.empty())
    {
        std::size_t const end = content.find('\n');
        std::string_view const line = trimmed(content.substr(0, end));
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.empty() || line.starts_with('#') ||
            std::find(rules.begin(), rules.end(), line) != rules.end())
            continue;
        rules.emplace_back(line);
    }
    return rules;
}

// The whole file from `fd`.
bool readAll(int fd, std::string& content)
{
    char buffer[4096];
    for (;;)
    {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}
} // namespace

std::filesystem::path rememberedRulesPath(std::filesystem::path const& wordList)
{
    if (wordList.empty())
        return {};
    return wordList.parent_path() / FILE_NAME;
}

std::vector<std::string> RememberedRules::read() const
{
    if (m_path.empty())
        return {};
    int const fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return {};
        throw RememberedRulesError(systemError("cannot read", m_path));
    }
    std::string content;
    bool const read = readAll(fd, content);
    int const readError = errno;
    ::close(fd);
    errno = readError;
    if (!read)
        throw RememberedRulesError(systemError("cannot read", m_path));
    return listed(content);
}

bool RememberedRules::add(std::string_view rule) const
{
    if (m_path.empty())
        throw RememberedRulesError("there is no folder for the ignored rules");
    if (rule.empty() ||
        std::any_of(rule.begin(), rule.end(),
                    [](unsigned char c) { return c < 0x20 || c == ' ' || c == 0x7F; }))
        throw RememberedRulesError("a rule identifier has no spaces or control characters");
    std::error_code error;
    if (m_path.has_parent_path())
    {
        std::filesystem::create_directories(m_path.parent_path(), error);
        if (error)
            throw RememberedRulesError("cannot create the folder " + m_path.parent_path().string() +
                                       ": " + error.message());
    }
    int const fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw RememberedRulesError(systemError("cannot open", m_path));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    // Under the lock, "is it listed, then append" is one step for every host.
    if (::flock(fd, LOCK_EX) != 0)
        throw RememberedRulesError(systemError("cannot lock", m_path));
    std::string content;
    if (!readAll(fd, content))
        throw RememberedRulesError(systemError("cannot read", m_path));
    std::vector<std::string> const rules = listed(content);
    if (std::find(rules.begin(), rules.end(), rule) != rules.end())
        return false;
    std::string line =
        (content.empty() || content.ends_with('\n') ? "" : "\n") + std::string(rule) + "\n";
    for (std::size_t written = 0; written < line.size();)
    {
        ssize_t const n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw RememberedRulesError(systemError("cannot write to", m_path));
        written += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace quillproof
