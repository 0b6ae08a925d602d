#include "host/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace zelvaron::host {

namespace {

constexpr std::uint8_t kAccept = 0;
constexpr std::uint8_t kReject = 1;

/**
 * One step of a UTF-8 decoder (Bjoern Hoehrmann's automaton, the one the JSON library's
 * writer uses): its states say where a rejected sequence began, and so where the writer
 * resumes, which the replacement characters depend on.
 */
std::uint8_t decodeStep(std::uint8_t& state, std::uint32_t& codepoint, std::uint8_t byte)
{
    static constexpr std::uint8_t kTable[400] = {
        // bytes 00..7F
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
         0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
        // 80..9F
         1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
         9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,
        // A0..BF
         7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
         7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
        // C0..DF
         8,  8,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
         2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
        // E0..EF
        10,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  3,  3,
        // F0..FF
        11,  6,  6,  6,  5,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,
        // state 0
         0,  1,  2,  3,  5,  8,  7,  1,  1,  1,  4,  6,  1,  1,  1,  1,
        // states 1, 2
         1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
         1,  0,  1,  1,  1,  1,  1,  0,  1,  0,  1,  1,  1,  1,  1,  1,
        // states 3, 4
         1,  2,  1,  1,  1,  1,  1,  2,  1,  2,  1,  1,  1,  1,  1,  1,
         1,  1,  1,  1,  1,  1,  1,  2,  1,  1,  1,  1,  1,  1,  1,  1,
        // states 5, 6
         1,  2,  1,  1,  1,  1,  1,  1,  1,  2,  1,  1,  1,  1,  1,  1,
         1,  1,  1,  1,  1,  1,  1,  3,  1,  3,  1,  1,  1,  1,  1,  1,
        // states 7, 8
         1,  3,  1,  1,  1,  1,  1,  3,  1,  3,  1,  1,  1,  1,  1,  1,
         1,  3,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
    };
    const std::uint8_t type = kTable[byte];
    codepoint = state != kAccept
        ? (byte & 0x3FU) | (codepoint << 6U)
        : (0xFFU >> type) & byte;
    state = kTable[256U + state * 16U + type];
    return state;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

void appendEscaped(std::string& out, std::uint32_t codepoint, char last)
{
    switch (codepoint)
    {
        case 0x08: out += "\\b"; return;
        case 0x09: out += "\\t"; return;
        case 0x0A: out += "\\n"; return;
        case 0x0C: out += "\\f"; return;
        case 0x0D: out += "\\r"; return;
        case 0x22: out += "\\\""; return;
        case 0x5C: out += "\\\\"; return;
        default: break;
    }
    if (codepoint <= 0x1F)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[codepoint >> 4];
        out += kHex[codepoint & 0xF];
        return;
    }
    // The earlier bytes of a longer sequence are in place already.
    out += last;
}

} // namespace

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    std::uint8_t state = kAccept;
    std::uint32_t codepoint = 0;
    // Where the text stood after the last whole character: a rejected sequence is cut back
    // to it before its replacement is written.
    std::size_t lastAccepted = out.size();
    std::size_t pending = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (state == kAccept && byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\')
        {
            out += text[i];
            lastAccepted = out.size();
            continue;
        }
        switch (decodeStep(state, codepoint, byte))
        {
            case kAccept:
                appendEscaped(out, codepoint, text[i]);
                lastAccepted = out.size();
                pending = 0;
                break;
            case kReject:
                // A byte that broke off a sequence may begin a character of its own.
                if (pending > 0)
                    --i;
                out.resize(lastAccepted);
                out += kReplacement;
                lastAccepted = out.size();
                pending = 0;
                state = kAccept;
                break;
            default:
                out += text[i];
                ++pending;
                break;
        }
    }
    if (state != kAccept)
    {
        out.resize(lastAccepted);
        out += kReplacement;
    }
    out += '"';
}

void appendJsonNumber(std::string& out, double value)
{
    if (!std::isfinite(value))
    {
        out += "null";
        return;
    }
    // The library's own shortest-digits writer, so that the digits and the exponent form are
    // the ones it writes.
    char buffer[64];
    const char* const end = nlohmann::detail::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void appendJsonNumber(std::string& out, std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

} // namespace zelvaron::host
