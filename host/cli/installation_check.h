#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/settings_model.h"

namespace zelvaron::host {

/**
 * What the engine listens on for settings with these values: the leading digits of
 * "ServicePort"; none, or 0, is the engine's fallback 9911.
 */
int servicePortOf(const SettingValues& engineSettings);

enum class PortState
{
    free,
    inUse,
    /** Below 1024 without root or CAP_NET_BIND_SERVICE. */
    needsPrivilege,
    /** Any other failure; see the text beside it. */
    unusable,
};

struct PortAvailability
{
    PortState state = PortState::free;
    std::string error; //< strerror's text when not free.
};

/**
 * Whether a TCP listener could be bound to the numeric IPv4 or IPv6 address and port now, tried
 * with a socket of its own that is closed at once (with SO_REUSEADDR, as ZeroMQ binds, so that
 * connections left in TIME_WAIT do not count). Any other text is unusable.
 */
PortAvailability tcpPortAvailability(const std::string& address, int port);

/**
 * The numeric address the engine's service endpoint binds for a "ServiceAddress" value, as
 * ZeroMQ resolves it: "*" or blank is every IPv4 interface ("0.0.0.0"); a numeric IPv4 or IPv6
 * address, in brackets or not, is itself; any other text names an interface and stands for its
 * first IPv4 address. Empty when it is none of these (a host name, an interface that does not
 * exist or has no IPv4 address): the relay cannot listen there.
 */
std::string serviceBindAddress(const std::string& serviceAddress);

/** One finding of checkDependencies: a text of one line, without its newline. */
struct DependencyLine
{
    bool problem = false;
    std::string text;
};

/**
 * Each library the binary needs, searched for as the dynamic loader does (the binary's RUNPATH,
 * then the loader's own search through dlopen), and each symbol version it needs of it, looked
 * up among the versions the library found defines: one line per library found (its path and the
 * versions needed), and one problem line per library missing or failing to load and per symbol
 * version missing. Throws HostError when the binary itself cannot be read (readElfDependencies).
 */
std::vector<DependencyLine> checkDependencies(const std::string& binaryPath);

/**
 * zelvaron-host --check: looks at an installed plug-in library as the server would load it and
 * writes one line per finding to out: each library it needs (and each one missing or lacking a
 * symbol version), the plug-in's name, version and vendor, the engine's settings with their
 * defaults (or the given overrides), what the engine's log says against them, and whether the
 * service port (on the address "ServiceAddress" gives, see serviceBindAddress) and the relay's
 * loopback port for local tools are free; the cameras' agents need no port.
 * Loads the library in a scratch working directory (ScratchDirectory), creates the plug-in and
 * its engine, delivers the engine's settings and releases everything at once: the engine's
 * relay waits seconds before it binds, and a release stops that wait.
 *
 * Returns the number of problems, each written on a line beginning with "PROBLEM": anything
 * that keeps the plug-in from loading or from receiving the analytics server's messages.
 */
int runInstallationCheck(
    const std::string& pluginPath, const SettingValues& engineSettingOverrides, std::ostream& out);

} // namespace zelvaron::host
