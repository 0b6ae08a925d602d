#include "routing/agent_fan_out.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "product/constants.h"
#include "worker/worker.h"

#include "routing/dropped_frames.h"
#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr char kName[] = "agentFanOut";

// Frames taken without a poll before the next one: the poll's cost spread over many frames,
// and the agents' subscriptions never wait long behind a flow of frames.
constexpr int kFramesBetweenPolls = 64;

/** Longer ids are no camera's: the line says "none" rather than quote any length. */
constexpr std::size_t kLongestCameraId = 64;

class FanOutLane
{
public:
    FanOutLane(zmq::context_t& context, const std::string& upstream, const std::string& endpoint,
        const zelvaron::worker::StopFlag& stop, std::function<std::string()> printPrefix,
        RelayStatistics& statistics, std::chrono::milliseconds noticePeriod):
        m_context(context),
        m_upstream(upstream),
        m_endpoint(endpoint),
        m_worker(kName, stop, std::move(printPrefix)),
        m_dropped(m_worker, statistics, noticePeriod)
    {}

    ~FanOutLane() { close(); }

    void run() noexcept
    {
        while (!m_worker.stopRequested())
        {
            try
            {
                open();
                forwardUntilStopped();
            }
            catch (const std::exception& e)
            {
                m_worker.noteFailure(e.what());
            }
            catch (...)
            {
                m_worker.noteFailure("unknown exception");
            }
            close();
            if (!m_worker.stopRequested())
                (void) m_worker.pause(zelvaron::product::kRecoveryPause);
        }
    }

private:
    void open()
    {
        m_downstream = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::xpub);
        m_downstream->set(zmq::sockopt::linger, 0);
        m_downstream->set(
            zmq::sockopt::maxmsgsize, (std::int64_t) zelvaron::product::kMaxSubscriptionBytes);
        // A frame for a full queue is refused, not lost unseen (noteDropped()).
        m_downstream->set(zmq::sockopt::xpub_nodrop, 1);
        // Every agent's subscription and its end go up, not only a camera's first and last:
        // the XSUB counts them, and hands on a camera's removal when its last agent goes. An
        // agent's new subscription (SubscriptionCheck's mend) then reaches the relay even
        // while another agent of its camera is subscribed here.
        m_downstream->set(zmq::sockopt::xpub_verboser, 1);
        m_downstream->bind(m_endpoint);
        m_upstreamSocket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::xsub);
        m_upstreamSocket->set(zmq::sockopt::linger, 0);
        // Subscriptions are all this socket sends, and one that finds its pipe full is lost
        // without a word: the relay's socket is bound only after its start-up delay, and
        // till then the pipe holds what every agent created meanwhile has sent. No bound.
        m_upstreamSocket->set(zmq::sockopt::sndhwm, 0);
        m_upstreamSocket->connect(m_upstream);
    }

    void forwardUntilStopped()
    {
        zmq::pollitem_t items[] = {
            {m_upstreamSocket->handle(), 0, ZMQ_POLLIN, 0},
            {m_downstream->handle(), 0, ZMQ_POLLIN, 0},
        };
        while (!m_worker.stopRequested())
        {
            if (m_worker.poll(items, 2, zelvaron::product::kPollPeriod) <= 0)
                continue;
            // Subscriptions first: a new agent's first frames may be right behind them.
            if (items[1].revents & ZMQ_POLLIN)
                pass(*m_downstream, *m_upstreamSocket);
            if (items[0].revents & ZMQ_POLLIN)
                pass(*m_upstreamSocket, *m_downstream);
        }
    }

    /** Up to kFramesBetweenPolls messages from one socket to the other; a frame that finds
     * no room in its agent's queue is dropped, as the relay drops it, rather than holding up
     * every other agent. */
    void pass(zmq::socket_t& from, zmq::socket_t& to)
    {
        for (int i = 0; i < kFramesBetweenPolls; ++i)
        {
            zmq::message_t message;
            if (!from.recv(message, zmq::recv_flags::dontwait))
                return;
            const bool more = message.more();
            if (!to.send(message,
                    more ? zmq::send_flags::sndmore | zmq::send_flags::dontwait
                         : zmq::send_flags::dontwait)
                && &to == m_downstream.get())
            {
                noteDropped(message);
            }
        }
    }

    void noteDropped(const zmq::message_t& frame)
    {
        // The frame came by an agent's subscription, so it begins with the camera's prefix.
        const std::optional<std::string_view> id =
            cameraIdOf(std::string_view(static_cast<const char*>(frame.data()), frame.size()));
        m_dropped.noteQueueFull(id && id->size() <= kLongestCameraId ? "{" + std::string(*id) + "}"
                                                                     : std::string("none"));
    }

    void close() noexcept
    {
        if (m_upstreamSocket)
            m_upstreamSocket->close();
        if (m_downstream)
            m_downstream->close();
        m_upstreamSocket.reset();
        m_downstream.reset();
    }

    zmq::context_t& m_context;
    const std::string m_upstream;
    const std::string m_endpoint;
    zelvaron::worker::Worker m_worker;
    DroppedFrames m_dropped;
    std::unique_ptr<zmq::socket_t> m_upstreamSocket;
    std::unique_ptr<zmq::socket_t> m_downstream;
};

} // namespace

std::string fanOutLaneEndpoint(const std::string& upstream, int lane)
{
    return upstream + "-" + std::to_string(lane);
}

int fanOutLaneFor(const std::string& prefix, int lanes)
{
    if (lanes <= 1)
        return 0;
    // FNV-1a, the same in every process and build; its low bits follow only the low bits of
    // the bytes, so the ids' few differing digits are mixed into all of them before the
    // remainder is taken.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte: prefix)
        hash = (hash ^ (unsigned char) byte) * 1099511628211ULL;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return (int) (hash % (std::uint64_t) lanes);
}

AgentFanOut::AgentFanOut(std::shared_ptr<zmq::context_t> context, std::string upstream, int count,
    std::function<std::string()> printPrefix, std::shared_ptr<RelayStatistics> statistics,
    std::chrono::milliseconds noticePeriod):
    m_context(std::move(context)),
    m_upstream(std::move(upstream)),
    m_printPrefix(std::move(printPrefix)),
    m_statistics(std::move(statistics)),
    m_noticePeriod(noticePeriod)
{
    try
    {
        for (int lane = 0; lane < count; ++lane)
        {
            m_threads.emplace_back(
                [this, lane]()
                {
                    try
                    {
                        FanOutLane(*m_context, m_upstream, fanOutLaneEndpoint(m_upstream, lane),
                            m_stop, m_printPrefix, *m_statistics, m_noticePeriod)
                            .run();
                    }
                    catch (...)
                    {
                        // Only building the lane can get here (no memory): nothing is open.
                    }
                });
        }
    }
    catch (...)
    {
        m_stop.raise();
        for (std::thread& thread: m_threads)
            thread.join();
        throw;
    }
}

AgentFanOut::~AgentFanOut()
{
    m_stop.raise();
    for (std::thread& thread: m_threads)
    {
        if (thread.joinable())
            thread.join();
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
