/*
 * Turns a recording into a replay plan and publishes messages from a background thread.
 * planReplay() assigns the messages to cameras one by one, and planReplayOf() adds a capture's
 * times and end record to that result. A ReplayPublisher goes from start() through run() to
 * stop(): run() connects, waits for a subscriber, publishes and closes, while atomics carry the
 * progress and the end state to other threads. The error text is a plain string, so it may be read
 * only after stop() has joined the thread.
 */
#include "host/cli/replay_publisher.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "tools/publisher.h"

namespace zelvaron::host {

std::optional<std::string> routedCamera(std::string_view message)
{
    static constexpr std::string_view kStart = "{\"src_uuid\":\"";
    if (message.substr(0, kStart.size()) != kStart)
        return std::nullopt;
    const std::size_t end = message.find('"', kStart.size());
    // An id cut off before its closing quote and an empty id both leave the message unrouted; for
    // the empty one the quote is found right at kStart.size().
    if (end == std::string_view::npos || end == kStart.size())
        return std::nullopt;
    return "{" + std::string(message.substr(kStart.size(), end - kStart.size())) + "}";
}

ReplayPlan planReplay(const std::vector<zelvaron::tools::RecordedMessage>& recording)
{
    ReplayPlan plan;
    for (const auto& message: recording)
    {
        plan.messages.push_back(message.text);
        const std::optional<std::string> camera = routedCamera(message.text);
        if (!camera)
        {
            // The post-increment compares the old count, so only the first unrouted message sets
            // the line.
            if (plan.unroutedMessages++ == 0)
                plan.firstUnroutedLine = message.lineNumber;
            // An empty entry keeps cameraOfMessage at the same index as messages.
            plan.cameraOfMessage.emplace_back();
            continue;
        }
        plan.cameraOfMessage.push_back(*camera);
        // The linear search keeps the order of first appearance: B, A, B gives B, A.
        if (std::find(plan.cameras.begin(), plan.cameras.end(), *camera) == plan.cameras.end())
            plan.cameras.push_back(*camera);
    }
    return plan;
}

ReplayPlan planReplayOf(const zelvaron::tools::Recording& recording)
{
    ReplayPlan plan = planReplay(recording.messages);
    plan.timed = recording.timed;
    if (recording.timed)
    {
        // A message without a time gets 0, so that offsetsUs still has one entry per message.
        for (const auto& message: recording.messages)
            plan.offsetsUs.push_back(message.offsetUs.value_or(0));
    }
    plan.captureEnd = recording.captureEnd;
    return plan;
}

using Clock = std::chrono::steady_clock;
using zelvaron::tools::Publisher;
using zelvaron::tools::PublishProgress;

ReplayPublisher::ReplayPublisher(std::string endpoint, std::vector<std::string> messages,
    double rate, std::chrono::milliseconds subscriberTimeout, LineWriter notes,
    Publisher::Options publisherOptions):
    m_endpoint(std::move(endpoint)),
    m_messages(std::move(messages)),
    m_rate(rate),
    m_subscriberTimeout(subscriberTimeout),
    m_notes(std::move(notes)),
    m_publisherOptions(std::move(publisherOptions))
{}

ReplayPublisher::~ReplayPublisher()
{
    stop();
}

void ReplayPublisher::useRecordedPace(std::vector<std::int64_t> offsetsUs, double multiple)
{
    m_recordedPace = true;
    m_offsetsUs = std::move(offsetsUs);
    m_multiple = multiple;
}

void ReplayPublisher::start()
{
    // A running thread is not started twice, and m_finished keeps one that has ended and been
    // joined from running again.
    if (!m_thread.joinable() && !m_finished.load())
        m_thread = std::thread(
            [this]()
            {
                run();
            });
}

bool ReplayPublisher::finishedFor(Clock::duration drain) const
{
    // Pairs with the release store at the end of run(): once this reads true, m_finishedAt and
    // m_failed hold their final values.
    if (!m_finished.load(std::memory_order_acquire))
        return false;
    const Clock::time_point finishedAt{Clock::duration(m_finishedAt.load())};
    return m_failed.load() || Clock::now() - finishedAt >= drain;
}

void ReplayPublisher::stop()
{
    // The flag must be set before the join, which would otherwise last as long as the wait and the
    // whole publishing.
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void ReplayPublisher::run()
{
    const auto note = [this](const std::string& line)
    {
        if (m_notes)
            m_notes(line);
    };
    try
    {
        Publisher publisher(m_publisherOptions);
        publisher.connect(m_endpoint);
        if (publisher.waitForSubscriber(m_subscriberTimeout, &m_cancel))
        {
            note("publishing " + std::to_string(m_messages.size()) + " messages to " + m_endpoint);
            const auto progress = [this](const PublishProgress& done)
            {
                m_sent.store(done.sent);
            };
            const auto result = m_recordedPace
                ? publisher.publishAtOffsets(
                    m_messages, m_offsetsUs, m_multiple, progress, &m_cancel)
                : publisher.publish(m_messages, m_rate, 1, progress, &m_cancel);
            m_sent.store(result.sent);
            note("published " + std::to_string(result.sent) + " messages");
        }
        else if (!m_cancel.load())
        {
            // Reached only when the wait ran out without a stop(), so a cancelled run leaves the
            // error empty. %g prints 200 ms as 0.2.
            char seconds[32];
            std::snprintf(seconds, sizeof(seconds), "%g",
                static_cast<double>(m_subscriberTimeout.count()) / 1000);
            m_error = "no relay subscribed at " + m_endpoint + " within " + seconds
                + " s; nothing was published"
                + (m_publisherOptions.curveServerKey.empty()
                        ? ""
                        : " (with CURVE: is that the server's key, and is this key allowed?)");
        }
        publisher.close();
    }
    catch (const std::exception& e)
    {
        m_error = "replay: " + std::string(e.what());
    }
    catch (...)
    {
        m_error = "replay: an unknown failure ended the publisher";
    }
    // m_finished is stored last, because finishedFor() reads the other two as soon as it sees it.
    m_failed.store(!m_error.empty());
    m_finishedAt.store(Clock::now().time_since_epoch().count());
    m_finished.store(true, std::memory_order_release);
}

} // namespace zelvaron::host
