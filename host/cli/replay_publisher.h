#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/line_sink.h"

namespace zelvaron::host {

/**
 * The analytics server of a replay, on a thread of its own so that the run's thread keeps
 * delivering frames meanwhile: connects a publisher to the engine's service endpoint, waits
 * until the engine's relay has subscribed there (the relay binds only some seconds after the
 * engine starts), then publishes the messages once at the rate given and closes.
 *
 * Every failure (no relay within the wait, ZeroMQ refusing the endpoint, a relay that stops
 * reading) ends the thread with error() set; nothing escapes it. The notes writer, if any,
 * gets a line when publishing begins and one when it ends, from the publisher's thread.
 */
class ReplayPublisher
{
public:
    ReplayPublisher(std::string endpoint, std::vector<std::string> messages, double rate,
        std::chrono::milliseconds subscriberTimeout, LineWriter notes = {});

    /** stop(). */
    ~ReplayPublisher();

    ReplayPublisher(const ReplayPublisher&) = delete;
    ReplayPublisher& operator=(const ReplayPublisher&) = delete;

    /** Starts the thread; once only. */
    void start();

    /**
     * Whether the thread has ended at least `drain` ago, leaving the plug-in time for the last
     * messages; an ended thread that failed counts at once. From any thread.
     */
    bool finishedFor(std::chrono::steady_clock::duration drain) const;

    /** Cuts the waits and the publishing short and joins the thread. Idempotent. */
    void stop();

    /** After stop(): the first messages()[0 .. sent) were published. */
    std::uint64_t sent() const { return m_sent.load(); }

    /** After stop(): one line saying what went wrong, or empty text. */
    const std::string& error() const { return m_error; }

private:
    void run();

private:
    const std::string m_endpoint;
    const std::vector<std::string> m_messages;
    const double m_rate;
    const std::chrono::milliseconds m_subscriberTimeout;
    const LineWriter m_notes;

    std::atomic<bool> m_cancel{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_finished{false};
    std::atomic<std::chrono::steady_clock::rep> m_finishedAt{0};
    std::string m_error; //< Written by the thread before it ends, read after the join.
    std::thread m_thread;
};

} // namespace zelvaron::host
