/*
 * Makes random UUIDs and converts them to and from text. The writer and the reader both go through
 * the bytes in storage order, high half first, so the text reads back as the same bytes. The null
 * UUID is the reader's only sign of failure.
 */
#include <nx/sdk/uuid_helper.h>

#include <mutex>
#include <random>

namespace nx::sdk::UuidHelper {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Uuid randomUuid()
{
    // One generator per thread: seeding is costly and a shared one would need a lock.
    thread_local std::mt19937_64 generator = []()
    {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();

    Uuid uuid;
    for (size_t i = 0; i < uuid.bytes.size(); i += 8)
    {
        // Two 64-bit draws fill the 16 bytes, low byte first.
        std::uint64_t bits = generator();
        for (size_t j = 0; j < 8; ++j, bits >>= 8)
            uuid.bytes[i + j] = (std::uint8_t)(bits & 0xFF);
    }
    // A drawn AB becomes 4B here: the low half stays random.
    uuid.bytes[6] = (std::uint8_t)((uuid.bytes[6] & 0x0F) | 0x40); //< Version 4.
    uuid.bytes[8] = (std::uint8_t)((uuid.bytes[8] & 0x3F) | 0x80); //< RFC 4122 variant.
    return uuid;
}

std::string toStdString(const Uuid& uuid)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // 32 digits, 4 hyphens and 2 braces make 38.
    text.reserve(38);
    text += '{';
    for (size_t i = 0; i < uuid.bytes.size(); ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kDigits[uuid.bytes[i] >> 4];
        text += kDigits[uuid.bytes[i] & 0x0F];
    }
    text += '}';
    return text;
}

Uuid fromStdString(const std::string& text)
{
    Uuid uuid;
    size_t digitCount = 0;
    for (const char c: text)
    {
        if (c == '{' || c == '}' || c == '-')
            continue;
        const int value = hexDigitValue(c);
        // Checking the count first keeps a 33rd digit from writing past the last byte.
        if (value < 0 || digitCount >= 32)
            return Uuid();
        std::uint8_t& byte = uuid.bytes[digitCount / 2];
        // For "7F", the 7 stores 70 and the F completes it to 7F.
        byte = (std::uint8_t)(digitCount % 2 == 0 ? value << 4 : byte | value);
        ++digitCount;
    }
    return digitCount == 32 ? uuid : Uuid();
}

} // namespace nx::sdk::UuidHelper
