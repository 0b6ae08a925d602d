/*
 * Puts whole lines onto an output in two ways. The sink serializes threads with a mutex; the
 * packet writer gathers lines without a lock and hands them over at the end of a batch, or earlier
 * when the next line would not fit. The first short write sets the failed flag for good, and later
 * packets are only counted.
 */
#include "host/line_sink.h"

#include <algorithm>

namespace zelvaron::host {

void LineSink::write(const std::string& line)
{
    std::string whole = line;
    whole += '\n';
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stream << whole;
    m_stream.flush();
}

std::size_t StreamOutput::write(std::string_view data, std::string_view more)
{
    m_stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    m_stream.write(more.data(), static_cast<std::streamsize>(more.size()));
    m_stream.flush();
    return m_stream ? data.size() + more.size() : 0;
}

JsonLineWriter::JsonLineWriter(std::ostream& stream):
    m_ownOutput(std::make_unique<StreamOutput>(stream)),
    m_output(*m_ownOutput)
{}

void JsonLineWriter::onPacket(const ObservedPacket& packet)
{
    const std::string& line = packet.jsonLine;
    // The newline counts too: with 11 bytes gathered, a line of 65535 would make 65547, so the 11
    // go out first and order is kept.
    if (!m_failed.load() && m_gathered.size() + line.size() + 1 > kWriteBytes)
        writeOut();
    if (m_failed.load())
    {
        ++m_packetsNotWritten;
        return;
    }
    if (line.size() + 1 > kWriteBytes)
    {
        // A line of this size goes out as it is: a copy would double what a large packet
        // already costs the host.
        const std::size_t written = m_output.write(line, "\n");
        if (written < line.size() + 1)
        {
            m_failed.store(true);
            ++m_packetsNotWritten;
        }
        return;
    }
    m_gathered += line;
    m_gathered += '\n';
    m_gatheredEnds.push_back(m_gathered.size());
}

void JsonLineWriter::onBatchEnd()
{
    writeOut();
}

void JsonLineWriter::writeOut()
{
    if (m_gathered.empty() || m_failed.load())
        return;
    const std::size_t written = m_output.write(m_gathered);
    if (written < m_gathered.size())
    {
        m_failed.store(true);
        // Ends of 10, 20 and 30 with 25 written leave one line not whole; with 20 written, the
        // second still counts as whole.
        const auto whole = std::upper_bound(m_gatheredEnds.begin(), m_gatheredEnds.end(), written);
        m_packetsNotWritten += static_cast<std::uint64_t>(m_gatheredEnds.end() - whole);
    }
    m_gathered.clear();
    m_gatheredEnds.clear();
}

} // namespace zelvaron::host
