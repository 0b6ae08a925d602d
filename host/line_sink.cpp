#include "host/line_sink.h"

namespace zelvaron::host {

void LineSink::write(const std::string& line)
{
    std::string whole = line;
    whole += '\n';
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stream << whole;
    m_stream.flush();
}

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
