#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/line_sink.h"
#include "tools/publisher.h"

namespace zelvaron::host {

/** A recording made ready for a replay: what to publish and which cameras it speaks of. */
struct ReplayPlan
{
    /** The messages' texts, byte for byte, in the recording's order. */
    std::vector<std::string> messages;
    /** For each message, the braced camera id its routing prefix names, or empty text. */
    std::vector<std::string> cameraOfMessage;
    /** The braced camera ids, in the order of their first message. */
    std::vector<std::string> cameras;
    /** Messages without a routing prefix: they are published all the same and reach no agent. */
    std::uint64_t unroutedMessages = 0;
    /** The recording's line of the first of those; 0 when there is none. */
    std::size_t firstUnroutedLine = 0;
    /** A capture, whose every message has its arrival time in offsetsUs. */
    bool timed = false;
    /** A capture's arrival time of each message (microseconds); empty for a plain recording. */
    std::vector<std::int64_t> offsetsUs;
    /** What a capture lost, from its end line (none: a plain recording, or a capture cut short). */
    std::optional<zelvaron::tools::CaptureEnd> captureEnd;
};

/**
 * The camera a message is routed to: its text begins with {"src_uuid":" and a non-empty id up
 * to the next double quote, which the plug-in's agents match byte for byte. The id comes back
 * in braces, in its own letter case, as the server names the camera. nullopt for a message that
 * does not begin so.
 */
std::optional<std::string> routedCamera(std::string_view message);

ReplayPlan planReplay(const std::vector<zelvaron::tools::RecordedMessage>& recording);

/** The same, with a capture's times and end line. */
ReplayPlan planReplayOf(const zelvaron::tools::Recording& recording);

/**
 * The analytics server of a replay, on a thread of its own so that the run's thread keeps
 * delivering frames meanwhile: connects a publisher to the engine's service endpoint, waits
 * until the engine's relay has subscribed there (the relay binds only some seconds after the
 * engine starts), then publishes the messages once at the rate given (or at their recorded
 * times, useRecordedPace()) and closes.
 *
 * Every failure (no relay within the wait, ZeroMQ refusing the endpoint, a relay that stops
 * reading) ends the thread with error() set; nothing escapes it. The notes writer, if any,
 * gets a line when publishing begins and one when it ends, from the publisher's thread.
 */
class ReplayPublisher
{
public:
    /** The publisher's options give its CURVE keys, if it is to use CURVE. */
    ReplayPublisher(std::string endpoint, std::vector<std::string> messages, double rate,
        std::chrono::milliseconds subscriberTimeout, LineWriter notes = {},
        zelvaron::tools::Publisher::Options publisherOptions = {});

    /** stop(). */
    ~ReplayPublisher();

    ReplayPublisher(const ReplayPublisher&) = delete;
    ReplayPublisher& operator=(const ReplayPublisher&) = delete;

    /**
     * Before start(): publish each message at its offset (microseconds, one per message) divided
     * by the multiple, instead of at the rate (Publisher::publishAtOffsets).
     */
    void useRecordedPace(std::vector<std::int64_t> offsetsUs, double multiple);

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
    const zelvaron::tools::Publisher::Options m_publisherOptions;
    bool m_recordedPace = false; //< Otherwise at m_rate.
    std::vector<std::int64_t> m_offsetsUs;
    double m_multiple = 1;

    std::atomic<bool> m_cancel{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_finished{false};
    std::atomic<std::chrono::steady_clock::rep> m_finishedAt{0};
    std::string m_error; //< Written by the thread before it ends, read after the join.
    std::thread m_thread;
};

} // namespace zelvaron::host
