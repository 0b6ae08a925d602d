/*
 * Writes a UUID's bytes as braced text and checks that a text has that layout. The hyphen places
 * are spelled out twice, as byte indexes in the writer and as text positions in the checker, so
 * they must change together.
 */
#include "host/uuid_text.h"

#include <cctype>

namespace zelvaron::host {

namespace {

bool isHyphenPosition(std::size_t position)
{
    // Position 0 is the opening brace, so four bytes fill 1 to 8 and the first hyphen falls on 9.
    return position == 9 || position == 14 || position == 19 || position == 24;
}

} // namespace

std::string uuidText(const nx::sdk::Uuid& uuid)
{
    std::string text;
    appendUuidText(text, uuid);
    return text;
}

void appendUuidText(std::string& out, const nx::sdk::Uuid& uuid)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Filled exactly by 32 digits, 4 hyphens and 2 braces; with no terminating null, append()
    // needs the length.
    char text[38];
    char* c = text;
    *c++ = '{';
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *c++ = '-';
        *c++ = kDigits[uuid.bytes[i] >> 4];
        *c++ = kDigits[uuid.bytes[i] & 0x0F];
    }
    *c++ = '}';
    out.append(text, sizeof(text));
}

bool isBracedUuidText(const std::string& text)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i)
    {
        const bool ok = isHyphenPosition(i)
            ? text[i] == '-'
            : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace zelvaron::host
