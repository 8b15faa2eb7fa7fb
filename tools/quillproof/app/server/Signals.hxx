// Ending quillproof cleanly on SIGINT, SIGTERM and SIGHUP.
//
// start() blocks those signals in the calling thread, so every thread
// started later inherits the mask, and hands them to one thread that waits
// for them. That thread runs the cleanup (stopping the local server's process
// group) and ends the process with 128 + the signal number: 130 for Ctrl-C,
// 143 for SIGTERM. It also ignores SIGPIPE, so that a closed output pipe is a
// write error instead of a death that would leave the server running.
//
// Call start() first thing in main, before any other thread exists, and
// stop() on the way out of main, so that no thread outlives it.
#pragma once

#include <functional>
#include <signal.h>

namespace quillproof::signals
{
void start();
// Ends the signal thread; signals that come later stay blocked until the process ends.
void stop();

// The signal that is ending the process, or 0. Set before the cleanup runs,
// so that whatever fails because of the cleanup (requests to the local server
// that is being stopped) can tell it was stopped on purpose and blame nothing.
int interrupted() noexcept;

// Runs on the signal thread when a signal arrives; replaces the previous one.
// Empty: nothing to clean up.
void setCleanup(std::function<void()> cleanup);

// Called in a child between fork and exec: gives it the default signal
// dispositions and the mask quillproof started with. Async-signal-safe.
void resetInChild() noexcept;
} // namespace quillproof::signals
