#pragma once

#include <nx/sdk/i_lib_context.h>
#include <nx/sdk/i_plugin.h>

/**
 * The three functions a plug-in library exports under their plain names; the host finds them
 * with dlsym. createNxPlugin() gives a new plug-in whose one reference belongs to the caller.
 */
extern "C" {

typedef nx::sdk::IPlugin* (*NxCreatePluginFunc)();
typedef const char* (*NxSdkVersionFunc)();
typedef nx::sdk::ILibContext* (*NxLibContextFunc)();

} // extern "C"

namespace nx::sdk {

constexpr const char* kCreatePluginFuncName = "createNxPlugin";
constexpr const char* kSdkVersionFuncName = "nxSdkVersion";
constexpr const char* kLibContextFuncName = "nxLibContext";

} // namespace nx::sdk
