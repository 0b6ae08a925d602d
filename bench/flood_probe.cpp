// A quick look at the host process's memory under the two loads that queues bounded in
// messages only could not hold: 500 messages of 4 MB to one camera as fast as the publisher
// can, and a camera whose handler stalls (the test host's output is a FIFO nobody reads) while
// 1 MB messages keep coming. Prints the host's peak and resident memory; asserts nothing.
//
// Beside the soak's flood and stall it is the one figure of zelvaron-host itself, with its
// output queue and writer, when its output stalls: then every camera's handler blocks at once
// and the whole byte budget fills, where the soak's stall blocks one camera's handler in a
// probe host and its sigterm-fifo times only the exit.
//
//   zelvaron-flood-probe HOST PLUGIN WORKDIR
//
// It uses the product's ports (9911, 688): run it in a network namespace of its own.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zmq.hpp>

#include "bench/bench_support.h"
#include "product/constants.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace zelvaron::bench;

const std::string kCamera = "{00000001-0000-4000-8000-000000000001}";
const std::string kOther = "{00000002-0000-4000-8000-000000000002}";

/** An event message of about `bytes`, its bulk in a member the translation does not read. */
std::string paddedEvent(const std::string& camera, std::size_t bytes, int sequence)
{
    const std::string head = routing(camera) + R"(,"caption":"c)" + std::to_string(sequence)
        + R"(","description":"d","source":"fence","event":{},"padding":")";
    return head + std::string(bytes > head.size() + 2 ? bytes - head.size() - 2 : 0, 'x') + "\"}";
}

pid_t startHost(const std::string& host, const std::string& plugin, const std::string& workDir,
    const std::string& output)
{
    return spawnInFolder(host,
        {"--plugin", plugin, "--camera", kCamera, "--camera", kOther, "--output", output}, workDir);
}

void stopHost(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void flood(const std::string& host, const std::string& plugin, const std::string& workDir)
{
    const pid_t pid = startHost(host, plugin, workDir, "/dev/null");
    Publisher publisher;
    std::this_thread::sleep_for(7s); //< The relay's start-up delay, and the connection.
    const long before = statusKiB(pid, "VmRSS");
    constexpr int kMessages = 500;
    const std::size_t size = zelvaron::product::kMaxMessageBytes - 1024;
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i)
        texts.push_back(paddedEvent(kCamera, size, i));
    const Clock::time_point start = Clock::now();
    long peak = 0;
    for (int i = 0; i < kMessages; ++i)
    {
        publisher.send(texts[i % texts.size()]);
        peak = std::max(peak, statusKiB(pid, "VmRSS"));
    }
    const double sending = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < 100; ++i)
    {
        peak = std::max(peak, statusKiB(pid, "VmRSS"));
        std::this_thread::sleep_for(50ms);
    }
    const long hwm = statusKiB(pid, "VmHWM");
    std::this_thread::sleep_for(25s);
    std::printf("flood, %d x %zu bytes to one camera in %.1f s: RSS %.0f MiB before, peak "
                "%.0f MiB (VmHWM), %.0f MiB 30 s after\n",
        kMessages, size, sending, mib(before), mib(std::max(peak, hwm)),
        mib(statusKiB(pid, "VmRSS")));
    stopHost(pid);
}

void stalledConsumer(const std::string& host, const std::string& plugin, const std::string& workDir,
    std::size_t size, int seconds)
{
    const std::string fifo = workDir + "/stalled.fifo";
    ::unlink(fifo.c_str());
    ::mkfifo(fifo.c_str(), 0600);
    const pid_t pid = startHost(host, plugin, workDir, fifo);
    // Opened, never read: the host's writer blocks once the pipe is full, then its queue,
    // then the push of every camera's packets.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    Publisher publisher;
    std::this_thread::sleep_for(7s);
    const long before = statusKiB(pid, "VmRSS");
    const std::string text = paddedEvent(kCamera, size, 0);
    const Clock::time_point start = Clock::now();
    long peak = 0;
    int sent = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds))
    {
        publisher.send(text);
        ++sent;
        peak = std::max(peak, statusKiB(pid, "VmRSS"));
        std::this_thread::sleep_for(2ms);
    }
    std::printf("stalled consumer, %d x %zu bytes over %d s: RSS %.0f MiB before, peak %.0f MiB, "
                "%.0f MiB at the end\n",
        sent, size, seconds, mib(before), mib(std::max(peak, statusKiB(pid, "VmHWM"))),
        mib(statusKiB(pid, "VmRSS")));
    stopHost(pid);
    ::close(reader);
    ::unlink(fifo.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s HOST PLUGIN WORKDIR\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    flood(argv[1], argv[2], argv[3]);
    stalledConsumer(argv[1], argv[2], argv[3], 1024 * 1024, 20);
    stalledConsumer(argv[1], argv[2], argv[3], 3900 * 1024, 20);
    return 0;
}
