/*
 * Turns a list of addresses and CIDR blocks into byte blocks once, then decides whether a peer's
 * address falls in one of them. parse() has parseBlock() fill a block per item; accepts() reads
 * the peer's address with the same inet_pton() calls and hands its bytes to matches(). A bad item
 * leaves no blocks with m_acceptsAnyone false, which refuses everyone.
 */
#include "gate/publisher_filter.h"

#include <cstring>

#include <arpa/inet.h>

#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** A decimal prefix length of 1 to 3 digits and at most `max`; false for anything else. */
bool parsePrefixLength(std::string_view text, int max, int* length)
{
    // At most three digits also keeps the sum below at 999 or less, so the int cannot overflow.
    if (text.empty() || text.size() > 3)
        return false;
    int value = 0;
    for (const char c: text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > max)
        return false;
    *length = value;
    return true;
}

/** Fills 16 bytes for IPv6 or the first 4 for IPv4; false when the text is neither. */
bool parseAddress(std::string address, bool* ipv6, std::uint8_t* bytes)
{
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
    {
        *ipv6 = false;
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1)
    {
        *ipv6 = true;
        return true;
    }
    return false;
}

} // namespace

PublisherFilter PublisherFilter::parse(std::string_view text)
{
    PublisherFilter filter;
    if (trimmed(text).empty())
        return filter;

    // Cleared before any item is read, so a failure below can't leave the filter open.
    filter.m_acceptsAnyone = false;
    takeListItems(text,
        [&filter](std::string_view item, int)
        {
            Block block;
            if (!parseBlock(item, &block))
            {
                filter.m_error = "not an address or CIDR block: '" + std::string(item) + "'";
                // Drops the good items before the bad one too: accepts() then has nothing to
                // match.
                filter.m_blocks.clear();
                return false;
            }
            filter.m_blocks.push_back(block);
            return true;
        });
    return filter;
}

bool PublisherFilter::parseBlock(std::string_view item, Block* block)
{
    std::string_view address = item;
    std::string_view prefix;
    const std::size_t slash = item.find('/');
    if (slash != std::string_view::npos)
    {
        address = item.substr(0, slash);
        prefix = item.substr(slash + 1);
        if (prefix.empty())
            return false;
    }
    // Brackets come off after the split at the slash, so they enclose the address alone:
    // "[2001:db8::]/127", not "[::1/128]".
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    if (address.empty() || address.find_first_of(kSettingBlanks) != std::string_view::npos)
        return false;

    if (!parseAddress(std::string(address), &block->ipv6, block->bytes.data()))
        return false;
    const int max = block->ipv6 ? 128 : 32;
    block->prefixLength = max;
    return prefix.empty() || parsePrefixLength(prefix, max, &block->prefixLength);
}

bool PublisherFilter::matches(const Block& block, bool ipv6, const std::uint8_t* bytes)
{
    if (block.ipv6 != ipv6)
        return false;
    const int whole = block.prefixLength / 8;
    if (std::memcmp(block.bytes.data(), bytes, (std::size_t) whole) != 0)
        return false;
    const int rest = block.prefixLength % 8;
    // Needed for /128 as well, where whole is 16 and bytes[16] would lie past the address.
    if (rest == 0)
        return true;
    const auto mask = (std::uint8_t)(0xFF << (8 - rest));
    return (block.bytes[(std::size_t) whole] & mask) == (bytes[whole] & mask);
}

bool PublisherFilter::accepts(std::string_view address) const
{
    if (m_acceptsAnyone)
        return true;

    // A zone ("%eth0") names the link, not the peer.
    const std::string_view plain = address.substr(0, address.find('%'));
    bool ipv6 = false;
    std::uint8_t bytes[16] = {};
    if (!parseAddress(std::string(plain), &ipv6, bytes))
        return false;

    static const std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const bool mapped = ipv6 && std::memcmp(bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0;
    for (const Block& block: m_blocks)
    {
        if (matches(block, ipv6, bytes) || (mapped && matches(block, false, bytes + 12)))
            return true;
    }
    return false;
}

} // namespace nx::vms_server_plugins::analytics::sample
