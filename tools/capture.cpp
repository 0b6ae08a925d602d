#include "tools/capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include <zmq.h>
#include <zmq.hpp>

#include "tools/capture_format.h"
#include "tools/publisher.h"

namespace zelvaron::tools {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How soon the reader sees the end of the capture, and the writer a stop, without traffic.
constexpr auto kWakePeriod = 100ms;
// Frames taken off the socket in one go before the reader looks at its other socket again.
constexpr int kFramesPerTurn = 1000;
// A file being followed (tail -f) is at most this far behind while frames keep coming.
constexpr auto kFlushPeriod = 1s;

struct Frame
{
    std::int64_t offsetUs = 0;
    zmq::message_t bytes;
};

/**
 * The frames between the reader and the writer. push() never waits: a frame beyond the bounds
 * is counted as lost, so that the reader keeps taking frames off its socket whatever the
 * writer does.
 */
class FrameQueue
{
public:
    FrameQueue(std::size_t maxFrames, std::size_t maxBytes):
        m_maxFrames(maxFrames),
        m_maxBytes(maxBytes)
    {}

    void push(Frame frame)
    {
        const std::size_t size = frame.bytes.size();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_frames.size() >= m_maxFrames || m_bytes + size > m_maxBytes)
            {
                ++m_framesLost;
                m_bytesLost += size;
                return;
            }
            m_bytes += size;
            m_frames.push_back(std::move(frame));
        }
        m_ready.notify_one();
    }

    /** The next frame, waiting until the deadline at most. */
    std::optional<Frame> pop(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ready.wait_until(lock, deadline,
                [this]
                {
                    return !m_frames.empty();
                }))
            return std::nullopt;
        Frame frame = std::move(m_frames.front());
        m_frames.pop_front();
        m_bytes -= frame.bytes.size();
        return frame;
    }

    std::uint64_t framesLost() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_framesLost;
    }

    std::uint64_t bytesLost() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytesLost;
    }

private:
    const std::size_t m_maxFrames;
    const std::size_t m_maxBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Frame> m_frames;
    std::size_t m_bytes = 0;
    std::uint64_t m_framesLost = 0;
    std::uint64_t m_bytesLost = 0;
};

std::int64_t microsecondsSince(Clock::time_point start, Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
}

/** What the reader thread shares with the writer: its end, and why it ended early. */
struct ReaderState
{
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::string connectError; //< Written before `failed` is raised.
    std::string error;
};

/**
 * The reader thread's body: the subscribe socket and a monitor of its connections, polled
 * together, until the state's stop flag. Every failure lands in the state; nothing escapes.
 */
void readFrames(const CaptureOptions& options, const std::vector<std::string>& prefixes,
    Clock::time_point start, FrameQueue& queue, ReaderState& state, const CaptureNotes& notes)
{
    const auto note = [&notes](const std::string& line)
    {
        if (notes)
            notes(line);
    };
    try
    {
        zmq::context_t context(1);
        zmq::socket_t socket(context, zmq::socket_type::sub);
        socket.set(zmq::sockopt::rcvhwm, options.receiveHighWaterMark);
        socket.set(zmq::sockopt::linger, 0);
        for (const std::string& prefix: prefixes)
            socket.set(zmq::sockopt::subscribe, prefix);

        // Each socket monitors on an endpoint of its own context: the name only has to be
        // unique there.
        const std::string monitorEndpoint = "inproc://zelvaron-capture-monitor";
        if (zmq_socket_monitor(socket.handle(), monitorEndpoint.c_str(),
                ZMQ_EVENT_CONNECTED | ZMQ_EVENT_DISCONNECTED)
            != 0)
            throw zmq::error_t();
        zmq::socket_t monitor(context, zmq::socket_type::pair);
        monitor.set(zmq::sockopt::linger, 0);
        monitor.connect(monitorEndpoint);
        socket.connect(options.endpoint);

        bool everConnected = false;
        const auto connectDeadline = start + options.connectWait;
        while (!state.stop.load())
        {
            zmq::pollitem_t items[] = {
                {socket.handle(), 0, ZMQ_POLLIN, 0}, {monitor.handle(), 0, ZMQ_POLLIN, 0}};
            try
            {
                zmq::poll(items, 2, kWakePeriod);
            }
            catch (const zmq::error_t& e)
            {
                if (e.num() == EINTR)
                    continue;
                throw;
            }
            if (items[0].revents & ZMQ_POLLIN)
            {
                for (int i = 0; i < kFramesPerTurn; ++i)
                {
                    Frame frame;
                    if (!socket.recv(frame.bytes, zmq::recv_flags::dontwait))
                        break;
                    frame.offsetUs = microsecondsSince(start, Clock::now());
                    queue.push(std::move(frame));
                }
            }
            if (items[1].revents & ZMQ_POLLIN)
            {
                zmq::message_t event;
                zmq::message_t address;
                while (monitor.recv(event, zmq::recv_flags::dontwait))
                {
                    (void) monitor.recv(address, zmq::recv_flags::none);
                    std::uint16_t kind = 0;
                    if (event.size() >= sizeof(kind))
                        std::memcpy(&kind, event.data(), sizeof(kind));
                    if (kind == ZMQ_EVENT_CONNECTED)
                    {
                        note(std::string(everConnected ? "connected again to " : "capturing from ")
                            + options.endpoint);
                        everConnected = true;
                    }
                    else if (kind == ZMQ_EVENT_DISCONNECTED)
                    {
                        note("the connection to " + options.endpoint
                            + " ended (the server stopped?); frames sent meanwhile are not "
                              "captured, waiting for it to come back");
                    }
                }
            }
            if (!everConnected && Clock::now() >= connectDeadline)
            {
                state.connectError = nothingListensLine(options.endpoint, options.connectWait);
                state.failed.store(true);
                break;
            }
        }
        zmq_socket_monitor(socket.handle(), nullptr, 0);
    }
    catch (const std::exception& e)
    {
        state.error = std::string("capture: ") + e.what();
        state.failed.store(true);
    }
}

} // namespace

std::string nothingListensLine(const std::string& endpoint, std::chrono::milliseconds waited)
{
    return "nothing listens at " + endpoint + " (waited "
        + std::to_string((waited.count() + 999) / 1000)
        + " s): no server runs the plug-in here, or it may not bind port 688 (its log "
          "then has 'Permission denied on bind tcp://127.0.0.1:688'): give the server's "
          "service CAP_NET_BIND_SERVICE (AmbientCapabilities=CAP_NET_BIND_SERVICE in its "
          "systemd unit), restart it and capture again";
}

CaptureResult runCapture(const CaptureOptions& options, std::ostream& output,
    const std::atomic<bool>& stop, const CaptureNotes& notes)
{
    std::vector<std::string> prefixes;
    CaptureHeader header;
    header.endpoint = options.endpoint;
    for (const std::string& camera: options.cameras)
    {
        // The prefix the plug-in's agents subscribe with, spelt by the stand-in server's
        // helper: the tools do not include the plug-in's code.
        prefixes.push_back(routingPrefixFor(camera));
        header.cameras.push_back("{" + cameraIdWithoutBraces(camera) + "}");
    }
    if (prefixes.empty())
        prefixes.emplace_back();

    const auto start = Clock::now();
    header.startedUnixUs = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const auto end = options.duration ? start + *options.duration : Clock::time_point::max();

    CaptureResult result;
    const auto writeLine = [&output, &result](const std::string& line)
    {
        output.write(line.data(), static_cast<std::streamsize>(line.size()));
        output.put('\n');
        result.bytesWritten += line.size() + 1;
    };
    writeLine(captureHeaderLine(header));
    output.flush();

    FrameQueue queue(options.queueFrames, options.queueBytes);
    ReaderState state;
    std::thread reader(
        [&]
        {
            readFrames(options, prefixes, start, queue, state, notes);
        });

    auto nextFlush = start + kFlushPeriod;
    const auto writeFrame = [&](const Frame& frame)
    {
        writeLine(captureFrameLine(frame.offsetUs,
            std::string_view(static_cast<const char*>(frame.bytes.data()), frame.bytes.size())));
        ++result.frames;
    };
    while (!stop.load() && !state.failed.load() && output)
    {
        const auto now = Clock::now();
        if (now >= end)
            break;
        if (now >= nextFlush)
        {
            output.flush();
            nextFlush = now + kFlushPeriod;
        }
        if (std::optional<Frame> frame = queue.pop(std::min(end, now + kWakePeriod)))
            writeFrame(*frame);
    }
    state.stop.store(true);
    reader.join();
    // What arrived before the stop is the capture's: written out, not counted as lost.
    while (output)
    {
        std::optional<Frame> frame = queue.pop(Clock::now());
        if (!frame)
            break;
        writeFrame(*frame);
    }

    result.framesLost = queue.framesLost();
    result.bytesLost = queue.bytesLost();
    result.durationUs = microsecondsSince(start, Clock::now());
    result.connectError = state.connectError;
    result.error = state.error;
    if (output)
    {
        writeLine(captureEndLine(
            {result.frames, result.framesLost, result.bytesLost, result.durationUs}));
        output.flush();
    }
    if (!output && result.error.empty())
        result.error = "the capture could not be written";
    return result;
}

} // namespace zelvaron::tools
