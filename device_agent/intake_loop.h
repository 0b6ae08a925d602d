#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The fixed values of the intake loop. The defaults are the production values, which the
 * device agent uses unchanged; tests connect to a publisher of their own and poll faster.
 * Nothing here is reachable from the host's settings.
 */
struct IntakeConfig
{
    /** Where the engine's relay publishes; connected, never bound, so it may come up later. */
    std::string relayEndpoint{"tcp://127.0.0.1:688"};

    /** Longest wait for a message; it also bounds how long a stop waits. */
    std::chrono::milliseconds pollPeriod{1000};

    /** A new track base once the shared count of empty polls goes above this. */
    int idleLimit = 30;

    /** Wait after a ZeroMQ failure before the loop builds a new socket and tries again. */
    std::chrono::milliseconds recoveryPause{1000};
};

/**
 * What the intake loop needs of its device agent. Every operation is called on the intake
 * thread only, so the agent needs no lock for what only that thread touches (its caches, its
 * track base); values the host writes (stop flag, frame timestamp, settings) must be atomic.
 */
class IntakeTarget
{
public:
    virtual ~IntakeTarget() = default;

    /** The stop flag: read before each poll and after each message. */
    virtual bool isTerminated() const = 0;

    /** The exact bytes a message must begin with to reach this agent; read once per socket. */
    virtual std::string subscriptionPrefix() const = 0;

    /** Whether the host has delivered a video frame yet; until then messages are dropped. */
    virtual bool hasSeenFrame() const = 0;

    /** Whether each parsed message is written to the log. */
    virtual bool isDebugDumpEnabled() const = 0;

    /** The text that begins each of the loop's log lines. */
    virtual std::string printPrefix() const = 0;

    /**
     * Called for a message that has a member "event" (any value, null too), before
     * handleMetaMessage() for a message that also has "meta". An exception derived from
     * std::exception is logged as the message's failure and skips the rest of its handling.
     */
    virtual void handleEventMessage(const nlohmann::json& message) = 0;

    /** Called for a message that has a member "meta"; exceptions as for handleEventMessage(). */
    virtual void handleMetaMessage(const nlohmann::json& message) = 0;

    /** Draws a new track base after a long silence, so later tracks get new identities. */
    virtual void renewTrackBase() = 0;
};

/**
 * The body of a device agent's intake thread: subscribes to the relay endpoint with the
 * target's prefix, and for each message received after the first video frame parses it,
 * dumps it when asked and hands it to the target's handlers, one message at a time. Returns
 * once isTerminated() is seen true, at most about one poll period (plus the message being
 * handled) after it was raised, having closed its socket and context and logged
 * " terminated!!" as its last line.
 *
 * Never throws. A message that does not parse, or a handler that throws, costs one
 * " exception: " line and that message only. A ZeroMQ failure is logged (a repetition of the
 * same failure once only) and the loop starts over with a new context and socket after the
 * recovery pause, during which a stop is still noticed.
 */
void runIntakeLoop(const IntakeConfig& config, IntakeTarget& target) noexcept;

/**
 * The count of consecutive empty polls, one for the whole process: every agent's empty poll
 * adds to it and every message handled by any agent clears it. Exposed for tests, which may
 * read and set it between runs.
 */
int idlePollCount();
void setIdlePollCount(int count);

} // namespace nx::vms_server_plugins::analytics::sample
