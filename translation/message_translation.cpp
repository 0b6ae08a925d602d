/*
 * Turns a message's bytes into packets by one of two readers, both filling the same reading for
 * the same builders. The reference way serves whatever the fast one declines.
 */
#include "translation/message_translation.h"

#include <memory>

#include "translation/metadata_builders.h"
#include "translation/parser_pool.h"
#include "translation/reference_reading.h"

namespace nx::vms_server_plugins::analytics::sample {

MessageTranslator::MessageTranslator(Paths paths): m_paths(paths) {}

MessageTranslator::~MessageTranslator() = default;

std::size_t MessageTranslator::pooledParsers()
{
    return ParserPool::made();
}

bool MessageTranslator::readFast(std::string_view text, MessageReading& reading)
{
    std::size_t slot = 0;
    return ParserPool::readFast(text, reading, slot);
}

bool MessageTranslator::translate(std::string_view text, const TranslationState& state,
    TranslationCaches& caches, ReferenceCheck beforeReference)
{
    if (!m_reading)
        m_reading = std::make_unique<MessageReading>();

    // The order matters: with a dump wanted, the fast parser is not even tried, since the dump
    // needs the nlohmann document.
    if (m_paths == Paths::fastWherePossible && !state.m_dumpMessage
        && ParserPool::readFast(text, *m_reading, m_parserSlot))
    {
        ++m_fastPathMessages;
        const bool failed = translateReading(*m_reading, state, caches, m_trackBase);
        // What a large message made the reading take goes back once it is built (after a
        // failure that left it, once the next message is).
        m_reading->releaseLargeRoom();
        return failed;
    }

    // Runs before the parse, so a throw here leaves the caches and both counters untouched.
    if (beforeReference)
        beforeReference(text);
    // Counted before parsing, so a text that turns out not to be JSON counts too.
    ++m_referencePathMessages;
    const nlohmann::json message = nlohmann::json::parse(text.begin(), text.end());
    if (state.m_dumpMessage)
        state.m_dumpMessage(message);
    // A declined fast reading may have left partial values, so start afresh.
    m_reading->reset(text.size());
    readMessage(message, *m_reading);
    const bool failed = translateReading(*m_reading, state, caches, m_trackBase);
    m_reading->releaseLargeRoom();
    return failed;
}

} // namespace nx::vms_server_plugins::analytics::sample
