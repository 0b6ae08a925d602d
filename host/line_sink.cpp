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
    m_gathered += packet.jsonLine;
    m_gathered += '\n';
    if (m_gathered.size() >= kWriteBytes)
        writeOut();
}

void JsonLineWriter::onBatchEnd()
{
    writeOut();
}

void JsonLineWriter::writeOut()
{
    if (m_gathered.empty() || m_failed.load())
        return;
    m_stream.write(m_gathered.data(), static_cast<std::streamsize>(m_gathered.size()));
    m_stream.flush();
    m_gathered.clear();
    if (!m_stream)
        m_failed.store(true);
}

} // namespace zelvaron::host
