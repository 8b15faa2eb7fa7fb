/*
 * Counts "proofread again" events in an atomic and uses a non-blocking pipe only to wake a polling
 * loop; the bytes in it carry no count.
 */
#include "components/ServiceEvents.hxx"

#include <fcntl.h>
#include <unistd.h>

namespace quillproof
{
ProofreadAgainListener::ProofreadAgainListener()
{
    // Without a pipe the loop misses wake-ups but the counter still works.
    if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        m_pipe[0] = m_pipe[1] = -1;
}

ProofreadAgainListener::~ProofreadAgainListener()
{
    for (int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

void ProofreadAgainListener::processLinguServiceEvent(
    korvel::linguistic2::LinguServiceEvent const& event)
{
    if ((event.nEvent & korvel::linguistic2::LinguServiceEventFlags::PROOFREAD_AGAIN) == 0)
        return;
    m_events.fetch_add(1);
    char const byte = 1;
    if (m_pipe[1] >= 0) [[maybe_unused]]
        auto const written = ::write(m_pipe[1], &byte, 1); // full pipe: already awake
}

void ProofreadAgainListener::disposing(korvel::lang::EventObject const&) {}

std::uint64_t ProofreadAgainListener::takeEvents()
{
    // The pipe is drained before the counter is taken: an event landing in between costs at most a
    // wake-up that finds zero, whereas the other order could swallow its wake-up.
    char buffer[64];
    if (m_pipe[0] >= 0)
        while (::read(m_pipe[0], buffer, sizeof buffer) > 0)
        {
        }
    return m_events.exchange(0);
}
} // namespace quillproof
