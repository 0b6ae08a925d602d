#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "worker/worker.h"

#include "device_agent/subscription_registry.h"
#include "diagnostics/notice_limiter.h"
#include "metrics/relay_statistics.h"
#include "routing/agent_prefixes.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The relay's check of the subscriptions it has heard (its agents' XPUB) against those its
 * engine's agents say they made (SubscriptionRegistry). Subscriptions travel as messages, and a
 * message lost on the way is a camera that never hears again, or one the publishers never stop
 * sending: nothing in ZeroMQ sends it again. The check mends both:
 *
 * - an agent that subscribed at least a period ago and is still not heard is asked to
 *   subscribe again (its intake does so within its poll period);
 * - a prefix heard whose agents have all been gone for a period is forgotten, as its removal
 *   would have made the relay do (`forget`).
 *
 * Each is counted (RelayStatistics::subscriptionsMended) and logged: the first at once, then at
 * most a line per notice period with the count since. The relay calls run() on every pass it
 * polls; the check works at most once a period, and not at all while nothing has changed since
 * a check that found everything in order. Relay thread only.
 */
class SubscriptionCheck
{
public:
    using Clock = std::chrono::steady_clock;

    /**
     * `registry` null: the check does nothing and knows no agent (a relay without an engine).
     * The registry, worker and statistics must outlive the check.
     */
    SubscriptionCheck(const SubscriptionRegistry* registry, std::chrono::milliseconds period,
        std::chrono::milliseconds noticePeriod, const zelvaron::worker::Worker& worker,
        RelayStatistics& statistics);

    /**
     * The camera ("{<id>}", as the frame has it) when an agent of the engine subscribes with
     * exactly the prefix this frame begins with, `{"src_uuid":"<id>"`; empty otherwise. For
     * a frame that matched no subscription heard: its camera has an agent whose subscription
     * has not (yet) reached the relay, which is the plug-in's fault, not the publisher's.
     */
    std::string cameraWithAgent(std::string_view frame) const;

    /** Checks when a period has passed since the last check (the first, a period after the
     * first call). `forget` is called with each heard prefix that no agent has any more. */
    void run(Clock::time_point now, const AgentPrefixes& heard,
        const std::function<void(const std::string&)>& forget);

private:
    void noteUnheard(const std::vector<std::string>& prefixes, Clock::time_point now);
    void noteForgotten(const std::vector<std::string>& prefixes, Clock::time_point now);

    const SubscriptionRegistry* const m_registry;
    const std::chrono::milliseconds m_period;
    const zelvaron::worker::Worker& m_worker;
    RelayStatistics& m_statistics;
    NoticeLimiter m_notices;
    Clock::time_point m_nextCheck{};
    bool m_started = false;
    /** Nothing was out of order at the last check, which saw these versions. */
    bool m_settled = false;
    std::uint64_t m_registryGeneration = 0;
    std::uint64_t m_heardVersion = 0;
    /** Heard prefixes that no agent has, since when. */
    std::unordered_map<std::string, Clock::time_point> m_withoutAgentSince;
};

/** "{<id>}" for a prefix `{"src_uuid":"<id>"`, the prefix itself (printable) otherwise. */
std::string cameraOfPrefix(std::string_view prefix);

} // namespace nx::vms_server_plugins::analytics::sample
