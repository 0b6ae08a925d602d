#pragma once

#include <string>

#include "routing/agent_prefixes.h"

namespace nx::vms_server_plugins::analytics::sample::camera_fixture {

// The cameras of the routing tests: one whose id the frames get wrong in every way, and two
// more, of which one has an id of another length.
inline const std::string kId = "6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14";
inline const std::string kCamera = "{" + kId + "}";
inline const std::string kPrefix = R"({"src_uuid":")" + kId + R"(")";
inline const std::string kLower = "6f1c2a9e-3b4d-4e8a-9c21-5a7d0b3e8f14";
inline const std::string kOther = "DDDDDDDD-0000-4000-8000-000000000001";

inline AgentPrefixes agents()
{
    AgentPrefixes prefixes;
    prefixes.add(kPrefix);
    prefixes.add(R"({"src_uuid":"AAAAAAAA-0000-4000-8000-00000000000A")");
    // An id of another length: a second length to look up.
    prefixes.add(R"({"src_uuid":"short")");
    return prefixes;
}

} // namespace nx::vms_server_plugins::analytics::sample::camera_fixture
