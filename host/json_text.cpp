#include "host/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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
    // Sixteen entries a line, as the automaton is laid out.
    // clang-format off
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
    // clang-format on
    const std::uint8_t type = kTable[byte];
    codepoint = state != kAccept ? (byte & 0x3FU) | (codepoint << 6U) : (0xFFU >> type) & byte;
    state = kTable[256U + state * 16U + type];
    return state;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool isPlain(std::uint8_t byte)
{
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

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
        if (state == kAccept)
        {
            // A run of bytes that stand for themselves goes in at once.
            std::size_t end = i;
            while (end < text.size() && isPlain(static_cast<std::uint8_t>(text[end])))
                ++end;
            if (end > i)
            {
                out.append(text.data() + i, end - i);
                lastAccepted = out.size();
                i = end - 1;
                continue;
            }
        }
        const auto byte = static_cast<std::uint8_t>(text[i]);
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

#if defined(__cpp_lib_to_chars)

double shortestDecimalDouble(float value)
{
    if (!std::isfinite(value) || value == 0)
        return static_cast<double>(value);
    char text[48];
    const auto shortest =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific);
    // Where the float's neighbours are equally far, the correctly rounded value with as many
    // digits as the shortest text that reads back is that text: it lies no farther from the
    // float, so inside the same interval, and of two equally near the even one is taken by
    // either. Next to a power of two the interval below is half the other: there the
    // correctly rounded values of that many digits and more are tried until one reads back.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    if ((bits & 0x7FFFFFU) != 0)
    {
        double result = 0;
        std::from_chars(text, shortest.ptr, result);
        return result;
    }
    int digits = 0;
    for (const char* c = text; c != shortest.ptr && *c != 'e'; ++c)
        digits += *c >= '0' && *c <= '9';
    for (;; ++digits)
    {
        const auto rounded = std::to_chars(text, text + sizeof(text), static_cast<double>(value),
            std::chars_format::scientific, digits - 1);
        float back = 0;
        std::from_chars(text, rounded.ptr, back);
        if (back == value || digits >= 9)
        {
            double result = 0;
            std::from_chars(text, rounded.ptr, result);
            return result;
        }
    }
}

#else

// GCC 10's library (the portable build's) converts integers only. printf rounds correctly to
// any number of digits, and strtof and strtod read back correctly rounded in the "C" locale
// the host keeps: the fewest digits that read back as the float give the same double as the
// conversions above, only with up to nine conversions instead of one.
double shortestDecimalDouble(float value)
{
    if (!std::isfinite(value) || value == 0)
        return static_cast<double>(value);
    char text[48];
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof(text), "%.*e", digits - 1, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    return std::strtod(text, nullptr);
}

#endif

void appendJsonFloat(std::string& out, float value)
{
    if (!std::isfinite(value))
    {
        out += "null";
        return;
    }
    // Integers (confidences are mostly 1) are their digits and ".0", as the library writes
    // them; its layout of the others comes from its own formatter.
    if (value == std::trunc(value) && std::fabs(value) < 16777216.0F)
    {
        if (std::signbit(value))
            out += '-';
        appendJsonNumber(out, static_cast<std::int64_t>(std::fabs(value)));
        out += ".0";
        return;
    }
    appendJsonNumber(out, shortestDecimalDouble(value));
}

void appendJsonNumber(std::string& out, std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

} // namespace zelvaron::host
