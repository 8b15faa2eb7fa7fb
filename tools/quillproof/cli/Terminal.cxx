/*
 * Draws one-line status displays by rewriting the current terminal row, and asks the system about
 * descriptors. Both displays follow one scheme: the constructor settles once whether drawing is
 * enabled, each call returns early unless enough time has passed since the last draw, and a flag
 * records whether a row is there to be erased. Clearing resets that flag, and the destructors
 * clear too, so the next output starts on an empty row.
 */
#include "Terminal.hxx"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quillproof
{
namespace
{
using namespace std::chrono_literals;

constexpr std::array<std::string_view, 10> aSpinnerFrames{"⠋", "⠙", "⠹", "⠸", "⠼",
                                                          "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto SPINNER_PERIOD = 80ms;
constexpr auto PROGRESS_DELAY = 1s;
constexpr auto PROGRESS_PERIOD = 100ms;
constexpr std::size_t BAR_WIDTH = 30;

void eraseLine()
{
    std::fputs("\r\x1b[2K", stderr);
    std::fflush(stderr);
}
} // namespace

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

std::optional<std::string> terminalInputHint(std::vector<std::string> const& inputs)
{
    if (std::find(inputs.begin(), inputs.end(), "-") == inputs.end() || !isTerminal(STDIN_FILENO))
        return std::nullopt;
    return "reading French text from the terminal; end with Ctrl-D (or give a file)";
}

std::optional<std::size_t> terminalColumns(int fd)
{
    // A terminal that does not know its width may report 0; that counts as no answer, so callers
    // never get zero columns.
    winsize size{};
    if (!isTerminal(fd) || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

Spinner::Spinner(std::string label) : m_label(std::move(label)), m_enabled(isTerminal(2)) {}

Spinner::~Spinner()
{
    clear();
}

void Spinner::tick()
{
    if (!m_enabled)
        return;
    auto const now = std::chrono::steady_clock::now();
    if (m_drawn && now - m_lastDraw < SPINNER_PERIOD)
        return;
    m_lastDraw = now;
    // The label never changes, so going back to the first column is enough: the new line covers
    // the old one.
    std::string line = "\r";
    line += aSpinnerFrames[m_frame++ % aSpinnerFrames.size()];
    line += ' ';
    line += m_label;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void Spinner::clear()
{
    if (m_drawn)
        eraseLine();
    m_drawn = false;
}

ProgressBar::ProgressBar() : m_enabled(isTerminal(2)), m_start(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::update(std::size_t done, std::optional<std::size_t> total)
{
    if (!m_enabled)
        return;
    auto const now = std::chrono::steady_clock::now();
    if (now - m_start < PROGRESS_DELAY || (m_drawn && now - m_lastDraw < PROGRESS_PERIOD))
        return;
    m_lastDraw = now;
    std::string line = "\r\x1b[2K";
    if (total && *total > 0)
    {
        // 120 of 200 gives 120 * 30 / 200 = 18 signs, then the arrow and 11 spaces, 30 cells in
        // all. The minimum keeps the bar at its width when `done` exceeds the total.
        std::size_t const filled = std::min(BAR_WIDTH, done * BAR_WIDTH / *total);
        line += '[';
        line.append(filled, '=');
        if (filled < BAR_WIDTH)
        {
            line += '>';
            line.append(BAR_WIDTH - filled - 1, ' ');
        }
        line += "] " + std::to_string(done) + "/" + std::to_string(*total) + " paragraphs";
    }
    else
        line += std::to_string(done) + " paragraphs checked";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::clear()
{
    if (m_drawn)
        eraseLine();
    m_drawn = false;
}
} // namespace quillproof
