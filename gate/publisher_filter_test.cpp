/*
 * Checks PublisherFilter through parse(), error(), accepts() and acceptsAnyone(), with one table
 * of well-formed lists and one of malformed ones. Each row is parsed afresh, and the list is
 * printed with a failure so that the row can be found.
 */
#include "gate/publisher_filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

// A well-formed list with addresses on both sides of its edge, so that a block taken too wide
// fails as surely as one taken too narrow.
struct FilterCase
{
    const char* list;
    std::vector<const char*> accepted;
    std::vector<const char*> refused;
};

TEST(PublisherFilter, AcceptsExactlyTheListedAddressesAndBlocks)
{
    // The first row accepts even "not an address", since a blank list answers before the address
    // is parsed. The /25 and /127 rows exercise prefixes that end inside a byte.
    const FilterCase cases[] = {
        {"", {"192.0.2.7", "::1", "not an address"}, {}},
        {"  \t ", {"192.0.2.7"}, {}},
        {"192.0.2.7", {"192.0.2.7", "::ffff:192.0.2.7"}, {"192.0.2.8", "::1", "", "garbage"}},
        {" 10.1.0.0/16 ,192.0.2.7", {"10.1.255.3", "192.0.2.7"}, {"10.2.0.1", "192.0.2.6"}},
        // Host bits under the mask are ignored; a block of /0 takes every IPv4 peer.
        {"10.1.2.3/8", {"10.200.0.1"}, {"11.0.0.1"}},
        {"0.0.0.0/0", {"203.0.113.9", "::ffff:8.8.8.8"}, {"2001:db8::1"}},
        {"192.0.2.0/25", {"192.0.2.127"}, {"192.0.2.128"}},
        {"2001:db8::/32", {"2001:db8:ffff::1", "2001:DB8::2"}, {"2001:db9::1", "192.0.2.1"}},
        {"[::1]", {"::1"}, {"::2", "127.0.0.1"}},
        {"fe80::1", {"fe80::1%eth0"}, {"fe80::2%eth0"}},
        {"[2001:db8::]/127", {"2001:db8::1"}, {"2001:db8::2"}},
    };
    for (const FilterCase& c: cases)
    {
        const PublisherFilter filter = PublisherFilter::parse(c.list);
        // Without this check, a list wrongly rejected would still pass its refused addresses,
        // because a malformed list refuses them all.
        EXPECT_EQ(filter.error(), "") << c.list;
        for (const char* address: c.accepted)
            EXPECT_TRUE(filter.accepts(address)) << c.list << " / " << address;
        for (const char* address: c.refused)
            EXPECT_FALSE(filter.accepts(address)) << c.list << " / " << address;
    }
}

struct MalformedCase
{
    const char* list;
    const char* error;
};

// Rather than open the port, a list that does not parse refuses everyone.
TEST(PublisherFilter, AMalformedListRefusesEveryoneAndNamesTheFirstBadItem)
{
    const MalformedCase cases[] = {
        {"192.0.2.7,", "not an address or CIDR block: ''"},
        {"192.0.2.7 192.0.2.8", "not an address or CIDR block: '192.0.2.7 192.0.2.8'"},
        {"192.0.2.7;10.0.0.1", "not an address or CIDR block: '192.0.2.7;10.0.0.1'"},
        {"10.0.0.0/33", "not an address or CIDR block: '10.0.0.0/33'"},
        {"::/129", "not an address or CIDR block: '::/129'"},
        {"10.0.0.0/", "not an address or CIDR block: '10.0.0.0/'"},
        {"10.0.0.0/-1", "not an address or CIDR block: '10.0.0.0/-1'"},
        {"10.0.0.0/0x8", "not an address or CIDR block: '10.0.0.0/0x8'"},
        {"localhost", "not an address or CIDR block: 'localhost'"},
        {"256.0.0.1", "not an address or CIDR block: '256.0.0.1'"},
        {"10.0.0.1, *", "not an address or CIDR block: '*'"},
        {"/8", "not an address or CIDR block: '/8'"},
    };
    for (const MalformedCase& c: cases)
    {
        const PublisherFilter filter = PublisherFilter::parse(c.list);
        EXPECT_EQ(filter.error(), c.error) << c.list;
        EXPECT_FALSE(filter.acceptsAnyone()) << c.list;
        for (const char* address: {"10.0.0.1", "192.0.2.7", "::1", "127.0.0.1"})
            EXPECT_FALSE(filter.accepts(address)) << c.list << " / " << address;
    }
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
