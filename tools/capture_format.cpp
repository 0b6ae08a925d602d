/*
 * Turns a capture's header, frames and end figures into single JSON lines and reads such lines
 * back. The header is recognised by its opening characters before anything is parsed, so the
 * writing side fixes which key comes first. The reading side goes through parseObject and checks a
 * value's JSON type before taking it, so a malformed line ends in std::invalid_argument and not in
 * an exception of the JSON library. Frame bytes that are not valid UTF-8 travel through the base64
 * pair instead.
 */
#include "tools/capture_format.h"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zelvaron::tools {

namespace {

constexpr const char* kEndKey = "zelvaron_capture_end";
// A character's position is its 6-bit value: base64Encode indexes the string directly and
// base64Decode builds its table from it, so a change here alters both directions together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** The JSON string of the bytes, or nullopt when they are not valid UTF-8. */
std::optional<std::string> jsonString(std::string_view bytes)
{
    try
    {
        // The strict handler refuses what is not UTF-8: exactly what the parser refuses too,
        // so whatever is written as text reads back as the same bytes.
        return nlohmann::json(std::string(bytes)).dump();
    }
    catch (const nlohmann::json::type_error&)
    {
        return std::nullopt;
    }
}

// The parser stores a whole number without a minus sign as unsigned, so -1 and 1.5 are refused
// here just like a missing key.
std::uint64_t countOf(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned())
        throw std::invalid_argument(std::string("the end line's \"") + name + "\" is not a count");
    return found->get<std::uint64_t>();
}

std::int64_t timeOf(const nlohmann::json& object)
{
    const auto found = object.find("us");
    // The type test has to come before get(), which would throw the library's own type_error for a
    // string. 1.5 fails the integer test, -1 fails the comparison, and 0 passes.
    if (found == object.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0)
        throw std::invalid_argument("\"us\" is not a time of 0 or more microseconds");
    return found->get<std::int64_t>();
}

nlohmann::json parseObject(std::string_view line)
{
    // With exceptions switched off, broken JSON comes back as a discarded value, so it can be
    // reported together with valid JSON of another shape, such as [1,2].
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        throw std::invalid_argument("not a JSON object");
    return object;
}

} // namespace

std::string captureHeaderLine(const CaptureHeader& header)
{
    // ordered_json keeps the order of insertion. The plain json type sorts its keys and would put
    // "cameras" first, and isCaptureHeader would then no longer recognise the line.
    nlohmann::ordered_json line;
    line["zelvaron_capture"] = kCaptureFormatVersion;
    line["endpoint"] = header.endpoint;
    line["started_unix_us"] = header.startedUnixUs;
    line["cameras"] = header.cameras;
    // The indent of -1 gives compact output without blanks, as kCaptureHeaderStart requires. The
    // replace handler puts U+FFFD in place of invalid UTF-8 in the endpoint or a camera id, where
    // the default would throw.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string captureFrameLine(std::int64_t offsetUs, std::string_view frame)
{
    // The line is assembled by hand around the encoded frame. The text from jsonString already
    // carries its quotes; base64 needs them added but no escaping. Offset 1523 with the single
    // byte 0xff gives {"us":1523,"base64":"/w=="}.
    std::string line = "{\"us\":" + std::to_string(offsetUs);
    if (std::optional<std::string> text = jsonString(frame))
        line += ",\"text\":" + *text;
    else
        line += ",\"base64\":\"" + base64Encode(frame) + "\"";
    line += '}';
    return line;
}

std::string captureEndLine(const CaptureEnd& end)
{
    nlohmann::ordered_json figures;
    figures["frames"] = end.frames;
    figures["lost"] = end.framesLost;
    figures["lost_bytes"] = end.bytesLost;
    figures["us"] = end.durationUs;
    nlohmann::ordered_json line;
    line[kEndKey] = figures;
    return line.dump();
}

bool isCaptureHeader(std::string_view line)
{
    // substr shortens itself for a line below that length, so an empty line simply compares
    // unequal.
    return line.substr(0, kCaptureHeaderStart.size()) == kCaptureHeaderStart;
}

CaptureHeader parseCaptureHeader(std::string_view line)
{
    if (!isCaptureHeader(line))
        throw std::invalid_argument("not a capture's first line");
    const nlohmann::json object = parseObject(line);
    // operator[] on a const object requires the key to exist; the check of the line's beginning
    // above guarantees that it does.
    const nlohmann::json& version = object["zelvaron_capture"];
    if (!version.is_number_integer() || version.get<std::int64_t>() != kCaptureFormatVersion)
    {
        throw std::invalid_argument("a capture of version " + version.dump()
            + "; this program reads version " + std::to_string(kCaptureFormatVersion));
    }
    CaptureHeader header;
    // Only the version is mandatory. An absent field, or one of the wrong type, keeps its default,
    // and entries of "cameras" that are not strings are passed over.
    if (const auto endpoint = object.find("endpoint");
        endpoint != object.end() && endpoint->is_string())
        header.endpoint = endpoint->get<std::string>();
    if (const auto started = object.find("started_unix_us");
        started != object.end() && started->is_number_integer())
        header.startedUnixUs = started->get<std::int64_t>();
    if (const auto cameras = object.find("cameras"); cameras != object.end() && cameras->is_array())
    {
        for (const auto& camera: *cameras)
        {
            if (camera.is_string())
                header.cameras.push_back(camera.get<std::string>());
        }
    }
    return header;
}

CaptureRecord parseCaptureLine(std::string_view line)
{
    const nlohmann::json object = parseObject(line);
    CaptureRecord record;
    // The end key is looked for first, so a line that has it is never read as a frame, whatever
    // other keys it holds.
    if (const auto end = object.find(kEndKey); end != object.end())
    {
        if (!end->is_object())
            throw std::invalid_argument("the end line holds no figures");
        record.isEnd = true;
        record.end.frames = countOf(*end, "frames");
        record.end.framesLost = countOf(*end, "lost");
        record.end.bytesLost = countOf(*end, "lost_bytes");
        record.end.durationUs = timeOf(*end);
        return record;
    }
    record.offsetUs = timeOf(object);
    const auto text = object.find("text");
    const auto base64 = object.find("base64");
    // The two comparisons are equal when both keys are absent or both are present, which refuses
    // either case in one test.
    if ((text == object.end()) == (base64 == object.end()))
        throw std::invalid_argument("a frame has either \"text\" or \"base64\"");
    if (text != object.end())
    {
        if (!text->is_string())
            throw std::invalid_argument("\"text\" is not a string");
        record.frame = text->get<std::string>();
        return record;
    }
    std::optional<std::string> bytes =
        base64->is_string() ? base64Decode(base64->get<std::string>()) : std::nullopt;
    if (!bytes)
        throw std::invalid_argument("\"base64\" is not standard base64");
    record.frame = std::move(*bytes);
    return record;
}

std::string base64Encode(std::string_view bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        // The casts through unsigned char keep a byte such as 0xff from being sign-extended over
        // the rest of the group where char is signed.
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]))
                << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8
            | static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += kAlphabet[group >> 6 & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0)
    {
        // One or two bytes are left, and the missing ones count as zero bits. "f" is 0x66, so the
        // group is 0x660000, its first two 6-bit values are 25 and 32, and the result is "Zg==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]))
            << 16;
        if (rest == 2)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    static const std::array<int, 256> values = []
    {
        std::array<int, 256> table{};
        table.fill(-1);
        for (int v = 0; v < 64; ++v)
            table[static_cast<unsigned char>(kAlphabet[v])] = v;
        return table;
    }();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        // Padding is counted in the last group only. Anywhere else '=' is looked up like other
        // characters, finds -1 and is refused.
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=')
            return std::nullopt; // "x=x=" or the like
        std::uint32_t group = 0;
        for (int k = 0; k < 4 - padding; ++k)
        {
            const int v = values[static_cast<unsigned char>(text[i + k])];
            if (v < 0)
                return std::nullopt;
            // The first character lands in the top 6 of the 24 bits. "Zg==" has padding 2, so 25
            // << 18 | 32 << 12 gives 0x660000, and only its top byte, 'f', is appended below.
            group |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
        bytes += static_cast<char>(group >> 16 & 0xff);
        if (padding < 2)
            bytes += static_cast<char>(group >> 8 & 0xff);
        if (padding < 1)
            bytes += static_cast<char>(group & 0xff);
    }
    return bytes;
}

} // namespace zelvaron::tools
