#include "message_path.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <diagnostics/log.h>

#include "message_bounds.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using zelvaron::diagnostics::LogLine;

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
            const std::size_t length =
                byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
            return length > back ? back : 0;
        }
        return 0;
    }

    const std::size_t m_maxBytes;
    std::string m_text;
    std::size_t m_total = 0;
};

void refuseOutOfBounds(std::string_view text)
{
    if (text.size() > kMaxMessageBytes)
    {
        throw std::length_error("message refused: " + std::to_string(text.size())
            + " bytes, over the bound of " + std::to_string(kMaxMessageBytes) + " bytes");
    }
    if (nestsDeeperThan(text, kMaxNestingDepth))
    {
        throw std::length_error("message refused: nested deeper than "
            + std::to_string(kMaxNestingDepth) + " levels");
    }
}

} // namespace

bool nestsDeeperThan(std::string_view text, std::size_t levels)
{
    const char* const bytes = text.data();
    const std::size_t size = text.size();
    std::size_t depth = 0;
    bool inString = false;
    // The byte after a backslash in a string is taken with it, whatever it is.
    std::size_t escapedUpTo = 0;
    // Only quotes, backslashes and brackets change anything; every other byte is passed over.
    const auto tooDeepAt = [&](std::size_t i)
    {
        if (i < escapedUpTo)
            return false;
        const char c = bytes[i];
        if (inString)
        {
            if (c == '\\')
                escapedUpTo = i + 2;
            else if (c == '"')
                inString = false;
            return false;
        }
        switch (c)
        {
            case '"':
                inString = true;
                return false;
            case '[':
            case '{':
                return ++depth > levels;
            case ']':
            case '}':
                if (depth > 0)
                    --depth;
                return false;
            default:
                return false;
        }
    };

    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a message is mostly text and numbers, and taking it byte by
    // byte cost a fifth of all an agent does with a message. With 0x20 set, the brackets and
    // the backslash are the bytes 0x7B to 0x7D (a '|' comes along, and is passed over).
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i firstBracket = _mm_set1_epi8(0x7B);
    const __m128i lastOffset = _mm_set1_epi8(2);
    const __m128i quote = _mm_set1_epi8('"');
    for (; i + 16 <= size; i += 16)
    {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i offset = _mm_sub_epi8(_mm_or_si128(block, caseBit), firstBracket);
        const __m128i bracket = _mm_cmpeq_epi8(_mm_min_epu8(offset, lastOffset), offset);
        auto found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(bracket, _mm_cmpeq_epi8(block, quote))));
        for (; found != 0; found &= found - 1)
        {
            if (tooDeepAt(i + static_cast<std::size_t>(__builtin_ctz(found))))
                return true;
        }
    }
#endif
    for (; i < size; ++i)
    {
        if (tooDeepAt(i))
            return true;
    }
    return false;
}

std::string debugDumpText(const nlohmann::json& message, std::size_t maxBytes)
{
    const auto output = std::make_shared<BoundedOutput>(maxBytes);
    nlohmann::detail::serializer<nlohmann::json> serializer(output, ' ');
    serializer.dump(message, /*pretty_print*/ true, /*ensure_ascii*/ false, /*indent_step*/ 2);
    return output->finish();
}

void logDebugDump(std::string_view printPrefix, const nlohmann::json& message)
{
    LogLine(printPrefix, kName) << " recv_msg: " << debugDumpText(message, kMaxDebugDumpBytes);
}

void MessageHandler::handleText(std::string_view text)
{
    const nlohmann::json message = nlohmann::json::parse(text.begin(), text.end());
    if (isDebugDumpEnabled())
        logDebugDump(printPrefix(), message);
    if (message.is_object() && message.contains("event"))
        handleEventMessage(message);
    if (message.is_object() && message.contains("meta"))
        handleMetaMessage(message);
}

void handleMessage(std::string_view text, MessageHandler& handler) noexcept
{
    try
    {
        try
        {
            refuseOutOfBounds(text);
            handler.handleText(text);
        }
        catch (const std::exception& e)
        {
            LogLine(handler.printPrefix(), kName) << " exception: " << e.what();
        }
        catch (...)
        {
            LogLine(handler.printPrefix(), kName) << " exception: unknown exception";
        }
    }
    catch (...)
    {
        // Only the line itself can get here (the print prefix failing to allocate).
    }
}

} // namespace nx::vms_server_plugins::analytics::sample
