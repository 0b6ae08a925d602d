/*
 * Compares the prefixes the relay has heard with those the engine's agents registered, and mends
 * differences in both directions. A check first walks the registry, marking unheard agents to
 * subscribe again, then walks the heard prefixes and forgets those without an agent for a full
 * period. What it finds goes to the statistics and, through a limiter, to the log. The versions
 * and times it stores let the next call skip the work or judge how long a prefix has been without
 * an agent.
 */
#include "routing/subscription_check.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "device_agent/agent_statistics.h"
#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** Longer ids are no camera's (a UUID has 36 characters). */
constexpr std::size_t kLongestSubscribedId = 64;
constexpr std::size_t kUnheardCamerasShown = 3;
constexpr int kCheckLinesPerPeriod = 10;
// Two keys are in use, "unheard" and "forgotten", so neither has to make room for the other.
constexpr std::size_t kCheckKindsRemembered = 4;

/** "{A}, {B}, {C} and 5 more". */
std::string unheardCameraList(const std::vector<std::string>& prefixes)
{
    std::string text;
    for (std::size_t i = 0; i < prefixes.size() && i < kUnheardCamerasShown; ++i)
        text += (i == 0 ? "" : ", ") + cameraOfPrefix(prefixes[i]);
    if (prefixes.size() > kUnheardCamerasShown)
        text += " and " + std::to_string(prefixes.size() - kUnheardCamerasShown) + " more";
    return text;
}

// The number is of checks whose line was held back, not of cameras; zero adds nothing to the line.
std::string checksLeftOut(std::uint64_t leftOut)
{
    return leftOut == 0
        ? std::string()
        : " (" + std::to_string(leftOut) + " more checks found some since the last line)";
}

} // namespace

std::string cameraOfPrefix(std::string_view prefix)
{
    // With a 36-character id the lengths are 13 + 36 + 1 = 50. A prefix of any other length than
    // its parts add up to is shown as it is.
    const std::optional<std::string_view> id = cameraIdOf(prefix);
    // A prefix is the head, the id and its closing quote: nothing after it.
    if (id && kCameraPrefixHead.size() + id->size() + 1 == prefix.size())
        return "{" + printable(*id, kLongestSubscribedId) + "}";
    return printable(prefix, kLongestSubscribedId);
}

SubscriptionCheck::SubscriptionCheck(const SubscriptionRegistry* registry,
    std::chrono::milliseconds period, std::chrono::milliseconds noticePeriod,
    const zelvaron::worker::Worker& worker, RelayStatistics& statistics):
    m_registry(registry),
    m_period(period),
    m_worker(worker),
    m_statistics(statistics),
    m_notices(noticePeriod, kCheckLinesPerPeriod, kCheckKindsRemembered)
{}

std::string SubscriptionCheck::cameraWithAgent(std::string_view frame) const
{
    if (!m_registry)
        return {};
    const std::optional<std::string_view> id = cameraIdOf(frame);
    if (!id || id->size() > kLongestSubscribedId)
        return {};
    // Cuts the frame just after the id's closing quote, since the registry is asked for a whole
    // prefix, quote included.
    const std::string_view prefix = frame.substr(0, kCameraPrefixHead.size() + id->size() + 1);
    return m_registry->has(prefix) ? cameraOfPrefix(prefix) : std::string();
}

void SubscriptionCheck::run(Clock::time_point now, const AgentPrefixes& heard,
    const std::function<void(const std::string&)>& forget)
{
    if (!m_registry)
        return;
    if (!m_started)
    {
        // Whatever came in before the relay could listen is heard by the first period's end.
        m_started = true;
        m_nextCheck = now + m_period;
        return;
    }
    if (now < m_nextCheck)
        return;
    // Counted from this call rather than from the planned time, so a late pass does not cause
    // several checks in a row.
    m_nextCheck = now + m_period;
    // Read before the walk and stored after it, so that a change the walk may have missed still
    // makes the next comparison differ.
    const std::uint64_t generation = m_registry->generation();
    if (m_settled && generation == m_registryGeneration && heard.version() == m_heardVersion)
        return;

    // Subscription times are in this clock's nanoseconds, so they are compared with nowNs and not
    // with `now`.
    const std::int64_t nowNs = coarseMonotonicNs();
    const std::int64_t periodNs = std::chrono::nanoseconds(m_period).count();
    bool waiting = false;
    std::vector<std::string> unheard;
    std::unordered_set<std::string> agents;
    m_registry->forEach(
        [&](AgentSubscription& subscription)
        {
            agents.insert(subscription.prefix);
            if (heard.contains(subscription.prefix))
                return;
            const std::int64_t at = subscription.subscribedNs.load(std::memory_order_relaxed);
            // Not yet subscribed, or just now: its message may still be on the way.
            waiting = true;
            // With a period of 5000 ms, an agent that subscribed 3 s ago is left alone, but
            // `waiting` already keeps the check from settling.
            if (at == 0 || nowNs - at < periodNs)
                return;
            // exchange returns the old value, so an agent whose earlier request is still pending
            // is not counted or logged a second time.
            if (!subscription.subscribeAgain.exchange(true, std::memory_order_relaxed))
                unheard.push_back(subscription.prefix);
        });

    std::vector<std::string> withoutAgent;
    std::unordered_map<std::string, Clock::time_point> stillWithoutAgent;
    heard.forEachPrefix(
        [&](const std::string& prefix)
        {
            // Relies on the registry walk above having finished: a set filled only in part would
            // make live cameras look abandoned.
            if (agents.count(prefix))
                return;
            const auto known = m_withoutAgentSince.find(prefix);
            // A prefix first seen without an agent starts at `now`, an age of zero. With a 5 s
            // period, one noticed at 10 s is forgotten by the check at 15 s or later.
            const Clock::time_point since =
                known == m_withoutAgentSince.end() ? now : known->second;
            if (now - since >= m_period)
                withoutAgent.push_back(prefix);
            else
                stillWithoutAgent.emplace(prefix, since);
        });
    // Replacing the whole map drops prefixes that have an agent again or are no longer heard, so
    // their time starts afresh if they lose it once more.
    m_withoutAgentSince = std::move(stillWithoutAgent);
    // Done after the walk, because `forget` may change the very prefixes that forEachPrefix goes
    // through.
    for (const std::string& prefix: withoutAgent)
        forget(prefix);

    noteUnheard(unheard, now);
    noteForgotten(withoutAgent, now);
    // A check that forgot something does not count as settled, so the next one looks again and
    // confirms the result.
    m_settled = !waiting && m_withoutAgentSince.empty() && withoutAgent.empty();
    m_registryGeneration = generation;
    m_heardVersion = heard.version();
}

void SubscriptionCheck::noteUnheard(const std::vector<std::string>& prefixes, Clock::time_point now)
{
    if (prefixes.empty())
        return;
    // Counted ahead of the limiter, so the statistic includes cameras whose line is held back.
    m_statistics.count(m_statistics.subscriptionsMended, prefixes.size());
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog("unheard", now, &leftOut))
        return;
    m_worker.line() << " subscriptions unheard: cameras=" << prefixes.size() << ": "
                    << unheardCameraList(prefixes) << " subscribed over " << m_period.count()
                    << " ms ago, and the relay has not heard it (the plug-in's fault, not the "
                       "analytics server's): each agent subscribes again"
                    << checksLeftOut(leftOut);
}

void SubscriptionCheck::noteForgotten(
    const std::vector<std::string>& prefixes, Clock::time_point now)
{
    if (prefixes.empty())
        return;
    m_statistics.count(m_statistics.subscriptionsMended, prefixes.size());
    std::uint64_t leftOut = 0;
    if (!m_notices.shouldLog("forgotten", now, &leftOut))
        return;
    m_worker.line() << " subscription removals unheard: cameras=" << prefixes.size() << ": "
                    << unheardCameraList(prefixes)
                    << " have no agent here any more, but the relay never heard their last "
                       "agent go: forgotten, so that no publisher sends them here"
                    << checksLeftOut(leftOut);
}

} // namespace nx::vms_server_plugins::analytics::sample
