// A flood of connections that never become publishers, from one address: a test of its own,
// run alone, since its 20,000 connections take most of the system's ports for outgoing
// connections while it runs.

#include <dirent.h>

#include "relay/relay_curve_fixture.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

int openDescriptors()
{
    int count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd"))
    {
        while (::readdir(directory))
            ++count;
        ::closedir(directory);
    }
    return count - 2;
}

TEST_F(RelayCurveTest, AFloodOfSilentConnectionsFromOneAddressLocksNoOneOut)
{
    constexpr int kFlood = 20000;
    start();
    zmq::socket_t subscriber = agent();
    {
        zmq::socket_t probe = publisher(Speaks::null, {}, nullptr, "127.0.0.4");
        ASSERT_TRUE(relays(probe, subscriber, "before the flood"));
    }

    // The flood comes from a process of its own, as it would, so that only the relay's
    // descriptors are counted here. The child makes system calls only.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<int> fds(kFlood, -1);
    const int port = servicePort;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        rlimit limit{kFlood + 100, kFlood + 100};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7F000002);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons((std::uint16_t) port);
        for (int i = 0; i < kFlood; ++i)
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            fds[i] = fd;
            // The source port is then chosen at the connect, for this one target: a bind
            // alone would look for a port free for every target, once per connection.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
            // Ended by a reset when the child is killed: no port left waiting afterwards.
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source));
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
        }
        (void) !::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    const Clock::time_point floodStart = Clock::now();
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    const auto floodTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStart);

    // A publisher from another address, once every connection of the flood was attempted.
    const Clock::time_point connecting = Clock::now();
    int most = openDescriptors();
    std::atomic<bool> sampling{true};
    std::thread sampler(
        [&]()
        {
            while (sampling)
            {
                most = std::max(most, openDescriptors());
                std::this_thread::sleep_for(10ms);
            }
        });
    zmq::socket_t sender = publisher(Speaks::null, {}, nullptr, "127.0.0.3");
    const bool delivered = relays(sender, subscriber, "through the flood", 20s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connecting);
    std::this_thread::sleep_for(500ms);
    sampling = false;
    sampler.join();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);

    std::printf("flood of %d silent connections from 127.0.0.2: another publisher delivered "
                "after %lld ms (target 5000), at most %d descriptors open here (the flood's "
                "connections took %lld ms to attempt)\n",
        kFlood, (long long) took.count(), most, (long long) floodTook.count());
    EXPECT_TRUE(delivered);
    // The bound per address, ZeroMQ's own handful, and those closed on arrival still on
    // their way out: nowhere near the flood.
    EXPECT_LT(most, 1000);
    EXPECT_TRUE(log.waitForLineContaining(refusedLine(
        "127.0.0.2", "holds 64 unfinished handshakes already, the most one address may")));
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
