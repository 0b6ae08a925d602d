#include "gate/connection_table.h"

#include <map>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace std::chrono_literals;
using Verdict = ConnectionTable::Admission::Verdict;
using Clock = ConnectionTable::Clock;

const Clock::time_point t0 = Clock::time_point() + 1h;

TEST(ConnectionTableTest, TheAddressBoundCountsUnfinishedHandshakesOnly)
{
    ConnectionTable table({/*handshakesPerAddress*/ 2, /*connections*/ 100}, 1000ms);
    int fd = 10;
    // Publishers from one address, as many as it runs: each handshake ends before the next.
    for (int i = 0; i < 50; ++i, ++fd)
    {
        ASSERT_EQ(table.accept(fd, {"10.0.0.1", 1000 + i}, t0).verdict, Verdict::keep) << i;
        table.admit("10.0.0.1");
    }
    EXPECT_EQ(table.publishers(), 50);
    EXPECT_EQ(table.handshakesOf("10.0.0.1"), 0);
    // Two handshakes at once may wait; the third is over the bound, and so is a refused
    // connection not yet closed.
    EXPECT_EQ(table.accept(fd++, {"10.0.0.1", 1}, t0).verdict, Verdict::keep);
    EXPECT_EQ(table.accept(fd++, {"10.0.0.1", 2}, t0).verdict, Verdict::keep);
    table.refuse("10.0.0.1");
    EXPECT_EQ(table.accept(fd++, {"10.0.0.1", 3}, t0).verdict, Verdict::overAddressBound);
    EXPECT_EQ(table.accept(fd++, {"10.0.0.2", 3}, t0).verdict, Verdict::keep);
    EXPECT_EQ(table.publishers(), 50);
}

TEST(ConnectionTableTest, AtTheBoundAnAddressHoldingFewerTakesThePlaceOfTheHeaviest)
{
    ConnectionTable table({64, /*connections*/ 6}, 1000ms);
    int fd = 3;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(table.accept(fd++, {"10.0.0.1", i}, t0).verdict, Verdict::keep);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(table.accept(fd++, {"10.0.0.2", i}, t0).verdict, Verdict::keep);
    table.admit("10.0.0.1");

    // The heaviest address's own newcomer is turned away.
    const auto own = table.accept(fd++, {"10.0.0.1", 9}, t0);
    EXPECT_EQ(own.verdict, Verdict::overConnectionBound);
    table.closing(fd - 1);
    (void) table.close(fd - 1, false);

    // A new address gets in; the heaviest's newest unfinished handshake makes room.
    const auto newcomer = table.accept(fd++, {"10.0.0.3", 1}, t0);
    EXPECT_EQ(newcomer.verdict, Verdict::keep);
    ASSERT_TRUE(newcomer.evict.has_value());
    EXPECT_EQ(*newcomer.evict, 6); //< 10.0.0.1's fourth.
    table.closing(*newcomer.evict);
    const ConnectionTable::Closed closed = table.close(*newcomer.evict, true);
    EXPECT_TRUE(closed.byRelay);
    EXPECT_EQ(table.staying(), 6);
    EXPECT_EQ(closed.peer.address, "10.0.0.1");
    EXPECT_EQ(table.connections(), 6);

    // Every address holds as many: no one takes another's place.
    ConnectionTable even({64, 2}, 1000ms);
    ASSERT_EQ(even.accept(1, {"10.0.0.1", 1}, t0).verdict, Verdict::keep);
    ASSERT_EQ(even.accept(2, {"10.0.0.2", 1}, t0).verdict, Verdict::keep);
    EXPECT_EQ(even.accept(3, {"10.0.0.3", 1}, t0).verdict, Verdict::overConnectionBound);
}

// The agents' descriptors come after the bound was drawn: with few descriptors left, the
// bound holds however few connections the table has, so that attackers cannot take the last.
TEST(ConnectionTableTest, FewDescriptorsLeftIsTheBoundInAllWhateverTheCount)
{
    ConnectionTable table({64, /*connections*/ 1000}, 1000ms);
    int fd = 3;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(table.accept(fd++, {"10.0.0.1", i}, t0).verdict, Verdict::keep);
    EXPECT_EQ(table.accept(fd++, {"10.0.0.1", 9}, t0, /*descriptorsLow*/ true).verdict,
        Verdict::overConnectionBound);
    table.closing(fd - 1);
    (void) table.close(fd - 1, false);

    const auto newcomer = table.accept(fd++, {"10.0.0.2", 1}, t0, /*descriptorsLow*/ true);
    EXPECT_EQ(newcomer.verdict, Verdict::keep);
    ASSERT_TRUE(newcomer.evict.has_value());
    EXPECT_EQ(*newcomer.evict, 5); //< 10.0.0.1's newest.
}

TEST(ConnectionTableTest, AnAdmissionGivenToTheWrongConnectionIsMendedAtItsClose)
{
    ConnectionTable table({64, 100}, 1000ms);
    ASSERT_EQ(table.accept(5, {"10.0.0.1", 1}, t0).verdict, Verdict::keep);
    ASSERT_EQ(table.accept(6, {"10.0.0.1", 2}, t0).verdict, Verdict::keep);
    // The admission was 6's, but goes to the oldest, 5, which then times out.
    table.admit("10.0.0.1");
    EXPECT_EQ(table.publishers(), 1);
    const ConnectionTable::Closed closed = table.close(5, /*duringHandshake*/ true);
    EXPECT_EQ(closed.state, ConnectionState::handshaking);
    EXPECT_EQ(table.publishers(), 1);
    EXPECT_EQ(table.handshakesOf("10.0.0.1"), 0);
    const ConnectionTable::Closed publisher = table.close(6, false);
    EXPECT_EQ(publisher.state, ConnectionState::publisher);
    EXPECT_EQ(table.publishers(), 0);
    EXPECT_EQ(table.connections(), 0);
    EXPECT_FALSE(table.close(6, false).known);
}

TEST(ConnectionTableTest, AHandshakeUnfinishedForTwiceItsTimeHasEnded)
{
    ConnectionTable table({64, 100}, 1000ms);
    ASSERT_EQ(table.accept(5, {"10.0.0.1", 1}, t0).verdict, Verdict::keep);
    table.age(t0 + 1900ms);
    EXPECT_EQ(table.publishers(), 0);
    table.age(t0 + 2100ms);
    EXPECT_EQ(table.publishers(), 1);
    EXPECT_EQ(table.handshakesOf("10.0.0.1"), 0);
    // Its admission, late, finds nothing left to admit.
    table.admit("10.0.0.1");
    EXPECT_EQ(table.publishers(), 1);
}

TEST(ConnectionTableTest, ADescriptorTakenAgainCountsTheOldConnectionOff)
{
    ConnectionTable table({64, 100}, 1000ms);
    ASSERT_EQ(table.accept(5, {"10.0.0.1", 1}, t0).verdict, Verdict::keep);
    table.admit("10.0.0.1");
    ASSERT_EQ(table.accept(5, {"10.0.0.2", 1}, t0).verdict, Verdict::keep);
    EXPECT_EQ(table.publishers(), 0);
    EXPECT_EQ(table.connections(), 1);
    EXPECT_EQ(table.connectionsOf("10.0.0.1"), 0);
    table.clear();
    EXPECT_EQ(table.connections(), 0);
}

TEST(ConnectionTableTest, FramesLeftHalfSentCountAndTheStalledHoldingTheMostAreClosed)
{
    ConnectionTable table({64, 100}, 1000ms);
    std::map<int, std::uint64_t> kernel; //< Bytes handed to ZeroMQ, per descriptor.
    const ConnectionTable::KernelReader reader =
        [&](int fd) -> std::optional<std::pair<std::uint64_t, std::uint64_t>>
    {
        const auto found = kernel.find(fd);
        if (found == kernel.end())
            return std::nullopt;
        return std::make_pair(found->second + 500, std::uint64_t{500}); //< 500 still queued.
    };
    constexpr std::uint64_t kBudget = 2'000'000;
    const auto check = [&]()
    {
        return table.checkReceiving(reader, kBudget, /*floorRise*/ 1000, /*smallest*/ 10'000);
    };
    for (int fd = 1; fd <= 4; ++fd)
    {
        ASSERT_EQ(table.accept(fd, {"10.0.0.1", fd}, t0).verdict, Verdict::keep);
        table.admit("10.0.0.1");
        kernel[fd] = 300; //< The handshake.
    }
    EXPECT_EQ(check().held, 0U);

    // 1 sends whole frames all along; 2, 3 and 4 leave frames half-sent, 3's the largest.
    for (int round = 0; round < 3; ++round)
    {
        kernel[1] += 1'000'000;
        table.received(1, 1'000'000);
    }
    kernel[2] += 900'000;
    kernel[3] += 1'500'000;
    kernel[4] += 5'000; //< Too little to count.
    // Still growing at this look: on their way.
    EXPECT_TRUE(check().toClose.empty());
    ConnectionTable::ReceivingCheck first = check();
    EXPECT_GE(first.held, 2'400'000U - 3000);
    // The stalled one that holds the most goes; the one that sends whole frames is safe.
    ASSERT_EQ(first.toClose.size(), 1U);
    EXPECT_EQ(first.toClose[0].first, 3);

    // Once 3 is gone, what is left is within the budget.
    (void) table.close(3, false);
    kernel.erase(3);
    EXPECT_TRUE(check().toClose.empty());

    // A frame left half-sent keeps counting look after look; the floor rises slowly.
    kernel[2] += 1'500'000;
    EXPECT_TRUE(check().toClose.empty());
    const ConnectionTable::ReceivingCheck later = check();
    ASSERT_EQ(later.toClose.size(), 1U);
    EXPECT_EQ(later.toClose[0].first, 2);
    EXPECT_GT(later.toClose[0].second, 2'390'000U);

    // A connection that brought a whole frame since the previous look is never closed.
    table.received(2, 2'400'000);
    kernel[4] += 2'500'000;
    table.received(4, 100);
    EXPECT_TRUE(check().toClose.empty());
    // Nor while its frame grows; once it stalls, it goes.
    kernel[4] += 100'000;
    EXPECT_TRUE(check().toClose.empty());
    EXPECT_EQ(check().toClose.size(), 1U);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
