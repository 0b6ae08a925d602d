#include "diagnostics/notice_limiter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace std::chrono_literals;
using Clock = NoticeLimiter::Clock;

struct Event
{
    std::chrono::milliseconds at;
    const char* key;
    /** -1: no line; otherwise a line reporting this many events left out. */
    int line;
};

void expectLines(NoticeLimiter& limiter, const std::vector<Event>& events)
{
    const Clock::time_point start{};
    for (const Event& event: events)
    {
        std::uint64_t leftOut = 99;
        const bool logged = limiter.shouldLog(event.key, start + event.at, &leftOut);
        EXPECT_EQ(logged, event.line >= 0) << event.key << " at " << event.at.count();
        if (logged && event.line >= 0)
        {
            EXPECT_EQ(leftOut, (std::uint64_t) event.line)
                << event.key << " at " << event.at.count();
        }
    }
}

TEST(NoticeLimiter, OneLinePerKeyAndPeriodCountingTheRest)
{
    NoticeLimiter limiter(1000ms, 100, 16);
    expectLines(limiter,
        {
            {0ms, "a", 0},
            {10ms, "a", -1},
            {20ms, "b", 0},
            {500ms, "a", -1},
            {1000ms, "a", 2},
            {1100ms, "b", 0},
            {1500ms, "a", -1},
            {5000ms, "a", 1},
        });
}

TEST(NoticeLimiter, AFloodOfKeysIsCappedPerPeriodAndReportedLater)
{
    NoticeLimiter limiter(1000ms, 2, 3);
    expectLines(limiter,
        {
            {0ms, "a", 0},
            {1ms, "b", 0},
            // Over the cap: kept, counted, due at the next period.
            {2ms, "c", -1},
            // No room left for a fourth key: not even counted.
            {3ms, "d", -1},
            {1000ms, "c", 1},
            // The quiet keys make room again.
            {2500ms, "d", 0},
        });
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
