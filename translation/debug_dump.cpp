#include "translation/debug_dump.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "diagnostics/log.h"
#include "product/constants.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** The intake thread's function, which names the lines of what it does with a message. */
constexpr char kName[] = "threadFuncZeromqProcess";

/**
 * Keeps the first bytes the JSON library's writer produces and only counts the rest, so that
 * a dump costs no more memory than its bound however large the value is.
 */
class BoundedOutput: public nlohmann::detail::output_adapter_protocol<char>
{
public:
    explicit BoundedOutput(std::size_t maxBytes): m_maxBytes(maxBytes) {}

    void write_character(char c) override
    {
        if (m_text.size() < m_maxBytes)
            m_text.push_back(c);
        ++m_total;
    }

    void write_characters(const char* s, std::size_t length) override
    {
        if (m_text.size() < m_maxBytes)
            m_text.append(s, std::min(length, m_maxBytes - m_text.size()));
        m_total += length;
    }

    /** The kept bytes, less a character cut in two, and the marker when anything was cut. */
    std::string finish()
    {
        if (m_total <= m_text.size())
            return std::move(m_text);
        m_text.resize(m_text.size() - cutCharacterLength());
        const std::size_t leftOut = m_total - m_text.size();
        m_text += "[... " + std::to_string(leftOut) + " more bytes left out]";
        return std::move(m_text);
    }

private:
    /** How many bytes at the end of the kept text belong to a UTF-8 sequence left unfinished. */
    std::size_t cutCharacterLength() const
    {
        const std::size_t size = m_text.size();
        for (std::size_t back = 1; back <= 4 && back <= size; ++back)
        {
            const auto byte = (unsigned char) m_text[size - back];
            if ((byte & 0xC0) == 0x80)
                continue; //< A continuation byte: the sequence began earlier.
            const std::size_t length = byte < 0x80 ? 1
                : (byte & 0xE0) == 0xC0            ? 2
                : (byte & 0xF0) == 0xE0            ? 3
                                                   : 4;
            return length > back ? back : 0;
        }
        return 0;
    }

    const std::size_t m_maxBytes;
    std::string m_text;
    std::size_t m_total = 0;
};

} // namespace

std::string debugDumpText(const nlohmann::json& message, std::size_t maxBytes)
{
    const auto output = std::make_shared<BoundedOutput>(maxBytes);
    nlohmann::detail::serializer<nlohmann::json> serializer(output, ' ');
    serializer.dump(message, /*pretty_print*/ true, /*ensure_ascii*/ false, /*indent_step*/ 2);
    return output->finish();
}

void logDebugDump(std::string_view printPrefix, const nlohmann::json& message)
{
    zelvaron::diagnostics::LogLine(printPrefix, kName)
        << " recv_msg: " << debugDumpText(message, zelvaron::product::kMaxDebugDumpBytes);
}

} // namespace nx::vms_server_plugins::analytics::sample
