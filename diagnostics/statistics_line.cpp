/*
 * Turns counter and gauge readings into the text of a worker's statistics line. take() compares
 * the readings with those kept from the call before, builds the text if there is something to
 * report, and then makes the new readings and time the baseline for the next call.
 */
#include "diagnostics/statistics_line.h"

#include <cstdio>

namespace zelvaron::diagnostics {

namespace {

// A value too long for the buffer is cut off, not written past its end.
std::string fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

} // namespace

std::string StatisticsLine::take(
    const Counters& counters, const Gauges& gauges, Clock::time_point now, bool atStop)
{
    // New entries start at zero, so on the first call any nonzero reading counts as a change.
    // Readings are matched by position, not by key, so their order has to stay the same between
    // calls.
    m_previousCounters.resize(counters.size(), 0);
    m_previousGauges.resize(gauges.size(), 0);
    bool changed = false;
    for (std::size_t i = 0; i < counters.size(); ++i)
        changed = changed || counters[i].second != m_previousCounters[i];
    for (std::size_t i = 0; i < gauges.size(); ++i)
        changed = changed || gauges[i].second != m_previousGauges[i];

    // At a stop the totals are written whenever there are any; a worker that never counted
    // anything adds no line to the ones it always writes.
    bool anything = false;
    for (const auto& counter: counters)
        anything = anything || counter.second != 0;
    for (const auto& gauge: gauges)
        anything = anything || gauge.second != 0;

    const double seconds = std::chrono::duration<double>(now - m_windowStart).count();
    std::string text;
    if (changed || (atStop && anything))
    {
        for (const auto& [key, value]: counters)
            text += std::string(" ") + key + "=" + std::to_string(value);
        for (const auto& [key, value]: gauges)
            text += std::string(" ") + key + "=" + std::to_string(value);
        for (std::size_t i = 0; i < counters.size(); ++i)
        {
            // Unsigned, so it relies on counters not going down. From 100 to 150 over 10 seconds,
            // the delta of 50 gives "5.00".
            const std::uint64_t delta = counters[i].second - m_previousCounters[i];
            text += std::string(" ") + counters[i].first
                + "_per_s=" + fixed(seconds > 0 ? (double) delta / seconds : 0.0);
        }
        text += " interval_s=" + fixed(seconds);
        text += atStop ? " reason=stop" : " reason=period";
    }
    for (std::size_t i = 0; i < counters.size(); ++i)
        m_previousCounters[i] = counters[i].second;
    for (std::size_t i = 0; i < gauges.size(); ++i)
        m_previousGauges[i] = gauges[i].second;
    m_windowStart = now;
    // Counted from now, not from the missed due time: with a 10-second period, a check made 3
    // seconds late moves the later ones too.
    m_nextCheck = now + m_period;
    return text;
}

} // namespace zelvaron::diagnostics
