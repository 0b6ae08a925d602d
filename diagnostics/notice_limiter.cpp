/*
 * Limits log lines per key and over all keys, remembering for a key when it last got a line and
 * how many events went without one since. shouldLog() renews the shared window first, then handles
 * a new or a known key, and writes *leftOut only when it returns true.
 */
#include "diagnostics/notice_limiter.h"

namespace nx::vms_server_plugins::analytics::sample {

NoticeLimiter::NoticeLimiter(
    std::chrono::milliseconds period, int linesPerPeriod, std::size_t keys):
    m_period(period),
    m_linesPerPeriod(linesPerPeriod),
    m_keys(keys)
{}

bool NoticeLimiter::shouldLog(const std::string& key, Clock::time_point now, std::uint64_t* leftOut)
{
    // The window runs from its first line, not from fixed ticks.
    if (m_linesInWindow == 0 || now - m_windowStart >= m_period)
    {
        m_windowStart = now;
        m_linesInWindow = 0;
    }

    auto entry = m_entries.find(key);
    if (entry == m_entries.end())
    {
        if (m_entries.size() >= m_keys)
            forgetQuietKeys(now);
        if (m_entries.size() >= m_keys)
            return false; //< A flood of new keys: no line, and no room to count it.
        if (m_linesInWindow >= m_linesPerPeriod)
        {
            // Remembered as due for a line, with this event counted.
            m_entries.emplace(key, Entry{now - m_period, 1});
            return false;
        }
        m_entries.emplace(key, Entry{now, 0});
        ++m_linesInWindow;
        *leftOut = 0;
        return true;
    }

    // With a 1000 ms period, a line at 0 and events at 10 and 500 make the event at 1000 report 2.
    if (now - entry->second.lastLine < m_period || m_linesInWindow >= m_linesPerPeriod)
    {
        ++entry->second.leftOut;
        return false;
    }
    *leftOut = entry->second.leftOut;
    entry->second = Entry{now, 0};
    ++m_linesInWindow;
    return true;
}

void NoticeLimiter::forgetQuietKeys(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();)
    {
        // An entry with a pending count stays, so the count is not lost.
        if (now - it->second.lastLine >= m_period && it->second.leftOut == 0)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
