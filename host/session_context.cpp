/*
 * Tallies refusals under the text of their outcome. counts() and total() lock separately, so their
 * results may differ while refusals are still arriving.
 */
#include "host/session_context.h"

namespace zelvaron::host {

bool FrameRefusals::record(const CallOutcome& outcome)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A new kind starts at zero, so only its first refusal yields 1.
    return ++m_counts[outcome.describe()] == 1;
}

std::map<std::string, std::uint64_t> FrameRefusals::counts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

std::uint64_t FrameRefusals::total() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t total = 0;
    for (const auto& [kind, count]: m_counts)
        total += count;
    return total;
}

} // namespace zelvaron::host
