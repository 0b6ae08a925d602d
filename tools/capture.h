#pragma once

// zelvaron-capture's work: subscribes to the frames the plug-in's relay offers local tools on
// 127.0.0.1:688 and writes each, with its arrival time, as a capture (tools/capture_format.h).
//
// A capture only listens: the relay sends to it without waiting (a subscriber that falls behind
// loses frames, it never holds the relay or the cameras back). So that frames are lost only
// where it can count them, the frames are taken off the socket by a thread that does nothing
// else (it stamps each and moves it, uncopied, into a queue), while the caller's thread writes
// them out. When the writing falls behind (a slow disk, a stalled pipe) the queue fills to its
// bound and the reader drops what does not fit, counting frames and bytes. What ZeroMQ itself
// would drop (the relay's queue towards this subscriber, only when the reader thread cannot
// even take frames off its socket) is silent by ZeroMQ's design; the reader's large queue in
// ZeroMQ (receiveHighWaterMark) and its speed make it the unlikely case.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "product/constants.h"

namespace zelvaron::tools {

struct CaptureOptions
{
    std::string endpoint = "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kRelayPort);
    /** Braced or bare camera ids: only frames beginning with their routing prefixes. */
    std::vector<std::string> cameras;
    /** Unset: until the stop flag. */
    std::optional<std::chrono::microseconds> duration;
    /** How long to wait for the first connection before giving up with connectError. */
    std::chrono::milliseconds connectWait{10'000};
    /** ZeroMQ's own queue on the subscriber's side, in frames. */
    int receiveHighWaterMark = 100'000;
    /** The queue between the reader and the writer: frames beyond either bound are lost. */
    std::size_t queueFrames = 100'000;
    std::size_t queueBytes = std::size_t(512) << 20;
};

struct CaptureResult
{
    std::uint64_t frames = 0;
    std::uint64_t framesLost = 0;
    std::uint64_t bytesLost = 0;
    std::uint64_t bytesWritten = 0;
    std::int64_t durationUs = 0;
    /** Nothing was ever connected within CaptureOptions::connectWait: one line saying so. */
    std::string connectError;
    /** The file could not be written, or ZeroMQ failed: one line. */
    std::string error;
};

/** A line for the person running the capture (connected, disconnected); from any thread. */
using CaptureNotes = std::function<void(const std::string& line)>;

/**
 * Runs one capture into `output` (header, frames, and the end line unless writing failed),
 * until the duration has passed or `stop` is raised (a signal handler may raise it); then it
 * takes what is queued, writes the end line and returns. Frames still on their way at the stop
 * are not waited for. Throws std::invalid_argument for a camera id that gives no routing prefix;
 * every other failure is in the result, and nothing escapes the reader thread.
 */
CaptureResult runCapture(const CaptureOptions& options, std::ostream& output,
    const std::atomic<bool>& stop, const CaptureNotes& notes = {});

/** The one line a capture that found nothing listening prints: what it means and the cure. */
std::string nothingListensLine(const std::string& endpoint, std::chrono::milliseconds waited);

} // namespace zelvaron::tools
