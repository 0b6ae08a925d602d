/*
 * Builds the metrics page by appending to one string: for each metric a header of help and type,
 * then its samples. The relay's atomics are read one after another while the relay may still be
 * counting, so the figures of one page can stem from slightly different moments. The agents'
 * counts are first summed into a map by camera, which is then walked once for each metric.
 */
#include "metrics/metrics_text.h"

#include <cstdio>
#include <map>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

// Enough here because each counter stands for itself: no other data is published through them, so
// their loads need no order among themselves.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Must be called once for each metric name, ahead of its samples. The help text goes out as it is,
// so it must hold no newline: one would end the comment line early.
void family(std::string& text, const char* name, const char* type, const char* help)
{
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

// `labels` is the finished text between the braces, its values already escaped by the caller. An
// empty one leaves the braces out: "zelvaron_cameras" with the value "2" gives the line
// "zelvaron_cameras 2".
void sample(
    std::string& text, const char* name, const std::string& labels, const std::string& value)
{
    text += name;
    if (!labels.empty())
        text += "{" + labels + "}";
    text += ' ';
    text += value;
    text += '\n';
}

std::string seconds(double value)
{
    // A present-day Unix time takes 14 characters here, ten digits, the point and three decimals;
    // snprintf() would cut a longer text rather than overrun the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.3f", value);
    return buffer;
}

} // namespace

// Looks at each source character once, so that a backslash added here is not escaped again. The
// three characters a"b become the four a\"b.
std::string escapedLabelValue(const std::string& value)
{
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c: value)
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string metricsText(const RelayStatistics& relay, const std::vector<AgentCounts>& agents,
    const std::string& version, std::int64_t nowNs, double wallNowSeconds)
{
    std::string text;
    family(text, "zelvaron_build_info", "gauge", "The plug-in's version.");
    sample(text, "zelvaron_build_info", "version=\"" + escapedLabelValue(version) + "\"", "1");

    // Holds a reference because an atomic cannot be copied. The table lives only for this call,
    // during which `relay` must stay alive.
    struct RelayCounter
    {
        const char* name;
        const RelayStatistics::Counter& counter;
        const char* help;
    };
    // The order of the rows is their order on the page. framesUnrouted has no row: the unrouted
    // frames come further down, split by cause.
    const RelayCounter relayCounters[] = {
        {"zelvaron_relay_frames_received_total", relay.framesReceived,
            "Frames the relay received from publishers."},
        {"zelvaron_relay_bytes_received_total", relay.bytesReceived,
            "Bytes of the frames the relay received."},
        {"zelvaron_relay_frames_forwarded_total", relay.framesForwarded,
            "Frames the relay handed on to the agents."},
        {"zelvaron_relay_connections_refused_total", relay.connectionsRefused,
            "Publisher connections refused."},
        {"zelvaron_relay_frames_dropped_total", relay.framesDropped,
            "Frames dropped for want of room: over the byte budget, or at a full queue toward an "
            "agent."},
        {"zelvaron_relay_subscriptions_mended_total", relay.subscriptionsMended,
            "Agents' subscriptions the relay had not heard (each agent then subscribed again), "
            "and removals it had not heard (each then forgotten)."},
    };
    for (const RelayCounter& counter: relayCounters)
    {
        family(text, counter.name, "counter", counter.help);
        sample(text, counter.name, "", std::to_string(counter.counter.load(kRelaxed)));
    }
    // Kept out of the table above: its atomic is signed, not a Counter, and its type on the page
    // is a gauge, since it also falls.
    family(text, "zelvaron_relay_publishers_connected", "gauge", "Publishers connected now.");
    sample(text, "zelvaron_relay_publishers_connected", "",
        std::to_string(relay.publishersConnected.load(kRelaxed)));

    family(text, "zelvaron_relay_frames_unrouted_total", "counter",
        "Frames that matched no camera's prefix, by the likely cause.");
    // Causes with a count of 0 are written too, so their series exist from the first scrape. The
    // cast needs the enumerators to run from 0 without gaps: index 3 gives
    // cause="src_uuid_not_first". A new cause needs kUnroutedCauseCount raised as well.
    for (std::size_t i = 0; i < kUnroutedCauseCount; ++i)
    {
        sample(text, "zelvaron_relay_frames_unrouted_total",
            std::string("cause=\"") + unroutedCauseName((UnroutedCause) i) + "\"",
            std::to_string(relay.unroutedByCause[i].load(kRelaxed)));
    }

    // Sorted by camera, the same camera's agents added up.
    std::map<std::string, AgentCounts> cameras;
    for (const AgentCounts& agent: agents)
    {
        // Creates the entry at a camera's first agent and finds it again for the next: agents with
        // 5 and 7 messages leave 12. The sum's own cameraId is not filled in; the map's key
        // carries the id.
        AgentCounts& sum = cameras[agent.cameraId];
        sum.messagesReceived += agent.messagesReceived;
        sum.messagesBeforeFirstFrame += agent.messagesBeforeFirstFrame;
        sum.eventPackets += agent.eventPackets;
        sum.objectPackets += agent.objectPackets;
        sum.exceptionMessages += agent.exceptionMessages;
        sum.refusedMessages += agent.refusedMessages;
        // A moment, not an amount, so the later one wins instead of a sum. An agent still at 0,
        // with no message yet, does not hide the other's time.
        sum.lastMessageNs = std::max(sum.lastMessageNs, agent.lastMessageNs);
    }
    family(text, "zelvaron_cameras", "gauge", "Cameras with a device agent now.");
    sample(text, "zelvaron_cameras", "", std::to_string(cameras.size()));

    struct CameraCounter
    {
        const char* name;
        // A pointer to member, so that one loop can pick a different count out of the same
        // camera's sum for each metric.
        std::uint64_t AgentCounts::*field;
        const char* help;
    };
    const CameraCounter cameraCounters[] = {
        {"zelvaron_camera_messages_received_total", &AgentCounts::messagesReceived,
            "Messages the camera's agent received."},
        {"zelvaron_camera_messages_before_first_frame_total",
            &AgentCounts::messagesBeforeFirstFrame,
            "Messages dropped because no video frame had come yet."},
        {"zelvaron_camera_event_packets_total", &AgentCounts::eventPackets,
            "Event packets pushed to the server."},
        {"zelvaron_camera_object_packets_total", &AgentCounts::objectPackets,
            "Object packets pushed to the server."},
        {"zelvaron_camera_exception_messages_total", &AgentCounts::exceptionMessages,
            "Messages that cost an exception line in the log."},
        {"zelvaron_camera_refused_messages_total", &AgentCounts::refusedMessages,
            "Messages refused by the size or nesting bound."},
    };
    // Metrics outside, cameras inside: the format wants all samples of one name together below
    // their header. Without cameras only the headers are written.
    for (const CameraCounter& counter: cameraCounters)
    {
        family(text, counter.name, "counter", counter.help);
        for (const auto& [camera, counts]: cameras)
        {
            sample(text, counter.name, "camera=\"" + escapedLabelValue(camera) + "\"",
                std::to_string(counts.*counter.field));
        }
    }
    family(text, "zelvaron_camera_last_message_timestamp_seconds", "gauge",
        "When the camera's latest message came (Unix time); absent while none came.");
    for (const auto& [camera, counts]: cameras)
    {
        if (counts.lastMessageNs == 0)
            continue;
        // The monotonic clock says nothing about the time of day, so only the message's age is
        // taken from it. With nowNs at 90 s, the message at 87.5 s and a wall time of 1000, the
        // age is 2.5 and the sample 997.500. The subtraction comes before the conversion to
        // double, which keeps it exact.
        const double ago = (double) (nowNs - counts.lastMessageNs) / 1e9;
        sample(text, "zelvaron_camera_last_message_timestamp_seconds",
            "camera=\"" + escapedLabelValue(camera) + "\"", seconds(wallNowSeconds - ago));
    }
    return text;
}

} // namespace nx::vms_server_plugins::analytics::sample
