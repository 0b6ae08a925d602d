#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "product/constants.h"
#include "worker/stop_flag.h"

#include "device_agent/agent_statistics.h"
#include "device_agent/message_path.h"
#include "device_agent/subscription_registry.h"

namespace zmq {
class context_t;
} // namespace zmq

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The fixed values of the intake loop. The defaults are the production values; the engine
 * gives its agents the endpoint of its relay, and tests connect to a publisher of their own
 * and poll faster. Nothing here is reachable from the host's settings.
 */
struct IntakeConfig
{
    /**
     * Where the agent's frames are published (the engine gives the fan-out thread of its
     * camera); connected, never bound, so it may come up later.
     */
    std::string relayEndpoint;

    /**
     * The ZeroMQ context the engine's relay and agents share, which lives as long as the last
     * of them: the agents connect to the relay's in-process endpoint in it, with no kernel
     * socket or I/O thread between them. Empty: the loop makes a context of its own (tests of
     * one loop), with ioThreads.
     */
    std::shared_ptr<zmq::context_t> context;

    /** I/O threads of a context made for the agents. */
    int ioThreads = 2;

    /** Longest wait for a message: the period of the idle rule. A stop does not wait for it. */
    std::chrono::milliseconds pollPeriod = zelvaron::product::kPollPeriod;

    /** A new track base once the shared count of empty polls goes above this. */
    int idleLimit = zelvaron::product::kIdleLimit;

    /** Wait after a ZeroMQ failure before the loop builds a new socket and tries again. */
    std::chrono::milliseconds recoveryPause = zelvaron::product::kRecoveryPause;

    /**
     * The count of consecutive empty polls that the idle rule reads: every loop sharing it adds
     * its empty polls, and a message handled by any of them clears it. Null: the process's one
     * count, shared by every agent of every engine. Tests give a count of their own, which must
     * outlive the loop.
     */
    std::atomic<int>* idlePollCount = nullptr;

    /** Least time between two statistics lines of the agent (one more comes at the stop). */
    std::chrono::milliseconds statisticsPeriod = zelvaron::product::kStatisticsPeriod;

    /** How long a camera may go without a message, while others get theirs, before its
     * silence is logged. */
    std::chrono::milliseconds silenceLimit = zelvaron::product::kSilentCameraLimit;

    /**
     * The count of frames the engine's relay has received, read-only: the agent's view of
     * whether anything arrives at all, which tells a silent camera from a silent server.
     * Null: no silence is ever logged (an agent without an engine).
     */
    std::shared_ptr<const std::atomic<std::uint64_t>> relayFramesReceived;

    /** Where the engine's metrics endpoint finds the agents' counts; null: nowhere. */
    std::shared_ptr<AgentRegistry> agentRegistry;

    /**
     * Where the loop enters its subscription for the engine's relay to check what it heard
     * against; the relay may ask it there to subscribe again. Null: nowhere (an agent
     * without an engine).
     */
    std::shared_ptr<SubscriptionRegistry> subscriptions;
};

/**
 * What the intake loop needs of its device agent, besides the message handling. Every
 * operation is called on the intake thread only, so the agent needs no lock for what only
 * that thread touches (its caches, its track base); values the host writes (frame timestamp,
 * settings) must be atomic.
 */
class IntakeTarget: public MessageHandler
{
public:
    /** Raised by the agent's destructor; the loop waits on it beside its socket. */
    virtual const zelvaron::worker::StopFlag& stopFlag() const = 0;

    /** The exact bytes a message must begin with to reach this agent; read once per socket. */
    virtual std::string subscriptionPrefix() const = 0;

    /** Whether the host has delivered a video frame yet; until then messages are dropped. */
    virtual bool hasSeenFrame() const = 0;

    /** Draws a new track base after a long silence, so later tracks get new identities. */
    virtual void renewTrackBase() = 0;

    /** The agent's counters, which the loop counts its messages in. */
    virtual AgentStatistics& statistics() = 0;
};

/**
 * The body of a device agent's intake thread: subscribes to the relay endpoint with the
 * target's prefix, and hands each message received after the first video frame to
 * handleMessage(), one message at a time. Returns as soon as the stop flag is raised (a poll
 * in progress is woken; a message being handled is finished first), having closed its socket
 * and context and logged " terminated!!" as its last line.
 *
 * Counts every message in the target's statistics, writes the agent's statistics line once a
 * statistics period when a count changed and once more at the stop (before " terminated!!"),
 * and one line when the camera has been silent for the silence limit while the relay received
 * frames (again only after a message has ended that silence).
 *
 * Never throws. A ZeroMQ failure is logged (a repetition of the same failure once only) and
 * the loop starts over with a new socket (and a new context, unless it is shared) after the
 * recovery pause, which a stop ends too. Frames over kMaxMessageBytes are refused by the
 * socket itself.
 *
 * The subscription is entered in config.subscriptions for as long as the loop runs. When the
 * relay asks there, the socket unsubscribes and subscribes again (one line), which carries the
 * subscription to the relay anew without changing what the socket takes.
 */
void runIntakeLoop(const IntakeConfig& config, IntakeTarget& target) noexcept;

} // namespace nx::vms_server_plugins::analytics::sample
