/*
 * Reads recordings into messages, rewrites their camera prefix and sends them over a ZeroMQ XPUB
 * socket. The file readers all end in readRecordingWithTimes(), which handles plain and timed
 * recordings in one loop. A Publisher has to be connected before it can wait or send, and its
 * socket exists only between connect() and close(). Both publishing methods work out when each
 * message is due, sleep until then and hand it to sendWaitingForRoom(). The waits for a
 * subscriber, for a due time and for room in the queue watch the caller's stop flag, while the
 * final drain in close() is bounded by the linger time alone.
 */
#include "tools/publisher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <thread>

#include <zmq.hpp>

#include "keys/curve_keys.h"

namespace zelvaron::tools {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Compared byte for byte, so a message with a space after the colon, or with another key first,
// does not count as having a routing prefix.
constexpr std::string_view kPrefixStart = "{\"src_uuid\":\"";

// Waits are cut into slices so a raised stop flag is seen promptly.
constexpr milliseconds kStopCheckPeriod{100};
// Pause between attempts to queue a message while the queue is full.
constexpr milliseconds kFullQueueRetryPeriod{2};

// An atomic built on a lock could hang: a handler that interrupts the thread holding the lock
// would wait for it forever.
static_assert(
    std::atomic<bool>::is_always_lock_free, "the stop flag is raised from signal handlers");

// '\r' counts as blank because getline() removes only the '\n', so an empty line of a CRLF file
// arrives as "\r".
bool isBlankLine(const std::string& line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// A null flag means that the caller offers no way to stop.
bool stopRequested(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

/** Sleeps until the deadline; returns false, early, when the stop flag is raised. */
bool sleepUntil(Clock::time_point deadline, const std::atomic<bool>* stop)
{
    for (;;)
    {
        // The flag is looked at before the clock, so a raised flag wins even when the deadline has
        // already passed.
        if (stopRequested(stop))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        // A deadline 250 ms away is slept as 100, 100 and about 50 ms, with a look at the flag
        // between.
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kStopCheckPeriod));
    }
}

std::runtime_error zmqFailure(const std::string& what, const zmq::error_t& error)
{
    return std::runtime_error(what + ": " + error.what());
}

} // namespace

// The order of the members matters: the socket is made from the context, and it is destroyed
// before it, as terminating a context waits for its open sockets. The type is complete only in
// this file, so the destructor of Publisher, which deletes it, has to be defined here too.
struct Publisher::Sockets
{
    zmq::context_t context;
    zmq::socket_t socket{context, zmq::socket_type::xpub};
};

Recording readRecordingWithTimes(std::istream& input)
{
    Recording recording;
    std::string line;
    std::size_t lineNumber = 0;
    bool first = true;
    while (std::getline(input, line))
    {
        // Blank lines are counted as well, so the numbers match those a text editor shows.
        ++lineNumber;
        if (isBlankLine(line))
            continue;
        try
        {
            // Only the first line that is not blank can make the recording a capture; a similar
            // line further down a plain recording is an ordinary message. The header is parsed
            // just so that a bad one throws.
            if (first && isCaptureHeader(line))
            {
                (void) parseCaptureHeader(line);
                recording.timed = true;
            }
            else if (!recording.timed)
            {
                recording.messages.push_back({lineNumber, line, std::nullopt});
            }
            else
            {
                CaptureRecord record = parseCaptureLine(line);
                // The end line sets captureEnd and adds no message, so it is never sent.
                if (record.isEnd)
                    recording.captureEnd = record.end;
                else
                    recording.messages.push_back(
                        {lineNumber, std::move(record.frame), record.offsetUs});
            }
        }
        catch (const std::invalid_argument& e)
        {
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": " + e.what());
        }
        // Skipped for blank lines by the continue above, so blank lines may come before a
        // capture's header.
        first = false;
    }
    return recording;
}

std::vector<RecordedMessage> readRecording(std::istream& input)
{
    return readRecordingWithTimes(input).messages;
}

Recording readRecordingFileWithTimes(const std::string& path)
{
    const std::string what = "cannot read recording \"" + path + "\": ";

    // An ifstream opens a directory without complaint and then reads nothing.
    std::error_code ignored;
    // A path that does not exist gives false here, and the open below then reports the reason.
    if (std::filesystem::is_directory(path, ignored))
        throw std::runtime_error(what + std::strerror(EISDIR));

    // A failed open need not set errno, so a value left from an earlier call could otherwise be
    // shown as the reason.
    errno = 0;
    // Binary mode keeps the bytes as they are on platforms that translate line ends in text mode.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        throw std::runtime_error(what + (errno ? std::strerror(errno) : "cannot open the file"));

    Recording recording;
    try
    {
        recording = readRecordingWithTimes(file);
    }
    catch (const std::runtime_error& e)
    {
        // Only a capture's lines can throw here, since a plain recording accepts any content.
        throw std::runtime_error(what + "a capture's " + e.what());
    }
    // getline() stops in the same way at the end of the file and on a read error. Without this
    // check a recording cut short by an error would pass as complete.
    if (file.bad())
        throw std::runtime_error(what + (errno ? std::strerror(errno) : "read error"));
    return recording;
}

std::vector<RecordedMessage> readRecordingFile(const std::string& path)
{
    return readRecordingFileWithTimes(path).messages;
}

// Keeps order and length, so an index into the result is also an index into the recording; callers
// use that to find a message's line number.
std::vector<std::string> messageTexts(const std::vector<RecordedMessage>& recording)
{
    std::vector<std::string> texts;
    texts.reserve(recording.size());
    for (const auto& message: recording)
        texts.push_back(message.text);
    return texts;
}

// "{abc}" and "abc" both give "abc", while "{abc" throws. Only one pair is removed, and "{}" is
// left empty and refused below.
std::string cameraIdWithoutBraces(std::string_view cameraId)
{
    std::string_view id = cameraId;
    const bool opens = !id.empty() && id.front() == '{';
    const bool closes = !id.empty() && id.back() == '}';
    if (opens && closes && id.size() >= 2)
        id = id.substr(1, id.size() - 2);
    else if (opens || closes)
        throw std::invalid_argument(
            "camera id \"" + std::string(cameraId) + "\" has a brace on one side only");

    if (id.empty())
        throw std::invalid_argument("camera id is empty");
    for (const char c: id)
    {
        // In JSON a quote would end the id early, a backslash would start an escape, and a raw
        // control character is not allowed. The cast matters where char is signed: bytes of 0x80
        // and above, as in UTF-8, would be negative and pass for control characters.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
        {
            throw std::invalid_argument("camera id \"" + std::string(cameraId)
                + "\" holds a character that cannot stand in a routing prefix");
        }
    }
    return std::string(id);
}

// The closing quote is part of the prefix, so that the prefix for "ab" does not also match
// messages for "abc".
std::string routingPrefixFor(std::string_view cameraId)
{
    return std::string(kPrefixStart) + cameraIdWithoutBraces(cameraId) + "\"";
}

std::optional<std::string> withRoutingPrefix(std::string_view message, std::string_view cameraId)
{
    // Built before the message is looked at, so a bad id throws even when the message has no
    // prefix.
    const std::string prefix = routingPrefixFor(cameraId);
    if (message.substr(0, kPrefixStart.size()) != kPrefixStart)
        return std::nullopt;
    // With the id "new", {"src_uuid":"old","n":1} is searched from position 13, just past the
    // opening quote. The closing quote is found at 16, and what follows it, ,"n":1}, is put after
    // the new prefix.
    const std::size_t closingQuote = message.find('"', kPrefixStart.size());
    if (closingQuote == std::string_view::npos)
        return std::nullopt;
    return prefix + std::string(message.substr(closingQuote + 1));
}

Publisher::Publisher(): Publisher(Options{}) {}

Publisher::Publisher(Options options): m_options(options) {}

// May block for up to Options::drainTimeout while queued messages go out.
Publisher::~Publisher()
{
    close();
}

void Publisher::connect(const std::string& endpoint)
{
    close();
    try
    {
        // Set up in a local and stored only after connect() has succeeded, so a failure leaves
        // m_sockets null and a later wait or send throws instead of using a half-configured
        // socket.
        auto sockets = std::make_unique<Sockets>();
        // By default an XPUB silently drops messages for a subscriber whose queue is full. With
        // this set, a non-blocking send fails instead, which is what sendWaitingForRoom() relies
        // on to retry.
        sockets->socket.set(zmq::sockopt::xpub_nodrop, true);
        sockets->socket.set(zmq::sockopt::sndhwm, m_options.sendHighWaterMark);
        // ZeroMQ takes the linger time as an int of milliseconds, so a longer drainTimeout is
        // capped to fit.
        sockets->socket.set(zmq::sockopt::linger,
            static_cast<int>(
                std::min<milliseconds::rep>(m_options.drainTimeout.count(), INT32_MAX)));
        // Has to come before connect(): ZeroMQ applies these options only to connections made
        // after they are set.
        useCurve(sockets->socket);
        sockets->socket.connect(endpoint);
        m_sockets = std::move(sockets);
        m_endpoint = endpoint;
    }
    catch (const zmq::error_t& error)
    {
        throw zmqFailure("cannot connect to \"" + endpoint + "\"", error);
    }
}

void Publisher::useCurve(zmq::socket_t& socket) const
{
    using nx::vms_server_plugins::analytics::sample::CurveKeyPair;
    namespace keys = nx::vms_server_plugins::analytics::sample;
    if (m_options.curveServerKey.empty())
    {
        // A key file without a server key is an error, so that someone who asked for encryption is
        // not connected in the clear.
        if (!m_options.curveSecretKeyFile.empty())
            throw std::runtime_error("a CURVE key file needs the server's public key as well");
        return;
    }
    if (!keys::curveSupported())
        throw std::runtime_error("this libzmq was built without CURVE");
    // Only tests that the key decodes; the text itself is what the socket is given below. The
    // error shows a hint of the key, not the whole option.
    if (!keys::decodeKey(m_options.curveServerKey))
    {
        throw std::runtime_error("the server key " + keys::keyHint(m_options.curveServerKey)
            + " is not a public key of 40 Z85 characters");
    }
    CurveKeyPair own;
    if (m_options.curveSecretKeyFile.empty())
    {
        own = keys::newKeyPair();
    }
    else
    {
        keys::KeyFileResult read = keys::readKeyFile(m_options.curveSecretKeyFile);
        if (!read.keys)
            throw std::runtime_error(read.error);
        own = *read.keys;
    }
    // Setting the server's key makes this socket the CURVE client, which also needs a key pair of
    // its own; the plug-in is the CURVE server although it is the one that subscribes.
    socket.set(zmq::sockopt::curve_serverkey, m_options.curveServerKey);
    socket.set(zmq::sockopt::curve_publickey, own.publicKey);
    socket.set(zmq::sockopt::curve_secretkey, own.secretKey.text());
}

bool Publisher::waitForSubscriber(milliseconds timeout, const std::atomic<bool>* stop)
{
    if (!m_sockets)
        throw std::runtime_error("waitForSubscriber() before connect()");

    const auto start = Clock::now();
    // Beyond a year the deadline could overflow the clock; nobody waits that long on purpose.
    const bool unlimited = timeout == kNoTimeout || timeout > std::chrono::hours(24 * 366);
    // The greatest time point serves as "never", so the loop below needs no separate case for an
    // unlimited wait.
    const auto deadline = unlimited ? Clock::time_point::max() : start + timeout;

    bool subscribed = false;
    while (!subscribed)
    {
        if (stopRequested(stop))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto slice = std::min<Clock::duration>(deadline - now, kStopCheckPeriod);

        zmq::pollitem_t item{m_sockets->socket.handle(), 0, ZMQ_POLLIN, 0};
        try
        {
            // Rounded up because a rest of less than 1 ms would otherwise become 0, and poll()
            // would return at once and spin until the deadline.
            if (zmq::poll(&item, 1, std::chrono::ceil<milliseconds>(slice)) == 0)
                continue;
            zmq::message_t message;
            // Unsubscriptions (first byte 0) also arrive here; only a subscription counts.
            while (m_sockets->socket.recv(message, zmq::recv_flags::dontwait))
            {
                // An XPUB receives a subscription as a frame with byte 1 followed by the prefix.
                // The prefix is not looked at, so an empty one counts too. The loop reads until
                // nothing is left, which is when recv() returns an empty result.
                if (message.size() >= 1 && *message.data<unsigned char>() == 1)
                    subscribed = true;
            }
        }
        catch (const zmq::error_t& error)
        {
            // A signal cut the call short. Going round again reaches the flag check, which ends
            // the wait if that signal was a request to stop.
            if (error.num() == EINTR)
                continue;
            throw zmqFailure("waiting for a subscriber on \"" + m_endpoint + "\"", error);
        }
    }
    // The settle delay is added after the subscription and is not limited by the timeout. A stop
    // during it also returns false, although a subscriber has come.
    return sleepUntil(Clock::now() + m_options.settleDelay, stop);
}

PublishResult Publisher::publish(const std::vector<std::string>& messages, double rate, int loops,
    const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    // Written as a negated condition so that NaN, for which each comparison is false, is refused
    // as well.
    if (!(rate == 0 || (rate >= kMinimumRate && !std::isinf(rate))))
    {
        throw std::invalid_argument(
            "the rate must be 0 (unpaced) or a finite number of messages per second from "
            + std::to_string(kMinimumRate));
    }
    if (loops < 0)
        throw std::invalid_argument("the loop count must be 0 (until stopped) or more");
    if (!m_sockets)
        throw std::runtime_error("publish() before connect()");

    PublishResult result;
    const auto start = Clock::now();
    // 3 messages and 2 loops give 6. The loop count is widened first, so that the product is taken
    // in 64 bits.
    const std::uint64_t total =
        loops == 0 ? 0 : messages.size() * static_cast<std::uint64_t>(loops);

    const auto finish = [&](bool stopped)
    {
        result.elapsed = Clock::now() - start;
        result.stopped = stopped;
        return result;
    };

    // Has to stay ahead of the loop: an empty list makes total 0, which the loop reads as endless,
    // and the index would then be taken modulo zero.
    if (messages.empty())
        return finish(false);

    for (std::uint64_t index = 0; total == 0 || index < total; ++index)
    {
        if (rate > 0)
        {
            // Each deadline is counted from the start, never from the previous send, so the
            // time a send takes does not add up over a long run.
            const auto offset = std::chrono::duration<double>(static_cast<double>(index) / rate);
            // At a rate of 10, message 25 is due 2.5 s after the start. If that moment has passed,
            // sleepUntil() returns at once and the run catches up.
            if (!sleepUntil(start + std::chrono::duration_cast<Clock::duration>(offset), stop))
                return finish(true);
        }
        else if (stopRequested(stop))
        {
            // An unpaced run does not sleep between messages, so without this check it would miss
            // a stop for as long as the queue has room.
            return finish(true);
        }

        // The remainder repeats the list: with 3 messages, index 4 sends messages[1].
        if (!sendWaitingForRoom(messages[index % messages.size()], stop))
            return finish(true);

        // Counted only after the socket has taken the message, so one given up because of a stop
        // is not included.
        ++result.sent;
        if (progress)
            progress({result.sent, total, Clock::now() - start});
    }
    return finish(false);
}

PublishResult Publisher::publishAtOffsets(const std::vector<std::string>& messages,
    const std::vector<std::int64_t>& offsetsUs, double speed, const ProgressCallback& progress,
    const std::atomic<bool>* stop)
{
    if (offsetsUs.size() != messages.size())
        throw std::invalid_argument("every message needs its offset");
    if (!(speed >= kMinimumSpeed && speed <= kMaximumSpeed))
    {
        throw std::invalid_argument("the speed must be a multiple of the recorded pace from "
            + std::to_string(kMinimumSpeed) + " to " + std::to_string(kMaximumSpeed));
    }
    if (!m_sockets)
        throw std::runtime_error("publishAtOffsets() before connect()");

    PublishResult result;
    const auto start = Clock::now();
    // Times are taken relative to the first message, so it goes out at once however late in the
    // capture it arrived.
    const std::int64_t origin = offsetsUs.empty() ? 0 : offsetsUs.front();
    for (std::size_t index = 0; index < messages.size(); ++index)
    {
        // From the start, as publish() does: a late send does not push the rest later. An
        // offset before the previous one (a clock that stepped back) is sent at once.
        const double afterUs = static_cast<double>(offsetsUs[index] - origin) / speed;
        // With offsets of 2, 3 and 2.5 s and a speed of 2, the messages are due at 0, 500 and 250
        // ms, so the third follows the second directly. An offset before the first would give a
        // negative time, which is raised to 0.
        const auto due = start
            + std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::micro>(std::max(0.0, afterUs)));
        // The order matters: when the sleep is stopped, the message is not sent.
        if (!sleepUntil(due, stop) || !sendWaitingForRoom(messages[index], stop))
        {
            result.elapsed = Clock::now() - start;
            result.stopped = true;
            return result;
        }
        ++result.sent;
        if (progress)
            progress({result.sent, messages.size(), Clock::now() - start});
    }
    // Reached with stopped still false, also for an empty list, which sends nothing.
    result.elapsed = Clock::now() - start;
    return result;
}

// Tries a non-blocking send, and pauses briefly before the next try while the queue is full. It
// uses m_sockets without a check, so its callers have to test that first.
bool Publisher::sendWaitingForRoom(const std::string& text, const std::atomic<bool>* stop)
{
    // Set anew for each message: a slow subscriber that keeps making room does not use up the
    // limit over a long run.
    const auto stallDeadline = Clock::now() + m_options.stallTimeout;
    for (;;)
    {
        try
        {
            // An empty result means the queue is full; other errors arrive as exceptions. ZeroMQ
            // copies the bytes during the call, so the text need not outlive it.
            if (m_sockets->socket.send(zmq::buffer(text), zmq::send_flags::dontwait))
                return true;
        }
        catch (const zmq::error_t& error)
        {
            if (error.num() == EINTR)
                continue;
            throw zmqFailure("cannot send to \"" + m_endpoint + "\"", error);
        }
        // The queue towards the subscriber is full.
        if (Clock::now() >= stallDeadline)
        {
            throw std::runtime_error("the subscriber on \"" + m_endpoint
                + "\" stopped reading: " + "a message found no room in the queue for "
                + std::to_string(m_options.stallTimeout.count()) + " ms");
        }
        // This wait is where a stop is noticed while the subscriber is not reading.
        if (!sleepUntil(Clock::now() + kFullQueueRetryPeriod, stop))
            return false;
    }
}

// Does nothing when there is no connection, so connect() and the destructor can call it freely.
void Publisher::close() noexcept
{
    if (!m_sockets)
        return;
    try
    {
        // The socket goes first, because closing the context waits until its sockets are closed.
        m_sockets->socket.close();
        // Blocks until the queued messages are out or the linger set in connect() expires;
        // cppzmq retries the termination when a signal interrupts it.
        m_sockets->context.close();
    }
    catch (...)
    {}
    // Done even after an exception above, so that a later wait or send reports the missing
    // connection instead of using a closed socket.
    m_sockets.reset();
}

} // namespace zelvaron::tools
