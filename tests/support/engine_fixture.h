#pragma once

// The engine as its tests set it up: on free loopback ports with short periods, its cameras'
// agents with recording handlers, and a publisher in the analytics server's place.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/testing/host_fakes.h>

#include "diagnostics/log_capture.h"
#include "plugin/engine.h"
#include "tests/support/agent_test_support.h"
#include "tests/support/held_port.h"

namespace zelvaron::testing {

/** A camera's agent, obtained from an engine, and the handler that records its packets. */
struct EngineCamera
{
    std::string id;
    nx::sdk::Ptr<nx::sdk::analytics::IConsumingDeviceAgent> agent;
    nx::sdk::Ptr<RecordingDeviceAgentHandler> handler;
};

/**
 * An engine whose relay and agents work on free loopback ports, with short delays. The ports
 * are drawn when the fixture is made: the relay's loopback port, the service port, and as many
 * more as the test asks for (m_ports keeps them all, in that order). A test changes the
 * configs before it makes its engine.
 */
class EngineFixture: public ::testing::Test
{
protected:
    using Engine = nx::vms_server_plugins::analytics::sample::Engine;

    explicit EngineFixture(int portCount = 2): m_ports(freePorts(portCount))
    {
        using namespace std::chrono_literals;
        m_relayPort = m_ports[0];
        m_servicePort = m_ports[1];
        m_relayConfig.startupDelay = 50ms;
        m_relayConfig.pollPeriod = 20ms;
        m_relayConfig.relayEndpoint = "tcp://127.0.0.1:" + std::to_string(m_relayPort);
        m_relayConfig.everyInterface = "127.0.0.1";
        m_intakeConfig.pollPeriod = 20ms;
    }

    /** A new engine on the configs as they stand, before any settings. */
    nx::sdk::Ptr<Engine> makeEngine() const
    {
        return nx::sdk::makePtr<Engine>(m_relayConfig, m_intakeConfig);
    }

    /** Has the engine bind the fixture's service port, with these other settings. */
    void listen(Engine& engine, std::map<std::string, std::string> settings = {}) const
    {
        settings["ServicePort"] = std::to_string(m_servicePort);
        applySettings(engine, settings);
    }

    /**
     * The agent of this camera with a recording handler and, unless `withFrame` is off, a
     * first video frame, so that it takes messages. A failure to obtain it fails the test and
     * leaves `agent` empty.
     */
    static EngineCamera addCamera(Engine& engine, const std::string& id, bool withFrame = true)
    {
        EngineCamera camera{id, {}, nx::sdk::makePtr<RecordingDeviceAgentHandler>()};
        auto result = engine.obtainDeviceAgent(nx::sdk::makePtr<FakeDeviceInfo>(id).get());
        EXPECT_TRUE(result.isOk()) << id;
        camera.agent = nx::sdk::queryInterfacePtr<nx::sdk::analytics::IConsumingDeviceAgent>(
            nx::sdk::toPtr(result.value));
        if (!camera.agent)
            return camera;
        camera.agent->setHandler(camera.handler.get());
        if (withFrame)
        {
            EXPECT_TRUE(pushFrame(*camera.agent).isOk()) << id;
        }
        return camera;
    }

    /**
     * One publisher for the whole test, connected to the service port when first asked for:
     * once a frame has come through, none is lost (nor dropped at a queue limit).
     */
    zmq::socket_t& publisher()
    {
        if (!m_publisher)
        {
            m_publisher.emplace(m_context, zmq::socket_type::pub);
            m_publisher->set(zmq::sockopt::linger, 0);
            m_publisher->set(zmq::sockopt::sndhwm, 0);
            m_publisher->connect("tcp://127.0.0.1:" + std::to_string(m_servicePort));
        }
        return *m_publisher;
    }

    LogCapture m_log;
    const std::vector<int> m_ports;
    int m_relayPort = 0;
    int m_servicePort = 0;
    nx::vms_server_plugins::analytics::sample::RelayConfig m_relayConfig;
    nx::vms_server_plugins::analytics::sample::IntakeConfig m_intakeConfig;
    zmq::context_t m_context;
    std::optional<zmq::socket_t> m_publisher;
};

} // namespace zelvaron::testing
