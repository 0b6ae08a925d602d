/*
 * Manages the memory behind a reading's texts and errors: one block reused between messages, with
 * deques for what does not fit it.
 */
#include "translation/message_reading.h"

namespace nx::vms_server_plugins::analytics::sample {

void MessageReading::makeRoom(std::size_t textBytes)
{
    // Freed first, so old and new blocks never coexist; a failed allocation leaves a room of 0.
    m_texts.reset();
    m_room = 0;
    m_texts = std::make_unique<char[]>(textBytes);
    m_room = textBytes;
}

void MessageReading::forgetKept()
{
    m_keptAside = false;
    m_overflow.clear();
    m_errors.clear();
}

void MessageReading::releaseRoom()
{
    if (m_room > kKeptTextBytes)
    {
        m_texts.reset();
        m_room = 0;
        m_used = 0;
    }
    if (entries.capacity() > kKeptItems)
        std::vector<EventEntry>().swap(entries);
    if (annotations.capacity() > kKeptItems)
        std::vector<Annotation>().swap(annotations);
}

std::string_view MessageReading::keepElsewhere(std::string_view text)
{
    m_keptAside = true;
    // A deque's emplace_back moves no earlier string, so views already handed out stay valid.
    return m_overflow.emplace_back(text);
}

const std::string* MessageReading::keepError(const char* text)
{
    m_keptAside = true;
    return &m_errors.emplace_back(text);
}

void MessageReading::fail(const std::string& error)
{
    throw ReadingFailure(error);
}

} // namespace nx::vms_server_plugins::analytics::sample
