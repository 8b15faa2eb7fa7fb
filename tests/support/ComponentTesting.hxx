// Test doubles shared by the component's test folders: the French locale, a
// log capture and a clock that moves only when the test says so.
#pragma once

#include "French.hxx"

#include <remotechecker.hxx>

#include <korvel/lang/Locale.hxx>
#include <korvel/log/Log.hxx>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quilltest
{
inline constexpr char const REMOTE_AREA[] = "lingucomponent.remote";

// Collects every warning while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        korvel::log::setSink(
            [this](korvel::log::Record const& record)
            {
                std::lock_guard guard(m_mutex);
                m_records.push_back(record);
            });
    }
    ~LogCapture() { korvel::log::setSink({}); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<korvel::log::Record> records() const
    {
        std::lock_guard guard(m_mutex);
        return m_records;
    }
    // The texts of the warnings in `area`, in order.
    std::vector<std::string> texts(std::string const& area = REMOTE_AREA) const
    {
        std::vector<std::string> result;
        for (auto const& record : records())
            if (record.area == area)
                result.push_back(record.text);
        return result;
    }
    void clear()
    {
        std::lock_guard guard(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<korvel::log::Record> m_records;
};

// A monotonic clock that moves only when a test says so. Install it with
// setClockForTesting(&FakeClock::now).
struct FakeClock
{
    static inline std::atomic<std::int64_t> nanoseconds{0};

    static lingucomponent::remote::Clock::time_point now()
    {
        return lingucomponent::remote::Clock::time_point(
            std::chrono::nanoseconds(nanoseconds.load()));
    }
    static void set(std::chrono::nanoseconds time) { nanoseconds = time.count(); }
};
} // namespace quilltest
