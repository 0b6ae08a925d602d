// Runs the intake thread's work for one kind of message many times, so that callgrind can count
// its instructions (bench/count_instructions.sh drives it):
//
//   zelvaron-bench-instructions <meta<N>|event3> <nlohmann|reference|intake|agent> <count>
//
// meta<N>: a meta message of N annotations (meta1, meta10, ... meta400: the size curve).
//
// nlohmann, reference, intake: each message is published on an in-process socket, then
// received from a subscriber inside measuredReceive(), the only function whose instructions
// callgrind collects, and either parsed with nlohmann json and freed (the baseline: one full
// parse and nothing else) or taken through the translator as an agent uses it ("intake"), or
// held to the reference path ("reference"), its packets pushed to a handler that counts them.
//
// agent: a real device agent, subscribed over an abstract Unix socket as to its engine's
// relay, with a counting handler installed; each message is published once the one before has
// reached the handler, as at a moderate rate. Callgrind collects the intake loop's whole
// thread (the poll that wakes it, the receive, the bounds, the translator, the push to the
// host's handler); the script takes the difference of two counts, so that the start and the
// stop of the thread drop out.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/string_map.h>
#include <nx/sdk/testing/host_fakes.h>
#include <zmq.hpp>

#include "bench/bench_messages.h"
#include "bench/intake_path.h"
#include "device_agent/device_agent.h"
#include "diagnostics/log.h"

namespace {

using namespace zelvaron::bench;
namespace sample = nx::vms_server_plugins::analytics::sample;

/** "event3", or "meta<N>" for a meta message of N annotations (1 to 10000). */
std::string messageOf(const std::string& name)
{
    if (name == "event3")
        return kEventMessage;
    if (name.rfind("meta", 0) != 0 || name.size() == 4
        || name.find_first_not_of("0123456789", 4) != std::string::npos || name.size() > 9)
    {
        return {};
    }
    const long count = std::strtol(name.c_str() + 4, nullptr, 10);
    return count >= 1 && count <= 10000 ? metaMessage(static_cast<int>(count)) : std::string();
}

// Not inlined, and named for callgrind's --toggle-collect: what it does is what is counted.
__attribute__((noinline)) void measuredReceive(
    zmq::socket_t& subscriber, bool intake, IntakePath& path, std::size_t& parsedMembers)
{
    zmq::message_t frame;
    (void) subscriber.recv(frame, zmq::recv_flags::none);
    if (intake)
    {
        path.handle(frame);
        return;
    }
    const char* const data = static_cast<const char*>(frame.data());
    const nlohmann::json message = nlohmann::json::parse(data, data + frame.size());
    parsedMembers += message.size();
}

int runInProcess(const std::string& text, const std::string& mode, long count, const char* kind)
{
    zmq::context_t context;
    zmq::socket_t publisher(context, zmq::socket_type::pub);
    zmq::socket_t subscriber(context, zmq::socket_type::sub);
    publisher.bind("inproc://intake");
    subscriber.connect("inproc://intake");
    subscriber.set(zmq::sockopt::subscribe, kRoutingPrefix);

    IntakePath path(mode == "reference" ? IntakePath::Paths::referenceOnly
                                        : IntakePath::Paths::fastWherePossible);
    std::size_t parsedMembers = 0;
    // The first messages grow the allocator's pools and the parser; they are not counted.
    constexpr long kWarmUp = 20;
    for (long i = 0; i < kWarmUp + count; ++i)
    {
        publisher.send(zmq::buffer(text), zmq::send_flags::none);
        if (i < kWarmUp)
        {
            zmq::message_t frame;
            (void) subscriber.recv(frame, zmq::recv_flags::none);
            path.handle(frame);
            continue;
        }
        measuredReceive(subscriber, mode != "nlohmann", path, parsedMembers);
    }
    std::printf("%s %s: %ld messages, %lld packets, %zu members, %llu by the fast path\n", kind,
        mode.c_str(), count, static_cast<long long>(path.packets()), parsedMembers,
        static_cast<unsigned long long>(path.translator().fastPathMessages()));
    return 0;
}

class CountingHandler: public nx::sdk::RefCountable<nx::sdk::analytics::IDeviceAgent::IHandler>
{
public:
    void handleMetadata(nx::sdk::analytics::IMetadataPacket* /*packet*/) override
    {
        m_packets.fetch_add(1, std::memory_order_release);
    }

    long packets() const { return m_packets.load(std::memory_order_acquire); }

    bool waitFor(long count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (packets() < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::atomic<long> m_packets{0};
};

int runAgent(const std::string& text, long count, const char* kind)
{
    using namespace nx::sdk;
    const std::string endpoint = "ipc://@zelvaron-bench-instructions-" + std::to_string(::getpid());
    zmq::context_t context;
    zmq::socket_t publisher(context, zmq::socket_type::xpub);
    publisher.bind(endpoint);

    sample::IntakeConfig config;
    config.relayEndpoint = endpoint;
    const auto agent = makePtr<sample::DeviceAgent>(
        makePtr<zelvaron::testing::FakeDeviceInfo>(kCameraId).get(), config);
    const auto handler = makePtr<CountingHandler>();
    agent->setHandler(handler.get());
    // IntakePath's settings: objects only for named tracks, the counter on.
    const std::map<std::string, std::string> settings{
        {"enableMetadata", "false"}, {"showCounter", "true"}};
    toPtr(agent->setSettings(makePtr<StringMap>(settings).get()).value);
    zmq::message_t subscription;
    (void) publisher.recv(subscription, zmq::recv_flags::none);
    agent->pushDataPacket(
        makePtr<zelvaron::testing::FakeCompressedVideoPacket>(1'715'679'003'400'000).get());

    // One message at a time: the next goes out once the last packet of the one before is in.
    const auto send = [&publisher, &handler](const std::string& message, long packets)
    {
        const long before = handler->packets();
        publisher.send(zmq::buffer(message), zmq::send_flags::none);
        return handler->waitFor(before + packets);
    };
    const long perMessage = text == kEventMessage ? 3 : 1; //< Counter, event and objects.
    bool arrived = send(namingEvent(), 2); //< No counter in it: event and objects.
    constexpr long kWarmUp = 20;
    for (long i = 0; arrived && i < kWarmUp + count; ++i)
        arrived = send(text, perMessage);
    std::printf("%s agent: %ld messages, %ld packets%s\n", kind, count, handler->packets(),
        arrived ? "" : ", then a message never reached the handler");
    return arrived ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr,
            "usage: %s <meta<N>|event3> <nlohmann|reference|intake|agent> <count>\n", argv[0]);
        return 2;
    }
    const std::string text = messageOf(argv[1]);
    const std::string mode = argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    if (text.empty()
        || (mode != "nlohmann" && mode != "reference" && mode != "intake" && mode != "agent")
        || count <= 0)
    {
        std::fprintf(stderr, "%s: unknown case, mode or count\n", argv[0]);
        return 2;
    }
    zelvaron::diagnostics::exchangeLogStream(nullptr);
    return mode == "agent" ? runAgent(text, count, argv[1])
                           : runInProcess(text, mode, count, argv[1]);
}
