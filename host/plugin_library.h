#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <nx/sdk/i_lib_context.h>
#include <nx/sdk/i_plugin.h>
#include <nx/sdk/library_exports.h>
#include <nx/sdk/ptr.h>

#include "host/host_object.h"

namespace zelvaron::host {

/**
 * The registry the host gives a library's context, so that the library can tell which of its
 * reference-counted objects exist. After the host has released everything it was given, any
 * object still registered is a reference somebody forgot. Called from any of the plug-in's
 * threads. A library that never reports to it simply shows no live objects.
 */
class RefCountableRegistry: public HostObject<nx::sdk::IRefCountableRegistry>
{
public:
    explicit RefCountableRegistry(LiveObjectCounter counter): HostObject(std::move(counter)) {}

    void notifyCreated(const nx::sdk::IRefCountable* object, int refCount) override;

    /** An object that was never registered is ignored: it may predate the registry. */
    void notifyDestroyed(const nx::sdk::IRefCountable* object, int refCount) override;

    int liveObjectCount() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_set<const nx::sdk::IRefCountable*> m_live;
};

/**
 * One plug-in library loaded as the server loads it: dlopen, the three exports resolved, the
 * library's context named after the file and given the host's object registry.
 *
 * Not thread-safe; the host uses it from one thread. The library stays loaded until unload() or
 * destruction, which must come after every object obtained from it has been released.
 */
class PluginLibrary
{
public:
    /**
     * A path without a slash names a file in the working directory. Throws HostError when the
     * file cannot be loaded (the text carries dlerror()'s) or when one of the exports is
     * missing (the text names it).
     */
    explicit PluginLibrary(const std::string& path);

    /** Unloads as unload() does. */
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return m_path; }

    /** The text nxSdkVersion() returned. */
    const std::string& sdkVersion() const { return m_sdkVersion; }

    /** The name given to the library's context. */
    const std::string& contextName() const { return m_contextName; }

    nx::sdk::ILibContext* libContext() const { return m_libContext; }

    /** The plug-in's objects that it reported alive and not yet destroyed. */
    int liveObjectCount() const { return m_registry->liveObjectCount(); }

    /** Calls createNxPlugin(); the caller owns the one reference. May be null. */
    nx::sdk::IPlugin* createPlugin() const { return m_createPlugin(); }

    /**
     * dlclose()s the library, unless it still reports live objects: their code may yet run (a
     * thread of a leaked agent), so the library then stays mapped until the process ends.
     * Returns whether it was unloaded; later calls do nothing.
     */
    bool unload();

private:
    void* resolve(const char* name);

private:
    const std::string m_path;
    void* m_handle = nullptr;
    NxCreatePluginFunc m_createPlugin = nullptr;
    nx::sdk::ILibContext* m_libContext = nullptr;
    std::string m_sdkVersion;
    std::string m_contextName;
    // Outlives the dlclose: the library may release its reference while it unloads.
    nx::sdk::Ptr<RefCountableRegistry> m_registry;
};

/**
 * The name the server gives a library's context: the file name without its directories, its
 * "lib" prefix and everything from its first dot ("/x/libfoo_bar.so" gives "foo_bar").
 */
std::string libraryContextName(const std::string& path);

/** Where the plug-in library may be, as the build was configured; see pluginPathFor(). */
struct PluginLocations
{
    /** The installed plug-in folder: absolute, or relative to the executable's folder. */
    std::string installedFolder;
    /**
     * Absolute installed plug-in folders, for when the executable's own path is unknown (no
     * /proc, as in a chroot or a minimal container); the first that holds the library wins.
     */
    std::vector<std::string> installedFolders;
};

/**
 * libzelvaron_analytics_plugin.so beside the executable (the build tree) when it is there,
 * else in the installed folder. Without the executable's path (empty), the first of the
 * absolute installed folders that holds it, or the first of them, whose name a failed load
 * then shows; with none of them, the bare file name, left to dlopen's search.
 */
std::string pluginPathFor(const std::string& executable, const PluginLocations& locations,
    const std::function<bool(const std::string& path)>& exists);

/** pluginPathFor() of the running executable, with the folders the build was configured with. */
std::string defaultPluginPath();

} // namespace zelvaron::host
