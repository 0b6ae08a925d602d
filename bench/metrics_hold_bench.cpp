// How long a fresh scrape of the metrics endpoint takes while other clients hold its port:
// idle connections that send nothing, and slow ones that drip a request a byte at a time and
// never finish it. Prints figures; asserts nothing.
//
//     zelvaron-bench-metrics-hold [IDLE [SLOW [DRIP_MS [SCRAPES]]]]   (default 0 500 2500 5)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <dirent.h>

#include "metrics/metrics_endpoint.h"
#include "tests/support/held_connections.h"
#include "tests/support/held_port.h"

using namespace std::chrono_literals;
using nx::vms_server_plugins::analytics::sample::MetricsEndpoint;

namespace {

int countEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder))
    {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const int idle = argc > 1 ? std::atoi(argv[1]) : 0;
    const int slow = argc > 2 ? std::atoi(argv[2]) : 500;
    const int dripMs = argc > 3 ? std::atoi(argv[3]) : 2500;
    const int scrapes = argc > 4 ? std::atoi(argv[4]) : 5;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int threadsBefore = countEntries("/proc/self/task");
    MetricsEndpoint endpoint(
        []()
        {
            return std::string("zelvaron_probe 1\n");
        });
    const int port = zelvaron::testing::freePort();
    if (const std::string failure = endpoint.serve("127.0.0.1", port); !failure.empty())
    {
        std::fprintf(stderr, "cannot serve on port %d: %s\n", port, failure.c_str());
        return 1;
    }
    const int endpointThreads = countEntries("/proc/self/task") - threadsBefore;

    const auto alone = zelvaron::testing::timedScrape(port, 30s);
    std::printf("metrics endpoint: %d thread(s) of its own; a scrape alone: %s\n", endpointThreads,
        alone ? (std::to_string(alone->took.count() * 1000) + " ms").c_str() : "no answer");

    zelvaron::testing::HeldConnections held(port, idle, slow, std::chrono::milliseconds(dripMs));
    std::this_thread::sleep_for(1s);
    std::printf(
        "held: %d idle, %d slow (a byte every %d ms), reopened as closed\n", idle, slow, dripMs);
    int answered = 0;
    double worst = 0;
    for (int i = 0; i < scrapes; ++i)
    {
        const auto scrape = zelvaron::testing::timedScrape(port, 30s);
        if (scrape)
        {
            ++answered;
            worst = std::max(worst, scrape->took.count());
            std::printf("  scrape %d: status %d in %.1f ms\n", i + 1, scrape->status,
                scrape->took.count() * 1000);
        }
        else
        {
            std::printf("  scrape %d: no answer within 30 s\n", i + 1);
        }
        std::this_thread::sleep_for(500ms);
    }
    std::printf("answered %d of %d, the slowest in %.1f ms; the server closed %d held "
                "connection(s); %d descriptors open\n",
        answered, scrapes, worst * 1000, held.closedByServer(), countEntries("/proc/self/fd"));
    return 0;
}
