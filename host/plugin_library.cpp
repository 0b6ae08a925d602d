/*
 * Loads a plug-in library, ties its context to the host's object registry and decides which file
 * to load. The constructor opens the library, resolves its exports and only then calls them,
 * handing over the registry last. The plug-in reports object creation and destruction to that
 * registry, and unload() reads its count to decide whether the code may be unmapped. The path
 * functions work apart from this: defaultPluginPath() gathers the configured folders and the
 * executable's path, and pluginPathFor() chooses among them using only its arguments.
 */
#include "host/plugin_library.h"

#include <algorithm>
#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "host/call_outcome.h"

namespace zelvaron::host {

void RefCountableRegistry::notifyCreated(const nx::sdk::IRefCountable* object, int /*refCount*/)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Objects are tracked by address in a set, so reporting the same one twice still counts it
    // once.
    m_live.insert(object);
}

void RefCountableRegistry::notifyDestroyed(const nx::sdk::IRefCountable* object, int /*refCount*/)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_live.erase(object);
}

int RefCountableRegistry::liveObjectCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_live.size());
}

PluginLibrary::PluginLibrary(const std::string& path):
    m_path(path),
    // Not counted among the session's objects: the context rightly keeps it until unload.
    m_registry(new RefCountableRegistry(nullptr))
{
    // A bare file name is a file here, as on the server, not a name for dlopen's search path.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // Clears any error left by an earlier call, so that the text read below belongs to this
    // dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded afterwards.
    m_handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
    {
        const char* const error = dlerror();
        throw HostError("cannot load the plug-in library: " + std::string(error ? error : path));
    }

    // The destructor does not run when a constructor throws, so every failure from here on has to
    // close the handle itself.
    try
    {
        m_createPlugin =
            reinterpret_cast<NxCreatePluginFunc>(resolve(nx::sdk::kCreatePluginFuncName));
        const auto sdkVersion =
            reinterpret_cast<NxSdkVersionFunc>(resolve(nx::sdk::kSdkVersionFuncName));
        const auto libContext =
            reinterpret_cast<NxLibContextFunc>(resolve(nx::sdk::kLibContextFuncName));

        // The text is copied, with null becoming empty, so that sdkVersion() does not depend on
        // the library's memory.
        const char* const version = sdkVersion();
        m_sdkVersion = version ? version : "";

        m_libContext = libContext();
        if (!m_libContext)
            throw HostError(path + ": " + nx::sdk::kLibContextFuncName + "() returned null");
        m_contextName = libraryContextName(path);
        m_libContext->setName(m_contextName.c_str());
        m_libContext->setRefCountableRegistry(m_registry.get());
    }
    catch (...)
    {
        dlclose(m_handle);
        m_handle = nullptr;
        throw;
    }
}

PluginLibrary::~PluginLibrary()
{
    unload();
}

// Treats a null address as a missing export. The exception passes through the constructor's catch
// block, which closes the library.
void* PluginLibrary::resolve(const char* name)
{
    dlerror();
    void* const symbol = dlsym(m_handle, name);
    if (!symbol)
        throw HostError(m_path + ": the plug-in library lacks the export " + name);
    return symbol;
}

// After a true return, the context and createPlugin() must not be used, as both lead into the
// closed library.
bool PluginLibrary::unload()
{
    if (!m_handle)
        return false;
    // The handle is kept, so a later call can still unload once the count has fallen to zero.
    if (liveObjectCount() > 0)
        return false;
    dlclose(m_handle);
    m_handle = nullptr;
    return true;
}

std::string libraryContextName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The size check keeps a file named just "lib" from ending up with an empty name.
    if (name.rfind("lib", 0) == 0 && name.size() > 3)
        name.erase(0, 3);
    // Cuts at the first dot, so "libfoo.so.1" gives "foo". A leading dot is kept: "lib.so" becomes
    // ".so" and stays so.
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string pluginPathFor(const std::string& executable, const PluginLocations& locations,
    const std::function<bool(const std::string& path)>& exists)
{
    static constexpr const char* kLibraryFileName = "libzelvaron_analytics_plugin.so";
    const auto inFolder = [](const std::string& folder)
    {
        // Normalises the text alone, without resolving symbolic links: "/opt/app/bin/../plugins"
        // becomes "/opt/app/plugins" before the file name.
        return std::filesystem::path(folder + "/" + kLibraryFileName).lexically_normal().string();
    };
    if (executable.empty())
    {
        for (const std::string& folder: locations.installedFolders)
        {
            if (exists(inFolder(folder)))
                return inFolder(folder);
        }
        return locations.installedFolders.empty() ? kLibraryFileName
                                                  : inFolder(locations.installedFolders.front());
    }
    // Keeps the trailing slash: "/opt/app/bin/host" gives "/opt/app/bin/". Without a slash, npos +
    // 1 wraps to 0 and the directory is empty.
    const std::string directory = executable.substr(0, executable.find_last_of('/') + 1);
    // In the build tree the library lies beside the executable; installed, in its own folder.
    const std::string beside = directory + kLibraryFileName;
    // With no installed folder configured, this path is returned even if nothing exists there.
    if (locations.installedFolder.empty() || exists(beside))
        return beside;
    const std::string& installed = locations.installedFolder;
    return inFolder(installed.front() == '/' ? installed : directory + installed);
}

std::string defaultPluginPath()
{
    PluginLocations locations;
#ifdef ZELVARON_INSTALLED_PLUGIN_DIR
    locations.installedFolder = ZELVARON_INSTALLED_PLUGIN_DIR;
#endif
#ifdef ZELVARON_INSTALLED_PLUGIN_FOLDERS
    const std::string folders = ZELVARON_INSTALLED_PLUGIN_FOLDERS; //< Separated by ':'.
    // For "/a::/b" the pieces are [0,2), the empty [3,3), which is skipped, and [4,6). The min()
    // turns "no more colons" into the text's end, so start becomes 7 and the loop stops.
    for (std::size_t start = 0; start <= folders.size();)
    {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start)
            locations.installedFolders.push_back(folders.substr(start, end - start));
        start = end + 1;
    }
#endif
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink() adds no terminating null, so the string is built from the returned length. A
    // failure gives an empty path, which selects the absolute folders.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    const std::string executable =
        length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
    return pluginPathFor(executable, locations,
        [](const std::string& path)
        {
            return access(path.c_str(), F_OK) == 0;
        });
}

} // namespace zelvaron::host
