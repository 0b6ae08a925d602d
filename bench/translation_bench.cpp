// Cost of the per-message path on the intake thread: parsing one analytics message and running
// the builders on it. Parsing alone is measured too, so the builders' share can be read off
// as a ratio within one run (absolute figures vary with the machine's load).

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <diagnostics/log.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>

#include "translation/lru_cache.h"
#include "translation/metadata_builders.h"

namespace {

using namespace nx::vms_server_plugins::analytics::sample;
using nx::sdk::Ptr;
using nx::sdk::analytics::IMetadataPacket;

const std::string kEventMessage = R"({"src_uuid":"4C1B2A39-8E7D-4F60-9A5B-3C2D1E0F9A8B",)"
    R"("caption":"LPR","description":"Plate read at gate 2","source":"lpr_gate","timestamp":1734870000.25,)"
    R"("event":{"trigger":"line","channel":2,"ts_us":1734870000250000,)"
    R"("counter":{"value":[1622],"init":false},"object_list":[)"
    R"({"tid":13003,"class":"lp","score":0.97,"bbox":{"x0":0.41,"y0":0.52,"x1":0.47,"y1":0.56},)"
    R"("lp_text":"ABC123","lp_group_str":"VIP"},)"
    R"({"tid":13004,"class":"car","score":0.91,"bbox":{"x0":0.30,"y0":0.40,"x1":0.62,"y1":0.70}},)"
    R"({"tid":13005,"class":"human","score":0.88,"bbox":{"x0":0.70,"y0":0.20,"x1":0.74,"y1":0.45}}]}})";

std::string metaMessage(int annotationCount)
{
    nlohmann::json annotations = nlohmann::json::array();
    for (int i = 0; i < annotationCount; ++i)
    {
        annotations.push_back({{"track_id", 13003 + i}, {"class", i % 2 ? "car" : "lp"},
            {"score", 0.9}, {"bbox", {0.1 + i * 0.01, 0.2, 0.3 + i * 0.01, 0.4}},
            {"lp_text", nullptr}});
    }
    const nlohmann::json meta = {{"source", "rtsp://camera"}, {"topic", "detections"},
        {"timestamp", 1734870000.3}, {"process_time", 0.012},
        {"metadata", {{"annotations", annotations}}}};
    return R"({"src_uuid":"4C1B2A39-8E7D-4F60-9A5B-3C2D1E0F9A8B","meta":)" + meta.dump() + "}";
}

/** An agent's state as the intake thread holds it; pushes are counted, not delivered. */
struct AgentState
{
    std::string trackBase = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    LruCache captionCache{kTrackCacheCapacity};
    LruCache plateCache{kTrackCacheCapacity};
    LruCache groupCache{kTrackCacheCapacity};
    TranslationState state{trackBase, captionCache, plateCache, groupCache};
    std::int64_t pushed = 0;

    AgentState()
    {
        state.m_lastFrameTimestampUs = 1'734'870'000'250'000;
        state.m_showCounter = true;
        state.m_enableMetadata = false;
        state.m_printPrefix = "[device_{4C1B2A39..}] ";
        state.m_pushMetadataPacket = [this](Ptr<IMetadataPacket>) { ++pushed; };
    }
};

void BM_ParseEventMessage(benchmark::State& state)
{
    for (auto _: state)
        benchmark::DoNotOptimize(nlohmann::json::parse(kEventMessage));
}
BENCHMARK(BM_ParseEventMessage);

void BM_ParseAndTranslateEventMessage(benchmark::State& state)
{
    AgentState agent;
    for (auto _: state)
    {
        const nlohmann::json message = nlohmann::json::parse(kEventMessage);
        benchmark::DoNotOptimize(generateEventMetadataPacket(message, agent.state));
        benchmark::DoNotOptimize(generateObjectMetadataPacket(message, agent.state));
    }
}
BENCHMARK(BM_ParseAndTranslateEventMessage);

void BM_ParseMetaMessage(benchmark::State& state)
{
    const std::string text = metaMessage((int) state.range(0));
    for (auto _: state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ParseMetaMessage)->Arg(1)->Arg(10)->Arg(50);

void BM_ParseAndTranslateMetaMessage(benchmark::State& state)
{
    AgentState agent;
    // Name the tracks once, so that the annotations pass the caption rule and carry texts.
    generateObjectMetadataPacket(nlohmann::json::parse(kEventMessage), agent.state);
    const std::string text = metaMessage((int) state.range(0));
    for (auto _: state)
    {
        const nlohmann::json message = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(generateObjectMetadataPacket_only(message, agent.state));
    }
}
BENCHMARK(BM_ParseAndTranslateMetaMessage)->Arg(1)->Arg(10)->Arg(50);

void BM_LruCacheChurn(benchmark::State& state)
{
    LruCache cache(kTrackCacheCapacity);
    int key = 0;
    for (auto _: state)
    {
        cache.insertOrAssign(key, "caption");
        benchmark::DoNotOptimize(cache.check(key - 64));
        ++key;
    }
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
