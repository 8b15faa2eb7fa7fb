// What quillproof draws on a terminal: the spinner while the local server
// starts and the progress bar of a long check. Both draw on stderr and only
// when stderr is a terminal, so pipes and logs never see control characters.
// Also what is known of the terminal: whether a descriptor is one, and its width.
//
// Not thread-safe: the main thread owns both.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillproof
{
bool isTerminal(int fd);
// The width in columns of the terminal on `fd`, or nothing when it is none
// (or does not say).
std::optional<std::size_t> terminalColumns(int fd);
// A hint for a user who started quillproof without a file and now faces a
// silent terminal: given when `inputs` hold "-" and standard input is a terminal.
std::optional<std::string> terminalInputHint(std::vector<std::string> const& inputs);

// "⠋ starting the Grammalecte server…", redrawn on each tick().
class Spinner
{
public:
    explicit Spinner(std::string label);
    ~Spinner();
    Spinner(Spinner const&) = delete;
    Spinner& operator=(Spinner const&) = delete;

    void tick();
    void clear();

private:
    std::string m_label;
    bool m_enabled;
    bool m_drawn = false;
    std::size_t m_frame = 0;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// "[=========>          ] 120/200 paragraphs"; appears only once the work
// has run for a second, so short checks stay quiet.
class ProgressBar
{
public:
    ProgressBar();
    ~ProgressBar();
    ProgressBar(ProgressBar const&) = delete;
    ProgressBar& operator=(ProgressBar const&) = delete;

    // `total` is unknown while reading standard input.
    void update(std::size_t done, std::optional<std::size_t> total);
    // Erases the bar, e.g. before a result line is printed on the same terminal.
    void clear();

private:
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};
} // namespace quillproof
