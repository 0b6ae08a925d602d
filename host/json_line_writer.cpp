/*
 * Appends one newline-ended line per packet, flushed at once, until the stream first fails.
 */
#include "host/json_line_writer.h"

namespace zelvaron::host {

void JsonLineWriter::onPacket(const ObservedPacket& packet)
{
    if (m_failed.load())
        return;
    m_stream << packet.jsonLine << '\n';
    m_stream.flush();
    if (!m_stream)
        m_failed.store(true);
}

} // namespace zelvaron::host
