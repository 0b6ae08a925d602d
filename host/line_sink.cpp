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

} // namespace zelvaron::host
