#pragma once

// The stand-in analytics server: plays a recording of analytics messages (JSON Lines) into the
// plug-in's service endpoint the way the real server does, from a publish socket that connects
// to the plug-in. Used by the CLI zelvaron-publish and, in-process, by the test host's replay.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/capture_format.h"

namespace zmq {
class socket_t;
} // namespace zmq

namespace zelvaron::tools {

/** One message of a recording, with the 1-based line it came from so warnings can point at it. */
struct RecordedMessage
{
    RecordedMessage() = default;
    RecordedMessage(std::size_t line, std::string message,
        std::optional<std::int64_t> arrivalUs = std::nullopt):
        lineNumber(line),
        text(std::move(message)),
        offsetUs(arrivalUs)
    {}

    std::size_t lineNumber = 0;
    std::string text;
    /** In a capture: when the frame arrived, in microseconds after the capture began. */
    std::optional<std::int64_t> offsetUs;
};

/** A recording read whole. */
struct Recording
{
    std::vector<RecordedMessage> messages;
    /** A capture (tools/capture_format.h), whose every message has its offsetUs. */
    bool timed = false;
    /** A capture's end line, when it has one: what the capture could not keep. */
    std::optional<CaptureEnd> captureEnd;
};

/**
 * Splits a recording into its messages. A plain recording has one message per line, kept byte
 * for byte (a trailing '\r' of a CRLF file included, which JSON takes as white space), and
 * never fails on content: any bytes are accepted. A capture (its first non-blank line begins
 * {"zelvaron_capture":) has one frame per line with its time, each decoded to its bytes.
 * Lines made only of blanks, tabs and '\r' are skipped in both. Throws std::runtime_error
 * naming the line and the reason for a capture line that cannot be read.
 */
Recording readRecordingWithTimes(std::istream& input);

/** readRecordingWithTimes(input).messages. */
std::vector<RecordedMessage> readRecording(std::istream& input);

/**
 * Reads a recording file. Throws std::runtime_error whose text is one line naming the file and
 * the reason (a missing file, a directory, no permission, a capture line that cannot be read)
 * when it cannot be read.
 */
Recording readRecordingFileWithTimes(const std::string& path);

/** readRecordingFileWithTimes(path).messages. */
std::vector<RecordedMessage> readRecordingFile(const std::string& path);

/** The messages' texts alone, in order: what Publisher::publish() takes. */
std::vector<std::string> messageTexts(const std::vector<RecordedMessage>& recording);

/**
 * The camera id as it appears in messages: the id with one pair of enclosing braces removed,
 * if it has them. Throws std::invalid_argument for an id that would not give a valid routing
 * prefix: empty, a brace on one side only, or holding a double quote, a backslash or a control
 * character. The letter case is kept: the plug-in matches ids byte for byte.
 */
std::string cameraIdWithoutBraces(std::string_view cameraId);

/** The bytes every message for that camera begins with: {"src_uuid":" + id + ". */
std::string routingPrefixFor(std::string_view cameraId);

/**
 * The message with its routing prefix replaced by the camera's, the rest unchanged; nullopt when
 * the message does not begin with a routing prefix (so the caller can warn and send it as is).
 * Throws std::invalid_argument for a bad camera id (see cameraIdWithoutBraces).
 */
std::optional<std::string> withRoutingPrefix(std::string_view message, std::string_view cameraId);

struct PublishProgress
{
    std::uint64_t sent = 0;
    /** Messages the whole run will send; 0 when it repeats until stopped. */
    std::uint64_t total = 0;
    std::chrono::steady_clock::duration elapsed{};
};

using ProgressCallback = std::function<void(const PublishProgress&)>;

struct PublishResult
{
    std::uint64_t sent = 0;
    std::chrono::steady_clock::duration elapsed{};
    /** The stop flag ended the run before every message was sent. */
    bool stopped = false;
};

/**
 * A ZeroMQ publisher connected to the plug-in's service endpoint.
 *
 * The socket is an XPUB rather than a plain PUB: a publisher drops whatever it sends before the
 * subscriber's subscription has reached it, and only an XPUB is told when that happens, so
 * waitForSubscriber() can hold the first message back until nothing would be lost. Messages are
 * never dropped on a full queue either: a send waits for room instead (bounded, see Options).
 *
 * One thread uses an instance at a time; only the stop flag may be raised from elsewhere (a
 * signal handler included: it is a lock-free atomic). Every operation reports failures as
 * std::runtime_error (ZeroMQ's errors are translated, so no zmq::error_t escapes) or
 * std::invalid_argument for bad arguments.
 */
class Publisher
{
public:
    struct Options
    {
        /**
         * How long closing waits for queued messages to reach the subscriber. Bounds the exit
         * when the subscriber is slow or gone.
         */
        std::chrono::milliseconds drainTimeout{2000};

        /**
         * Extra wait after the subscription has arrived. The plug-in's relay subscribes first
         * and binds its own endpoint for the cameras right after, and the cameras' agents
         * reconnect to it within about 100 ms: a message sent in that gap passes the relay but
         * reaches no camera.
         */
        std::chrono::milliseconds settleDelay{500};

        /**
         * How long one message may wait for room in a full queue before publish() gives up,
         * so that a subscriber that stopped reading cannot hold the run forever.
         */
        std::chrono::milliseconds stallTimeout{10000};

        /**
         * How many messages may wait in the queue towards the subscriber before a send waits
         * for room; ZeroMQ's default. Bounds the memory a slow subscriber can cost.
         */
        int sendHighWaterMark = 1000;

        /**
         * The plug-in's CURVE public key (Z85, 40 characters) when its service port speaks
         * CURVE; empty: ZeroMQ's NULL mechanism, in the clear.
         */
        std::string curveServerKey;

        /**
         * A key file of this publisher's own key pair (as the plug-in's: a CZMQ secret
         * certificate or the older flat form, mode 0600), for a plug-in that lists its
         * publishers' keys; empty: a new key pair for each connect(). Needs curveServerKey.
         */
        std::string curveSecretKeyFile;
    };

    static constexpr std::chrono::milliseconds kNoTimeout = std::chrono::milliseconds::max();
    /** The slowest pace publish() takes: one message in about 17 minutes. */
    static constexpr double kMinimumRate = 0.001;

    Publisher();
    explicit Publisher(Options options);
    /** Closes as close() does; never throws. */
    ~Publisher();

    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    /**
     * Connects to the endpoint, e.g. "tcp://127.0.0.1:9911", closing an earlier connection
     * first. Does not wait for anyone to listen there: ZeroMQ keeps retrying in the background.
     * Throws std::runtime_error with ZeroMQ's error text for an endpoint it cannot use (bad
     * syntax, unknown transport), or for CURVE options it cannot use (a server key that is
     * not one, an unfit key file, a libzmq without CURVE); never with a secret in it.
     */
    void connect(const std::string& endpoint);

    /**
     * Waits until a subscription arrives (any prefix, the relay's empty one included), then
     * for Options::settleDelay. Returns false if the timeout passes first or the stop flag is
     * raised (checked at least every 100 ms). A timeout of kNoTimeout, or of more than a year,
     * waits without limit. Requires connect().
     */
    bool waitForSubscriber(
        std::chrono::milliseconds timeout, const std::atomic<bool>* stop = nullptr);

    /**
     * Sends every message, each as one frame, byte for byte, the list `loops` times over (0:
     * until stopped), paced at `rate` messages per second (0: as fast as the socket takes
     * them; otherwise at least kMinimumRate). Message k of the run is sent at start + k / rate
     * on the steady clock, so late sends catch up instead of shifting the rest. The progress
     * callback, if any, runs on this thread after each message. Throws std::invalid_argument
     * for a rate out of range or a negative loop count, std::runtime_error on a ZeroMQ failure
     * or a stalled queue (Options::stallTimeout).
     */
    PublishResult publish(const std::vector<std::string>& messages, double rate, int loops,
        const ProgressCallback& progress = {}, const std::atomic<bool>* stop = nullptr);

    /**
     * Sends every message once, each as one frame, byte for byte, at the time its offset gives
     * (microseconds, as a capture records them) divided by the speed: message k at start +
     * (offsetsUs[k] - offsetsUs[0]) / speed on the steady clock, so that a late send catches up
     * instead of shifting the rest, and an offset earlier than the one before goes at once.
     * Otherwise as publish(). Throws std::invalid_argument when the offsets and the messages
     * differ in number or the speed is outside kMinimumSpeed to kMaximumSpeed.
     */
    PublishResult publishAtOffsets(const std::vector<std::string>& messages,
        const std::vector<std::int64_t>& offsetsUs, double speed,
        const ProgressCallback& progress = {}, const std::atomic<bool>* stop = nullptr);

    /** The multiples of a recorded pace publishAtOffsets() takes. */
    static constexpr double kMinimumSpeed = 0.001;
    static constexpr double kMaximumSpeed = 1000;

    /**
     * Closes the socket, waiting at most Options::drainTimeout for queued messages to be
     * delivered. Idempotent; never throws.
     */
    void close() noexcept;

private:
    struct Sockets;

    /**
     * Sends one frame, waiting for room in a full queue up to Options::stallTimeout (then
     * throws std::runtime_error); false when the stop flag ended the wait.
     */
    bool sendWaitingForRoom(const std::string& text, const std::atomic<bool>* stop);

    /** Sets the CURVE options on a socket before its connect, if the options ask for them. */
    void useCurve(zmq::socket_t& socket) const;

    Options m_options;
    std::string m_endpoint;
    std::unique_ptr<Sockets> m_sockets;
};

} // namespace zelvaron::tools
