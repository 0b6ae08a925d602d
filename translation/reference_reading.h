#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "translation/message_reading.h"

namespace nx::vms_server_plugins::analytics::sample {

/**
 * The reference reading: what the builders take from a message parsed by nlohmann json, value
 * by value, with the library's own error where its reading of a value fails. It is the
 * authority every faster reading is held to. A part's reading begins with the part's reset,
 * and appends to the lists; the errors and texts are kept in the reading. Any value may be
 * given (a failing look-up is an error of the reading, never an exception out of it, but for
 * memory).
 */

/** The reference reading of a whole parsed message (any value). */
void readMessage(const nlohmann::json& message, MessageReading& reading);

/** The parts of the reference reading, for a faster reading to hand values to. */
namespace reading {

/** The event builder's and the event-objects builder's reading of an object message. */
void readEventPart(const nlohmann::json& message, MessageReading& reading);

/** The meta builder's reading of an object message. */
void readMetaPart(const nlohmann::json& message, MessageReading& reading);

/** A value read as a text: its bytes, or the library's error for its type. */
void readText(const nlohmann::json& value, MessageReading::Read<std::string_view>& text,
    MessageReading& reading);

/** "/event/counter/value/0" of an object message. */
void readCounter(const nlohmann::json& message, MessageReading& reading);

/** An entry of an event's "object_list", appended. */
void readEventEntry(const nlohmann::json& entry, MessageReading& reading);

/** An annotation of a meta message, appended. */
void readAnnotation(const nlohmann::json& annotation, MessageReading& reading);

/** The library's error for the text of a null value. */
const std::string* nullTextError();

} // namespace reading

} // namespace nx::vms_server_plugins::analytics::sample
