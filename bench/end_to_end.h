#pragma once

// The pieces of the end-to-end benchmark: a stand-in analytics server that paces messages to
// many cameras, and the two things it feeds, each with a handler per camera that counts what
// arrives and, while a latency trial runs, notes when each message got there:
//
// - the plug-in, loaded as the server loads it (through the test host's library), its agents'
//   packets going to a counting handler, or to the test host's own observers;
// - the baseline: the same ZeroMQ topology (a relay thread between the service port and the
//   agents' endpoint, one subscriber per camera with its own context, filtering by the routing
//   prefix) with one nlohmann parse per message and nothing else.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_metadata_packet.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

#include "bench/bench_messages.h"
#include "host/cli/run_summary.h"
#include "host/declared_types.h"
#include "host/line_sink.h"
#include "host/packet_checker.h"
#include "host/plugin_host.h"
#include "host/settings_model.h"
#include "product/constants.h"

namespace zelvaron::bench {

using Clock = std::chrono::steady_clock;

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

/**
 * The first annotation's track number carries the message's place in its camera's stream:
 * kSequenceTrackBase plus the place modulo kSequenceModulus. Latency trials restart the
 * places at 0 and stay below the modulus, so a handler reads the place back directly; in
 * throughput trials the track numbers only repeat, as a server's do.
 */
inline constexpr std::int32_t kSequenceTrackBase = 1'000'000'000;
inline constexpr std::uint32_t kSequenceModulus = 4096;

/** What every camera's handler shares with the benchmark's thread. */
class ArrivalBook
{
public:
    explicit ArrivalBook(std::size_t cameras):
        m_cameras(cameras),
        m_counts(cameras),
        m_active(cameras)
    {}

    std::size_t cameras() const { return m_cameras; }

    /** Whether anything has arrived at this camera. */
    bool heard(std::size_t camera) const
    {
        return m_counts[camera].value.load(std::memory_order_relaxed) > 0;
    }

    /**
     * Latency trials number the messages over these cameras only, in this order (as the
     * publisher sends them once restricted to the same): cameras that never heard anything
     * are left out of the trials, and counted apart.
     */
    void restrictTo(const std::vector<std::size_t>& active)
    {
        m_slots.assign(m_cameras, -1);
        for (std::size_t i = 0; i < active.size(); ++i)
            m_slots[active[i]] = static_cast<std::int64_t>(i);
        m_active = active.size();
    }

    /** Called for each message that arrived whole, on the handler's thread. */
    void arrived(std::size_t camera, std::int32_t trackNumber)
    {
        Count& count = m_counts[camera];
        count.value.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t now = nowNs();
        count.lastNs.store(now, std::memory_order_relaxed);
        if (!m_recording.load(std::memory_order_acquire))
            return;
        const std::int64_t place = std::int64_t{trackNumber} - kSequenceTrackBase;
        const std::int64_t slot =
            m_slots.empty() ? static_cast<std::int64_t>(camera) : m_slots[camera];
        const std::int64_t index = place * static_cast<std::int64_t>(m_active) + slot;
        if (place < 0 || slot < 0 || index >= static_cast<std::int64_t>(m_sentNs.size()))
            return;
        const std::int64_t sent = m_sentNs[(std::size_t) index].load(std::memory_order_relaxed);
        if (sent > 0)
            m_latencyNs[(std::size_t) index].store(now - sent, std::memory_order_relaxed);
    }

    /** When the latest message arrived, at any camera (steady clock, nanoseconds). */
    std::int64_t lastArrivalNs() const
    {
        std::int64_t last = 0;
        for (const auto& count: m_counts)
            last = std::max(last, count.lastNs.load(std::memory_order_relaxed));
        return last;
    }

    std::uint64_t total() const
    {
        std::uint64_t sum = 0;
        for (const auto& count: m_counts)
            sum += count.value.load(std::memory_order_relaxed);
        return sum;
    }

    /** Messages of a latency trial, numbered as the publisher sends them. */
    void startRecording(std::size_t messages)
    {
        m_sentNs = std::vector<std::atomic<std::int64_t>>(messages);
        m_latencyNs = std::vector<std::atomic<std::int64_t>>(messages);
        m_recording.store(true, std::memory_order_release);
    }

    void sent(std::size_t index)
    {
        if (index < m_sentNs.size())
            m_sentNs[index].store(nowNs(), std::memory_order_relaxed);
    }

    /** The latencies noted, in nanoseconds; messages that did not arrive are left out. */
    std::vector<std::int64_t> stopRecording()
    {
        m_recording.store(false, std::memory_order_release);
        std::vector<std::int64_t> latencies;
        for (const auto& latency: m_latencyNs)
        {
            if (const std::int64_t value = latency.load(std::memory_order_relaxed); value > 0)
                latencies.push_back(value);
        }
        return latencies;
    }

private:
    // One cache line each: the cameras' threads count side by side.
    struct alignas(64) Count
    {
        std::atomic<std::uint64_t> value{0};
        std::atomic<std::int64_t> lastNs{0};
    };

    const std::size_t m_cameras;
    std::vector<Count> m_counts;
    /** Each camera's place among the active ones, -1 for none; empty: every camera's own. */
    std::vector<std::int64_t> m_slots;
    std::size_t m_active;
    std::atomic<bool> m_recording{false};
    std::vector<std::atomic<std::int64_t>> m_sentNs;
    std::vector<std::atomic<std::int64_t>> m_latencyNs;
};

/** The bench's cameras: ids of equal length, so that no routing prefix begins another. */
inline std::vector<std::string> cameraIds(std::size_t count)
{
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i)
    {
        char id[64];
        std::snprintf(id, sizeof(id), "{4C1B2A39-8E7D-4F60-9A5B-3C2D1E0F%04X}", (unsigned) i);
        ids.push_back(id);
    }
    return ids;
}

/** A meta message of 10 annotations for one camera, its sequence digits patched per send. */
class CameraStream
{
public:
    explicit CameraStream(const std::string& cameraId)
    {
        const std::string prefix =
            "{\"src_uuid\":\"" + cameraId.substr(1, cameraId.size() - 2) + "\"";
        m_text = metaMessage(10);
        m_text.replace(0, std::string(kRoutingPrefix).size(), prefix);
        const std::string first = "\"track_id\":" + std::to_string(kFirstTrack);
        const std::size_t at = m_text.find(first);
        m_text.replace(at, first.size(), "\"track_id\":" + std::to_string(kSequenceTrackBase));
        m_digitsAt = at + std::string("\"track_id\":").size();
    }

    /** The text of the message at this place of the stream; valid until the next call. */
    const std::string& message(std::uint64_t place)
    {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%d",
            kSequenceTrackBase + static_cast<std::int32_t>(place % kSequenceModulus));
        m_text.replace(m_digitsAt, 10, digits);
        return m_text;
    }

    std::size_t size() const { return m_text.size(); }

private:
    std::string m_text;
    std::size_t m_digitsAt = 0;
};

/** The stand-in analytics server: a publisher connected to the service port. */
class PacedPublisher
{
public:
    /** With a server key, the publisher speaks CURVE to it, with a key pair of its own. */
    PacedPublisher(const std::string& endpoint, const std::vector<std::string>& cameras,
        const std::string& curveServerKey = {}):
        m_socket(m_context, zmq::socket_type::pub),
        m_places(cameras.size(), 0)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        if (!curveServerKey.empty())
        {
            char publicKey[41] = {};
            char secretKey[41] = {};
            zmq_curve_keypair(publicKey, secretKey);
            m_socket.set(zmq::sockopt::curve_serverkey, curveServerKey);
            m_socket.set(zmq::sockopt::curve_publickey, publicKey);
            m_socket.set(zmq::sockopt::curve_secretkey, secretKey);
        }
        m_socket.connect(endpoint);
        for (std::size_t i = 0; i < cameras.size(); ++i)
        {
            m_streams.emplace_back(cameras[i]);
            m_order.push_back(i);
        }
    }

    /** Trials send to these cameras only, in turn (see ArrivalBook::restrictTo). */
    void restrictTo(const std::vector<std::size_t>& active) { m_order = active; }

    std::size_t messageSize() const { return m_streams.front().size(); }

    /** Each camera's stream starts again at place 0 (latency trials). */
    void restartPlaces() { std::fill(m_places.begin(), m_places.end(), 0); }

    /**
     * Sends `count` messages to the cameras in turn, message i at i / rate seconds from the
     * start, and tells the book each message's number as it goes. Returns the seconds taken.
     */
    double publish(std::uint64_t count, double rate, ArrivalBook* book)
    {
        const std::int64_t start = nowNs();
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const auto due = start + static_cast<std::int64_t>(static_cast<double>(i) * 1e9 / rate);
            for (std::int64_t now = nowNs(); now < due; now = nowNs())
            {
                if (due - now > 200'000)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            const std::size_t camera = m_order[i % m_order.size()];
            const std::string& text = m_streams[camera].message(m_places[camera]++);
            if (book)
                book->sent(i);
            (void) m_socket.send(zmq::buffer(text), zmq::send_flags::dontwait);
        }
        return static_cast<double>(nowNs() - start) / 1e9;
    }

    /** One message to one camera, outside the numbering (for the warm-up). */
    void probe(std::size_t camera)
    {
        (void) m_socket.send(zmq::buffer(m_streams[camera].message(kSequenceModulus - 1)),
            zmq::send_flags::dontwait);
    }

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::vector<CameraStream> m_streams;
    std::vector<std::size_t> m_order;
    std::vector<std::uint64_t> m_places;
};

inline std::int32_t trackNumberOf(const nx::sdk::Uuid& trackId)
{
    const std::uint32_t bits = std::uint32_t{trackId.bytes[12]} << 24
        | std::uint32_t{trackId.bytes[13]} << 16 | std::uint32_t{trackId.bytes[14]} << 8
        | std::uint32_t{trackId.bytes[15]};
    return static_cast<std::int32_t>(bits);
}

/** A handler that only counts: what the host would cost at the least. */
class CountingHandler: public nx::sdk::RefCountable<nx::sdk::analytics::IDeviceAgent::IHandler>
{
public:
    CountingHandler(ArrivalBook& book, std::size_t camera): m_book(book), m_camera(camera) {}

    void handleMetadata(nx::sdk::analytics::IMetadataPacket* packet) override
    {
        const auto objects =
            nx::sdk::queryInterfacePtr<nx::sdk::analytics::IObjectMetadataPacket>(packet);
        if (!objects || objects->count() == 0)
            return;
        const auto first = nx::sdk::toPtr(objects->at(0));
        m_book.arrived(m_camera, first ? trackNumberOf(first->trackId()) : 0);
    }

private:
    ArrivalBook& m_book;
    const std::size_t m_camera;
};

/** The same for the test host's observers, beside its writer, checker and summary. */
class CountingObserver: public host::IPacketObserver
{
public:
    CountingObserver(ArrivalBook& book, const std::vector<std::string>& cameras): m_book(book)
    {
        for (std::size_t i = 0; i < cameras.size(); ++i)
            m_cameras.emplace(cameras[i], i);
    }

    void onPacket(const host::ObservedPacket& packet) override
    {
        if (packet.kind != host::ObservedPacket::Kind::object || packet.objects.empty())
            return;
        if (const auto found = m_cameras.find(packet.camera); found != m_cameras.end())
            m_book.arrived(found->second, trackNumberOf(packet.objects.front().trackId));
    }

private:
    ArrivalBook& m_book;
    std::unordered_map<std::string, std::size_t> m_cameras;
};

/** What receives the analytics server's messages, however it is made. */
class Topology
{
public:
    virtual ~Topology() = default;
    /** Where the analytics server connects. */
    virtual std::string serviceEndpoint() const = 0;
};

/**
 * The plug-in library driven by the test host, one agent per camera, every annotation an
 * object (enableMetadata on: one object packet per message).
 */
class PluginTopology: public Topology
{
public:
    enum class Handling
    {
        /** Each agent's handler replaced by a CountingHandler. */
        countOnly,
        /** The host's own handlers and dispatcher, with the observers of a replay. */
        hostObservers,
    };

    /** engineSettings go over the manifest's defaults (a CURVE key file, say). */
    PluginTopology(const std::string& libraryPath, const std::vector<std::string>& cameras,
        ArrivalBook& book, Handling handling, const std::string& linesPath,
        const host::SettingValues& engineSettings = {}):
        m_host(libraryPath,
            [](const std::string& line)
            {
                std::fprintf(stderr, "host: %s\n", line.c_str());
            }),
        m_lines(linesPath),
        m_writer(m_lines),
        m_checker({}),
        m_counter(book, cameras)
    {
        host::StartupOptions options;
        options.cameraIds = cameras;
        options.deviceSettingOverrides = {{"enableMetadata", "true"}};
        options.engineSettingOverrides = engineSettings;
        m_host.start(options);
        if (handling == Handling::hostObservers)
        {
            for (const auto& agent: m_host.deviceAgents())
            {
                const host::DeclaredTypes types(agent->manifest());
                m_checker.setDeclaredTypes(agent->deviceId(), types);
                m_summary.addCamera(agent->deviceId(), types);
            }
            m_host.addObserver(&m_writer);
            m_host.addObserver(&m_checker);
            m_host.addObserver(&m_summary);
            m_host.addObserver(&m_counter);
        }
        else
        {
            for (std::size_t i = 0; i < m_host.deviceAgents().size(); ++i)
            {
                auto handler = nx::sdk::makePtr<CountingHandler>(book, i);
                m_host.deviceAgents()[i]->agent()->setHandler(handler.get());
            }
        }
        // An agent handles messages once it has seen a frame.
        m_host.pushFrameToAll(1'715'679'000'000'000);
    }

    ~PluginTopology() override
    {
        // The agents stop one poll period after they are told: all at once, not in turn.
        std::vector<std::thread> releases;
        for (const auto& agent: m_host.deviceAgents())
            releases.emplace_back(
                [connection = agent.get()]()
                {
                    connection->release();
                });
        for (std::thread& release: releases)
            release.join();
        m_host.release();
    }

    std::string serviceEndpoint() const override
    {
        // The port the engine takes from its settings: the plug-in manifest's default.
        for (const auto& [name, value]: host::settingDefaults(
                 m_host.pluginManifest().value("engineSettingsModel", nlohmann::ordered_json())))
        {
            if (name == "ServicePort")
                return "tcp://127.0.0.1:" + value;
        }
        return "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kFallbackServicePort);
    }

    std::uint64_t violations() const { return m_checker.violationCount(); }

    /**
     * Cameras added while the plug-in runs, as the server adds them (countOnly handling):
     * camera i of `cameras` counts in the book as camera first + i. Call from the thread that
     * made the topology.
     */
    void addCameras(const std::vector<std::string>& cameras, ArrivalBook& book, std::size_t first)
    {
        for (std::size_t i = 0; i < cameras.size(); ++i)
        {
            host::DeviceAgentConnection& agent = m_host.addCamera(cameras[i]);
            auto handler = nx::sdk::makePtr<CountingHandler>(book, first + i);
            agent.agent()->setHandler(handler.get());
            (void) agent.pushFrame(1'715'679'000'000'000);
        }
    }

private:
    host::PluginHost m_host;
    std::ofstream m_lines;
    host::JsonLineWriter m_writer;
    host::PacketChecker m_checker;
    host::RunSummary m_summary;
    CountingObserver m_counter;
};

/**
 * The same ZeroMQ topology as the plug-in's, with one full parse per message: a relay thread
 * (its own context, with ZeroMQ's default of one I/O thread) from a subscribe socket on the
 * service port to a publish socket bound on the agents' endpoint (an abstract Unix socket, as
 * the plug-in's) and on a loopback port, and per camera a thread with a context and a
 * subscriber of its own, filtering by the routing prefix. Each socket is polled and read as
 * the plug-in's are.
 */
class BaselineTopology: public Topology
{
public:
    BaselineTopology(const std::vector<std::string>& cameras, ArrivalBook& book,
        std::string serviceEndpoint, std::string relayEndpoint, std::string localEndpoint):
        m_serviceEndpoint(std::move(serviceEndpoint)),
        m_relayEndpoint(std::move(relayEndpoint)),
        m_localEndpoint(std::move(localEndpoint))
    {
        m_relay = std::thread(
            [this]()
            {
                relay();
            });
        while (!m_relayBound.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::size_t i = 0; i < cameras.size(); ++i)
        {
            const std::string& id = cameras[i];
            const std::string prefix = "{\"src_uuid\":\"" + id.substr(1, id.size() - 2) + "\"";
            m_agents.emplace_back(
                [this, prefix, i, &book]()
                {
                    agent(prefix, i, book);
                });
        }
    }

    ~BaselineTopology() override
    {
        m_stop.store(true);
        for (std::thread& agent: m_agents)
            agent.join();
        m_relay.join();
    }

    std::string serviceEndpoint() const override
    {
        const std::string port = m_serviceEndpoint.substr(m_serviceEndpoint.rfind(':') + 1);
        return "tcp://127.0.0.1:" + port;
    }

private:
    static constexpr std::chrono::milliseconds kPollPeriod{100};

    void relay()
    {
        zmq::context_t context;
        zmq::socket_t subscriber(context, zmq::socket_type::sub);
        zmq::socket_t publisher(context, zmq::socket_type::pub);
        subscriber.set(zmq::sockopt::linger, 0);
        publisher.set(zmq::sockopt::linger, 0);
        subscriber.set(zmq::sockopt::subscribe, "");
        subscriber.bind(m_serviceEndpoint);
        publisher.bind(m_relayEndpoint);
        publisher.bind(m_localEndpoint);
        m_relayBound.store(true);
        zmq::pollitem_t items[] = {{subscriber.handle(), 0, ZMQ_POLLIN, 0}};
        while (!m_stop.load())
        {
            if (zmq::poll(items, 1, kPollPeriod) == 0)
                continue;
            zmq::message_t message;
            (void) subscriber.recv(message, zmq::recv_flags::none);
            (void) publisher.send(message, zmq::send_flags::dontwait);
        }
    }

    void agent(const std::string& prefix, std::size_t camera, ArrivalBook& book)
    {
        zmq::context_t context;
        zmq::socket_t subscriber(context, zmq::socket_type::sub);
        subscriber.set(zmq::sockopt::linger, 0);
        subscriber.connect(m_relayEndpoint);
        subscriber.set(zmq::sockopt::subscribe, prefix);
        zmq::pollitem_t items[] = {{subscriber.handle(), 0, ZMQ_POLLIN, 0}};
        while (!m_stop.load())
        {
            if (zmq::poll(items, 1, kPollPeriod) == 0)
                continue;
            zmq::message_t message;
            (void) subscriber.recv(message, zmq::recv_flags::none);
            const char* const data = static_cast<const char*>(message.data());
            try
            {
                const nlohmann::json parsed = nlohmann::json::parse(data, data + message.size());
                const auto& annotations = parsed.at("meta").at("metadata").at("annotations");
                book.arrived(
                    camera, annotations.empty() ? 0 : annotations.at(0).at("track_id").get<int>());
            }
            catch (const std::exception&)
            {
                // The bench's messages parse.
            }
        }
    }

    const std::string m_serviceEndpoint;
    const std::string m_relayEndpoint;
    const std::string m_localEndpoint;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_relayBound{false};
    std::thread m_relay;
    std::vector<std::thread> m_agents;
};

} // namespace zelvaron::bench
