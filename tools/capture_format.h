#pragma once

// The file zelvaron-capture writes and the replays read: JSON Lines, each frame with the time it
// arrived, so that a replay can keep the capture's own gaps and bursts.
//
//   {"zelvaron_capture":1,"endpoint":"tcp://127.0.0.1:688","started_unix_us":…,"cameras":[…]}
//   {"us":0,"text":"{\"src_uuid\":\"6F1C…\",…}"}
//   {"us":1523,"base64":"eyJzcmNfdXVpZCI6Ij…"}
//   {"zelvaron_capture_end":{"frames":2,"lost":0,"lost_bytes":0,"us":60000000}}
//
// The first line names the format; every later line is one frame: "us" is its arrival in
// microseconds after the capture began, and the frame is either "text", a JSON string of its
// bytes when they are valid UTF-8 (so a line break, a NUL or a quote inside is escaped and comes
// back exactly), or "base64", its bytes in standard base64 (RFC 4648, with padding) when they
// are not. The end line, written when the capture finishes, counts what it could not keep; a
// capture cut short (a killed process, a full disk) has none and is still readable. Blank lines
// are skipped. A file whose first non-blank line does not begin {"zelvaron_capture": is a plain
// recording: one message a line, byte for byte, without times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvaron::tools {

/** What the first line of a capture begins with. */
inline constexpr std::string_view kCaptureHeaderStart = "{\"zelvaron_capture\":";

/** The only version written; a reader refuses others rather than misread them. */
inline constexpr int kCaptureFormatVersion = 1;

struct CaptureHeader
{
    std::string endpoint;
    /** The wall clock when the capture began: the origin of every frame's "us". */
    std::int64_t startedUnixUs = 0;
    /** The braced camera ids the capture was limited to; empty: every frame. */
    std::vector<std::string> cameras;
};

/** What the end line tells: the frames kept and those lost, and how long the capture ran. */
struct CaptureEnd
{
    std::uint64_t frames = 0;
    std::uint64_t framesLost = 0;
    std::uint64_t bytesLost = 0;
    std::int64_t durationUs = 0;
};

/** The header line, without its line break. */
std::string captureHeaderLine(const CaptureHeader& header);

/** One frame's line, without its line break: "text" for valid UTF-8, else "base64". */
std::string captureFrameLine(std::int64_t offsetUs, std::string_view frame);

/** The end line, without its line break. */
std::string captureEndLine(const CaptureEnd& end);

/** Whether a line (the first non-blank one of a file) says the file is a capture. */
bool isCaptureHeader(std::string_view line);

/** One line of a capture after its header, read back. */
struct CaptureRecord
{
    /** An end line; otherwise a frame. */
    bool isEnd = false;
    std::int64_t offsetUs = 0;
    std::string frame;
    CaptureEnd end;
};

/**
 * Reads the header line. Throws std::invalid_argument, with a short reason, for a line that is
 * not a capture header of a version this reader knows.
 */
CaptureHeader parseCaptureHeader(std::string_view line);

/**
 * Reads a line after the header. Throws std::invalid_argument, with a short reason, for a line
 * that is neither a frame nor an end line (not JSON, a negative or missing time, both or neither
 * of "text" and "base64", base64 that does not decode).
 */
CaptureRecord parseCaptureLine(std::string_view line);

std::string base64Encode(std::string_view bytes);

/** Standard base64 with its padding; nullopt for anything else (a blank, a missing '='). */
std::optional<std::string> base64Decode(std::string_view text);

} // namespace zelvaron::tools
