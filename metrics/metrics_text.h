#pragma once

#include <string>
#include <vector>

#include "device_agent/agent_statistics.h"
#include "metrics/relay_statistics.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The metrics page of one engine in Prometheus's text exposition format 0.0.4: the relay's
 * counters, the frames that reached no camera by cause, every camera's counters with a
 * "camera" label holding the server's camera id, and a build_info gauge with the version.
 * Agents of the same camera (the host may ask for two) are added up, so that every series
 * appears once. `nowNs` is coarseMonotonicNs() at the reading, `wallNowSeconds` the system
 * time then: together they turn a last message's moment into a time of day.
 */
std::string metricsText(const RelayStatistics& relay, const std::vector<AgentCounts>& agents,
    const std::string& version, std::int64_t nowNs, double wallNowSeconds);

/** The content type of that text, for the HTTP response. */
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

/** A label value as the format writes it: backslash, double quote and newline escaped. */
std::string escapedLabelValue(const std::string& value);

} // namespace nx::vms_server_plugins::analytics::sample
