#include <korvel/lingu/LinguMutex.hxx>

void LinguMutex::lock()
{
    m_mutex.lock();
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool LinguMutex::try_lock()
{
    if (!m_mutex.try_lock())
        return false;
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void LinguMutex::unlock()
{
    if (--m_depth == 0)
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
}

bool LinguMutex::isHeldByCurrentThread() const noexcept
{
    // Only the owning thread can see its own id here, so a relaxed read suffices.
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

LinguMutex& GetLinguMutex()
{
    static LinguMutex mutex;
    return mutex;
}
