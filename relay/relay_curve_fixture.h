#pragma once

// What the tests of the service port's security share: a relay on a free port with short
// periods, publishers with and without CURVE, and key files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "diagnostics/log_capture.h"
#include "keys/curve_keys.h"
#include "metrics/relay_statistics.h"
#include "relay/relay.h"

#include "tests/support/held_port.h"
#include "tests/support/relay_probe.h"
#include "tests/support/wait_until.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvaron::testing::freePort;
using zelvaron::testing::LogCapture;
using zelvaron::testing::receive;
using zelvaron::testing::relays;
using zelvaron::testing::waitUntil;

const std::string kPrefix = "[engine_{curve..}] threadFuncZeromqLoop";

inline std::string refusedLine(const std::string& address, const std::string& reason)
{
    return kPrefix + " refused publisher " + address + ": " + reason;
}

inline void writeKeyFile(const std::string& path, const CurveKeyPair& keys, mode_t mode = 0600)
{
    // Written aside and renamed over, as an operator rotating a key should: the relay never
    // reads half a file.
    const std::string aside = path + ".new";
    {
        std::ofstream output(aside, std::ios::trunc);
        output << "public-key = \"" << keys.publicKey << "\"\nsecret-key = \""
               << keys.secretKey.text() << "\"\n";
    }
    ASSERT_EQ(::chmod(aside.c_str(), mode), 0);
    ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
}

/** Everything of the secret's text that must never be seen: the whole, and its start. */
inline void expectNoSecretIn(const std::string& text, const CurveKeyPair& keys)
{
    const std::string secret = keys.secretKey.text();
    EXPECT_EQ(text.find(secret), std::string::npos) << "the secret key is in the log";
    EXPECT_EQ(text.find(secret.substr(0, 10)), std::string::npos)
        << "the secret key's start is in the log";
}

/** For texts that must not arrive: publishes for the whole wait and watches. */
inline bool arrives(zmq::socket_t& publisher, zmq::socket_t& subscriber, const std::string& text,
    std::chrono::milliseconds wait = 500ms)
{
    return relays(publisher, subscriber, text, wait);
}

/** How a test publisher speaks to the service port. */
enum class Speaks
{
    null,
    curve,
};

class RelayCurveTest: public ::testing::Test
{
protected:
    RelayCurveTest()
    {
        config.startupDelay = 10ms;
        config.relayEndpoint.clear();
        config.pollPeriod = 50ms;
        config.everyInterface = "127.0.0.1";
        // The agents' endpoint is in the engine's context, which the test shares.
        config.context = std::make_shared<zmq::context_t>();
        config.bindRetryPeriod = 100ms;
        config.keyFileCheckPeriod = 100ms;
        config.onBound = [this](const RelayBinding& binding)
        {
            if (binding.socket == RelaySocket::service)
                ++serviceBinds;
        };
        servicePort = freePort();
    }

    ~RelayCurveTest() override { stop(); }

    void start()
    {
        m_thread = std::thread(
            [this]()
            {
                const RelayInputs inputs{servicePort, serviceAccess, terminated,
                    []()
                    {
                        return std::string("[engine_{curve..}] ");
                    },
                    &statistics};
                runRelayLoop(config, inputs);
            });
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        terminated.raise();
        m_thread.join();
    }

    void secure(const std::string& keyFile, const std::string& publisherKeys = "",
        const std::string& publishers = "")
    {
        auto access = std::make_shared<ServiceAccess>();
        access->allowedPublishers = publishers;
        access->publishers = PublisherFilter::parse(publishers);
        access->curveSecretKeyFile = keyFile;
        access->allowedPublisherKeys = publisherKeys;
        access->publisherKeys = PublisherKeyFilter::parse(publisherKeys);
        serviceAccess.store(std::move(access));
    }

    /** What an analytics server would use; `from` is the source address of its connection. */
    zmq::socket_t publisher(Speaks speaks, const std::string& serverKey = {},
        const CurveKeyPair* own = nullptr, const std::string& from = "", int port = 0)
    {
        zmq::socket_t socket(m_context, zmq::socket_type::pub);
        socket.set(zmq::sockopt::linger, 0);
        if (speaks == Speaks::curve)
        {
            const CurveKeyPair keys = own ? *own : newKeyPair();
            socket.set(zmq::sockopt::curve_serverkey, serverKey);
            socket.set(zmq::sockopt::curve_publickey, keys.publicKey);
            socket.set(zmq::sockopt::curve_secretkey, keys.secretKey.text());
        }
        const std::string target = "127.0.0.1:" + std::to_string(port ? port : servicePort.load());
        socket.connect("tcp://" + (from.empty() ? target : from + ":0;" + target));
        return socket;
    }

    zmq::socket_t agent()
    {
        zmq::socket_t socket(*config.context, zmq::socket_type::sub);
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, 20);
        socket.set(zmq::sockopt::subscribe, "");
        socket.connect(config.privateEndpoint);
        return socket;
    }

    LogCapture log;
    RelayConfig config;
    std::atomic<int> servicePort{0};
    SharedServiceAccess serviceAccess;
    zelvaron::worker::StopFlag terminated;
    std::atomic<int> serviceBinds{0};
    RelayStatistics statistics;

private:
    zmq::context_t m_context;
    std::thread m_thread;
};

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
