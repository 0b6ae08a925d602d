// The host calls the plug-in's objects only through their virtual tables, by slot number. A
// virtual operation added, removed or moved anywhere in a chain shifts every slot after it and
// the host then calls the wrong function, while everything inside the library still compiles
// and works. These tables pin every slot of the three classes the host drives.
//
// The layout is the Itanium C++ ABI's (GCC and Clang on Linux): slots follow the declaration
// order down the single-inheritance chain, the virtual destructor takes two slots (complete and
// deleting) where it is first declared, and a pointer to a virtual member function holds one
// plus the byte offset of its slot.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_agent/device_agent.h"
#include "plugin/engine.h"
#include "plugin/plugin.h"

namespace {

namespace sample = nx::vms_server_plugins::analytics::sample;

struct Slot
{
    std::string name;
    std::uintptr_t pointerWord;
    std::uintptr_t adjustment;
};

template <class MemberFunction>
Slot slot(const char* name, MemberFunction function)
{
    static_assert(sizeof(MemberFunction) == 2 * sizeof(std::uintptr_t),
        "a pointer to member function is two words in the Itanium ABI");
    std::uintptr_t words[2];
    std::memcpy(words, &function, sizeof(words));
    return {name, words[0], words[1]};
}

/** Checks that the slots are virtual, in a single-inheritance chain, and numbered from 2 on:
 * slots 0 and 1 are the destructor's. */
void expectConsecutiveSlotsAfterDestructor(const std::vector<Slot>& slots)
{
    std::uintptr_t expected = 2;
    for (const Slot& s: slots)
    {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.pointerWord % 2, 1U) << "not a virtual function";
        EXPECT_EQ(s.adjustment, 0U) << "not reached through the primary base";
        EXPECT_EQ((s.pointerWord - 1) / sizeof(void*), expected);
        ++expected;
    }
}

// Naming a protected member through a class derived from its owner is what grants access to
// it; these classes are never instantiated.

struct PluginSlots: sample::Plugin
{
    static std::vector<Slot> all()
    {
        return {
            slot("queryInterface", &PluginSlots::queryInterface),
            slot("addRef", &PluginSlots::addRef),
            slot("releaseRef", &PluginSlots::releaseRef),
            slot("setUtilityProvider", &PluginSlots::setUtilityProvider),
            slot("doGetManifest", &PluginSlots::doGetManifest),
            slot("doCreateEngine", &PluginSlots::doCreateEngine),
            slot("doObtainEngine", &PluginSlots::doObtainEngine),
            slot("manifestString", &PluginSlots::manifestString),
        };
    }
};

struct EngineSlots: sample::Engine
{
    static std::vector<Slot> all()
    {
        return {
            slot("queryInterface", &EngineSlots::queryInterface),
            slot("addRef", &EngineSlots::addRef),
            slot("releaseRef", &EngineSlots::releaseRef),
            slot("setEngineInfo", &EngineSlots::setEngineInfo),
            slot("doSetSettings", &EngineSlots::doSetSettings),
            slot("doGetPluginSideSettings", &EngineSlots::doGetPluginSideSettings),
            slot("doGetManifest", &EngineSlots::doGetManifest),
            slot("isCompatible", &EngineSlots::isCompatible),
            slot("doObtainDeviceAgent", &EngineSlots::doObtainDeviceAgent),
            slot("doExecuteAction", &EngineSlots::doExecuteAction),
            slot("setHandler", &EngineSlots::setHandler),
            slot("manifestString", &EngineSlots::manifestString),
            slot("settingsReceived", &EngineSlots::settingsReceived),
            slot("executeAction", &EngineSlots::executeAction),
        };
    }
};

struct DeviceAgentSlots: sample::DeviceAgent
{
    static std::vector<Slot> all()
    {
        return {
            slot("queryInterface", &DeviceAgentSlots::queryInterface),
            slot("addRef", &DeviceAgentSlots::addRef),
            slot("releaseRef", &DeviceAgentSlots::releaseRef),
            slot("doSetSettings", &DeviceAgentSlots::doSetSettings),
            slot("doGetPluginSideSettings", &DeviceAgentSlots::doGetPluginSideSettings),
            slot("doGetManifest", &DeviceAgentSlots::doGetManifest),
            slot("setHandler", &DeviceAgentSlots::setHandler),
            slot("doSetNeededMetadataTypes", &DeviceAgentSlots::doSetNeededMetadataTypes),
            slot("doPushDataPacket", &DeviceAgentSlots::doPushDataPacket),
            slot("manifestString", &DeviceAgentSlots::manifestString),
            slot("pushCompressedVideoFrame", &DeviceAgentSlots::pushCompressedVideoFrame),
            slot("pushUncompressedVideoFrame", &DeviceAgentSlots::pushUncompressedVideoFrame),
            slot("pushCustomMetadataPacket", &DeviceAgentSlots::pushCustomMetadataPacket),
            slot("pullMetadataPackets", &DeviceAgentSlots::pullMetadataPackets),
            slot("settingsReceived", &DeviceAgentSlots::settingsReceived),
        };
    }
};

TEST(VtableLayout, PluginSlotsFollowTheDeclaredOrder)
{
    expectConsecutiveSlotsAfterDestructor(PluginSlots::all());
}

TEST(VtableLayout, EngineSlotsFollowTheDeclaredOrder)
{
    expectConsecutiveSlotsAfterDestructor(EngineSlots::all());
}

TEST(VtableLayout, DeviceAgentSlotsFollowTheDeclaredOrder)
{
    expectConsecutiveSlotsAfterDestructor(DeviceAgentSlots::all());
}

} // namespace
