#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "host/cli/run_summary.h"

namespace zelvaron::host {

/**
 * The figures as a table for people, one block per camera: a line per figure, the breakdowns
 * indented beneath it in name order, labels padded and numbers right-aligned to one column for
 * the whole table. Ends with a line about the messages no agent took, when there were any. Several
 * lines, each ending in a newline.
 */
std::string summaryTable(const RunFigures& figures);

/**
 * The same figures for programs:
 * {"cameras":[{"id","messagesPublished","eventPackets":{"total","byType"},
 * "objectPackets":{"total","withoutObjects"},"distinctTrackIds","objects":{"total","byType"},
 * "attributes":{"total","byName"},"exceptionLines":{"total","byOperation"},"violations"}],
 * "messagesForNoAgent"}; breakdowns are objects of counts by name.
 */
nlohmann::ordered_json summaryJson(const RunFigures& figures);

} // namespace zelvaron::host
