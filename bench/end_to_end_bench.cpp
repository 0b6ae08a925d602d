// End to end, in one run: a stand-in analytics server publishes meta messages of 10
// annotations (about 1 KB) round-robin to 1 or 64 cameras, into
//
//   baseline   the same ZeroMQ topology as the plug-in's with one nlohmann parse per message;
//   plug-in    the built library, loaded as the server loads it, packets to counting handlers;
//   host       the plug-in at 64 cameras with the test host's replay observers instead (JSON
//              lines to a file, the packet checks, the summary), beside the plug-in above;
//   curve      the plug-in with a CURVE key file, its publisher speaking CURVE: what the
//              encryption costs, beside the plug-in without it.
//
// For the plug-in with and without CURVE, also the CPU time per message of everything but
// the publisher's thread (the process's time less that thread's) in a trial at a fixed rate
// that both keep up with.
//
// and then the camera-count curve: the baseline and the plug-in at 256, 1030 and 4096 cameras
// (the process's descriptor limit raised as far as it goes; a baseline that would not fit in it
// is left out), with the cameras that never got a message counted: the trials then run on the
// others, and the descriptors the process holds with every agent up.
//
// and the start-up curve: the plug-in made with 1000 to 8000 cameras at once, as the server
// makes a server's cameras at its start, ReceiveOnlyOwnCameras off and on, its analytics
// server an XPUB that hears the subscriptions: the time until it has heard every camera's
// subscription and until every camera has its first message, the descriptors and memory per
// camera, and the process's idle CPU; at 8000, 1000 more made during a flow of messages.
//
// For each: the highest rate at which every message arrives and the last one within a few
// per cent of the trial's length after the last send (a doubling search, then halving the
// last step), and at 1000 msg/s the latency from publish to handler (p50, p99). The table at
// the end gives the ratios. Machines are shared and noisy: compare the figures of one run,
// not of two.
//
// The plug-in's relay binds its fixed ports after its start-up delay, so this runs in a
// network namespace of its own when it can (bench/run_end_to_end.sh).
//
//   ZELVARON_BENCH_QUICK=1   shorter trials and searches, for a look rather than a figure
//   ZELVARON_BENCH_CAMERAS=1500,4096   the start-up curve at these counts (none added later)
//   ZELVARON_BENCH_PLUGIN=PATH   the start-up curve with another build of the library

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/end_to_end.h"
#include "keys/curve_keys.h"
#include "relay/relay.h"

namespace {

using namespace zelvaron::bench;
using namespace std::chrono_literals;

bool quick()
{
    const char* const value = std::getenv("ZELVARON_BENCH_QUICK");
    return value && *value && std::string(value) != "0";
}

struct Trial
{
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double seconds = 0;
    /** From the last send to the last arrival. */
    double lagSeconds = 0;

    /**
     * Nothing lost, and nothing left queued when the publisher stopped: with 64 cameras the
     * queues on the way hold over 100 000 messages, so a handler slower than the rate would
     * otherwise lose nothing in a trial of a few seconds and only finish late.
     */
    bool keptUp() const { return received == sent && lagSeconds <= 0.02 + 0.05 * seconds; }
};

struct Figures
{
    double noLossRate = 0;
    Trial bestTrial;
    double p50Us = 0;
    double p99Us = 0;
    std::uint64_t lostAtLatencyRate = 0;
    std::size_t messageBytes = 0;
    /** CPU microseconds per message on the receiving side, at kCpuTrialRate; 0: not measured. */
    double cpuUsPerMessage = 0;
    /** CPU seconds per second the process spent without messages, beside it. */
    double idleCpuShare = 0;
    /** Cameras that got nothing in the warm-up: left out of the trials. */
    std::size_t silentCameras = 0;
    /** Descriptors of this process with the topology up; -1: not measured. */
    int descriptors = -1;
    bool measured = false;
};

/** The fixed rate of the CPU trial: far below what either mechanism takes at 64 cameras. */
constexpr double kCpuTrialRate = 20000;

double processCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return (double) time.tv_sec + (double) time.tv_nsec / 1e9;
}

double threadCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return (double) time.tv_sec + (double) time.tv_nsec / 1e9;
}

int openDescriptors()
{
    DIR* const folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder))
        count += entry->d_name[0] != '.';
    ::closedir(folder);
    return count - 1; //< The folder's own.
}

rlim_t descriptorLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

/** Drives one topology: warm-up, trials, the rate search and the latency trial. */
class Runner
{
public:
    Runner(ArrivalBook& book, PacedPublisher& publisher): m_book(book), m_publisher(publisher) {}

    /**
     * Probes the cameras that have heard nothing, a round at a time, until every camera has
     * heard, or none has heard anything new for 15 s since the first did, or the timeout.
     * Returns the cameras that heard, in order: the trials then go to them only.
     */
    std::vector<std::size_t> warmUp(std::chrono::seconds timeout)
    {
        const auto end = Clock::now() + timeout;
        auto progress = Clock::now();
        std::size_t heard = 0;
        for (;;)
        {
            std::size_t now = 0;
            for (std::size_t camera = 0; camera < m_book.cameras(); ++camera)
            {
                if (m_book.heard(camera))
                    ++now;
                else
                    m_publisher.probe(camera);
            }
            if (now == m_book.cameras() || Clock::now() > end
                || (heard > 0 && Clock::now() - progress > 15s))
            {
                break;
            }
            if (now > heard)
            {
                heard = now;
                progress = Clock::now();
            }
            std::this_thread::sleep_for(100ms);
        }
        std::vector<std::size_t> active;
        for (std::size_t camera = 0; camera < m_book.cameras(); ++camera)
        {
            if (m_book.heard(camera))
                active.push_back(camera);
        }
        quiesce();
        return active;
    }

    Trial trial(double rate, std::uint64_t count)
    {
        quiesce();
        const std::uint64_t before = m_book.total();
        Trial trial;
        trial.sent = count;
        trial.seconds = m_publisher.publish(count, rate, nullptr);
        const std::int64_t publishedNs = nowNs();
        trial.received = waitForArrivals(before, count);
        trial.lagSeconds =
            static_cast<double>(std::max<std::int64_t>(m_book.lastArrivalNs() - publishedNs, 0))
            / 1e9;
        return trial;
    }

    /**
     * A trial, and when it did not keep up a second one: a stall of the shared machine fails
     * one trial, a rate beyond what the topology can take fails both.
     */
    Trial trialTwice(double rate, std::uint64_t count)
    {
        Trial result = trial(rate, count);
        report(rate, result);
        if (!result.keptUp())
        {
            result = trial(rate, count);
            report(rate, result);
        }
        return result;
    }

    /** The highest rate found at which a trial lost nothing and kept up. */
    Figures throughput(double trialSeconds, int halvings)
    {
        const auto count = [trialSeconds](double rate)
        {
            return static_cast<std::uint64_t>(std::max(rate * trialSeconds, 20000.0));
        };
        Figures figures;
        double good = 0;
        double bad = 0;
        for (double rate = 4000; rate <= 4e6; rate *= 2)
        {
            const Trial result = trialTwice(rate, count(rate));
            if (!result.keptUp())
            {
                bad = rate;
                break;
            }
            good = rate;
            figures.bestTrial = result;
        }
        for (int i = 0; bad > 0 && i < halvings; ++i)
        {
            const double rate = (good + bad) / 2;
            const Trial result = trialTwice(rate, count(rate));
            if (result.keptUp())
            {
                good = rate;
                figures.bestTrial = result;
            }
            else
            {
                bad = rate;
            }
        }
        figures.noLossRate = good;
        return figures;
    }

    /**
     * CPU per message at a fixed rate, of everything but this thread (which publishes, and
     * encrypts when it speaks CURVE): the relay, the agents, the handlers, ZeroMQ's threads.
     */
    void cpu(double rate, std::uint64_t count, Figures& figures)
    {
        quiesce();
        // What the process spends doing nothing (idle polls, frames to the agents) is left
        // out: measured over a second without messages first.
        const auto idleStart = Clock::now();
        const double idleBefore = processCpuSeconds() - threadCpuSeconds();
        std::this_thread::sleep_for(1s);
        const double idleRate = (processCpuSeconds() - threadCpuSeconds() - idleBefore)
            / std::chrono::duration<double>(Clock::now() - idleStart).count();

        const auto start = Clock::now();
        const double processBefore = processCpuSeconds();
        const double threadBefore = threadCpuSeconds();
        const std::uint64_t before = m_book.total();
        m_publisher.publish(count, rate, nullptr);
        const std::uint64_t received = waitForArrivals(before, count);
        const double threadSeconds = threadCpuSeconds() - threadBefore;
        const double processSeconds = processCpuSeconds() - processBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (received > 0)
        {
            figures.cpuUsPerMessage =
                (processSeconds - threadSeconds - idleRate * wall) * 1e6 / (double) received;
            figures.idleCpuShare = idleRate;
        }
    }

    void latency(double rate, std::uint64_t count, Figures& figures)
    {
        quiesce();
        const std::uint64_t before = m_book.total();
        m_publisher.restartPlaces();
        m_book.startRecording(count);
        m_publisher.publish(count, rate, &m_book);
        waitForArrivals(before, count);
        std::vector<std::int64_t> latencies = m_book.stopRecording();
        figures.lostAtLatencyRate = count - latencies.size();
        if (latencies.empty())
            return;
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&latencies](double share)
        {
            const auto index = static_cast<std::size_t>(share * (double) (latencies.size() - 1));
            return static_cast<double>(latencies[index]) / 1000.0;
        };
        figures.p50Us = at(0.50);
        figures.p99Us = at(0.99);
    }

private:
    static void report(double rate, const Trial& trial)
    {
        std::fprintf(stderr, "  %9.0f msg/s: %llu of %llu, the last %.0f ms after the end\n", rate,
            (unsigned long long) trial.received, (unsigned long long) trial.sent,
            trial.lagSeconds * 1000);
    }

    /** Until nothing has arrived for a while: no message of an earlier trial is on its way. */
    void quiesce()
    {
        std::uint64_t last = m_book.total();
        auto stableSince = Clock::now();
        while (Clock::now() - stableSince < 250ms)
        {
            std::this_thread::sleep_for(20ms);
            if (const std::uint64_t now = m_book.total(); now != last)
            {
                last = now;
                stableSince = Clock::now();
            }
        }
    }

    std::uint64_t waitForArrivals(std::uint64_t before, std::uint64_t count)
    {
        std::uint64_t last = m_book.total();
        auto progress = Clock::now();
        while (m_book.total() - before < count && Clock::now() - progress < 400ms)
        {
            std::this_thread::sleep_for(5ms);
            if (const std::uint64_t now = m_book.total(); now != last)
            {
                last = now;
                progress = Clock::now();
            }
        }
        return m_book.total() - before;
    }

    ArrivalBook& m_book;
    PacedPublisher& m_publisher;
};

enum class Kind
{
    baseline,
    plugin,
    host,
    curve,
};

const char* kindName(Kind kind)
{
    switch (kind)
    {
        case Kind::baseline: return "baseline";
        case Kind::plugin: return "plug-in";
        case Kind::host: return "host";
        case Kind::curve: return "curve";
    }
    return "";
}

std::map<std::pair<Kind, std::size_t>, Figures>& results()
{
    static std::map<std::pair<Kind, std::size_t>, Figures> figures;
    return figures;
}

/** The server's key pair of the CURVE case, in a file the plug-in reads (mode 0600). */
const nx::vms_server_plugins::analytics::sample::CurveKeyPair& curveKeys()
{
    static const auto keys = []()
    {
        const std::string path = "zelvaron-bench-server.key";
        std::remove(path.c_str());
        return nx::vms_server_plugins::analytics::sample::writeNewKeyFile(path);
    }();
    return keys;
}

std::string curveKeyFile()
{
    curveKeys();
    return "zelvaron-bench-server.key";
}

std::string curvePublicKey()
{
    return curveKeys().publicKey;
}

std::string linesPath()
{
    return "/tmp/zelvaron-bench-" + std::to_string(::getpid()) + ".jsonl";
}

void endToEnd(benchmark::State& state, Kind kind, std::size_t cameraCount)
{
    const bool shortRun = quick();
    const std::vector<std::string> cameras = cameraIds(cameraCount);
    Figures figures;
    for (auto _: state)
    {
        ArrivalBook book(cameraCount);
        std::unique_ptr<Topology> topology;
        // The plug-in's own defaults: the port its relay falls back to and the loopback
        // endpoint for local tools; the agents' endpoint an abstract Unix socket, as its
        // engine makes one.
        const nx::vms_server_plugins::analytics::sample::RelayConfig relay;
        // A context, its I/O thread's and reaper's mailboxes, a socket's mailbox and both ends
        // of its connection for each camera, with room to spare: a baseline beyond the limit
        // would fail on one of its threads.
        if (kind == Kind::baseline && (rlim_t) cameraCount * 8 + 256 > descriptorLimit())
        {
            state.SkipWithError("the baseline would not fit in the process's descriptor limit");
            break;
        }
        if (kind == Kind::baseline)
        {
            topology = std::make_unique<BaselineTopology>(cameras, book,
                "tcp://*:" + std::to_string(relay.fallbackServicePort),
                "ipc://@zelvaron-bench-baseline-" + std::to_string(::getpid()),
                relay.relayEndpoint);
        }
        else
        {
            zelvaron::host::SettingValues engineSettings;
            if (kind == Kind::curve)
                engineSettings = {{"CurveSecretKeyFile", curveKeyFile()}};
            topology = std::make_unique<PluginTopology>(ZELVARON_PLUGIN_PATH, cameras, book,
                kind == Kind::host ? PluginTopology::Handling::hostObservers
                                   : PluginTopology::Handling::countOnly,
                kind == Kind::host ? linesPath() : "/dev/null", engineSettings);
        }
        PacedPublisher publisher(
            topology->serviceEndpoint(), cameras, kind == Kind::curve ? curvePublicKey() : "");
        Runner runner(book, publisher);
        std::fprintf(stderr, "%s, %zu cameras: waiting for the first messages\n", kindName(kind),
            cameraCount);
        const std::vector<std::size_t> active = runner.warmUp(cameraCount > 64 ? 180s : 60s);
        const std::size_t silent = cameraCount - active.size();
        const int descriptors = openDescriptors();
        if (active.empty())
        {
            state.SkipWithError("no camera got a message in the warm-up");
            break;
        }
        if (silent > 0)
        {
            std::fprintf(stderr,
                "  %zu of %zu cameras got nothing (the first: %zu); the trials"
                " go to the others\n",
                silent, cameraCount,
                [&active]()
                {
                    for (std::size_t i = 0; i < active.size(); ++i)
                    {
                        if (active[i] != i)
                            return i;
                    }
                    return active.size();
                }());
            book.restrictTo(active);
            publisher.restrictTo(active);
        }
        figures = runner.throughput(shortRun ? 1.0 : 2.0, shortRun ? 3 : 4);
        runner.latency(1000, shortRun ? 1000 : 3000, figures);
        if (kind == Kind::plugin || kind == Kind::curve)
            runner.cpu(kCpuTrialRate, shortRun ? 20000 : 60000, figures);
        figures.messageBytes = CameraStream(cameras.front()).size();
        figures.silentCameras = silent;
        figures.descriptors = descriptors;
        figures.measured = true;
        state.SetIterationTime(std::max(figures.bestTrial.seconds, 1e-9));
    }
    std::remove(linesPath().c_str());
    results()[{kind, cameraCount}] = figures;

    state.SetItemsProcessed(static_cast<std::int64_t>(figures.bestTrial.received));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(figures.bestTrial.received * figures.messageBytes));
    state.counters["no_loss_msg_per_s"] = figures.noLossRate;
    state.counters["p50_us_at_1000"] = figures.p50Us;
    state.counters["p99_us_at_1000"] = figures.p99Us;
    state.counters["lost_at_1000"] = static_cast<double>(figures.lostAtLatencyRate);
    if (figures.cpuUsPerMessage > 0)
        state.counters["cpu_us_per_msg"] = figures.cpuUsPerMessage;
    state.counters["silent_cameras"] = static_cast<double>(figures.silentCameras);
}

constexpr std::size_t kCameraCurve[] = {1, 64, 256, 1030, 4096};

std::string ratioText(double value, double reference)
{
    if (reference <= 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value / reference);
    return text;
}

void printRatios()
{
    const auto& figures = results();
    const auto find = [&figures](Kind kind, std::size_t cameras) -> const Figures*
    {
        const auto found = figures.find({kind, cameras});
        return found == figures.end() ? nullptr : &found->second;
    };
    std::printf("\nend to end, meta messages of 10 annotations, one object packet each:\n");
    std::printf("%-8s %-9s %14s %7s %9s %9s %8s\n", "cameras", "", "no-loss msg/s", "ratio",
        "p50 us", "p99 us", "ratio");
    for (const std::size_t cameras: {std::size_t{1}, std::size_t{64}})
    {
        const Figures* const baseline = find(Kind::baseline, cameras);
        for (const Kind kind: {Kind::baseline, Kind::plugin})
        {
            const Figures* const f = find(kind, cameras);
            if (!f)
                continue;
            const bool compared = kind != Kind::baseline && baseline;
            std::printf("%-8zu %-9s %14.0f %7s %9.0f %9.0f %8s\n", cameras, kindName(kind),
                f->noLossRate,
                compared ? ratioText(f->noLossRate, baseline->noLossRate).c_str() : "", f->p50Us,
                f->p99Us, compared ? ratioText(f->p99Us, baseline->p99Us).c_str() : "");
        }
    }
    std::printf("targets: no-loss ratio >= 2 at 1 camera and >= 1.5 at 64; p99 ratio <= 1.1\n");

    std::printf("\nCURVE beside NULL (the plug-in, handlers that only count; CPU per message of"
                " all but the publishing thread, idle CPU left out, at %.0f msg/s; the"
                " publisher's ZeroMQ thread, which encrypts, is in it):\n",
        kCpuTrialRate);
    std::printf("%-8s %-9s %14s %7s %12s %7s %9s %9s\n", "cameras", "", "no-loss msg/s", "ratio",
        "CPU us/msg", "ratio", "p99 us", "idle CPU");
    for (const std::size_t cameras: {std::size_t{1}, std::size_t{64}})
    {
        const Figures* const plain = find(Kind::plugin, cameras);
        for (const Kind kind: {Kind::plugin, Kind::curve})
        {
            const Figures* const f = find(kind, cameras);
            if (!f)
                continue;
            const bool compared = kind == Kind::curve && plain;
            std::printf("%-8zu %-9s %14.0f %7s %12.2f %7s %9.0f %9.2f\n", cameras,
                kind == Kind::curve ? "CURVE" : "NULL", f->noLossRate,
                compared ? ratioText(f->noLossRate, plain->noLossRate).c_str() : "",
                f->cpuUsPerMessage,
                compared ? ratioText(f->cpuUsPerMessage, plain->cpuUsPerMessage).c_str() : "",
                f->p99Us, f->idleCpuShare);
        }
    }
    std::printf("\ncamera-count curve, closed loop (descriptor limit %llu):\n",
        (unsigned long long) descriptorLimit());
    std::printf("%-8s %-9s %14s %7s %10s %9s %9s %12s\n", "cameras", "", "no-loss msg/s", "ratio",
        "vs 1 cam", "p99 us", "silent", "descriptors");
    for (const std::size_t cameras: kCameraCurve)
    {
        const Figures* const baseline = find(Kind::baseline, cameras);
        for (const Kind kind: {Kind::baseline, Kind::plugin})
        {
            const Figures* const f = find(kind, cameras);
            const Figures* const one = find(kind, 1);
            if (!f || f->descriptors < 0)
            {
                std::printf("%-8zu %-9s %14s\n", cameras, kindName(kind), "not run");
                continue;
            }
            const bool compared = kind != Kind::baseline && baseline && baseline->measured;
            std::printf("%-8zu %-9s %14.0f %7s %10s %9.0f %9zu %12d\n", cameras, kindName(kind),
                f->noLossRate,
                compared ? ratioText(f->noLossRate, baseline->noLossRate).c_str() : "",
                one ? ratioText(f->noLossRate, one->noLossRate).c_str() : "", f->p99Us,
                f->silentCameras, f->descriptors);
        }
    }
    std::printf("targets: no camera silent up to 4096; 64 cameras >= 0.9 of 1 camera and >= 3x"
                " the baseline\n");

    const Figures* const counting = find(Kind::plugin, 64);
    const Figures* const host = find(Kind::host, 64);
    if (counting && host && counting->noLossRate > 0)
    {
        std::printf("\ntest host at 64 cameras: %.0f msg/s with its replay observers (JSON lines"
                    " to a file, checks, summary), %.0f with a handler that only counts: ratio %.2f"
                    " (target >= 0.5)\n",
            host->noLossRate, counting->noLossRate, host->noLossRate / counting->noLossRate);
    }
}

/**
 * The analytics server's socket for the start-up curve: an XPUB, as a server's may be, that
 * hears the subscriptions the plug-in's relay sends it (every one, XPUB_VERBOSE) and filters
 * what it sends by them.
 */
class WatchingPublisher
{
public:
    WatchingPublisher(const std::string& endpoint, const std::vector<std::string>& cameras):
        m_socket(m_context, zmq::socket_type::xpub)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.set(zmq::sockopt::sndhwm, 0);
        m_socket.set(zmq::sockopt::xpub_verbose, 1);
        m_socket.connect(endpoint);
        for (const std::string& camera: cameras)
            m_streams.emplace_back(camera);
    }

    /** Reads what came; the distinct prefixes subscribed now. */
    std::size_t subscriptions()
    {
        zmq::message_t message;
        while (m_socket.recv(message, zmq::recv_flags::dontwait))
        {
            const std::string text = message.to_string();
            if (text.empty())
                continue;
            int& count = m_subscribed[text.substr(1)];
            count += text[0] == 1 ? 1 : -1;
            if (count <= 0)
                m_subscribed.erase(text.substr(1));
        }
        return m_subscribed.size();
    }

    /** Whether the relay subscribes to every message here. */
    bool everything() const { return m_subscribed.count("") > 0; }

    void probe(std::size_t camera)
    {
        (void) m_socket.send(zmq::buffer(m_streams[camera].message(kSequenceModulus - 1)),
            zmq::send_flags::dontwait);
    }

    /** Message number `place` of a camera, numbered as a flow sends them. */
    void send(std::size_t camera, std::uint64_t place)
    {
        (void) m_socket.send(zmq::buffer(m_streams[camera].message(place % (kSequenceModulus - 1))),
            zmq::send_flags::dontwait);
    }

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::vector<CameraStream> m_streams;
    std::map<std::string, int> m_subscribed;
};

long residentKb()
{
    std::FILE* const file = std::fopen("/proc/self/status", "r");
    if (!file)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof(line), file))
    {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    }
    std::fclose(file);
    return kb;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** The library the start-up curve loads: ZELVARON_BENCH_PLUGIN (another build, to compare),
 * or the one built beside this program. */
std::string startupPluginPath()
{
    const char* const path = std::getenv("ZELVARON_BENCH_PLUGIN");
    return path && *path ? std::string(path) : std::string(ZELVARON_PLUGIN_PATH);
}

/** The start-up curve's camera counts: ZELVARON_BENCH_CAMERAS ("1500,4096"), or these. */
std::vector<std::size_t> startupCurve()
{
    std::vector<std::size_t> counts = {1000, 2000, 4000, 8000};
    const char* const list = std::getenv("ZELVARON_BENCH_CAMERAS");
    if (!list || !*list)
        return counts;
    counts.clear();
    for (const char* at = list; *at;)
    {
        char* end = nullptr;
        const unsigned long count = std::strtoul(at, &end, 10);
        if (end == at)
            break;
        if (count > 0)
            counts.push_back(count);
        at = *end == ',' ? end + 1 : end;
    }
    return counts;
}

/** One start-up of the curve (cameraStartup). */
struct StartupFigures
{
    bool measured = false;
    double createSeconds = 0;
    /** Until the analytics server heard every camera's subscription; -1 with the option off. */
    double subscribedSeconds = -1;
    double firstMessageSeconds = 0;
    std::size_t silent = 0;
    std::size_t subscriptionsHeard = 0;
    bool everything = false;
    double descriptorsPerCamera = 0;
    double kbPerCamera = 0;
    double idleCpuPercent = 0;
    /** The cameras added during a flow, and what it took. */
    std::size_t added = 0;
    double addSeconds = 0;
    /** From the first made to the analytics server hearing the last; -1 with the option off. */
    double addedSubscribedSeconds = -1;
    /** From the first probe sent to them, once the flow has ended. */
    double addedFirstMessageSeconds = 0;
    std::size_t addedSilent = 0;
    std::uint64_t flowSent = 0;
    std::uint64_t flowArrived = 0;
};

using StartupKey = std::tuple<std::size_t, bool, std::size_t>;

std::map<StartupKey, StartupFigures>& startupResults()
{
    static std::map<StartupKey, StartupFigures> results;
    return results;
}

/**
 * Probes the cameras [first, last) that have heard nothing, 100 ms apart, and reads the
 * subscriptions meanwhile, until every one has heard or the timeout. Returns the seconds.
 */
double untilEveryCameraHears(ArrivalBook& book, WatchingPublisher& publisher, std::size_t first,
    std::size_t last, std::chrono::seconds timeout, std::size_t expectedSubscriptions,
    Clock::time_point start, double* subscribedSeconds)
{
    const auto end = Clock::now() + timeout;
    std::size_t heardBefore = 0;
    auto progress = Clock::now();
    for (;;)
    {
        const std::size_t subscriptions = publisher.subscriptions();
        if (subscribedSeconds && *subscribedSeconds < 0 && subscriptions >= expectedSubscriptions)
            *subscribedSeconds = secondsSince(start);
        std::size_t heard = 0;
        for (std::size_t camera = first; camera < last; ++camera)
        {
            if (book.heard(camera))
                ++heard;
            else
                publisher.probe(camera);
        }
        // Given up once nothing new has come for 10 s after the first did.
        if (heard == last - first || Clock::now() > end
            || (heard > 0 && Clock::now() - progress > 10s))
        {
            return secondsSince(start);
        }
        if (heard > heardBefore)
        {
            heardBefore = heard;
            progress = Clock::now();
        }
        std::this_thread::sleep_for(100ms);
    }
}

/**
 * The host makes `count` cameras at its start, as a server does: how long until every agent
 * is subscribed (the relay listens 5 s after the engine starts) and has its first message,
 * what each camera holds of descriptors and memory, and what the plug-in costs idle. Then,
 * with `added` > 0, that many more cameras are made while a flow of messages goes to the first
 * ones.
 */
void cameraStartup(benchmark::State& state, std::size_t count, bool ownCameras, std::size_t added)
{
    StartupFigures figures;
    for (auto _: state)
    {
        const std::vector<std::string> cameras = cameraIds(count + added);
        const std::vector<std::string> first(cameras.begin(), cameras.begin() + (long) count);
        ArrivalBook book(count + added);
        const int descriptorsBefore = openDescriptors();
        const long kbBefore = residentKb();
        const auto start = Clock::now();
        zelvaron::host::SettingValues settings;
        if (ownCameras)
            settings = {{"ReceiveOnlyOwnCameras", "true"}};
        PluginTopology topology(startupPluginPath(), first, book,
            PluginTopology::Handling::countOnly, "/dev/null", settings);
        figures.createSeconds = secondsSince(start);
        WatchingPublisher publisher(topology.serviceEndpoint(), cameras);
        std::fprintf(stderr, "start-up, %zu cameras, ReceiveOnlyOwnCameras %s: made in %.1f s\n",
            count, ownCameras ? "on" : "off", figures.createSeconds);
        figures.firstMessageSeconds = untilEveryCameraHears(book, publisher, 0, count, 240s,
            ownCameras ? count : 1, start, &figures.subscribedSeconds);
        if (!ownCameras)
            figures.subscribedSeconds = -1;
        for (std::size_t camera = 0; camera < count; ++camera)
            figures.silent += book.heard(camera) ? 0 : 1;
        figures.descriptorsPerCamera =
            double(openDescriptors() - descriptorsBefore) / (double) count;
        figures.kbPerCamera = double(residentKb() - kbBefore) / (double) count;

        // Idle: every agent polls, the relay and its threads wait.
        std::this_thread::sleep_for(2s);
        const double cpuBefore = processCpuSeconds();
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(5s);
        figures.idleCpuPercent = 100 * (processCpuSeconds() - cpuBefore) / secondsSince(idleStart);

        if (added > 0)
        {
            // A flow to the first cameras from another thread while the host makes the rest.
            std::atomic<bool> flowing{true};
            const std::uint64_t arrivedBefore = book.total();
            std::uint64_t sent = 0;
            const auto addStart = Clock::now();
            std::thread flow(
                [&]()
                {
                    const auto flowStart = Clock::now();
                    while (flowing.load())
                    {
                        // The socket is this thread's while it flows: it reads what it hears.
                        if (ownCameras && figures.addedSubscribedSeconds < 0 && sent % 20 == 0
                            && publisher.subscriptions() >= count + added)
                        {
                            figures.addedSubscribedSeconds = secondsSince(addStart);
                        }
                        // 2000 messages a second over the first cameras.
                        const auto due = flowStart + std::chrono::microseconds(sent * 500);
                        if (Clock::now() < due)
                        {
                            std::this_thread::sleep_for(200us);
                            continue;
                        }
                        publisher.send(sent % count, sent / count);
                        ++sent;
                    }
                });
            topology.addCameras(
                std::vector<std::string>(cameras.begin() + (long) count, cameras.end()), book,
                count);
            figures.addSeconds = secondsSince(addStart);
            std::this_thread::sleep_for(2s);
            flowing = false;
            flow.join();
            std::this_thread::sleep_for(1s);
            figures.flowSent = sent;
            figures.flowArrived = book.total() - arrivedBefore;
            double heardAll = -1;
            figures.addedFirstMessageSeconds = untilEveryCameraHears(book, publisher, count,
                count + added, 120s, ownCameras ? count + added : 1, Clock::now(), &heardAll);
            for (std::size_t camera = count; camera < count + added; ++camera)
                figures.addedSilent += book.heard(camera) ? 0 : 1;
            figures.added = added;
        }
        figures.subscriptionsHeard = publisher.subscriptions();
        figures.everything = publisher.everything();
        figures.measured = true;
        state.SetIterationTime(std::max(figures.firstMessageSeconds, 1e-9));
    }
    startupResults()[{count, ownCameras, added}] = figures;
    state.counters["first_message_s"] = figures.firstMessageSeconds;
    state.counters["silent_cameras"] = (double) figures.silent;
}

/** Made during a flow after the largest count of the curve. */
constexpr std::size_t kAddedDuringFlow = 1000;

void printStartupCurve()
{
    if (startupResults().empty())
        return;
    std::printf("\ncamera start-up curve (descriptor limit %llu; the relay listens 5 s after the"
                " engine starts):\n",
        (unsigned long long) descriptorLimit());
    std::printf("%-7s %-4s %8s %11s %12s %7s %11s %6s %8s %10s %9s\n", "cameras", "own", "made s",
        "subscribed", "first msg s", "silent", "subs heard", "all", "fd/cam", "KiB/cam",
        "idle CPU");
    for (const auto& [key, f]: startupResults())
    {
        const auto& [count, own, added] = key;
        if (!f.measured)
            continue;
        char subscribed[32] = "-";
        if (f.subscribedSeconds >= 0)
            std::snprintf(subscribed, sizeof(subscribed), "%.1f s", f.subscribedSeconds);
        std::printf("%-7zu %-4s %8.1f %11s %12.1f %7zu %11zu %6s %8.2f %10.1f %8.1f%%\n", count,
            own ? "on" : "off", f.createSeconds, subscribed, f.firstMessageSeconds, f.silent,
            f.subscriptionsHeard, f.everything ? "yes" : "no", f.descriptorsPerCamera,
            f.kbPerCamera, f.idleCpuPercent);
        if (added > 0)
        {
            char heard[64] = "";
            if (f.addedSubscribedSeconds >= 0)
            {
                std::snprintf(heard, sizeof(heard), ", every subscription heard %.2f s after",
                    f.addedSubscribedSeconds);
            }
            std::printf(
                "  +%zu made during a flow of 2000 msg/s to the first %zu: made in %.2f s%s;"
                " all with a first message %.2f s after the first probe, %zu silent;"
                " the flow: %llu sent, %llu arrived\n",
                f.added, count, f.addSeconds, heard, f.addedFirstMessageSeconds, f.addedSilent,
                (unsigned long long) f.flowSent, (unsigned long long) f.flowArrived);
        }
    }
    std::printf("targets: no camera silent, with ReceiveOnlyOwnCameras on every subscription"
                " heard and none to everything\n");
}
} // namespace

int main(int argc, char** argv)
{
    // The plug-in writes its log to the working directory; the run script picks one.
    benchmark::Initialize(&argc, argv);
    // Thousands of agents need more descriptors than a shell's default gives.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        (void) ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const struct
    {
        Kind kind;
        std::size_t cameras;
    } cases[] = {{Kind::baseline, 1}, {Kind::plugin, 1}, {Kind::baseline, 64}, {Kind::plugin, 64},
        {Kind::host, 64}, {Kind::curve, 1}, {Kind::curve, 64}, {Kind::baseline, 256},
        {Kind::plugin, 256}, {Kind::baseline, 1030}, {Kind::plugin, 1030}, {Kind::baseline, 4096},
        {Kind::plugin, 4096}};
    for (const auto& c: cases)
    {
        const std::string name =
            std::string("EndToEnd/") + kindName(c.kind) + "/cameras:" + std::to_string(c.cameras);
        benchmark::RegisterBenchmark(name.c_str(),
            [kind = c.kind, cameras = c.cameras](benchmark::State& state)
            {
                endToEnd(state, kind, cameras);
            })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const bool own: {false, true})
    {
        const std::vector<std::size_t> curve = startupCurve();
        for (const std::size_t count: curve)
        {
            const std::size_t added =
                count == curve.back() && std::getenv("ZELVARON_BENCH_CAMERAS") == nullptr
                ? kAddedDuringFlow
                : 0;
            const std::string name = std::string("Startup/own:") + (own ? "on" : "off")
                + "/cameras:" + std::to_string(count) + (added ? "+" + std::to_string(added) : "");
            benchmark::RegisterBenchmark(name.c_str(),
                [count, own, added](benchmark::State& state)
                {
                    cameraStartup(state, count, own, added);
                })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    printStartupCurve();
    return 0;
}
