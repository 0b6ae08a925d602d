// The intake thread's cost per message: each kind of message taken through the plug-in's whole
// per-message path (one state, the translator, packets pushed to a handler that counts them),
// beside a plain nlohmann parse of the same bytes, in the same run. Absolute times vary with
// the machine's load; compare the pairs. count_instructions.sh gives the same pairs in
// instructions, which do not vary, with their ratios.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "product/constants.h"

#include "bench/bench_messages.h"
#include "bench/intake_path.h"

namespace {

using namespace zelvaron::bench;

std::string messageFor(const benchmark::State& state)
{
    return state.range(0) == 0 ? kEventMessage : metaMessage(static_cast<int>(state.range(0)));
}

void setCounters(benchmark::State& state, const std::string& text)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Argument: the number of annotations of a meta message, or 0 for the event with 3 objects.
void BM_NlohmannParse(benchmark::State& state)
{
    const std::string text = messageFor(state);
    for (auto _: state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    setCounters(state, text);
}
BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1)->Arg(10)->Arg(50);

void BM_IntakePath(benchmark::State& state)
{
    const std::string text = messageFor(state);
    IntakePath path;
    for (auto _: state)
        path.handleText(text);
    setCounters(state, text);
    state.counters["packets_per_message"] =
        static_cast<double>(path.packets()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IntakePath)->Arg(0)->Arg(1)->Arg(10)->Arg(50);

void BM_IntakePathReferenceOnly(benchmark::State& state)
{
    const std::string text = messageFor(state);
    IntakePath path(IntakePath::Paths::referenceOnly);
    for (auto _: state)
        path.handleText(text);
    setCounters(state, text);
}
BENCHMARK(BM_IntakePathReferenceOnly)->Arg(0)->Arg(1)->Arg(10)->Arg(50);

/**
 * A message just under the size bound whose annotations all fail to read in one value, on
 * tracks no event has named, so that the keep rules skip every one and the reading must note
 * each failure without the builder stopping at the first. Argument: which value fails (0 a
 * class that is no text, 1 a box that is no list, 2 none, the good message of this size).
 */
void BM_IntakePathFailingItems(benchmark::State& state)
{
    static const char* const kItems[] = {R"({"track_id":1,"class":5,"bbox":[0,0,1,1]})",
        R"({"track_id":1,"class":"car","bbox":"x"})",
        R"({"track_id":1,"class":"car","bbox":[0,0,1,1]})"};
    const std::string item = kItems[state.range(0)];
    std::string text = std::string(kRoutingPrefix) + R"(,"meta":{"metadata":{"annotations":[)";
    std::int64_t items = 0;
    while (text.size() + item.size() + 8 < zelvaron::product::kMaxMessageBytes)
    {
        text += (items++ ? "," : "") + item;
    }
    text += "]}}}";
    IntakePath path;
    for (auto _: state)
        path.handleText(text);
    setCounters(state, text);
    state.counters["items"] = static_cast<double>(items);
    state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(items),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IntakePathFailingItems)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LruCacheChurn(benchmark::State& state)
{
    nx::vms_server_plugins::analytics::sample::LruCache cache(
        zelvaron::product::kTrackCacheCapacity);
    int key = 0;
    for (auto _: state)
    {
        cache.insertOrAssign(key, "caption");
        benchmark::DoNotOptimize(cache.check(key - 64));
        ++key;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LruCacheChurn);

} // namespace

int main(int argc, char** argv)
{
    // Builder failures would go to a log file in the working directory; the benchmark's
    // messages are valid, and the log is silenced in case.
    zelvaron::diagnostics::exchangeLogStream(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
