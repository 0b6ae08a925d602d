#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelvaron::diagnostics {

/**
 * The rhythm and the text of a worker's statistics line: once a period, only when a count
 * changed, and once more at a stop when any count is not zero. The text is " key=value" pieces, so
 * that grep and awk can pick any figure: the totals, the gauges, then each total's rate per
 * second over the window since the previous check (about one period), the window's length,
 * and whether this is the period's line or the stop's.
 *
 * Used by the one thread that writes the line.
 */
class StatisticsLine
{
public:
    using Clock = std::chrono::steady_clock;
    using Counters = std::vector<std::pair<const char*, std::uint64_t>>;
    using Gauges = std::vector<std::pair<const char*, std::int64_t>>;

    StatisticsLine(std::chrono::milliseconds period, Clock::time_point start):
        m_period(period),
        m_windowStart(start),
        m_nextCheck(start + period)
    {}

    /** Whether the period has passed since the last check. */
    bool due(Clock::time_point now) const { return now >= m_nextCheck; }

    /**
     * The pieces of the line for counts read now, or empty text when the check finds no
     * count changed (at a stop: when every count is zero). Starts the next window either way.
     */
    std::string take(
        const Counters& counters, const Gauges& gauges, Clock::time_point now, bool atStop);

private:
    const std::chrono::milliseconds m_period;
    Clock::time_point m_windowStart;
    Clock::time_point m_nextCheck;
    std::vector<std::uint64_t> m_previousCounters;
    std::vector<std::int64_t> m_previousGauges;
};

} // namespace zelvaron::diagnostics
