// quillproof's ear for the checker's events: registered as the checker's
// XLinguServiceEventListener, as the office suite registers its grammar
// checking machinery, so that "proofread again" (sent after a settings
// change) reaches the watch loop the same way it reaches the suite.
//
//   Reference<ProofreadAgainListener> listener(new ProofreadAgainListener);
//   broadcaster->addLinguServiceEventListener(listener);
//   poll({listener->readFd(), POLLIN}) ... listener->takeEvents() ...
//
// Events may arrive on any thread; the listener only counts them and wakes
// the watch loop through a pipe.
#pragma once

#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/model/WeakImplHelper.hxx>

#include <atomic>
#include <cstdint>

namespace quillproof
{
class ProofreadAgainListener
    : public korvel::model::WeakImplHelper<korvel::linguistic2::XLinguServiceEventListener>
{
public:
    ProofreadAgainListener();

    void processLinguServiceEvent(korvel::linguistic2::LinguServiceEvent const& event) override;
    void disposing(korvel::lang::EventObject const& source) override;

    // Readable while events are waiting.
    int readFd() const { return m_pipe[0]; }
    // The number of "proofread again" events since the last call.
    std::uint64_t takeEvents();

protected:
    ~ProofreadAgainListener() override;

private:
    int m_pipe[2] = {-1, -1};
    std::atomic<std::uint64_t> m_events{0};
};
} // namespace quillproof
