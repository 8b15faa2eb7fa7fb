#include "spelling/PersonalDictionary.hxx"

#include <korvel/ustring.hxx>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
std::string_view trimmed(std::string_view line)
{
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    std::size_t const first = line.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(BLANKS) - first + 1);
}

std::u16string caseMapped(std::u16string_view word, bool upper)
{
    icu::UnicodeString text(word.data(), static_cast<std::int32_t>(word.size()));
    if (upper)
        text.toUpper(icu::Locale("fr"));
    else
        text.toLower(icu::Locale("fr"));
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

std::string systemError(std::string const& what, std::filesystem::path const& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Appends `line` (with its line end) to the file, after a line end of its
// own when the file does not end with one.
void appendLine(std::filesystem::path const& path, std::string line)
{
    std::error_code error;
    if (path.has_parent_path())
    {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            throw PersonalDictionaryError("cannot create the folder " +
                                          path.parent_path().string() + ": " + error.message());
    }
    int const fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw PersonalDictionaryError(systemError("cannot open", path));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    // The lock makes "look at the last byte, then append" one step for every host.
    if (::flock(fd, LOCK_EX) != 0)
        throw PersonalDictionaryError(systemError("cannot lock", path));
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
    {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
            line.insert(line.begin(), '\n');
    }
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size())
    {
        ssize_t const n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw PersonalDictionaryError(systemError("cannot write to", path));
        written += static_cast<std::size_t>(n);
    }
}
} // namespace

std::string PersonalDictionary::refusal(std::string_view word)
{
    if (word.empty())
        return "it is empty";
    for (unsigned char const c : word)
        if (c < 0x20 || c == ' ' || c == 0x7F)
            return "it has a space or a control character";
    if (OUString::fromUtf8(word).toStdUtf8() != word)
        return "it is not UTF-8";
    if (word.front() == '#')
        return "it starts with #, which marks a comment in the list";
    return {};
}

PersonalDictionary::PersonalDictionary(std::filesystem::path path) : m_path(std::move(path))
{
    std::error_code error;
    if (m_path.empty() || !std::filesystem::exists(m_path, error))
        return;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        throw PersonalDictionaryError("cannot read the personal dictionary " + m_path.string());
    std::string line;
    while (std::getline(in, line))
    {
        std::string_view const word = trimmed(line);
        if (!word.empty() && word.front() != '#')
            m_words.insert(std::u16string(OUString::fromUtf8(word).view()));
    }
    if (in.bad())
        throw PersonalDictionaryError("cannot read the personal dictionary " + m_path.string());
}

bool PersonalDictionary::listed(std::u16string const& word) const
{
    return m_words.contains(word);
}

bool PersonalDictionary::contains(std::u16string_view word) const
{
    std::shared_lock lock(m_mutex);
    if (m_words.empty() || word.empty())
        return false;
    std::u16string const exact(word);
    if (listed(exact))
        return true;
    // "Quillwork" at the start of a sentence, "QUILLWORK" in a title.
    std::u16string const lower = caseMapped(word, false);
    if (lower == exact || lower.size() != exact.size())
        return false;
    std::size_t const first = U16_IS_LEAD(exact[0]) && exact.size() > 1 ? 2 : 1;
    std::u16string const capitalised = exact.substr(0, first) + lower.substr(first);
    bool const capitals = caseMapped(word, true) == exact;
    if ((capitalised == exact || capitals) && listed(lower))
        return true;
    return capitals && listed(capitalised);
}

bool PersonalDictionary::add(std::string_view word)
{
    word = trimmed(word);
    if (std::string const why = refusal(word); !why.empty())
        throw PersonalDictionaryError("\"" + std::string(word) + "\" cannot be listed: " + why);
    if (m_path.empty())
        throw PersonalDictionaryError(
            "there is no personal dictionary file: set HOME or XDG_CONFIG_HOME, or name one with "
            "PersonalDictionary in the settings");
    std::u16string const entry(OUString::fromUtf8(word).view());
    std::unique_lock lock(m_mutex);
    if (listed(entry))
        return false;
    appendLine(m_path, std::string(word));
    m_words.insert(entry);
    return true;
}

std::size_t PersonalDictionary::size() const
{
    std::shared_lock lock(m_mutex);
    return m_words.size();
}
} // namespace quillproof
