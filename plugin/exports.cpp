// The library's only dynamic exports; everything else is hidden by the export map.

#include <nx/sdk/lib_context.h>
#include <nx/sdk/library_exports.h>
#include <nx/sdk/ptr.h>

#include "plugin/plugin.h"

extern "C" {

__attribute__((visibility("default"))) nx::sdk::IPlugin* createNxPlugin()
{
    try
    {
        return nx::sdk::makePtr<nx::vms_server_plugins::analytics::sample::Plugin>().releasePtr();
    }
    catch (...)
    {
        return nullptr; //< The host treats null as a plug-in that cannot be loaded.
    }
}

__attribute__((visibility("default"))) const char* nxSdkVersion()
{
    return "4.1.0 R9";
}

__attribute__((visibility("default"))) nx::sdk::ILibContext* nxLibContext()
{
    return &nx::sdk::libContext();
}

} // extern "C"
