// How well a capture keeps the times its frames arrived at, and a replay at the recorded pace the
// gaps and bursts between them: a stand-in relay publishes a schedule of bursts and gaps, the
// capture records it, and the capture is published again at 1x and 2x into a subscriber that
// stamps each arrival. Prints, for each stage, how far the offsets were from those intended
// (median, 99th percentile, largest) and the share within the tolerance. A benchmark: it
// asserts nothing, since a loaded machine is late by its own amount.
//
//   zelvaron-bench-pace [--tolerance-ms 2]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "tools/capture.h"
#include "tools/publisher.h"

using namespace zelvaron::tools;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

/** Offsets in microseconds: bursts of 20 frames 500 µs apart every 100 ms, and a 1 s gap. */
std::vector<std::int64_t> schedule()
{
    std::vector<std::int64_t> offsets;
    std::int64_t burstStart = 0;
    for (int burst = 0; burst < 20; ++burst)
    {
        for (int i = 0; i < 20; ++i)
            offsets.push_back(burstStart + i * 500);
        burstStart += burst == 9 ? 1'000'000 : 100'000;
    }
    return offsets;
}

std::string frame(std::size_t i)
{
    return "{\"src_uuid\":\"6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14\",\"n\":" + std::to_string(i)
        + ",\"meta\":{\"metadata\":{\"annotations\":[]}}}";
}

void printErrors(const char* stage, const std::vector<std::int64_t>& intendedUs,
    const std::vector<std::int64_t>& gotUs, double toleranceMs)
{
    if (gotUs.size() != intendedUs.size() || gotUs.empty())
    {
        std::printf("%-34s %zu of %zu frames arrived\n", stage, gotUs.size(), intendedUs.size());
        return;
    }
    // Both from their first frame: what matters is the spacing, not when the run began.
    std::vector<std::int64_t> errors;
    for (std::size_t i = 0; i < gotUs.size(); ++i)
        errors.push_back(std::llabs((gotUs[i] - gotUs[0]) - (intendedUs[i] - intendedUs[0])));
    std::vector<std::int64_t> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    const auto within = std::count_if(errors.begin(), errors.end(),
        [&](std::int64_t e)
        {
            return static_cast<double>(e) <= toleranceMs * 1000;
        });
    std::printf("%-34s %5zu frames  error median %6lld us  p99 %6lld us  max %6lld us  "
                "within %.1f ms: %5.1f%%\n",
        stage, errors.size(), static_cast<long long>(sorted[sorted.size() / 2]),
        static_cast<long long>(sorted[sorted.size() * 99 / 100]),
        static_cast<long long>(sorted.back()), toleranceMs,
        100.0 * static_cast<double>(within) / static_cast<double>(errors.size()));
}

/** A subscriber on a thread of its own that stamps each arrival. */
class StampingSubscriber
{
public:
    StampingSubscriber()
    {
        m_socket.set(zmq::sockopt::subscribe, "");
        m_socket.set(zmq::sockopt::rcvtimeo, 20);
        m_socket.bind("tcp://127.0.0.1:*");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
        m_thread = std::thread(
            [this]
            {
                zmq::message_t message;
                while (!m_stop.load())
                {
                    if (m_socket.recv(message))
                        m_arrivals.push_back(Clock::now());
                }
            });
    }

    std::vector<std::int64_t> stop()
    {
        m_stop.store(true);
        m_thread.join();
        std::vector<std::int64_t> us;
        for (const auto& t: m_arrivals)
            us.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(t - m_arrivals[0]).count());
        return us;
    }

    const std::string& endpoint() const { return m_endpoint; }

private:
    zmq::context_t m_context{1};
    zmq::socket_t m_socket{m_context, zmq::socket_type::sub};
    std::string m_endpoint;
    std::atomic<bool> m_stop{false};
    std::vector<Clock::time_point> m_arrivals;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    double toleranceMs = 2;
    if (argc == 3 && std::strcmp(argv[1], "--tolerance-ms") == 0)
        toleranceMs = std::atof(argv[2]);

    const std::vector<std::int64_t> intended = schedule();
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < intended.size(); ++i)
        frames.push_back(frame(i));

    // 1. A stand-in relay publishes the schedule; the capture stamps what arrives.
    zmq::context_t context(1);
    zmq::socket_t relay(context, zmq::socket_type::xpub);
    relay.bind("tcp://127.0.0.1:*");
    CaptureOptions options;
    options.endpoint = relay.get(zmq::sockopt::last_endpoint);
    std::ostringstream file;
    std::atomic<bool> stopCapture{false};
    CaptureResult captured;
    std::thread capture(
        [&]
        {
            captured = runCapture(options, file, stopCapture);
        });
    zmq::message_t subscription;
    (void) relay.recv(subscription); // the capture has subscribed
    std::vector<std::int64_t> sentUs;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        std::this_thread::sleep_until(start + std::chrono::microseconds(intended[i]));
        sentUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        relay.send(zmq::buffer(frames[i]), zmq::send_flags::none);
    }
    std::this_thread::sleep_for(200ms);
    stopCapture.store(true);
    capture.join();

    std::istringstream written(file.str());
    const Recording recording = readRecordingWithTimes(written);
    std::vector<std::int64_t> recordedUs;
    std::vector<std::string> recordedFrames;
    for (const auto& message: recording.messages)
    {
        recordedUs.push_back(*message.offsetUs);
        recordedFrames.push_back(message.text);
    }
    std::printf("pace of %zu frames: bursts of 20 at 500 us, 100 ms apart, one gap of 1 s; "
                "%llu lost by the capture\n",
        frames.size(), static_cast<unsigned long long>(captured.framesLost));
    printErrors("capture: recorded vs sent", sentUs, recordedUs, toleranceMs);

    // 2. The capture replayed at its recorded pace, and twice as fast.
    for (const double speed: {1.0, 2.0})
    {
        StampingSubscriber subscriber;
        Publisher::Options publisherOptions;
        publisherOptions.settleDelay = 100ms;
        Publisher publisher(publisherOptions);
        publisher.connect(subscriber.endpoint());
        if (!publisher.waitForSubscriber(10s))
        {
            std::printf("no subscriber\n");
            return 1;
        }
        publisher.publishAtOffsets(recordedFrames, recordedUs, speed);
        publisher.close();
        std::this_thread::sleep_for(200ms);
        std::vector<std::int64_t> expected;
        for (const std::int64_t us: recordedUs)
            expected.push_back(static_cast<std::int64_t>(static_cast<double>(us) / speed));
        char stage[64];
        std::snprintf(stage, sizeof(stage), "replay %gx: arrived vs recorded", speed);
        printErrors(stage, expected, subscriber.stop(), toleranceMs);
    }
    return 0;
}
