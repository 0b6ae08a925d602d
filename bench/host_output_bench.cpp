// The test host's cost per packet on the path every replay takes: the dispatcher's copy of the
// packet and its JSON line (observePacket), then the replay's observers (the line written to a
// file, the checks, the summary). The packet is what the plug-in makes of a meta message of
// 10 annotations. All of it runs under the dispatcher's one lock, so its inverse bounds the
// packets per second of all cameras together.
//
// Then the report (--report) on the same packets, an hour of one camera at 30 packets a
// second: its cost per packet beside the replay's observers, and what the page of such a run
// weighs once thinned (counters page_bytes, objects_drawn, packets_drawn).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>

#include "host/cli/run_report.h"
#include "host/cli/run_summary.h"
#include "host/declared_types.h"
#include "host/line_sink.h"
#include "host/observed_packet.h"
#include "host/output_file.h"
#include "host/packet_checker.h"

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;
using namespace zelvaron::host;
using namespace std::chrono_literals;

constexpr char kCamera[] = "{4C1B2A39-8E7D-4F60-9A5B-3C2D1E0F0000}";

Ptr<ObjectMetadataPacket> metaPacket()
{
    static const char* const kTypes[] = {
        "zelvaron.plugin.obj_person", "zelvaron.plugin.obj_car", "zelvaron.plugin.obj_lp"};
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(1'715'679'003'400'000);
    packet->setDurationUs(300'000);
    for (int i = 0; i < 10; ++i)
    {
        auto object = makePtr<ObjectMetadata>();
        object->setTypeId(ConstantText(kTypes[i % 3]));
        Uuid track;
        track.bytes[0] = 0x4C;
        track.bytes[15] = static_cast<std::uint8_t>(101 + i);
        object->setTrackId(track);
        const float x = 0.01F + 0.018F * static_cast<float>(i);
        object->setBoundingBox(Rect{x, 0.3528F, 0.0788F, 0.2993F});
        object->addAttribute(
            makePtr<Attribute>(IAttribute::Type::string, ConstantText("caption"), "Entrance"));
        if (i % 3 == 2)
        {
            object->addAttribute(
                makePtr<Attribute>(IAttribute::Type::string, ConstantText("plate"), "7ABC123"));
        }
        packet->addItem(std::move(object));
    }
    return packet;
}

DeclaredTypes declaredTypes()
{
    return DeclaredTypes(nlohmann::ordered_json::parse(R"({"eventTypes": [], "objectTypes": [
        {"id": "zelvaron.plugin.obj_person", "name": "person"},
        {"id": "zelvaron.plugin.obj_car", "name": "car"},
        {"id": "zelvaron.plugin.obj_lp", "name": "lp"}]})"));
}

void BM_HostObservePacket(benchmark::State& state)
{
    const auto packet = metaPacket();
    for (auto _: state)
        benchmark::DoNotOptimize(observePacket(kCamera, *packet));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HostObservePacket);

/** The observers of a replay, writing through a stream or, as --output does, an OutputFile. */
template <bool kOutputFile>
void BM_HostReplayObservers(benchmark::State& state)
{
    const auto packet = metaPacket();
    const std::string path = "/tmp/zelvaron-host-bench-" + std::to_string(::getpid());
    {
        std::ofstream stream;
        std::unique_ptr<OutputFile> file;
        int stop[2] = {-1, -1};
        if constexpr (kOutputFile)
        {
            std::string error;
            if (pipe(stop) != 0 || !(file = OutputFile::open(path, stop[0], 500ms, error)))
            {
                state.SkipWithError(("cannot open " + path + ": " + error).c_str());
                return;
            }
        }
        else
        {
            stream.open(path);
        }
        JsonLineWriter writer = kOutputFile ? JsonLineWriter(*file) : JsonLineWriter(stream);
        PacketChecker checker({});
        RunSummary summary;
        checker.setDeclaredTypes(kCamera, declaredTypes());
        summary.addCamera(kCamera, declaredTypes());
        std::uint64_t bytes = 0;
        for (auto _: state)
        {
            const auto observed = observePacket(kCamera, *packet);
            writer.onPacket(*observed);
            checker.onPacket(*observed);
            summary.onPacket(*observed);
            bytes += observed->jsonLine.size() + 1;
        }
        writer.onBatchEnd();
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
        for (const int fd: stop)
        {
            if (fd >= 0)
                close(fd);
        }
    }
    std::remove(path.c_str());
}
BENCHMARK_TEMPLATE(BM_HostReplayObservers, false)->Name("BM_HostReplayObservers");
BENCHMARK_TEMPLATE(BM_HostReplayObservers, true)->Name("BM_HostReplayObserversToOutputFile");

void BM_HostReportObserver(benchmark::State& state)
{
    const auto packet = metaPacket();
    auto observed = *observePacket(kCamera, *packet);
    const std::int64_t start = observed.timestampUs;
    RunReport report;
    report.addCamera(kCamera, declaredTypes());
    report.noteFrameTime(start);
    std::int64_t i = 0;
    for (auto _: state)
    {
        // 30 packets a second, as a camera at 30 fps with a detection for every frame.
        observed.timestampUs = start + i * 33'333;
        observed.sequence = static_cast<std::uint64_t>(i++);
        report.onPacket(observed);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));

    // The loop's end stopped the clock: the page's making is not in the time per packet.
    report.noteFrameTime(observed.timestampUs);
    const auto data = report.data({});
    const auto& drawing = data["cameras"][0]["drawing"];
    state.counters["page_bytes"] = static_cast<double>(reportHtml(data).size());
    state.counters["objects_drawn"] = drawing["objectsDrawn"].get<double>();
    state.counters["packets_drawn"] = drawing["packetsDrawn"].get<double>();
    state.counters["slot_ms"] = drawing["slotUs"].get<double>() / 1000;
}
// An hour at 30 packets a second.
BENCHMARK(BM_HostReportObserver)->Iterations(108'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
