#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

/**
 * Which publishers may send to the service endpoint: the engine setting AllowedPublishers,
 * parsed. A value of this class is immutable once made and may be read from any thread.
 */
class PublisherFilter
{
public:
    /** Accepts anyone. */
    PublisherFilter() = default;

    /**
     * Parses a list of IPv4 or IPv6 addresses and CIDR blocks ("192.0.2.7", "10.1.0.0/16",
     * "2001:db8::/32", "[::1]"), separated by commas, with blanks allowed around each. A
     * blank text accepts anyone. Anything else that is not such a list refuses everyone,
     * rather than opening the port: error() then names the first item that is wrong.
     */
    static PublisherFilter parse(std::string_view text);

    bool acceptsAnyone() const { return m_acceptsAnyone; }

    /** Empty unless the list was malformed. */
    const std::string& error() const { return m_error; }

    /**
     * Whether a peer with this numeric address may publish. Takes ZeroMQ's form of a peer's
     * address: "192.0.2.7", "2001:db8::1", an IPv4-mapped "::ffff:192.0.2.7" (which IPv4
     * entries match too) and a scoped "fe80::1%eth0". An address that does not parse is
     * accepted only by a filter that accepts anyone.
     */
    bool accepts(std::string_view address) const;

private:
    struct Block
    {
        bool ipv6 = false;
        std::array<std::uint8_t, 16> bytes{};
        int prefixLength = 0;
    };

    static bool parseBlock(std::string_view item, Block* block);
    static bool matches(const Block& block, bool ipv6, const std::uint8_t* bytes);

    bool m_acceptsAnyone = true;
    std::string m_error;
    std::vector<Block> m_blocks;
};

} // namespace nx::vms_server_plugins::analytics::sample
