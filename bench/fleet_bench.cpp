// A fleet of servers on one machine: HOSTS test hosts, each with CAMERAS cameras of its own and
// a service port of its own, and one analytics server (a publish socket here) that connects to
// every host and publishes every camera's messages to all of them, as a site's analytics server
// does when it cannot tell which server holds which camera. In front of each host a TCP proxy
// counts what reaches it: the bytes, and the message frames of ZeroMQ's framing. For each host:
// frames and bytes beside its own cameras' share, the packets its agents gave against the
// messages sent to its cameras, and its CPU seconds. All of it twice: with the engine setting
// ReceiveOnlyOwnCameras off and on (an engine that does not know the setting ignores it, and
// the two runs then show the same).
//
//   zelvaron-bench-fleet HOST PLUGIN [HOSTS [CAMERAS [SECONDS [RATE]]]]
//
// RATE is messages a second per camera (default 10), SECONDS the length of the measured
// stretch (default 20). It binds ports of its own and each host its relay's loopback port
// (688, which only the first gets; the others retry it, as they would beside a local tool):
// run it in a network namespace of its own (make bench-fleet does so for root). It prints
// figures and asserts nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zmq.hpp>

#include "bench/bench_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace zelvaron::bench;

/** What a frame of this body takes on the wire: the flags, the size (1 or 8 bytes), the body. */
std::uint64_t wireBytes(std::size_t body)
{
    return 1 + (body > 255 ? 8 : 1) + body;
}

/**
 * Reads ZeroMQ's framing (the 64-byte greeting, then frames: flags, a size of one byte or of
 * eight, the body) from a stream's bytes as they come, and counts the frames that are not
 * commands and their bytes.
 */
class FrameCounter
{
public:
    void feed(const unsigned char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size;)
        {
            if (m_greeting < 64)
            {
                const std::size_t take = std::min<std::size_t>(64 - m_greeting, size - i);
                m_greeting += take;
                i += take;
                continue;
            }
            if (m_remaining > 0)
            {
                const std::uint64_t take = std::min<std::uint64_t>(m_remaining, size - i);
                m_remaining -= take;
                i += take;
                continue;
            }
            // A frame's head.
            if (m_headBytes == 0)
            {
                m_flags = data[i++];
                m_sizeBytes = (m_flags & 0x02) ? 8 : 1;
                m_headBytes = 1;
                m_size = 0;
                continue;
            }
            m_size = (m_size << 8) | data[i++];
            if (++m_headBytes == 1 + m_sizeBytes)
            {
                if (!(m_flags & 0x04))
                {
                    frames.fetch_add(1, std::memory_order_relaxed);
                    frameBytes.fetch_add(1 + m_sizeBytes + m_size, std::memory_order_relaxed);
                }
                m_remaining = m_size;
                m_headBytes = 0;
            }
        }
    }

    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> frameBytes{0};

private:
    std::size_t m_greeting = 0;
    std::uint64_t m_remaining = 0;
    unsigned char m_flags = 0;
    int m_sizeBytes = 0;
    int m_headBytes = 0;
    std::uint64_t m_size = 0;
};

/**
 * A TCP proxy on 127.0.0.1:listenPort to 127.0.0.1:targetPort that counts the bytes towards
 * the target (all of them, and the message frames among them). One connection at a time is
 * all the bench makes; later ones are served too.
 */
class CountingProxy
{
public:
    CountingProxy(int listenPort, int targetPort): m_targetPort(targetPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address = loopback(listenPort);
        if (::bind(m_listener, (const sockaddr*) &address, sizeof(address)) != 0
            || ::listen(m_listener, 16) != 0)
        {
            std::fprintf(
                stderr, "proxy: cannot listen on port %d: %s\n", listenPort, std::strerror(errno));
        }
        m_acceptor = std::thread(
            [this]()
            {
                acceptUntilStopped();
            });
    }

    ~CountingProxy()
    {
        m_stop.store(true);
        m_acceptor.join();
        for (const int fd: m_sockets)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& pump: m_pumps)
            pump.join();
        for (const int fd: m_sockets)
            ::close(fd);
        ::close(m_listener);
    }

    std::uint64_t bytes() const { return m_bytes.load(); }
    std::uint64_t frames() const
    {
        std::uint64_t sum = 0;
        for (const auto& counter: m_counters)
            sum += counter->frames.load();
        return sum;
    }
    std::uint64_t frameBytes() const
    {
        std::uint64_t sum = 0;
        for (const auto& counter: m_counters)
            sum += counter->frameBytes.load();
        return sum;
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((std::uint16_t) port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptUntilStopped()
    {
        while (!m_stop.load())
        {
            pollfd item{m_listener, POLLIN, 0};
            if (::poll(&item, 1, 100) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = loopback(m_targetPort);
            if (::connect(server, (const sockaddr*) &target, sizeof(target)) != 0)
            {
                // The host's relay is not bound yet: the publisher reconnects.
                ::close(server);
                ::close(client);
                continue;
            }
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            m_sockets.push_back(client);
            m_sockets.push_back(server);
            m_counters.push_back(std::make_unique<FrameCounter>());
            FrameCounter* const counter = m_counters.back().get();
            m_pumps.emplace_back(
                [this, client, server, counter]()
                {
                    pump(client, server, counter);
                });
            m_pumps.emplace_back(
                [this, client, server]()
                {
                    pump(server, client, nullptr);
                });
        }
    }

    void pump(int from, int to, FrameCounter* counter)
    {
        unsigned char buffer[1 << 16];
        for (;;)
        {
            const ssize_t got = ::recv(from, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            if (counter)
            {
                m_bytes.fetch_add((std::uint64_t) got, std::memory_order_relaxed);
                counter->feed(buffer, (std::size_t) got);
            }
            for (ssize_t sent = 0; sent < got;)
            {
                const ssize_t put =
                    ::send(to, buffer + sent, (std::size_t)(got - sent), MSG_NOSIGNAL);
                if (put <= 0)
                {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                sent += put;
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    const int m_targetPort;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    // Touched by the acceptor only until it has stopped.
    std::vector<int> m_sockets;
    std::vector<std::thread> m_pumps;
    std::vector<std::unique_ptr<FrameCounter>> m_counters;
    std::atomic<std::uint64_t> m_bytes{0};
};

/** One test host as a child process in a folder of its own. */
class HostProcess
{
public:
    HostProcess(
        const std::string& program, const std::string& folder, std::vector<std::string> arguments):
        m_folder(folder)
    {
        ::mkdir(folder.c_str(), 0755);
        ::mkfifo(commandsPath(folder).c_str(), 0600);
        arguments.insert(arguments.end(), {"--commands", commandsPath(folder)});
        m_pid = spawnInFolder(program, arguments, folder);
    }

    ~HostProcess() { stop(); }

    /** SIGTERM, then SIGKILL after 10 s. */
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const Clock::time_point start = Clock::now();
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0)
        {
            if (secondsSince(start) > 10)
            {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        m_pid = -1;
    }

    double cpuSeconds() const { return zelvaron::bench::cpuSeconds(m_pid); }

    /** Where the host takes camera commands (its --commands), a FIFO of its folder. */
    static std::string commandsPath(const std::string& folder) { return folder + "/commands"; }

    /**
     * One camera command to the host ("add {…}", "remove {…}"); whether it was written. The
     * host holds the FIFO open from its start; until then a write finds no reader.
     */
    bool command(const std::string& line) const
    {
        const int fd = ::open(commandsPath(m_folder).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const std::string text = line + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == (ssize_t) text.size();
        ::close(fd);
        return written;
    }

    /** Lines of its packets file so far: one per packet. */
    std::size_t packetLines() { return m_packets.lines(); }

    /** Whether the packets file names every one of these cameras. */
    bool heardAll(const std::vector<std::string>& cameras) const
    {
        std::ifstream file(m_folder + "/packets.jsonl");
        std::stringstream text;
        text << file.rdbuf();
        const std::string all = text.str();
        for (const std::string& camera: cameras)
        {
            if (all.find(camera.substr(1, camera.size() - 2)) == std::string::npos)
                return false;
        }
        return true;
    }

private:
    const std::string m_folder;
    pid_t m_pid = -1;
    LineCounter m_packets{m_folder + "/packets.jsonl"};
};

struct Options
{
    std::string hostPath;
    std::string pluginPath;
    std::string workDir;
    int hosts = 8;
    int cameras = 16;
    int seconds = 20;
    int rate = 10;
};

constexpr int kFirstServicePort = 23000;
constexpr int kFirstProxyPort = 24000;

/**
 * Polls `changed` every 5 ms until `done` says the awaited moment has come or the timeout; the
 * seconds from `since` to the moment `done` first held, or -1.
 */
template <class Done>
double secondsUntil(Clock::time_point since, double timeout, Done done)
{
    while (secondsSince(since) < timeout)
    {
        if (done())
            return secondsSince(since);
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

/**
 * The server moves a camera from one server to another: its agent ends on the old host and is
 * made on the new one, while the analytics server sends only that camera, about 1000 messages
 * a second, to both. With ReceiveOnlyOwnCameras, the old host's relay hands the removal on to
 * the publisher, which stops sending it the camera's bytes; the new host's relay hands on the
 * new subscription, and its agent receives. Times from the command written to the host's FIFO
 * (which the host reads between frames, at least every 100 ms).
 */
void moveCamera(zmq::socket_t& publisher, HostProcess& from, const CountingProxy& fromProxy,
    HostProcess& to, const CountingProxy& toProxy, const std::string& camera)
{
    std::atomic<bool> sending{true};
    std::thread flow(
        [&]()
        {
            for (int n = 1; sending.load(); ++n)
            {
                publisher.send(zmq::buffer(metaMessage(camera, n)), zmq::send_flags::none);
                std::this_thread::sleep_for(1ms);
            }
        });
    std::this_thread::sleep_for(500ms);

    // The old host: frames stop reaching its proxy. Stopped: no frame for 300 ms, measured to
    // the last frame seen.
    std::uint64_t frames = fromProxy.frames();
    Clock::time_point lastFrame = Clock::now();
    const Clock::time_point removed = Clock::now();
    const bool removeWritten = from.command("remove " + camera);
    const double stopped = secondsUntil(removed, 10,
        [&]()
        {
            const std::uint64_t now = fromProxy.frames();
            if (now != frames)
            {
                frames = now;
                lastFrame = Clock::now();
            }
            return Clock::now() - lastFrame > 300ms;
        });
    const double lastFrameAfter = std::chrono::duration<double>(lastFrame - removed).count();

    // The new host: frames reach its proxy, then its agent's packets its output.
    const std::uint64_t toFrames = toProxy.frames();
    const std::size_t toLines = to.packetLines();
    const Clock::time_point added = Clock::now();
    const bool addWritten = to.command("add " + camera);
    const double bytesFrom = secondsUntil(added, 10,
        [&]()
        {
            return toProxy.frames() > toFrames;
        });
    const double packetsFrom = secondsUntil(added, 10,
        [&]()
        {
            return to.packetLines() > toLines;
        });
    sending = false;
    flow.join();

    std::printf(
        "  move of camera %s from host 0 to host 1 (only it sent, about 1000 msg/s, to both):\n",
        camera.c_str());
    if (!removeWritten || !addWritten)
        std::printf("    a command could not be written to a host's FIFO\n");
    if (lastFrameAfter < 0)
        std::printf(
            "    old host: none of the camera's frames after its agent's end was ordered\n");
    else
        std::printf("    old host: last of the camera's frames %.3f s after its agent's end was"
                    " ordered%s\n",
            lastFrameAfter, stopped < 0 ? " (it never stopped within 10 s)" : "");
    std::printf("    new host: first frame %.3f s, first packet %.3f s after its agent was"
                " ordered (-1: none within 10 s)\n",
        bytesFrom, packetsFrom);
    std::printf("    targets: both within 1 s\n");
    std::fflush(stdout);
}

void runFleet(const Options& options, bool ownCamerasOnly)
{
    const char* const mode = ownCamerasOnly ? "on" : "off";
    std::printf("\nReceiveOnlyOwnCameras=%s: %d hosts x %d cameras, every camera %d messages/s"
                " for %d s, to every host\n",
        mode, options.hosts, options.cameras, options.rate, options.seconds);
    std::fflush(stdout);

    std::vector<std::vector<std::string>> camerasOf((std::size_t) options.hosts);
    std::vector<std::unique_ptr<CountingProxy>> proxies;
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int h = 0; h < options.hosts; ++h)
    {
        std::vector<std::string> arguments{"--plugin", options.pluginPath};
        for (int c = 0; c < options.cameras; ++c)
        {
            camerasOf[(std::size_t) h].push_back(cameraId(h * options.cameras + c));
            arguments.insert(arguments.end(), {"--camera", camerasOf[(std::size_t) h].back()});
        }
        arguments.insert(arguments.end(),
            {"--engine-setting", "ServicePort=" + std::to_string(kFirstServicePort + h),
                "--engine-setting",
                std::string("ReceiveOnlyOwnCameras=") + (ownCamerasOnly ? "true" : "false"),
                "--device-setting", "enableMetadata=true", "--output", "packets.jsonl"});
        proxies.push_back(
            std::make_unique<CountingProxy>(kFirstProxyPort + h, kFirstServicePort + h));
        hosts.push_back(std::make_unique<HostProcess>(options.hostPath,
            options.workDir + "/" + mode + "-host" + std::to_string(h), arguments));
    }

    zmq::context_t context;
    zmq::socket_t publisher(context, zmq::socket_type::pub);
    publisher.set(zmq::sockopt::linger, 0);
    publisher.set(zmq::sockopt::sndhwm, 0);
    publisher.set(zmq::sockopt::reconnect_ivl, 200);
    for (int h = 0; h < options.hosts; ++h)
        publisher.connect("tcp://127.0.0.1:" + std::to_string(kFirstProxyPort + h));

    // Until every host has heard every one of its cameras (the relays bind after their
    // start-up delay), and then a moment more for the subscriptions to settle.
    bool ready = false;
    for (const Clock::time_point start = Clock::now(); !ready && secondsSince(start) < 90;)
    {
        for (const auto& cameras: camerasOf)
        {
            for (const std::string& camera: cameras)
                publisher.send(zmq::buffer(metaMessage(camera, 0)), zmq::send_flags::none);
        }
        std::this_thread::sleep_for(500ms);
        ready = true;
        for (int h = 0; ready && h < options.hosts; ++h)
            ready = hosts[(std::size_t) h]->heardAll(camerasOf[(std::size_t) h]);
    }
    if (!ready)
    {
        std::printf("  not every host heard all its cameras within 90 s\n");
        return;
    }
    std::this_thread::sleep_for(2s);

    struct Start
    {
        std::uint64_t bytes, frames, frameBytes;
        std::size_t lines;
        double cpu;
    };
    std::vector<Start> before;
    for (int h = 0; h < options.hosts; ++h)
    {
        const auto& proxy = *proxies[(std::size_t) h];
        before.push_back({proxy.bytes(), proxy.frames(), proxy.frameBytes(),
            hosts[(std::size_t) h]->packetLines(), hosts[(std::size_t) h]->cpuSeconds()});
    }

    // Every camera of the fleet in turn, each RATE times a second.
    std::vector<std::uint64_t> sentMessages((std::size_t) options.hosts, 0);
    std::vector<std::uint64_t> sentBytes((std::size_t) options.hosts, 0);
    const int total = options.hosts * options.cameras;
    const auto tick = std::chrono::microseconds(1'000'000 / options.rate);
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (int round = 1; secondsSince(start) < options.seconds; ++round)
    {
        for (int i = 0; i < total; ++i)
        {
            const int h = i / options.cameras;
            const std::string text =
                metaMessage(camerasOf[(std::size_t) h][(std::size_t)(i % options.cameras)], round);
            publisher.send(zmq::buffer(text), zmq::send_flags::none);
            ++sentMessages[(std::size_t) h];
            sentBytes[(std::size_t) h] += wireBytes(text.size());
        }
        next += tick;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(3s);

    std::printf("  %-5s %10s %12s %12s %7s %9s %9s %7s %7s\n", "host", "frames", "bytes",
        "own bytes", "ratio", "own sent", "handled", "lost", "CPU s");
    double ratioSum = 0;
    for (int h = 0; h < options.hosts; ++h)
    {
        const auto& proxy = *proxies[(std::size_t) h];
        HostProcess& host = *hosts[(std::size_t) h];
        const Start& b = before[(std::size_t) h];
        const std::uint64_t frames = proxy.frames() - b.frames;
        const std::uint64_t bytes = proxy.bytes() - b.bytes;
        const std::size_t handled = host.packetLines() - b.lines;
        const double cpu = host.cpuSeconds() - b.cpu;
        const std::uint64_t own = sentBytes[(std::size_t) h];
        const double ratio = own ? (double) bytes / (double) own : 0;
        ratioSum += ratio;
        const std::uint64_t expected = sentMessages[(std::size_t) h];
        std::printf("  %-5d %10llu %12llu %12llu %7.3f %9llu %9zu %7lld %7.2f\n", h,
            (unsigned long long) frames, (unsigned long long) bytes, (unsigned long long) own,
            ratio, (unsigned long long) expected, handled,
            (long long) expected - (long long) handled, cpu);
    }
    std::printf("  mean ratio of bytes received to the host's own cameras' share: %.3f"
                " (target with the setting on: 1.00 +- 0.01, nothing lost)\n",
        ratioSum / options.hosts);
    std::fflush(stdout);
    if (ownCamerasOnly && options.hosts >= 2)
        moveCamera(publisher, *hosts[0], *proxies[0], *hosts[1], *proxies[1], camerasOf[0].back());
    // Hosts first: their relays' connections end before the proxies close.
    for (auto& host: hosts)
        host->stop();
}

int intArgument(int argc, char** argv, int index, int fallback)
{
    return index < argc && *argv[index] ? std::max(1, std::atoi(argv[index])) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr,
            "usage: zelvaron-bench-fleet HOST PLUGIN [HOSTS [CAMERAS [SECONDS"
            " [RATE]]]]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    char resolved[PATH_MAX];
    Options options;
    options.hostPath = ::realpath(argv[1], resolved) ? resolved : argv[1];
    options.pluginPath = ::realpath(argv[2], resolved) ? resolved : argv[2];
    options.hosts = intArgument(argc, argv, 3, 8);
    options.cameras = intArgument(argc, argv, 4, 16);
    options.seconds = intArgument(argc, argv, 5, 20);
    options.rate = intArgument(argc, argv, 6, 10);
    char folder[] = "/tmp/zelvaron-fleet-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    options.workDir = folder;
    std::printf("work folder %s\n", folder);
    runFleet(options, false);
    runFleet(options, true);
    return 0;
}
