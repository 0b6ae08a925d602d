#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "worker/stop_flag.h"

#include "metrics/relay_statistics.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The threads between an engine's relay and its agents. A frame for an agent that waits idle
 * costs the sender the wake-up of the agent's thread; over an in-process endpoint nothing else
 * takes that off the relay, and with many cameras, each getting a small share of the frames,
 * those wake-ups were most of the relay's time. Each of these threads takes the frames of a
 * part of the cameras from the relay's endpoint and hands them to that part's agents, so that
 * the wake-ups are spread over the threads, while the relay only wakes a thread that has gone
 * idle.
 *
 * Thread k subscribes at `upstream` (an XSUB, which passes its agents' subscriptions on, so
 * that the relay still hears every agent's prefix and its removal; nothing bounds that way,
 * so none is lost however many agents come at once) and publishes on
 * fanOutLaneEndpoint(upstream, k) (an XPUB). An agent connects to the endpoint of
 * fanOutLaneFor(prefix, count): every agent of one camera to the same one. Frames go on unchanged
 * and uncopied, so the relay's byte budget still counts them until the agents let go.
 *
 * A frame for an agent whose queue is at ZeroMQ's limit is dropped rather than holding up the
 * part's other agents: counted in `statistics`' framesDropped and logged, once a minute per
 * camera, as the relay logs its own drops. Otherwise writes no lines but a ZeroMQ failure,
 * after which the thread starts over with new sockets after a pause; nothing escapes a
 * thread. The destructor wakes and joins every thread.
 */
/** Where fan-out thread `lane` of the relay at `upstream` publishes. */
std::string fanOutLaneEndpoint(const std::string& upstream, int lane);

/** The fan-out thread, of `lanes`, whose endpoint the agent with the prefix connects to: the
 * same one for every agent of a camera, in every process and build. */
int fanOutLaneFor(const std::string& prefix, int lanes);

class AgentFanOut
{
public:
    /**
     * Starts `count` threads in the context. Throws std::system_error when a thread or a stop
     * flag cannot be made; nothing is left running then.
     */
    AgentFanOut(std::shared_ptr<zmq::context_t> context, std::string upstream, int count,
        std::function<std::string()> printPrefix, std::shared_ptr<RelayStatistics> statistics,
        std::chrono::milliseconds noticePeriod);
    ~AgentFanOut();

    AgentFanOut(const AgentFanOut&) = delete;
    AgentFanOut& operator=(const AgentFanOut&) = delete;

private:
    const std::shared_ptr<zmq::context_t> m_context;
    const std::string m_upstream;
    const std::function<std::string()> m_printPrefix;
    const std::shared_ptr<RelayStatistics> m_statistics;
    const std::chrono::milliseconds m_noticePeriod;
    zelvaron::worker::StopFlag m_stop;
    std::vector<std::thread> m_threads;
};

} // namespace nx::vms_server_plugins::analytics::sample
