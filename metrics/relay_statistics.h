#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Why a frame reached no camera, as far as its first bytes tell. The names are the ones the
 * log lines and the metrics use.
 */
enum class UnroutedCause
{
    /** The id differs from an agent's only in letter case. */
    letterCase,
    /** The id stands in braces. */
    braces,
    /** Blanks or another layout before the id. */
    layout,
    /** "src_uuid" is not the first member. */
    notFirstMember,
    /** The frame is no JSON object. */
    notJsonObject,
    /** A well-formed id that this engine has no agent for. */
    unknownCamera,
    /** The camera has an agent, whose subscription the relay has not heard: the plug-in's
     * fault, which it mends itself (SubscriptionCheck). */
    subscriptionUnheard,
};

inline constexpr std::size_t kUnroutedCauseCount = 7;

inline constexpr const char* unroutedCauseName(UnroutedCause cause)
{
    switch (cause)
    {
        case UnroutedCause::letterCase: return "letter_case";
        case UnroutedCause::braces: return "braces";
        case UnroutedCause::layout: return "layout";
        case UnroutedCause::notFirstMember: return "src_uuid_not_first";
        case UnroutedCause::notJsonObject: return "not_json_object";
        case UnroutedCause::unknownCamera: return "unknown_camera";
        case UnroutedCause::subscriptionUnheard: return "subscription_unheard";
    }
    return "unknown";
}

/**
 * What an engine's relay counts, written by the relay thread only and read by any thread
 * (statistics lines, the metrics endpoint) without a lock. Counters only grow; the gauge
 * follows the connections.
 */
struct RelayStatistics
{
    using Counter = std::atomic<std::uint64_t>;

    Counter framesReceived{0};
    Counter bytesReceived{0};
    /** Frames handed on toward an agent: to its queue, or its fan-out thread's. */
    Counter framesForwarded{0};
    /** Frames that matched no agent's prefix (whatever local tools took). */
    Counter framesUnrouted{0};
    Counter unroutedByCause[kUnroutedCauseCount] = {};
    /** Publishers connected now. */
    std::atomic<std::int64_t> publishersConnected{0};
    /** Connections refused at the handshake or afterwards. */
    Counter connectionsRefused{0};
    /** Frames dropped: over the byte budget, or no room in a queue (the relay's own or a
     * fan-out thread's toward the agent). */
    Counter framesDropped{0};
    /** Agents' subscriptions the relay had not heard, each agent then asked to subscribe
     * again, and removals it had not heard, each prefix then forgotten. */
    Counter subscriptionsMended{0};

    void count(Counter& counter, std::uint64_t by = 1)
    {
        counter.fetch_add(by, std::memory_order_relaxed);
    }
};

} // namespace nx::vms_server_plugins::analytics::sample
