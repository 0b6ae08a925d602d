#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Decides which of many alike events get a log line, so that a flood (a publisher refused
 * over and over, a peer that reconnects to send the same oversized message again) costs a
 * few lines, not one per event: at most one line per key and period, and at most
 * `linesPerPeriod` lines per period over all keys. The events left without a line are
 * counted and reported with the key's next line. Used by one thread.
 */
class NoticeLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    NoticeLimiter(std::chrono::milliseconds period, int linesPerPeriod, std::size_t keys);

    /**
     * Whether the event of this key gets a line now; if so, `*leftOut` is set to how many
     * events of the key went without one since its previous line (as far as it was kept:
     * a table that is full of keys seen within the period counts nothing for a new key).
     */
    bool shouldLog(const std::string& key, Clock::time_point now, std::uint64_t* leftOut);

private:
    struct Entry
    {
        Clock::time_point lastLine;
        std::uint64_t leftOut = 0;
    };

    void forgetQuietKeys(Clock::time_point now);

    const std::chrono::milliseconds m_period;
    const int m_linesPerPeriod;
    const std::size_t m_keys;
    std::unordered_map<std::string, Entry> m_entries;
    Clock::time_point m_windowStart{};
    int m_linesInWindow = 0;
};

} // namespace nx::vms_server_plugins::analytics::sample
