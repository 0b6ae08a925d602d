#pragma once

// What the tests of the engine and of the device agents share: the host's steps that make an
// agent take messages (its settings, a first video frame), and the names those tests are
// written with.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/result.h>
#include <nx/sdk/string_map.h>
#include <nx/sdk/testing/host_fakes.h>

#include "diagnostics/log_capture.h"
#include "tests/support/wait_until.h"

namespace zelvaron::testing {

/** Hands `values` to an engine or an agent as the host delivers settings; the caller releases
 * what comes back. */
template <class Target>
nx::sdk::Result<const nx::sdk::ISettingsResponse*> deliverSettings(
    Target& target, const std::map<std::string, std::string>& values)
{
    return target.setSettings(nx::sdk::makePtr<nx::sdk::StringMap>(values).get());
}

/** Delivers `values` and releases the response; a refused delivery fails the test. */
template <class Target>
void applySettings(Target& target, const std::map<std::string, std::string>& values)
{
    const auto result = deliverSettings(target, values);
    EXPECT_TRUE(result.isOk()) << "settings refused";
    release(result);
}

/** A video frame of this time, as the host pushes one: an agent drops every message before
 * the first. */
template <class Agent>
nx::sdk::Result<void> pushFrame(Agent& agent, std::int64_t timestampUs = 1'000'000)
{
    return agent.pushDataPacket(nx::sdk::makePtr<FakeCompressedVideoPacket>(timestampUs).get());
}

} // namespace zelvaron::testing

namespace nx::vms_server_plugins::analytics::sample {

using namespace std::chrono_literals;
using namespace nx::sdk;
using namespace nx::sdk::analytics;
using zelvaron::testing::applySettings;
using zelvaron::testing::deliverSettings;
using zelvaron::testing::FakeCompressedVideoPacket;
using zelvaron::testing::FakeDeviceInfo;
using zelvaron::testing::LogCapture;
using zelvaron::testing::pushFrame;
using zelvaron::testing::RecordingDeviceAgentHandler;
using zelvaron::testing::waitUntil;

} // namespace nx::vms_server_plugins::analytics::sample
