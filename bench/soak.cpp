// The reliability benchmark: runs the test host with the built plug-in as the server would and
// prints what an operator would want to know of it over time. It asserts nothing.
//
//   - the peak memory of the host's process for one message at the size bound;
//   - a soak: CAMERAS cameras, each sent RATE messages a second for SECONDS, with the loss, the
//     host's resident memory at the start, after the warm-up and at the end, and its CPU
//     seconds per 1000 messages;
//   - 256 device agents created and released (seconds in all);
//   - SIGTERM of the host with 256 cameras (seconds to exit);
//   - zelvaron-host --manifests (seconds).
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

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zmq.hpp>

#include "host/plugin_host.h"
#include "product/constants.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using zelvaron::product::kMaxMessageBytes;

std::string g_hostPath;
std::string g_pluginPath;
std::string g_workDir;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string cameraId(int number)
{
    char text[64];
    std::snprintf(text, sizeof(text), "{%08X-0000-4000-8000-%012X}", number + 1, number + 1);
    return text;
}

std::string routing(const std::string& camera)
{
    return R"({"src_uuid":")" + camera.substr(1, camera.size() - 2) + "\"";
}

/** The host as a child process in the work folder, its output sent to files. */
class Host
{
public:
    explicit Host(const std::vector<std::string>& arguments)
    {
        m_pid = ::fork();
        if (m_pid == 0)
        {
            if (::chdir(g_workDir.c_str()) != 0)
                ::_exit(126);
            const int out = ::open("host.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open("host.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(g_hostPath.c_str())};
            for (const std::string& argument: arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(g_hostPath.c_str(), argv.data());
            ::_exit(127);
        }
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
        std::ifstream file("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(file, line);)
        {
            if (line.rfind(name + ":", 0) == 0)
                return std::atol(line.c_str() + name.size() + 1);
        }
        return -1;
    }

    /** User and system CPU seconds so far. */
    double cpuSeconds() const
    {
        std::ifstream file("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), {});
        // Fields after the command name, which is in parentheses and may hold blanks.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 13; ++i)
            rest >> field;
        long user = 0;
        long system = 0;
        rest >> user >> system;
        return (double) (user + system) / (double) ::sysconf(_SC_CLK_TCK);
    }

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

/** Lines of packets.jsonl, counted as they are written. */
class PacketFile
{
public:
    std::size_t lines()
    {
        if (!m_file.is_open())
            m_file.open(g_workDir + "/packets.jsonl", std::ios::binary);
        char buffer[1 << 16];
        for (;;)
        {
            m_file.read(buffer, sizeof(buffer));
            const std::streamsize got = m_file.gcount();
            m_lines += (std::size_t) std::count(buffer, buffer + got, '\n');
            if (got < (std::streamsize) sizeof(buffer))
                break;
        }
        m_file.clear();
        return m_lines;
    }

private:
    std::ifstream m_file;
    std::size_t m_lines = 0;
};

struct Publisher
{
    zmq::context_t context;
    zmq::socket_t socket{context, zmq::socket_type::pub};

    Publisher()
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::sndhwm, 0);
        socket.connect(
            "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kFallbackServicePort));
    }

    void send(const std::string& text) { socket.send(zmq::buffer(text), zmq::send_flags::none); }
};

std::string metaMessage(const std::string& camera, int sequence)
{
    std::string text = routing(camera) + R"(,"timestamp":)" + std::to_string(sequence)
        + R"(,"meta":{"metadata":{"annotations":[)";
    for (int i = 0; i < 3; ++i)
    {
        text += (i ? "," : "") + std::string(R"({"track_id":)") + std::to_string(sequence % 50 + i)
            + R"(,"class":"car","score":0.9,"bbox":[0.1,0.2,0.3,0.4]})";
    }
    return text + "]}}}";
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
    PacketFile& packets, std::chrono::seconds timeout)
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
            PacketFile packets;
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
    PacketFile packets;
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

int intArgument(const char* text, int fallback)
{
    return text && *text ? std::atoi(text) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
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
    peakForAMessageAtTheBound();
    soak(cameraCount, rate, seconds);
    churn(256);
    sigtermWithCameras(256);
    manifests();
    return 0;
}
