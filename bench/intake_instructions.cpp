// Runs the intake thread's work for one kind of message many times, so that callgrind can count
// its instructions (bench/count_instructions.sh drives it):
//
//   zelvaron-bench-instructions <meta1|meta10|meta50|event3> <nlohmann|reference|intake> <count>
//
// Each message is published on an in-process socket, then received from a subscriber inside
// measuredReceive(), the only function whose instructions callgrind collects, and either parsed
// with nlohmann json and freed (the baseline: one full parse and nothing else) or taken through
// the plug-in's whole per-message path, its packets pushed to a handler that counts them: the
// translator as an agent uses it ("intake"), or held to the reference path ("reference").

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include <diagnostics/log.h>

#include "bench/bench_messages.h"
#include "bench/intake_path.h"

namespace {

using namespace zelvaron::bench;

std::string messageOf(const std::string& name)
{
    if (name == "meta1")
        return metaMessage(1);
    if (name == "meta10")
        return metaMessage(10);
    if (name == "meta50")
        return metaMessage(50);
    if (name == "event3")
        return kEventMessage;
    return {};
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr,
            "usage: %s <meta1|meta10|meta50|event3> <nlohmann|reference|intake> <count>\n",
            argv[0]);
        return 2;
    }
    const std::string text = messageOf(argv[1]);
    const std::string mode = argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    if (text.empty() || (mode != "nlohmann" && mode != "reference" && mode != "intake") || count <= 0)
    {
        std::fprintf(stderr, "%s: unknown case, mode or count\n", argv[0]);
        return 2;
    }
    zelvaron::diagnostics::exchangeLogStream(nullptr);

    zmq::context_t context;
    zmq::socket_t publisher(context, zmq::socket_type::pub);
    zmq::socket_t subscriber(context, zmq::socket_type::sub);
    publisher.bind("inproc://intake");
    subscriber.connect("inproc://intake");
    subscriber.set(zmq::sockopt::subscribe, kRoutingPrefix);

    IntakePath path(
        mode == "reference" ? IntakePath::Paths::referenceOnly : IntakePath::Paths::fastWherePossible);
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
    std::printf("%s %s: %ld messages, %lld packets, %zu members, %llu by the fast path\n",
        argv[1], argv[2], count, static_cast<long long>(path.packets()), parsedMembers,
        static_cast<unsigned long long>(path.translator().fastPathMessages()));
    return 0;
}
