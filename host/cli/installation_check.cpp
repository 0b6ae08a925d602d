/*
 * Examines an installed plug-in library, writes one labelled line for each finding and returns how
 * many of them are problems. runInstallationCheck first compares the library's dependencies with
 * what the loader finds, then loads the plug-in, creates an engine and delivers the merged
 * settings to it. Those settings then decide which ports are tried and whether a key file is read.
 * A library whose dependencies cannot be read ends the check early; later failures are counted and
 * the check goes on with what it has. The ports are tried after the engine's host is gone, so that
 * the check does not meet a port held by its own engine.
 */
#include "host/cli/installation_check.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/call_outcome.h"
#include "host/cli/elf_dependencies.h"
#include "host/cli/plugin_log.h"
#include "host/cli/scratch_directory.h"
#include "host/plugin_host.h"
#include "keys/curve_keys.h"
#include "product/constants.h"
#include "product/secret_text.h"
#include "product/setting_text.h"

namespace zelvaron::host {

namespace {

using nx::vms_server_plugins::analytics::sample::keyFileSettingText;
using nx::vms_server_plugins::analytics::sample::trimmed;
using nx::vms_server_plugins::analytics::sample::withKeyFileSettingShown;

// Ten characters wide, like the labels "library   " and "result    ", so that the texts after them
// line up.
constexpr const char* kProblem = "PROBLEM   ";

// Either the path or the error is filled, never both; checkDependencies tells the cases apart by
// the empty path.
struct FoundLibrary
{
    std::string path; //< Empty when not found.
    std::string error;
};

// Expands both spellings of the loader's token for the binary's own folder: with the origin
// "/opt/p", "$ORIGIN/../lib" becomes "/opt/p/../lib". The ".." is left in place for the file
// system to resolve.
std::string replaceOrigin(std::string folder, const std::string& origin)
{
    for (const char* token: {"${ORIGIN}", "$ORIGIN"})
    {
        for (std::size_t at = folder.find(token); at != std::string::npos; at = folder.find(token))
            folder.replace(at, std::strlen(token), origin);
    }
    return folder;
}

/** Loads the library as the loader would find it for the binary, and tells where it is. */
FoundLibrary findLibrary(
    const std::string& name, const ElfDependencies& binary, const std::string& binaryFolder)
{
    std::string openName = name;
    // A name with a slash is a path to dlopen, which then does no searching, so the binary's
    // search path applies to plain names only.
    if (name.find('/') == std::string::npos)
    {
        for (const std::string& folder: binary.searchPath)
        {
            const std::string candidate = replaceOrigin(folder, binaryFolder) + "/" + name;
            // The first folder that holds the file wins, as the order of the search path demands.
            // When none does, openName remains the plain name and dlopen looks in its default
            // places.
            if (access(candidate.c_str(), F_OK) == 0)
            {
                openName = candidate;
                break;
            }
        }
    }
    // Discards any older error, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // This really loads the library together with its own dependencies, so one that is missing
    // further down also shows up as an error here. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded later.
    void* const handle = dlopen(openName.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
    {
        const char* const error = dlerror();
        return {{}, error ? error : "not found"};
    }
    FoundLibrary found;
    link_map* map = nullptr;
    // The link map holds the path the loader actually opened, which for a plain name is the only
    // way to learn it.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        found.path = map->l_name;
    else
        found.path = openName;
    // The link map belongs to the loader and may go away with the handle, so the path has to be
    // copied before this.
    dlclose(handle);
    return found;
}

/** "GLIBC_2.3" before "GLIBC_2.14": runs of digits compare as numbers. */
bool versionLess(const std::string& a, const std::string& b)
{
    // Two positions are needed because matching digit runs may differ in length. For "2.3" and
    // "2.14" the walk passes "2." in both, then compares the runs "3" and "14": one digit against
    // two, so 2.3 comes first.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (std::isdigit(static_cast<unsigned char>(a[i]))
            && std::isdigit(static_cast<unsigned char>(b[j])))
        {
            const std::size_t iEnd = a.find_first_not_of("0123456789", i);
            const std::size_t jEnd = b.find_first_not_of("0123456789", j);
            const std::string x = a.substr(i, iEnd - i);
            const std::string y = b.substr(j, jEnd - j);
            // Without leading zeros the length of a run tells its size. A run of zeros becomes
            // empty, so "0" and "00" compare equal; the min() turns npos into a position that
            // substr accepts.
            const std::string xDigits = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            const std::string yDigits = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            // More digits mean a larger number, and at equal length the order of the texts is the
            // order of the numbers. Nothing is converted to an integer, so a long run cannot
            // overflow.
            if (xDigits.size() != yDigits.size())
                return xDigits.size() < yDigits.size();
            if (xDigits != yDigits)
                return xDigits < yDigits;
            // A run that reaches the end of the text gives npos, which has to become the size
            // again for the loop's condition and the final subtraction.
            i = std::min(iEnd, a.size());
            j = std::min(jEnd, b.size());
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One text has run out: the one with less left comes first, "GLIBC_2.3" before "GLIBC_2.3.4".
    // Equal texts give false both ways, which std::sort requires.
    return a.size() - i < b.size() - j;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& piece: texts)
        text += (text.empty() ? "" : " ") + piece;
    return text;
}

// A text that already fills the column still gets one blank, so that it never runs into the next
// one.
std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.resize(width, ' ');
    else
        text += ' ';
    return text;
}

// Returns a pointer into the object, valid only while that object lives and is not changed.
// Anything but an object, or a missing name, gives nullptr, which textOf and valueText turn into
// an empty text.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Strings come without their quotes and other values as JSON, so a number 5 reads "5".
std::string textOf(const nlohmann::ordered_json* value)
{
    if (!value)
        return {};
    return value->is_string() ? value->get<std::string>() : value->dump();
}

/** A value as the settings page shows it: texts in quotes, so that an empty one shows. */
std::string valueText(const nlohmann::ordered_json* value)
{
    // Bytes that are not valid UTF-8 are replaced; with the default handler dump() would throw and
    // end the plug-in's part of the check.
    return value ? value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                 : std::string();
}

/** The items of a settings model that the page shows: those with a name and a type. */
std::vector<const nlohmann::ordered_json*> namedItems(const nlohmann::ordered_json& model)
{
    std::vector<const nlohmann::ordered_json*> items = namedSettingItems(model);
    // Only the list of pointers shrinks; the model they point into is untouched.
    items.erase(std::remove_if(items.begin(), items.end(),
                    [](const nlohmann::ordered_json* item)
                    {
                        return !member(*item, "type");
                    }),
        items.end());
    return items;
}

// Prints one line per setting. An item "n" of type "Number" without a caption, with default 5 and
// limits 1 and 30, reads "n (Number): default 5, 1 to 30" after the label; an override takes the
// place of "default 5".
void writeSettings(
    const nlohmann::ordered_json& manifest, const SettingValues& overrides, std::ostream& out)
{
    const nlohmann::ordered_json* const model = member(manifest, "engineSettingsModel");
    const auto items = model ? namedItems(*model) : std::vector<const nlohmann::ordered_json*>();
    if (items.empty())
        out << "setting   (the engine has no settings)\n";
    for (const nlohmann::ordered_json* item: items)
    {
        const std::string name = textOf(member(*item, "name"));
        std::string line = "setting   " + name;
        if (const std::string caption = textOf(member(*item, "caption")); !caption.empty())
            line += " \"" + caption + "\"";
        line += " (" + textOf(member(*item, "type")) + ")";
        std::string value = "default " + valueText(member(*item, "defaultValue"));
        // There is no early exit, so of several overrides with the same name the last one is
        // shown.
        for (const auto& [overriddenName, overriddenValue]: overrides)
        {
            // The key file's value is not printed directly but goes through keyFileSettingText,
            // and checkSecurity treats its error text in a similar way. Keep this branch ahead of
            // the general one, which would print the value as it was given.
            if (overriddenName == name && name == "CurveSecretKeyFile")
                value = keyFileSettingText(overriddenValue) + " as given";
            else if (overriddenName == name)
                value = overriddenValue + " as given";
        }
        line += ": " + value;
        if (member(*item, "minValue") || member(*item, "maxValue"))
        {
            line += ", " + textOf(member(*item, "minValue")) + " to "
                + textOf(member(*item, "maxValue"));
        }
        out << line << '\n';
    }
}

// The system's error text is added where it explains something; for a lack of privilege the fixed
// text already names the cause. The unusable state leaves the switch for the last return.
std::string portText(const std::string& what, const PortAvailability& availability)
{
    switch (availability.state)
    {
        case PortState::free: return what + ": free";
        case PortState::inUse:
            return what + ": in use by another program (" + availability.error + ")";
        case PortState::needsPrivilege:
            return what
                + ": this user may not bind it (ports below 1024 need root or "
                  "CAP_NET_BIND_SERVICE)";
        case PortState::unusable: break;
    }
    return what + ": cannot be bound (" + availability.error + ")";
}

/**
 * The engine's lines that tell of a failure or of a setting it cannot use, without their print
 * prefix: its relay's failures (engineExceptionLines) and settings it found malformed.
 */
std::vector<std::string> engineComplaints(std::istream& log)
{
    std::vector<std::string> complaints;
    for (std::string line; std::getline(log, line);)
    {
        // A line counts only if it begins with "[engine" and holds one of the three markers, so
        // ordinary engine lines and those of other sources are passed over.
        if (line.rfind("[engine", 0) != 0
            || (line.find(" exception: ") == std::string::npos
                && line.find("(malformed") == std::string::npos
                && line.find("(metrics not served") == std::string::npos))
        {
            continue;
        }
        // Cuts after the first "] ": "[engine 1] relay exception: x" becomes "relay exception: x".
        // A line without that ending of the prefix is kept whole rather than lost.
        const std::size_t prefixEnd = line.find("] ");
        complaints.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2));
    }
    return complaints;
}

/**
 * The metrics endpoint's port, where the settings have "MetricsPort" (blank or 0: none is
 * served), on "MetricsAddress" (blank: 127.0.0.1), read as the engine reads them.
 */
template <class Problem>
void checkMetricsPort(const SettingValues& settings, std::ostream& out, Problem&& problem)
{
    // Unset means that the settings have no MetricsPort at all, and then nothing is printed; a
    // blank value is a choice that gets its own line.
    std::optional<std::string> portValue;
    std::string address = "127.0.0.1";
    for (const auto& [name, value]: settings)
    {
        if (name == "MetricsPort")
            portValue = trimmed(value);
        else if (name == "MetricsAddress" && !trimmed(value).empty())
            address = trimmed(value);
    }
    if (!portValue)
        return;
    // Not serving metrics is a valid configuration, so this is written as information and not
    // counted as a problem.
    if (portValue->empty() || *portValue == "0")
    {
        out << "port      metrics endpoint: not served (MetricsPort is "
            << (portValue->empty() ? "empty" : "0") << ")\n";
        return;
    }
    // The limit of five digits keeps std::stoi from throwing on a huge number. "99999" passes here
    // and fails the range below; "-1" and "80a" become 0 and fail there too.
    const bool digits =
        portValue->size() <= 5 && portValue->find_first_not_of("0123456789") == std::string::npos;
    const int port = digits ? std::stoi(*portValue) : 0;
    if (port < 1 || port > 65535)
    {
        problem("port MetricsPort \"" + *portValue
            + "\" is not a port number (1 to 65535): the metrics endpoint is not served");
        return;
    }
    const std::string where =
        std::to_string(port) + " on " + address + ", for the metrics endpoint (GET /metrics)";
    const PortAvailability availability = tcpPortAvailability(address, port);
    if (availability.state == PortState::free)
        out << "port      " << portText(where, availability) << '\n';
    else
        problem("port " + portText(where, availability));
}
} // namespace

// The last ServicePort wins. A text without a leading number reads as 0 and gives the fallback
// port, just as a missing setting does, while "9000x" reads as 9000. A number outside the port
// range, such as 70000, is passed on and reported by tcpPortAvailability.
int servicePortOf(const SettingValues& engineSettings)
{
    long port = 0;
    for (const auto& [name, value]: engineSettings)
    {
        if (name == "ServicePort")
            port = std::strtol(value.c_str(), nullptr, 10);
    }
    if (port == 0)
        return zelvaron::product::kFallbackServicePort;
    return static_cast<int>(port);
}

// Finds out by binding and listening for a moment, then closes the socket again. The answer holds
// for that moment and for the user who runs the check.
PortAvailability tcpPortAvailability(const std::string& address, int port)
{
    // Reads errno, so it must be called before anything else can change it; the range check sets
    // errno itself to get a fitting text.
    const auto failure = [](PortState state)
    {
        return PortAvailability{state, std::strerror(errno)};
    };
    if (port < 0 || port > 65535)
    {
        errno = EINVAL;
        return failure(PortState::unusable);
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric input only: a host name is reported as unusable instead of starting a name lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    // getaddrinfo has its own error codes, which strerror would mistranslate.
    if (resolved != 0 || !found)
        return {PortState::unusable, resolved != 0 ? gai_strerror(resolved) : "no address"};
    // Releases the address list on every return below, while bind still reads from it.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0)
        return failure(PortState::unusable);
    const int on = 1;
    // Lets the bind succeed while old connections of a stopped server linger on the port. On Linux
    // a port with a live listener is still refused.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    PortAvailability availability;
    // With SO_REUSEADDR on both sides, Linux lets two sockets bind the same port as long as
    // neither listens, so listen() is needed to notice the second. The || stops at the first
    // failure, leaving errno as that call set it.
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 1) != 0)
    {
        availability = failure(errno == EADDRINUSE ? PortState::inUse
                : errno == EACCES                  ? PortState::needsPrivilege
                                                   : PortState::unusable);
    }
    // Comes after the failure has been recorded, because close() may change errno.
    close(fd);
    return availability;
}

// Turns the ServiceAddress setting into a numeric address that tcpPortAvailability can try, or an
// empty text when there is none. Blank and "*" stand for all IPv4 interfaces.
std::string serviceBindAddress(const std::string& serviceAddress)
{
    std::string address(trimmed(serviceAddress));
    if (address.empty() || address == "*")
        return "0.0.0.0";
    // IPv6 addresses may be written in brackets; "[::1]" becomes "::1", the form getaddrinfo
    // accepts.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // Used only to learn whether the text is a numeric address; the result is released and the
    // text itself returned.
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) == 0)
    {
        freeaddrinfo(found);
        return address;
    }
    // With IPv6 off, as the relay binds any text without a colon, ZeroMQ takes an interface
    // name for the interface's IPv4 address.
    ifaddrs* interfaces = nullptr;
    // A text with a colon that was not numeric cannot be an interface name here. When getifaddrs
    // fails it has allocated nothing, so returning without freeifaddrs is right.
    if (address.find(':') != std::string::npos || getifaddrs(&interfaces) != 0)
        return {};
    std::string bound;
    for (const ifaddrs* i = interfaces; i && bound.empty(); i = i->ifa_next)
    {
        // An interface appears once per address and may have none at all, hence the null check and
        // the filter for IPv4. The first match ends the loop.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && i->ifa_name
            && address == i->ifa_name)
        {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr,
                    text, sizeof(text)))
            {
                bound = text;
            }
        }
    }
    freeifaddrs(interfaces);
    return bound;
}

// Takes the libraries in the order the binary names them: a line for each one found, followed by a
// problem for each symbol version it lacks. A HostError from reading the binary itself reaches the
// caller; one from reading a dependency is dealt with inside the loop.
std::vector<DependencyLine> checkDependencies(const std::string& binaryPath)
{
    const ElfDependencies binary = readElfDependencies(binaryPath);
    const std::string folder = std::filesystem::path(binaryPath).parent_path().string();
    std::vector<DependencyLine> lines;
    for (const std::string& name: binary.libraries)
    {
        const FoundLibrary found = findLibrary(name, binary, folder);
        // Without a file there are no versions to compare, so a missing library gives exactly one
        // problem.
        if (found.path.empty())
        {
            lines.push_back({true, "missing library " + name + ": " + found.error});
            continue;
        }
        const auto required = binary.versionsRequired.find(name);
        std::vector<std::string> versions;
        if (required != binary.versionsRequired.end())
            versions = required->second;
        std::sort(versions.begin(), versions.end(), versionLess);
        // "needs     libm.so.6" has 19 characters and is filled up to 32, where the path begins.
        std::string text = padded("needs     " + name, 32) + found.path;
        if (!versions.empty())
            text += " (" + joined(versions) + ")";
        lines.push_back({false, text});

        std::vector<std::string> defined;
        try
        {
            defined = readElfDependencies(found.path).versionsDefined;
        }
        catch (const HostError& e)
        {
            // A library that loads but cannot be read matters only if the binary requires versions
            // of it; otherwise nothing was left to compare.
            if (!versions.empty())
                lines.push_back({true, e.what()});
            continue;
        }
        for (const std::string& version: versions)
        {
            if (std::find(defined.begin(), defined.end(), version) == defined.end())
            {
                lines.push_back({true,
                    "missing symbol version " + version + " of " + name + " (" + found.path
                        + " lacks it)"});
            }
        }
    }
    return lines;
}

namespace {

/**
 * The service port's mechanism: with a key file, the server's public key that publishers need
 * (never anything of the secret), or why the relay would keep the port closed.
 */
void checkSecurity(const SettingValues& engineSettings, std::ostream& out,
    const std::function<void(const std::string&)>& problem)
{
    namespace keys = nx::vms_server_plugins::analytics::sample;
    // The last CurveSecretKeyFile wins, and a blank one takes back an earlier file.
    std::string keyFile;
    for (const auto& [name, value]: engineSettings)
    {
        if (name == "CurveSecretKeyFile")
            keyFile = trimmed(value);
    }
    const bool curve = keys::curveSupported();
    if (keyFile.empty())
    {
        out << "security  no CurveSecretKeyFile: publishers connect without keys, in the clear"
            << " (libzmq " << (curve ? "supports" : "lacks") << " CURVE)\n";
        return;
    }
    // Tested before the key file is read, since even a good file cannot open the port without
    // CURVE in libzmq.
    if (!curve)
    {
        problem("security libzmq was built without CURVE: with CurveSecretKeyFile set, the "
                "service port stays closed");
        return;
    }
    const keys::KeyFileResult read = keys::readKeyFile(keyFile);
    if (!read.keys)
    {
        // The user id is part of the message because file permissions may let the service's user
        // read a file that this user cannot, or the reverse.
        problem("security " + withKeyFileSettingShown(read.error, keyFile)
            + "; the service port stays closed (as user " + std::to_string(::geteuid())
            + ", who runs this check)");
        return;
    }
    out << "security  CURVE (libzmq supports it), key file " << keyFile << '\n';
    out << "security  server public key " << read.keys->publicKey
        << " (the publishers' --curve-server-key)\n";
}

} // namespace

int runInstallationCheck(
    const std::string& pluginPath, const SettingValues& engineSettingOverrides, std::ostream& out)
{
    int problems = 0;
    // Counted problems all pass through here, which keeps the number in the result line equal to
    // the number of PROBLEM lines.
    const auto problem = [&](const std::string& text)
    {
        out << kProblem << text << '\n';
        ++problems;
    };
    const std::string path = absolutePath(pluginPath);
    out << "library   " << path << '\n';

    try
    {
        for (const DependencyLine& line: checkDependencies(path))
        {
            if (line.problem)
                problem(line.text);
            else
                out << line.text << '\n';
        }
    }
    catch (const HostError& e)
    {
        // Missing libraries alone do not lead here; they are counted and the plug-in is still
        // tried. Only a binary that cannot be read ends the check, since the steps below all
        // depend on loading it.
        problem(e.what());
        out << "result    " << problems << " problem(s)\n";
        return problems;
    }

    // Stays unset when the plug-in fails before its settings are known, and the port and security
    // checks are then left out. If only the engine fails, the settings are already here and those
    // checks still run.
    std::optional<SettingValues> engineSettings;
    bool engineRefusedMetrics = false;
    try
    {
        // Declared ahead of the host so that it is destroyed after it, whether the block ends
        // normally or by an exception.
        const ScratchDirectory scratch;
        // The host's callback holds a reference to this text, so it too has to outlive the host.
        std::string reported;
        PluginHost host(path,
            [&reported](const std::string& text)
            {
                reported += text + "; ";
            });
        host.createPlugin();
        const nlohmann::ordered_json manifest = host.pluginManifest();
        out << "plug-in   " << textOf(member(manifest, "name")) << " ("
            << textOf(member(manifest, "id")) << ") version " << textOf(member(manifest, "version"))
            << " by " << textOf(member(manifest, "vendor")) << ", SDK "
            << host.library().sdkVersion() << '\n';
        writeSettings(manifest, engineSettingOverrides, out);
        const nlohmann::ordered_json* const model = member(manifest, "engineSettingsModel");
        engineSettings = mergeSettings(
            settingDefaults(model ? *model : nlohmann::ordered_json()), engineSettingOverrides)
                             .values;
        // Refusals of the settings come to the reporter; what the engine thinks of a value it
        // took (a list it cannot parse, say), only to its log.
        host.createEngine();
        (void) host.deliverEngineSettings(*engineSettings);
        // The reports and the log are looked at only after this, so that whatever the engine says
        // while shutting down is included.
        host.release();
        // Each report was followed by "; ", and the last two characters are cut off again.
        if (!reported.empty())
            problem("the host reported: " + reported.substr(0, reported.size() - 2));
        std::ifstream log(PluginLogFile::kCurrentLogName);
        for (const std::string& line: engineComplaints(log))
        {
            // Once set it stays set, whatever the later lines say, and checkMetricsPort is then
            // skipped so that one cause is not counted twice.
            engineRefusedMetrics =
                engineRefusedMetrics || line.find("(metrics not served") != std::string::npos;
            problem("the engine's log: " + line);
        }
    }
    catch (const std::exception& e)
    {
        problem(e.what());
    }

    if (engineSettings)
    {
        const int servicePort = servicePortOf(*engineSettings);
        // The engine may listen on one address only ("ServiceAddress"); "*" is every one.
        std::string address = "*";
        for (const auto& [name, value]: *engineSettings)
        {
            if (name == "ServiceAddress")
                address = trimmed(value).empty() ? "*" : trimmed(value);
        }
        const std::string bindAddress = serviceBindAddress(address);
        std::string where = std::to_string(servicePort)
            + (address == "*" ? " on all interfaces" : " on " + address);
        // The address tried is added only where it differs from the setting, as with an interface
        // name or an address in brackets.
        if (!bindAddress.empty() && address != "*" && bindAddress != address)
            where += " (" + bindAddress + ")";
        where += ", for the analytics server";
        if (bindAddress.empty())
        {
            problem("port " + where
                + ": the relay cannot listen there (neither a numeric "
                  "address nor an interface of this machine with an IPv4 address)");
        }
        else
        {
            const PortAvailability service = tcpPortAvailability(bindAddress, servicePort);
            const std::string text = portText(where, service);
            if (service.state == PortState::free)
                out << "port      " << text << '\n';
            else
                problem("port " + text);
        }
        // Where the engine itself could not serve the metrics, its line has said why.
        if (!engineRefusedMetrics)
            checkMetricsPort(*engineSettings, out, problem);
        // The cameras' agents have an endpoint of their own; only local tools that listen to
        // the relay miss this one when it cannot be bound.
        out << "port      "
            << portText(std::to_string(zelvaron::product::kRelayPort)
                       + " on 127.0.0.1, for local tools (the cameras need no port)",
                   tcpPortAvailability("127.0.0.1", zelvaron::product::kRelayPort))
            << '\n';
        checkSecurity(*engineSettings, out, problem);
    }

    if (problems == 0)
        out << "result    passed\n";
    else
        out << "result    " << problems << " problem(s)\n";
    // Zero means passed; any other value is the number of PROBLEM lines written.
    return problems;
}

} // namespace zelvaron::host
