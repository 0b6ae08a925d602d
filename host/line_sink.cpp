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
    const std::string& line = packet.jsonLine;
    if (m_gathered.size() + line.size() + 1 > kWriteBytes)
        writeOut();
    if (line.size() + 1 > kWriteBytes)
    {
        // A line of this size goes out as it is: a copy would double what a large packet
        // already costs the host.
        m_stream << line << '\n';
        flush();
        return;
    }
    m_gathered += line;
    m_gathered += '\n';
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
    m_gathered.clear();
    flush();
}

void JsonLineWriter::flush()
{
    m_stream.flush();
    if (!m_stream)
        m_failed.store(true);
}

} // namespace zelvaron::host
