// The reliability benchmark: runs the test host with the built plug-in as the server would and
// prints what an operator would want to know of it over time. It asserts nothing.
//
//   - the peak memory of the host's process for one message at the size bound;
//   - a soak: CAMERAS cameras, each sent RATE messages a second for SECONDS, with the loss, the
//     host's resident memory at the start, after the warm-up and at the end, and its CPU
//     seconds per 1000 messages;
//   - 256 device agents created and released (seconds in all);
//   - SIGTERM of the host with 256 cameras (seconds to exit);
//   - zelvaron-host --manifests (seconds);
//   - pressure, each against a probe host (this program run again as a process of its own that
//     loads the plug-in as the server does and counts what its handlers get, with the delay
//     from publish to handler): 500 messages of 4 MB to one camera as fast as the publisher
//     sends them, as annotations and as one caption (peak RSS, RSS 30 s after); one camera's
//     handler blocked while 1 MB and then 3.9 MB messages keep coming to it (RSS over time);
//     during both, the longest delay of the other cameras' messages; 20,000 connections that
//     never complete a handshake, from 127.0.0.2, while a publisher on 127.0.0.1 tries to
//     deliver (time to its first message, the host's peak descriptor count);
//   - SIGTERM of the host while the reader of its --output FIFO reads nothing (time to exit);
//   - whether a process of another user (uid 65534) can subscribe to the abstract Unix
//     endpoints the probe host listens on, and what it reads there.
//
//   - connections as a real network leaves them: a publisher that vanishes and comes back 67
//     times (how long its dead connections are kept), 300 and 1,000 publishers from one address
//     (the host's descriptor limit that of the soak), 24
//     addresses x 64 silent handshaken connections against a host limit of 1,024 descriptors
//     (descriptors, CPU, a newcomer's first delivery, /metrics), and 256 frames of 4 MiB left
//     half-sent (memory, and when the connections are closed);
//
// SOAK_ONLY=flood,stall (a comma list of bound, soak, churn, sigterm, manifests, flood,
// flood-caption, stall, handshake, dead-peers, one-address, many-addresses,
// many-addresses-curve, half-sent, sigterm-fifo, private-endpoint) runs only those;
// STALL_SECONDS (default 40) is the length of each stalled phase.
//
// It uses the product's ports (9911, 688): run it in a network namespace of its own, as
// `make soak` does for root.

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zmq.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

#include "bench/bench_support.h"
#include "host/plugin_host.h"
#include "product/constants.h"
#include "tests/support/raw_zmtp.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace zelvaron::bench;
using zelvaron::product::kMaxMessageBytes;

std::string g_hostPath;
std::string g_pluginPath;
std::string g_workDir;
/** This program, run again as the probe host. */
std::string g_selfPath;

/** The host as a child process in the work folder, its output sent to files. */
class Host
{
public:
    explicit Host(const std::vector<std::string>& arguments): Host(g_hostPath, arguments) {}

    /** Any program; a descriptor limit above 0 is set for it (soft and hard) before it runs. */
    Host(const std::string& program, const std::vector<std::string>& arguments,
        rlim_t descriptorLimit = 0)
    {
        m_pid = spawnInFolder(program, arguments, g_workDir, descriptorLimit);
    }

    pid_t pid() const { return m_pid; }

    /** Whether the process has ended (and is then reaped), without waiting. */
    bool exited(int* status)
    {
        if (m_reaped)
            return true;
        if (::waitpid(m_pid, status, WNOHANG) == m_pid)
            m_reaped = true;
        return m_reaped;
    }

    /** Descriptors the process holds now. */
    int descriptorCount() const
    {
        DIR* const folder = ::opendir(("/proc/" + std::to_string(m_pid) + "/fd").c_str());
        if (!folder)
            return -1;
        int count = 0;
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] != '.';
        ::closedir(folder);
        return count;
    }

    ~Host()
    {
        if (m_pid > 0 && !m_reaped)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    /** Sends the signal and waits for the exit: seconds taken, and the status. */
    double stop(int signalNumber, int* status)
    {
        const Clock::time_point start = Clock::now();
        ::kill(m_pid, signalNumber);
        ::waitpid(m_pid, status, 0);
        m_reaped = true;
        return secondsSince(start);
    }

    /** A figure of /proc/<pid>/status in KiB, such as "VmRSS" or "VmHWM". */
    long statusKiB(const std::string& name) const
    {
        return zelvaron::bench::statusKiB(m_pid, name);
    }

    double cpuSeconds() const { return zelvaron::bench::cpuSeconds(m_pid); }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

std::string fileText(const std::string& name)
{
    std::ifstream file(g_workDir + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

/** Gives three packets with the settings page's defaults: counter, event, its objects. */
std::string eventMessage(const std::string& camera, int sequence)
{
    return routing(camera)
        + R"(,"caption":"LPR","description":"Gate","source":"lpr",)"
          R"("event":{"counter":{"value":[)"
        + std::to_string(sequence)
        + R"(]},"object_list":[)"
          R"({"tid":)"
        + std::to_string(sequence % 50)
        + R"(,"class":"lp","bbox":{"x0":0.1,)"
          R"("y0":0.1,"x1":0.2,"y1":0.2},"lp_text":"ABC123","lp_group_str":"VIP"}]}})";
}

/** Publishes a probe to every camera until each has given a packet; whether all did. */
bool waitUntilEveryCameraHears(Publisher& publisher, const std::vector<std::string>& cameras,
    LineCounter& packets, std::chrono::seconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end)
    {
        for (const std::string& camera: cameras)
            publisher.send(metaMessage(camera, 0));
        std::this_thread::sleep_for(300ms);
        (void) packets.lines();
        const std::string text = fileText("packets.jsonl");
        bool all = true;
        for (const std::string& camera: cameras)
            all = all && text.find(camera) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

std::vector<std::string> cameraArguments(const std::vector<std::string>& cameras)
{
    std::vector<std::string> arguments;
    for (const std::string& camera: cameras)
    {
        arguments.push_back("--camera");
        arguments.push_back(camera);
    }
    return arguments;
}

std::vector<std::string> cameras(int count)
{
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back(cameraId(i));
    return result;
}

void peakForAMessageAtTheBound()
{
    std::cout << "one message at the size bound (" << kMaxMessageBytes << " bytes):\n";
    struct Case
    {
        const char* name;
        std::string text;
    };
    const std::string camera = cameraId(0);
    const std::string head = routing(camera) + R"(,"meta":{"metadata":{"annotations":[)";
    std::string zeros = head;
    while (zeros.size() + 6 < kMaxMessageBytes)
        zeros += zeros.size() == head.size() ? "0" : ",0";
    zeros += "]}}}";
    std::string annotations = head;
    for (int i = 0; annotations.size() + 200 < kMaxMessageBytes; ++i)
    {
        annotations += (i ? "," : "") + std::string(R"({"track_id":)") + std::to_string(i)
            + R"(,"class":"car","bbox":[0.1,0.2,0.3,0.4]})";
    }
    annotations += "]}}}";
    const Case cases[] = {{"array of zeros", zeros}, {"annotations", annotations}};

    for (const Case& c: cases)
    {
        for (const char* metadata: {"false", "true"})
        {
            Host host({"--camera", camera, "--output", "packets.jsonl", "--device-setting",
                std::string("enableMetadata=") + metadata});
            Publisher publisher;
            LineCounter packets(g_workDir + "/packets.jsonl");
            if (!waitUntilEveryCameraHears(publisher, {camera}, packets, 60s))
            {
                std::cout << "  the host never heard the camera\n";
                return;
            }
            const long before = host.statusKiB("VmHWM");
            const std::size_t lines = packets.lines();
            publisher.send(c.text);
            const Clock::time_point start = Clock::now();
            while (packets.lines() == lines && secondsSince(start) < 60)
            {
                publisher.send(metaMessage(camera, 1)); //< Handled after it: marks the end.
                std::this_thread::sleep_for(100ms);
            }
            std::printf("  %-15s enableMetadata=%-5s peak RSS %6.1f MiB before, %6.1f MiB after"
                        " (%.1f s)\n",
                c.name, metadata, before / 1024.0, host.statusKiB("VmHWM") / 1024.0,
                secondsSince(start));
            int status = 0;
            host.stop(SIGTERM, &status);
        }
    }
}

void soak(int cameraCount, int rate, int seconds)
{
    std::cout << "soak: " << cameraCount << " cameras x " << rate << " messages/s for " << seconds
              << " s (one in ten an event message)\n";
    const std::vector<std::string> all = cameras(cameraCount);
    std::vector<std::string> arguments = cameraArguments(all);
    arguments.insert(arguments.end(), {"--output", "packets.jsonl"});
    Host host(arguments);
    Publisher publisher;
    LineCounter packets(g_workDir + "/packets.jsonl");
    if (!waitUntilEveryCameraHears(publisher, all, packets, 60s))
    {
        std::cout << "  not every camera heard its probe\n";
        return;
    }
    std::this_thread::sleep_for(1s);
    const long rssStart = host.statusKiB("VmRSS");
    const std::size_t linesBefore = packets.lines();
    const double cpuBefore = host.cpuSeconds();

    const int warmUp = std::max(5, seconds / 10);
    long rssWarm = -1;
    std::size_t sent = 0;
    std::size_t expected = 0;
    const auto tick = std::chrono::microseconds(1'000'000 / rate);
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (int round = 0; secondsSince(start) < seconds; ++round)
    {
        for (const std::string& camera: all)
        {
            const bool event = round % 10 == 9;
            publisher.send(event ? eventMessage(camera, round) : metaMessage(camera, round));
            ++sent;
            expected += event ? 3 : 1;
        }
        if (rssWarm < 0 && secondsSince(start) >= warmUp)
            rssWarm = host.statusKiB("VmRSS");
        next += tick;
        std::this_thread::sleep_until(next);
    }
    const double elapsed = secondsSince(start);
    // What is still queued is handled within a moment.
    std::size_t received = 0;
    for (const Clock::time_point drain = Clock::now(); secondsSince(drain) < 5;)
    {
        received = packets.lines() - linesBefore;
        if (received >= expected)
            break;
        std::this_thread::sleep_for(200ms);
    }
    const double cpu = host.cpuSeconds() - cpuBefore;
    const long rssEnd = host.statusKiB("VmRSS");
    int status = 0;
    const double exit = host.stop(SIGTERM, &status);

    std::printf("  messages sent         %zu (%.0f/s)\n", sent, (double) sent / elapsed);
    std::printf("  packets expected      %zu, received %zu: loss %.3f %%\n", expected, received,
        expected ? 100.0 * (double) (expected - std::min(received, expected)) / (double) expected
                 : 0.0);
    std::printf("  RSS                   %.1f MiB at the start, %.1f MiB after %d s, %.1f MiB at"
                " the end\n",
        rssStart / 1024.0, rssWarm / 1024.0, warmUp, rssEnd / 1024.0);
    std::printf("  CPU                   %.3f s per 1000 messages (%.1f s in all)\n",
        1000.0 * cpu / (double) sent, cpu);
    std::printf("  exit at SIGTERM       %.2f s, status %d\n", exit,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void churn(int agents)
{
    const Clock::time_point start = Clock::now();
    zelvaron::host::PluginHost host(g_pluginPath);
    host.createPlugin();
    host.createEngine();
    const double engine = secondsSince(start);
    const Clock::time_point created = Clock::now();
    for (int i = 0; i < agents; ++i)
        host.addDeviceAgent(cameraId(i));
    const double creation = secondsSince(created);
    const Clock::time_point released = Clock::now();
    host.release();
    const double release = secondsSince(released);
    std::printf("%d agents created and released: %.2f s (created %.2f s, released with the engine"
                " %.2f s; engine created %.2f s)\n",
        agents, creation + release, creation, release, engine);
}

void sigtermWithCameras(int count)
{
    Host host(cameraArguments(cameras(count)));
    const Clock::time_point start = Clock::now();
    // Every agent's thread up and the relay bound: the state a server is in when it is stopped.
    while (secondsSince(start) < 60)
    {
        const std::string log = fileText("log_zelvaron_0.log");
        if (countOf(log, "threadFuncZeromqProcess start!!") >= (std::size_t) count
            && log.find("threadFuncZeromqLoop bind ") != std::string::npos)
        {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    int status = 0;
    const double exit = host.stop(SIGTERM, &status);
    std::printf("SIGTERM of the host with %d cameras: exit after %.2f s, status %d\n", count, exit,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void manifests()
{
    const Clock::time_point start = Clock::now();
    Host host({"--manifests"});
    int status = 0;
    host.stop(0, &status); //< Signal 0: only waits.
    std::printf("zelvaron-host --manifests: %.2f s, status %d\n", secondsSince(start),
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// ---- Pressure: the probe host and what it is put through ----

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

constexpr int kMaxProbeCameras = 64;

/**
 * What the soak and its probe host share, in a file both map. The clock is the steady one,
 * which is the machine's (CLOCK_MONOTONIC), not the process's.
 */
struct ProbeBoard
{
    std::atomic<int> agentsReady{0};
    std::atomic<int> stop{0};
    /** While set, the handler of stallCamera waits instead of taking the packet. */
    std::atomic<int> stalled{0};
    std::atomic<int> stallCamera{-1};
    /** The steady clock's reading that the messages' track numbers count from, in ms. */
    std::atomic<std::int64_t> epochNs{0};

    struct alignas(64) Camera
    {
        std::atomic<std::uint64_t> packets{0};
        std::atomic<std::int64_t> lastNs{0};
        /** Longest delay from publish to handler since the soak last took it, in ms. */
        std::atomic<std::int64_t> worstDelayMs{0};
    } cameras[kMaxProbeCameras];
};

ProbeBoard* mapBoard(const std::string& path, bool create)
{
    const int file = ::open(path.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0600);
    if (file < 0 || (create && ::ftruncate(file, sizeof(ProbeBoard)) != 0))
        return nullptr;
    void* const memory =
        ::mmap(nullptr, sizeof(ProbeBoard), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    ::close(file);
    if (memory == MAP_FAILED)
        return nullptr;
    return create ? new (memory) ProbeBoard : static_cast<ProbeBoard*>(memory);
}

std::int32_t trackNumberOf(const nx::sdk::Uuid& trackId)
{
    const std::uint32_t bits = std::uint32_t{trackId.bytes[12]} << 24
        | std::uint32_t{trackId.bytes[13]} << 16 | std::uint32_t{trackId.bytes[14]} << 8
        | std::uint32_t{trackId.bytes[15]};
    return static_cast<std::int32_t>(bits);
}

/** The probe host's handler: counts, notes the delay of timed messages, and stalls on call. */
class ProbeHandler: public nx::sdk::RefCountable<nx::sdk::analytics::IDeviceAgent::IHandler>
{
public:
    ProbeHandler(ProbeBoard& board, int camera): m_board(board), m_camera(camera) {}

    void handleMetadata(nx::sdk::analytics::IMetadataPacket* packet) override
    {
        while (m_board.stallCamera.load() == m_camera && m_board.stalled.load()
            && !m_board.stop.load())
        {
            std::this_thread::sleep_for(5ms);
        }
        ProbeBoard::Camera& camera = m_board.cameras[m_camera];
        const std::int64_t now = steadyNs();
        camera.packets.fetch_add(1);
        camera.lastNs.store(now);
        const auto objects =
            nx::sdk::queryInterfacePtr<nx::sdk::analytics::IObjectMetadataPacket>(packet);
        if (!objects || objects->count() == 0)
            return;
        const auto first = nx::sdk::toPtr(objects->at(0));
        if (!first)
            return;
        const std::int64_t delay =
            (now - m_board.epochNs.load()) / 1'000'000 - trackNumberOf(first->trackId());
        std::int64_t worst = camera.worstDelayMs.load();
        while (delay > worst && !camera.worstDelayMs.compare_exchange_weak(worst, delay))
        {}
    }

private:
    ProbeBoard& m_board;
    const int m_camera;
};

/**
 * zelvaron-soak --probe-host PLUGIN BOARD CAMERAS [NAME=VALUE...]: the plug-in loaded as the
 * server loads it, CAMERAS agents (metadata on), the engine settings given, a frame a second
 * to every agent, until the board says stop.
 */
int probeHostMain(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    ProbeBoard* const board = mapBoard(argv[3], false);
    if (!board)
        return 1;
    const int cameraCount = std::min(std::atoi(argv[4]), kMaxProbeCameras);
    zelvaron::host::StartupOptions options;
    options.cameraIds = cameras(cameraCount);
    options.deviceSettingOverrides = {{"enableMetadata", "true"}};
    for (int i = 5; i < argc; ++i)
    {
        const std::string setting = argv[i];
        const std::size_t equals = setting.find('=');
        if (equals != std::string::npos)
            options.engineSettingOverrides.emplace_back(
                setting.substr(0, equals), setting.substr(equals + 1));
    }
    zelvaron::host::PluginHost host(argv[2],
        [](const std::string& line)
        {
            std::fprintf(stderr, "host: %s\n", line.c_str());
        });
    host.start(options);
    for (std::size_t i = 0; i < host.deviceAgents().size(); ++i)
    {
        auto handler = nx::sdk::makePtr<ProbeHandler>(*board, (int) i);
        host.deviceAgents()[i]->agent()->setHandler(handler.get());
    }
    board->agentsReady.store(cameraCount);
    std::int64_t timestampUs = 1'715'679'000'000'000;
    while (!board->stop.load())
    {
        host.pushFrameToAll(timestampUs);
        timestampUs += 1'000'000;
        for (int i = 0; i < 20 && !board->stop.load(); ++i)
            std::this_thread::sleep_for(50ms);
    }
    // The agents stop one poll period after they are told: all at once, not in turn.
    std::vector<std::thread> releases;
    for (const auto& agent: host.deviceAgents())
        releases.emplace_back(
            [connection = agent.get()]()
            {
                connection->release();
            });
    for (std::thread& release: releases)
        release.join();
    host.release();
    return 0;
}

/** The probe host as a child process, with its board. */
class ProbeHost
{
public:
    explicit ProbeHost(
        int cameraCount, std::vector<std::string> engineSettings = {}, rlim_t descriptorLimit = 0):
        m_board(mapBoard(g_workDir + "/probe.board", true)),
        m_host(
            g_selfPath,
            [&]()
            {
                std::vector<std::string> arguments{"--probe-host", g_pluginPath,
                    g_workDir + "/probe.board", std::to_string(cameraCount)};
                arguments.insert(arguments.end(), engineSettings.begin(), engineSettings.end());
                return arguments;
            }(),
            descriptorLimit),
        m_cameras(cameras(cameraCount))
    {
        m_board->epochNs.store(steadyNs());
    }

    ~ProbeHost()
    {
        stop();
        ::munmap(m_board, sizeof(ProbeBoard));
    }

    ProbeBoard& board() { return *m_board; }
    Host& process() { return m_host; }
    const std::string& camera(int index) const { return m_cameras[(std::size_t) index]; }

    /** Milliseconds since the board's epoch: the track number of a timed message. */
    std::int64_t nowMs() const { return (steadyNs() - m_board->epochNs.load()) / 1'000'000; }

    /** A meta message of one annotation whose track number is the time it is sent. */
    std::string timedMessage(int index) const
    {
        return routing(camera(index)) + R"(,"meta":{"metadata":{"annotations":[{"track_id":)"
            + std::to_string(nowMs())
            + R"(,"class":"car","score":0.9,"bbox":[0.1,0.2,0.3,0.4]}]}}})";
    }

    /** Probes every camera until each has had a packet; whether all did. */
    bool warmUp(Publisher& publisher, std::chrono::seconds timeout)
    {
        const Clock::time_point end = Clock::now() + timeout;
        while (Clock::now() < end)
        {
            bool all = m_board->agentsReady.load() == (int) m_cameras.size();
            for (std::size_t i = 0; all && i < m_cameras.size(); ++i)
                all = m_board->cameras[i].packets.load() > 0;
            if (all)
                return true;
            for (std::size_t i = 0; i < m_cameras.size(); ++i)
                publisher.send(timedMessage((int) i));
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    /**
     * The relay bound and the camera hearing, by a publisher that then leaves, so that the
     * scenario starts from no connection; says so when the camera never heard.
     */
    bool warmUpAndLeave()
    {
        Publisher first;
        if (warmUp(first, 60s))
            return true;
        std::printf("  the camera never heard its probe\n");
        return false;
    }

    /** Tells the child to stop, then waits 15 s at most before it is killed. */
    void stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        m_board->stop.store(1);
        int status = 0;
        const Clock::time_point start = Clock::now();
        while (!m_host.exited(&status) && secondsSince(start) < 15)
            std::this_thread::sleep_for(20ms);
        if (!m_host.exited(&status))
            std::printf("  (the probe host did not stop within 15 s and was killed)\n");
    }

private:
    ProbeBoard* const m_board;
    Host m_host;
    const std::vector<std::string> m_cameras;
    bool m_stopped = false;
};

/**
 * The other cameras' steady traffic (ten timed messages a second each, on a connection of
 * its own, as a second analytics server's would be), and what the probe host shows of it and
 * of its memory, sampled four times a second.
 */
class Watch
{
public:
    Watch(ProbeHost& probe, int firstOther, int cameraCount):
        m_probe(probe),
        m_first(firstOther),
        m_count(cameraCount)
    {
        m_thread = std::thread(
            [this]()
            {
                run();
            });
    }

    ~Watch() { finish(); }

    void finish()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    /** The longest delay of another camera's message, or the longest wait for one, in ms. */
    std::int64_t worstDelayMs() const { return m_worstMs.load(); }
    /** Resets the figure above (for the next phase). */
    std::int64_t takeWorstDelayMs() { return m_worstMs.exchange(0); }
    std::uint64_t sent() const { return m_sent.load(); }
    std::uint64_t received() const
    {
        std::uint64_t sum = 0;
        for (int i = m_first; i < m_first + m_count; ++i)
            sum += m_probe.board().cameras[i].packets.load();
        return sum - m_receivedAtStart;
    }
    long peakRssKiB() const { return m_peakKiB.load(); }
    long rssKiB() const { return m_rssKiB.load(); }

private:
    void run()
    {
        Publisher publisher;
        for (int i = m_first; i < m_first + m_count; ++i)
            m_receivedAtStart += m_probe.board().cameras[i].packets.load();
        std::this_thread::sleep_for(300ms); //< Connected before the first counts.
        Clock::time_point next = Clock::now();
        // A wait counts from this watch's first message on, not from the warm-up's last.
        const std::int64_t firstSendNs = steadyNs();
        while (!m_stop.load())
        {
            for (int i = m_first; i < m_first + m_count; ++i)
            {
                publisher.send(m_probe.timedMessage(i));
                m_sent.fetch_add(1);
            }
            const std::int64_t now = steadyNs();
            for (int i = m_first; i < m_first + m_count; ++i)
            {
                ProbeBoard::Camera& camera = m_probe.board().cameras[i];
                const std::int64_t wait =
                    (now - std::max(camera.lastNs.load(), firstSendNs)) / 1'000'000;
                note(std::max(camera.worstDelayMs.exchange(0), wait));
            }
            const long rss = m_probe.process().statusKiB("VmRSS");
            m_rssKiB.store(rss);
            m_peakKiB.store(std::max(m_peakKiB.load(), m_probe.process().statusKiB("VmHWM")));
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
    }

    void note(std::int64_t ms)
    {
        // A message is sent every 100 ms: a wait up to that long is the gap between two.
        std::int64_t worst = m_worstMs.load();
        while (ms > worst && !m_worstMs.compare_exchange_weak(worst, ms))
        {}
    }

    ProbeHost& m_probe;
    const int m_first;
    const int m_count;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_worstMs{0};
    std::atomic<std::uint64_t> m_sent{0};
    std::uint64_t m_receivedAtStart = 0;
    std::atomic<long> m_peakKiB{0};
    std::atomic<long> m_rssKiB{0};
};

/** A meta message for one camera of about `bytes` bytes of annotations. */
std::string annotationsMessage(const std::string& camera, std::size_t bytes)
{
    std::string text = routing(camera) + R"(,"meta":{"metadata":{"annotations":[)";
    for (int i = 0; text.size() + 200 < bytes; ++i)
    {
        text += (i ? "," : "") + std::string(R"({"track_id":)") + std::to_string(i % 5000)
            + R"(,"class":"car","score":0.9,"bbox":[0.1,0.2,0.3,0.4]})";
    }
    return text + "]}}}";
}

/** An event message of about `bytes` bytes, nearly all of them its caption. */
std::string captionMessage(const std::string& camera, std::size_t bytes)
{
    const std::string head = routing(camera) + R"(,"caption":")";
    const std::string tail = R"(","description":"Gate","source":"lpr",)"
                             R"("event":{"counter":{"value":[1]},"object_list":[)"
                             R"({"tid":1,"class":"lp","bbox":{"x0":0.1,)"
                             R"("y0":0.1,"x1":0.2,"y1":0.2},"lp_text":"ABC123"}]}})";
    return head + std::string(bytes - head.size() - tail.size(), 'A') + tail;
}

/** Sends the same bytes again without copying them (they outlive the publisher). */
void sendShared(Publisher& publisher, const std::string& text)
{
    zmq::message_t message(const_cast<char*>(text.data()), text.size(), nullptr, nullptr);
    publisher.socket.send(message, zmq::send_flags::none);
}

constexpr int kOtherCameras = 4;
/** Beyond this the run stops feeding the host: the machine is shared. */
constexpr long kRssCeilingKiB = 6L * 1024 * 1024;

void flood(bool caption)
{
    const int messages = 500;
    const std::size_t bytes = 4'000'000;
    std::printf("flood: %d messages of %zu bytes (%s) to one camera as fast as the publisher"
                " sends, %d other cameras at 10 messages/s each\n",
        messages, bytes, caption ? "one caption" : "annotations", kOtherCameras);
    std::fflush(stdout);
    ProbeHost probe(1 + kOtherCameras);
    Publisher publisher;
    if (!probe.warmUp(publisher, 60s))
    {
        std::printf("  not every camera heard its probe\n");
        return;
    }
    const std::string text = caption ? captionMessage(probe.camera(0), bytes)
                                     : annotationsMessage(probe.camera(0), bytes);
    const long rssBefore = probe.process().statusKiB("VmRSS");
    Watch watch(probe, 1, kOtherCameras);
    ProbeBoard::Camera& target = probe.board().cameras[0];
    const std::uint64_t before = target.packets.load();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < messages; ++i)
        sendShared(publisher, text);
    // The publisher's queue is unbounded: wait until its last frame has gone.
    const Clock::time_point sendEnd = Clock::now();
    // Drained: nothing new at the flooded camera for 3 s (2 minutes at most).
    std::uint64_t seen = target.packets.load();
    Clock::time_point still = Clock::now();
    while (secondsSince(still) < 3 && secondsSince(sendEnd) < 120
        && probe.process().statusKiB("VmRSS") < kRssCeilingKiB)
    {
        std::this_thread::sleep_for(100ms);
        if (const std::uint64_t now = target.packets.load(); now != seen)
        {
            seen = now;
            still = Clock::now();
        }
    }
    const double drained = secondsSince(start);
    const long rssDrained = probe.process().statusKiB("VmRSS");
    const std::int64_t worstDuring = watch.takeWorstDelayMs();
    const long peak = watch.peakRssKiB();
    std::this_thread::sleep_for(30s);
    const long rssAfter = probe.process().statusKiB("VmRSS");
    watch.finish();
    std::printf("  flooded camera         %llu packets handled for %d messages (%s), the last"
                " %.1f s after the first send\n",
        (unsigned long long) (seen - before), messages,
        caption ? "an event and an object packet each" : "an object packet each", drained);
    std::printf("  RSS                    %.1f MiB before, peak %.1f MiB, %.1f MiB when drained,"
                " %.1f MiB 30 s later\n",
        mib(rssBefore), mib(peak), mib(rssDrained), mib(rssAfter));
    std::printf("  other cameras          %llu of %llu messages, longest delay %lld ms during the"
                " flood, %lld ms in the 30 s after\n",
        (unsigned long long) watch.received(), (unsigned long long) watch.sent(),
        (long long) worstDuring, (long long) watch.worstDelayMs());
}

void stall(int seconds)
{
    for (const std::size_t bytes: {std::size_t{1'000'000}, std::size_t{3'900'000}})
    {
        // About 100 MB a second, and one message at the least.
        const int perSecond = std::max(1, (int) (100'000'000 / bytes));
        std::printf("stalled consumer: one camera's handler blocked while %d messages of %zu"
                    " bytes a second keep coming to it for %d s, %d other cameras at 10"
                    " messages/s each\n",
            perSecond, bytes, seconds, kOtherCameras);
        std::fflush(stdout);
        ProbeHost probe(1 + kOtherCameras);
        Publisher publisher;
        if (!probe.warmUp(publisher, 60s))
        {
            std::printf("  not every camera heard its probe\n");
            return;
        }
        const std::string text = annotationsMessage(probe.camera(0), bytes);
        probe.board().stallCamera.store(0);
        probe.board().stalled.store(1);
        Watch watch(probe, 1, kOtherCameras);
        std::string series;
        const Clock::time_point start = Clock::now();
        Clock::time_point next = start;
        int sent = 0;
        int nextReport = 5;
        bool ceiling = false;
        while (secondsSince(start) < seconds)
        {
            sendShared(publisher, text);
            ++sent;
            next += std::chrono::microseconds(1'000'000 / perSecond);
            std::this_thread::sleep_until(next);
            if (secondsSince(start) >= nextReport)
            {
                char point[64];
                std::snprintf(point, sizeof(point), " %ds:%.0f", nextReport, mib(watch.rssKiB()));
                series += point;
                nextReport += 5;
            }
            if (probe.process().statusKiB("VmRSS") > kRssCeilingKiB)
            {
                ceiling = true;
                break;
            }
        }
        const std::int64_t worst = watch.takeWorstDelayMs();
        watch.finish();
        std::printf("  sent                   %d messages (%.0f MB) in %.0f s%s\n", sent,
            (double) sent * (double) bytes / 1e6, secondsSince(start),
            ceiling ? ", stopped at the RSS ceiling of 6 GiB" : "");
        std::printf(
            "  RSS MiB over time     %s; peak %.1f MiB\n", series.c_str(), mib(watch.peakRssKiB()));
        std::printf("  other cameras          %llu of %llu messages, longest delay %lld ms\n",
            (unsigned long long) watch.received(), (unsigned long long) watch.sent(),
            (long long) worst);
        probe.board().stalled.store(0);
    }
}

void handshakeFlood()
{
    const int attempts = 20'000;
    const rlim_t hostLimit = 20'000;
    std::printf("handshake flood: %d TCP connections that send one byte of the greeting and no"
                " more, from 127.0.0.2 to the service port, then a publisher from 127.0.0.1"
                " (host's descriptor limit %llu)\n",
        attempts, (unsigned long long) hostLimit);
    std::fflush(stdout);
    ProbeHost probe(1, {}, hostLimit);
    if (!probe.warmUpAndLeave())
        return;
    const int baseline = probe.process().descriptorCount();

    // Two processes hold the connections: one process's descriptor limit is what the host's
    // is. Forked while this process has no other thread, and they only make system calls.
    struct Attacker
    {
        pid_t pid = -1;
        int counts = -1; //< Read: how many are open and how many were refused.
        int hold = -1; //< Written end: closing it lets the attacker go.
    };
    Attacker attackers[2];
    // Made before the forks: the attackers allocate nothing.
    std::vector<int> descriptors((std::size_t) attempts / 2, -1);
    const Clock::time_point start = Clock::now();
    for (Attacker& attacker: attackers)
    {
        int counts[2];
        int hold[2];
        if (::pipe(counts) != 0 || ::pipe(hold) != 0)
            return;
        attacker.pid = ::fork();
        if (attacker.pid == 0)
        {
            ::close(counts[0]);
            ::close(hold[1]);
            // An earlier attacker's hold must end with the soak's close, not with this one.
            for (const Attacker& earlier: attackers)
            {
                if (&earlier != &attacker && earlier.hold >= 0)
                    ::close(earlier.hold);
            }
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(0x7F000002);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons((std::uint16_t) zelvaron::product::kFallbackServicePort);
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int result[2] = {0, 0};
            const int one = 1;
            for (int i = 0; i < attempts / 2 && secondsSince(start) < 30; ++i)
            {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0)
                {
                    ++result[1];
                    continue;
                }
                // The port is picked at the connect, per destination: a bind to port 0 alone
                // searches the whole range for a port free towards every destination.
                (void) ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
                if (::bind(fd, (const sockaddr*) &source, sizeof(source)) != 0
                    || (::connect(fd, (const sockaddr*) &target, sizeof(target)) != 0
                        && errno != EINPROGRESS))
                {
                    ++result[1];
                    ::close(fd);
                    continue;
                }
                descriptors[(std::size_t) result[0]++] = fd;
            }
            // One byte of the greeting's signature on each, and never the rest: the kernel
            // retransmits it until the host's side has taken the connection in, where a
            // connection that sent nothing could wait unseen behind a full accept queue.
            const unsigned char signature = 0xFF;
            for (int pass = 0; pass < 5; ++pass)
            {
                std::this_thread::sleep_for(300ms);
                for (int i = 0; i < result[0]; ++i)
                {
                    if (descriptors[(std::size_t) i] >= 0
                        && ::send(descriptors[(std::size_t) i], &signature, 1, MSG_NOSIGNAL) == 1)
                    {
                        descriptors[(std::size_t) i] = -1; //< Sent; the socket stays open.
                    }
                }
            }
            (void) !::write(counts[1], result, sizeof(result));
            char byte;
            (void) !::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(counts[1]);
        ::close(hold[0]);
        attacker.counts = counts[0];
        attacker.hold = hold[1];
    }
    std::atomic<bool> stopSampling{false};
    std::atomic<int> peakDescriptors{0};
    std::thread sampler(
        [&]()
        {
            while (!stopSampling.load())
            {
                peakDescriptors.store(
                    std::max(peakDescriptors.load(), probe.process().descriptorCount()));
                std::this_thread::sleep_for(100ms);
            }
        });
    int opened = 0;
    int refused = 0;
    for (Attacker& attacker: attackers)
    {
        int result[2] = {0, 0};
        if (attacker.pid > 0 && ::read(attacker.counts, result, sizeof(result)) == sizeof(result))
        {
            opened += result[0];
            refused += result[1];
        }
        ::close(attacker.counts);
    }
    const double attacked = secondsSince(start);
    // The host takes the connections in as the kernel's queue gives them: the publisher comes
    // once its descriptor count has stopped growing (for 5 s, 20 s at most: the kernel
    // retries a dropped handshake after 1, 3, 7 and 15 s).
    int held = probe.process().descriptorCount();
    for (Clock::time_point steady = Clock::now(), waited = Clock::now();
         secondsSince(steady) < 5 && secondsSince(waited) < 20;)
    {
        std::this_thread::sleep_for(100ms);
        if (const int now = probe.process().descriptorCount(); now > held)
        {
            held = now;
            steady = Clock::now();
        }
    }

    // Time to the first delivery: 60 s at most while the connections stay open.
    ProbeBoard::Camera& camera = probe.board().cameras[0];
    const std::uint64_t before = camera.packets.load();
    double firstDelivery = -1;
    {
        Publisher publisher;
        const Clock::time_point connect = Clock::now();
        while (secondsSince(connect) < 60)
        {
            publisher.send(probe.timedMessage(0));
            std::this_thread::sleep_for(50ms);
            if (camera.packets.load() > before)
            {
                firstDelivery = secondsSince(connect);
                break;
            }
        }
        const int during = peakDescriptors.load();
        for (Attacker& attacker: attackers)
        {
            ::close(attacker.hold);
            if (attacker.pid > 0)
                ::waitpid(attacker.pid, nullptr, 0);
        }
        double afterClose = -1;
        const Clock::time_point closed = Clock::now();
        while (firstDelivery < 0 && secondsSince(closed) < 20)
        {
            publisher.send(probe.timedMessage(0));
            std::this_thread::sleep_for(50ms);
            if (camera.packets.load() > before)
                afterClose = secondsSince(closed);
        }
        stopSampling.store(true);
        sampler.join();
        std::printf("  connections            %d open (%d refused at once) in %.1f s\n", opened,
            refused, attacked);
        std::printf("  host's descriptors     %d before, %d when the publisher came, peak %d (its"
                    " limit %llu)\n",
            baseline, held, during, (unsigned long long) hostLimit);
        if (firstDelivery >= 0)
            std::printf(
                "  new publisher          first message delivered after %.2f s\n", firstDelivery);
        else
            std::printf("  new publisher          nothing delivered within 60 s; %s\n",
                afterClose >= 0 ? ("delivered " + std::to_string(afterClose).substr(0, 4)
                    + " s after the connections closed")
                                      .c_str()
                                : "nor within 20 s after the connections closed");
    }
}

// ---- Connections as a real network leaves them ----

constexpr int kMetricsPort = 9100;

/** One scrape of the probe host's metrics endpoint: how long it took, and the page. */
struct Scrape
{
    double seconds = -1;
    std::string page;

    /** A sample's value on the page, or -1. */
    long long value(const std::string& name) const
    {
        const std::size_t at = page.find("\n" + name + " ");
        return at == std::string::npos ? -1 : std::atoll(page.c_str() + at + name.size() + 2);
    }
};

Scrape scrapeMetrics(int timeoutMs = 5000)
{
    Scrape scrape;
    const Clock::time_point start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons((std::uint16_t) kMetricsPort);
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    (void) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    (void) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const char request[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0
        && ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) > 0)
    {
        char buffer[8192];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            scrape.page.append(buffer, (std::size_t) got);
        if (!scrape.page.empty())
            scrape.seconds = secondsSince(start);
    }
    ::close(fd);
    return scrape;
}

/** The figures the connection scenarios print at each moment they look. */
void printConnections(const char* moment, ProbeHost& probe)
{
    const Scrape scrape = scrapeMetrics();
    std::printf("  %-28s descriptors %d, RSS %.0f MiB, publishers_connected %lld, connections"
                " the kernel holds to 9911 %d, /metrics answered in %s\n",
        moment, probe.process().descriptorCount(), mib(probe.process().statusKiB("VmRSS")),
        scrape.value("zelvaron_relay_publishers_connected"),
        zelvaron::testing::establishedToPort(zelvaron::product::kFallbackServicePort),
        scrape.seconds < 0 ? "nothing within 5 s"
                           : (std::to_string((int) (scrape.seconds * 1000)) + " ms").c_str());
}

/** A raw connection that finishes the handshake from `from`, or an unconnected one. */
zelvaron::testing::RawZmtpPeer handshakenPeer(const char* from)
{
    zelvaron::testing::RawZmtpPeer peer;
    if (peer.connect(from, "127.0.0.1", zelvaron::product::kFallbackServicePort)
        && peer.handshake(2000))
    {
        return peer;
    }
    peer.close();
    return peer;
}

/** A CURVE key pair in ZeroMQ's Z85 text. */
struct CurvePair
{
    std::string publicKey;
    std::string secretKey;
};

CurvePair newCurvePair()
{
    char publicKey[41] = {};
    char secretKey[41] = {};
    (void) zmq_curve_keypair(publicKey, secretKey);
    return {publicKey, secretKey};
}

/**
 * Time from a new publisher's connect to its first message handled; -1 if none within 20 s.
 * With a server key, it speaks CURVE with its own pair.
 */
double newcomerDelivery(ProbeHost& probe, const char* from, const std::string& serverKey = {},
    const CurvePair& own = {})
{
    zmq::context_t context;
    zmq::socket_t socket(context, zmq::socket_type::pub);
    socket.set(zmq::sockopt::linger, 0);
    if (!serverKey.empty())
    {
        socket.set(zmq::sockopt::curve_serverkey, serverKey);
        socket.set(zmq::sockopt::curve_publickey, own.publicKey);
        socket.set(zmq::sockopt::curve_secretkey, own.secretKey);
    }
    ProbeBoard::Camera& camera = probe.board().cameras[0];
    const std::uint64_t before = camera.packets.load();
    const Clock::time_point start = Clock::now();
    socket.connect(std::string("tcp://") + from
        + ":0;127.0.0.1:" + std::to_string(zelvaron::product::kFallbackServicePort));
    while (secondsSince(start) < 20)
    {
        (void) socket.send(zmq::buffer(probe.timedMessage(0)), zmq::send_flags::dontwait);
        std::this_thread::sleep_for(20ms);
        if (camera.packets.load() > before)
            return secondsSince(start);
    }
    return -1;
}

/**
 * A publisher whose machine vanishes without closing its connection (here: a raw ZMTP peer
 * that stops answering anything, its connection left standing), then comes back at the same
 * address, 67 times; and how long the dead connections are kept.
 */
void deadPeers()
{
    constexpr int kReturns = 67;
    std::printf("dead peers: a publisher from 127.0.0.2 vanishes without closing and comes back"
                " on a new connection, %d times\n",
        kReturns);
    std::fflush(stdout);
    ProbeHost probe(1, {"MetricsPort=" + std::to_string(kMetricsPort)});
    if (!probe.warmUpAndLeave())
        return;
    printConnections("before", probe);
    std::vector<zelvaron::testing::RawZmtpPeer> dead;
    int delivered = 0;
    int refused = 0;
    int firstRefused = -1;
    ProbeBoard::Camera& camera = probe.board().cameras[0];
    for (int i = 0; i < kReturns; ++i)
    {
        zelvaron::testing::RawZmtpPeer peer = handshakenPeer("127.0.0.2");
        const std::uint64_t before = camera.packets.load();
        if (peer.fd() < 0 || !peer.sendFrame(probe.timedMessage(0)))
        {
            ++refused;
            if (firstRefused < 0)
                firstRefused = i + 1;
            continue;
        }
        const Clock::time_point sent = Clock::now();
        while (camera.packets.load() == before && secondsSince(sent) < 2)
            std::this_thread::sleep_for(5ms);
        delivered += camera.packets.load() > before ? 1 : 0;
        dead.push_back(std::move(peer));
    }
    std::printf("  %d returns: %d delivered, %d refused (the first at return %d)\n", kReturns,
        delivered, refused, firstRefused);
    printConnections("after the last return", probe);
    const Clock::time_point start = Clock::now();
    double letGo = -1;
    while (secondsSince(start) < 90)
    {
        int open = 0;
        for (zelvaron::testing::RawZmtpPeer& peer: dead)
            open += peer.closedByServer() ? 0 : 1;
        if (open <= 1)
        {
            letGo = secondsSince(start);
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    if (letGo >= 0)
        std::printf("  the dead connections let go %.1f s after the last return\n", letGo);
    else
        std::printf("  the dead connections still held 90 s after the last return\n");
    printConnections("then", probe);
}

/** An analytics machine with one PUB socket per camera pipeline, all from one address. */
void manyPublishersFromOneAddress(int publishers)
{
    constexpr int kMessages = 20;
    std::printf(
        "one address: %d publishers from 127.0.0.5, %d messages each\n", publishers, kMessages);
    std::fflush(stdout);
    ProbeHost probe(1, {"MetricsPort=" + std::to_string(kMetricsPort)});
    if (!probe.warmUpAndLeave())
        return;
    const long long refusedBefore =
        scrapeMetrics().value("zelvaron_relay_connections_refused_total");
    zmq::context_t context(2, 8192);
    std::vector<zmq::socket_t> sockets;
    for (int i = 0; i < publishers; ++i)
    {
        sockets.emplace_back(context, zmq::socket_type::pub);
        sockets.back().set(zmq::sockopt::linger, 2000);
        sockets.back().set(zmq::sockopt::sndhwm, 0);
        sockets.back().connect("tcp://127.0.0.5:0;127.0.0.1:"
            + std::to_string(zelvaron::product::kFallbackServicePort));
    }
    // Time for every connection to come up before the messages go: a PUB socket drops what it
    // is given before that.
    std::this_thread::sleep_for(3s);
    printConnections("connected", probe);
    ProbeBoard::Camera& camera = probe.board().cameras[0];
    const std::uint64_t before = camera.packets.load();
    for (int m = 0; m < kMessages; ++m)
    {
        for (zmq::socket_t& socket: sockets)
            (void) socket.send(zmq::buffer(probe.timedMessage(0)), zmq::send_flags::dontwait);
        std::this_thread::sleep_for(50ms);
    }
    const Clock::time_point sent = Clock::now();
    std::uint64_t got = 0;
    while (secondsSince(sent) < 10)
    {
        got = camera.packets.load() - before;
        if (got >= (std::uint64_t) publishers * kMessages)
            break;
        std::this_thread::sleep_for(100ms);
    }
    std::printf("  %llu of %d messages handled; %lld connections refused meanwhile\n",
        (unsigned long long) got, publishers * kMessages,
        scrapeMetrics().value("zelvaron_relay_connections_refused_total") - refusedBefore);
    sockets.clear();
    std::this_thread::sleep_for(3s);
    printConnections("3 s after all closed", probe);
}

/**
 * 24 addresses x 64 connections that finish the handshake and then say nothing, reopened as
 * they are closed, against a host whose descriptor limit is 1,024; then a publisher from a
 * 25th address. With `curve`, the port takes CURVE only, from listed addresses and keys, and
 * the connections say nothing at all (they cannot finish its handshake).
 */
void manyAddresses(bool curve)
{
    constexpr int kAddresses = 24;
    constexpr int kPerAddress = 64;
    constexpr rlim_t kHostLimit = 1024;
    std::printf("many addresses%s: %d addresses x %d silent %s connections, reopened as they"
                " are closed, host's descriptor limit %llu; then a publisher from a new"
                " address\n",
        curve ? " (CURVE, AllowedPublishers, AllowedPublisherKeys)" : "", kAddresses, kPerAddress,
        curve ? "unfinished" : "handshaken", (unsigned long long) kHostLimit);
    std::fflush(stdout);
    std::vector<std::string> settings{"MetricsPort=" + std::to_string(kMetricsPort)};
    const CurvePair server = newCurvePair();
    const CurvePair allowed = newCurvePair();
    if (curve)
    {
        const std::string keyFile = g_workDir + "/server.key";
        {
            std::ofstream file(keyFile, std::ios::trunc);
            file << "public-key = \"" << server.publicKey << "\"\nsecret-key = \""
                 << server.secretKey << "\"\n";
        }
        (void) ::chmod(keyFile.c_str(), 0600);
        settings.push_back("CurveSecretKeyFile=" + keyFile);
        settings.push_back("AllowedPublishers=127.0.0.0/8");
        settings.push_back("AllowedPublisherKeys=" + allowed.publicKey);
    }
    ProbeHost probe(1, settings, kHostLimit);
    if (curve)
    {
        if (newcomerDelivery(probe, "127.0.0.1", server.publicKey, allowed) < 0
            && newcomerDelivery(probe, "127.0.0.1", server.publicKey, allowed) < 0)
        {
            std::printf("  the camera never heard its probe\n");
            return;
        }
    }
    else if (!probe.warmUpAndLeave())
    {
        return;
    }
    printConnections("before", probe);
    std::vector<std::string> addresses;
    for (int a = 0; a < kAddresses; ++a)
        addresses.push_back("127.0.1." + std::to_string(a + 1));
    std::vector<zelvaron::testing::RawZmtpPeer> peers(kAddresses * kPerAddress);
    std::atomic<bool> stop{false};
    std::atomic<long> reopened{0};
    // Opens what is closed, again and again, while the newcomer tries.
    std::thread attacker(
        [&]()
        {
            while (!stop.load())
            {
                for (std::size_t i = 0; i < peers.size() && !stop.load(); ++i)
                {
                    if (peers[i].fd() >= 0 && !peers[i].closedByServer())
                        continue;
                    if (curve)
                    {
                        peers[i].close();
                        (void) peers[i].connect(addresses[i / kPerAddress].c_str(), "127.0.0.1",
                            zelvaron::product::kFallbackServicePort);
                    }
                    else
                    {
                        peers[i] = handshakenPeer(addresses[i / kPerAddress].c_str());
                    }
                    reopened.fetch_add(1);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    std::this_thread::sleep_for(10s);
    const double cpuBefore = probe.process().cpuSeconds();
    const Clock::time_point cpuStart = Clock::now();
    std::this_thread::sleep_for(5s);
    const double cpuShare = (probe.process().cpuSeconds() - cpuBefore) / secondsSince(cpuStart);
    printConnections("held for 10 s", probe);
    std::printf("  host's CPU over 5 s         %.0f %% of a core (connections opened: %ld)\n",
        cpuShare * 100, reopened.load());
    const double delivery = curve ? newcomerDelivery(probe, "127.0.2.1", server.publicKey, allowed)
                                  : newcomerDelivery(probe, "127.0.2.1");
    if (delivery >= 0)
        std::printf("  newcomer from 127.0.2.1     first message handled after %.2f s\n", delivery);
    else
        std::printf("  newcomer from 127.0.2.1     nothing handled within 20 s\n");
    printConnections("with the newcomer", probe);
    stop.store(true);
    attacker.join();
    // What holding them costs, once nothing new comes.
    std::this_thread::sleep_for(1s);
    const double quietBefore = probe.process().cpuSeconds();
    const Clock::time_point quietStart = Clock::now();
    std::this_thread::sleep_for(5s);
    std::printf("  host's CPU holding them     %.0f %% of a core over 5 s, none reopened\n",
        (probe.process().cpuSeconds() - quietBefore) / secondsSince(quietStart) * 100);
    peers.clear();
}

/** 4 addresses x 64 connections, each sending a 4 MiB frame all but its last 1,000 bytes. */
void halfSentFrames()
{
    constexpr int kAddresses = 4;
    constexpr int kPerAddress = 64;
    const std::size_t frame = kMaxMessageBytes;
    std::printf("half-sent frames: %d addresses x %d connections, each sending a frame of %zu"
                " bytes all but its last 1,000, then nothing\n",
        kAddresses, kPerAddress, frame);
    std::fflush(stdout);
    ProbeHost probe(1, {"MetricsPort=" + std::to_string(kMetricsPort)});
    if (!probe.warmUpAndLeave())
        return;
    printConnections("before", probe);
    std::vector<zelvaron::testing::RawZmtpPeer> peers(kAddresses * kPerAddress);
    std::atomic<int> sent{0};
    std::atomic<long> peakKiB{0};
    std::atomic<bool> sampling{true};
    std::thread sampler(
        [&]()
        {
            while (sampling.load())
            {
                peakKiB.store(std::max(peakKiB.load(), probe.process().statusKiB("VmRSS")));
                std::this_thread::sleep_for(20ms);
            }
        });
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> senders;
    for (int a = 0; a < kAddresses; ++a)
    {
        senders.emplace_back(
            [&, a]()
            {
                const std::string from = "127.0.3." + std::to_string(a + 1);
                for (int i = 0; i < kPerAddress; ++i)
                {
                    zelvaron::testing::RawZmtpPeer& peer =
                        peers[(std::size_t)(a * kPerAddress + i)];
                    peer = handshakenPeer(from.c_str());
                    if (peer.fd() >= 0 && peer.sendFramePart(frame, frame - 1000))
                        sent.fetch_add(1);
                }
            });
    }
    for (std::thread& sender: senders)
        sender.join();
    std::printf("  %d frames sent all but their end in %.1f s\n", sent.load(), secondsSince(start));
    std::this_thread::sleep_for(2s);
    int open = 0;
    for (zelvaron::testing::RawZmtpPeer& peer: peers)
        open += peer.closedByServer() ? 0 : 1;
    printConnections("2 s after", probe);
    std::printf("  connections still open       %d; peak RSS while sending %.0f MiB\n", open,
        mib(peakKiB.load()));
    const double delivery = newcomerDelivery(probe, "127.0.4.1");
    std::printf("  newcomer from 127.0.4.1     first message handled after %.2f s\n", delivery);
    const Clock::time_point wait = Clock::now();
    while (secondsSince(wait) < 60)
    {
        open = 0;
        for (zelvaron::testing::RawZmtpPeer& peer: peers)
            open += peer.closedByServer() ? 0 : 1;
        if (open == 0)
            break;
        std::this_thread::sleep_for(200ms);
    }
    std::printf("  every half-sent connection closed after %.1f s (%d still open)\n",
        secondsSince(start), open);
    sampling.store(false);
    sampler.join();
    printConnections("then", probe);
}

/** SIGTERM of the host while the reader of its --output FIFO has stopped reading. */
void sigtermWithStalledFifo()
{
    std::printf("SIGTERM of the host while the reader of its --output FIFO reads nothing:\n");
    std::fflush(stdout);
    const std::string fifo = g_workDir + "/packets.fifo";
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0)
    {
        std::printf("  no FIFO: %s\n", std::strerror(errno));
        return;
    }
    // Opened first, so that the host's open for writing finds a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const std::string camera = cameraId(0);
    Host host({"--camera", camera, "--output", fifo});
    Publisher publisher;
    char buffer[1 << 16];
    std::size_t read = 0;
    const Clock::time_point start = Clock::now();
    while (read == 0 && secondsSince(start) < 60)
    {
        publisher.send(metaMessage(camera, 0));
        std::this_thread::sleep_for(200ms);
        for (ssize_t got; (got = ::read(reader, buffer, sizeof(buffer))) > 0;)
            read += (std::size_t) got;
    }
    if (read == 0)
    {
        std::printf("  the host never wrote to the FIFO\n");
        ::close(reader);
        return;
    }
    // The reader stops; enough packets to fill the pipe several times over.
    for (int i = 0; i < 5000; ++i)
        publisher.send(metaMessage(camera, i));
    std::this_thread::sleep_for(3s);
    const Clock::time_point term = Clock::now();
    ::kill(host.pid(), SIGTERM);
    int status = 0;
    while (!host.exited(&status) && secondsSince(term) < 20)
        std::this_thread::sleep_for(20ms);
    if (host.exited(&status))
    {
        std::printf("  exit after %.2f s, status %d\n", secondsSince(term),
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    else
    {
        // The reader resumes.
        const Clock::time_point resumed = Clock::now();
        while (!host.exited(&status) && secondsSince(resumed) < 20)
        {
            while (::read(reader, buffer, sizeof(buffer)) > 0)
            {}
            std::this_thread::sleep_for(10ms);
        }
        std::printf("  no exit within 20 s; %s\n",
            host.exited(&status) ? ("exit " + std::to_string(secondsSince(resumed)).substr(0, 4)
                + " s after the reader resumed, status "
                + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1))
                                       .c_str()
                                 : "nor within 20 s after the reader resumed (killed)");
    }
    ::close(reader);
}

/**
 * zelvaron-soak --eavesdrop SECONDS ENDPOINT...: subscribes to everything at each endpoint and
 * prints how many messages came within the time.
 */
int eavesdropMain(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    zmq::context_t context;
    zmq::socket_t subscriber(context, zmq::socket_type::sub);
    subscriber.set(zmq::sockopt::linger, 0);
    subscriber.set(zmq::sockopt::subscribe, "");
    for (int i = 3; i < argc; ++i)
        subscriber.connect(argv[i]);
    std::size_t messages = 0;
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) < std::atof(argv[2]))
    {
        zmq::message_t message;
        subscriber.set(zmq::sockopt::rcvtimeo, 100);
        if (subscriber.recv(message, zmq::recv_flags::none))
            ++messages;
    }
    std::printf("%zu\n", messages);
    return 0;
}

/** Abstract Unix sockets listening in this network namespace, as ZeroMQ endpoints. */
std::vector<std::string> abstractListeners()
{
    std::ifstream file("/proc/net/unix");
    std::vector<std::string> endpoints;
    std::string line;
    std::getline(file, line); //< The heading.
    while (std::getline(file, line))
    {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode, path;
        fields >> number >> references >> protocol >> flags >> type >> state >> inode >> path;
        // Listening: the flag __SO_ACCEPTCON.
        if (flags == "00010000" && path.size() > 1 && path[0] == '@')
        {
            const std::string endpoint = "ipc://" + path;
            if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end())
                endpoints.push_back(endpoint);
        }
    }
    return endpoints;
}

/** Whether another local user can read the cameras' messages off the agents' endpoint. */
void privateEndpoint()
{
    std::printf("the agents' endpoint, seen from another user (uid 65534):\n");
    std::fflush(stdout);
    ProbeHost probe(2);
    Publisher publisher;
    if (!probe.warmUp(publisher, 60s))
    {
        std::printf("  not every camera heard its probe\n");
        return;
    }
    const std::vector<std::string> endpoints = abstractListeners();
    if (endpoints.empty())
    {
        std::printf("  no abstract endpoint listens in /proc/net/unix: nothing for another"
                    " process to subscribe to\n");
        return;
    }
    int output[2];
    if (::pipe(output) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(output[1], 1);
        ::close(output[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(125);
        std::vector<char*> argv{const_cast<char*>(g_selfPath.c_str()),
            const_cast<char*>("--eavesdrop"), const_cast<char*>("4")};
        for (const std::string& endpoint: endpoints)
            argv.push_back(const_cast<char*>(endpoint.c_str()));
        argv.push_back(nullptr);
        ::execv(g_selfPath.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::this_thread::sleep_for(1s); //< Connected before the messages go.
    int sent = 0;
    for (const Clock::time_point start = Clock::now(); secondsSince(start) < 2; ++sent)
    {
        publisher.send(probe.timedMessage(sent % 2));
        std::this_thread::sleep_for(50ms);
    }
    std::string text;
    char buffer[64];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, (std::size_t) got);
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string listed;
    for (const std::string& endpoint: endpoints)
        listed += " " + endpoint;
    std::printf("  abstract endpoints listening in /proc/net/unix:%s\n", listed.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("  the subscriber of uid 65534 did not run (status %d)\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    else
        std::printf("  a subscriber of uid 65534 read %ld of the %d messages sent\n",
            std::atol(text.c_str()), sent);
}

bool selected(const std::string& name)
{
    const char* const only = std::getenv("SOAK_ONLY");
    if (!only || !*only)
        return true;
    const std::string list = std::string(",") + only + ",";
    return list.find("," + name + ",") != std::string::npos;
}

int intArgument(const char* text, int fallback)
{
    return text && *text ? std::atoi(text) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--probe-host")
        return probeHostMain(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--eavesdrop")
        return eavesdropMain(argc, argv);
    // zelvaron-soak HOST PLUGIN [SECONDS [CAMERAS [RATE]]]
    if (argc < 3)
    {
        std::cerr << "usage: zelvaron-soak HOST PLUGIN [SECONDS [CAMERAS [RATE]]]\n";
        return 2;
    }
    // Absolute: the benchmark works in a folder of its own.
    char resolved[PATH_MAX];
    g_hostPath = ::realpath(argv[1], resolved) ? resolved : argv[1];
    g_pluginPath = ::realpath(argv[2], resolved) ? resolved : argv[2];
    g_selfPath = ::realpath("/proc/self/exe", resolved) ? resolved : argv[0];
    const int seconds = intArgument(argc > 3 ? argv[3] : nullptr, 180);
    const int cameraCount = intArgument(argc > 4 ? argv[4] : nullptr, 64);
    const int rate = intArgument(argc > 5 ? argv[5] : nullptr, 30);

    char folder[] = "/tmp/zelvaron-soak-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    g_workDir = folder;
    // The churn runs the plug-in in this process; its log goes to the work folder as well.
    if (::chdir(folder) != 0)
        return 1;
    std::signal(SIGPIPE, SIG_IGN);

    std::cout << "work folder " << g_workDir << "\n";
    if (selected("bound"))
        peakForAMessageAtTheBound();
    if (selected("soak"))
        soak(cameraCount, rate, seconds);
    if (selected("churn"))
        churn(256);
    if (selected("sigterm"))
        sigtermWithCameras(256);
    if (selected("manifests"))
        manifests();
    std::cout.flush();
    if (selected("flood"))
        flood(false);
    if (selected("flood-caption"))
        flood(true);
    if (selected("stall"))
        stall(intArgument(std::getenv("STALL_SECONDS"), 40));
    if (selected("handshake"))
        handshakeFlood();
    if (selected("dead-peers"))
        deadPeers();
    if (selected("one-address"))
    {
        manyPublishersFromOneAddress(300);
        manyPublishersFromOneAddress(1000);
    }
    if (selected("many-addresses"))
        manyAddresses(false);
    if (selected("many-addresses-curve"))
        manyAddresses(true);
    if (selected("half-sent"))
        halfSentFrames();
    if (selected("sigterm-fifo"))
        sigtermWithStalledFifo();
    if (selected("private-endpoint"))
        privateEndpoint();
    return 0;
}
