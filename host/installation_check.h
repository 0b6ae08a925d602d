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
 * Whether a TCP listener could be bound to the IPv4 address and port now, tried with a socket
 * of its own that is closed at once (with SO_REUSEADDR, as ZeroMQ binds, so that connections
 * left in TIME_WAIT do not count).
 */
PortAvailability tcpPortAvailability(const std::string& address, int port);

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
 * defaults (or the given overrides), and whether the service port (on the "ServiceAddress" the
 * settings give, if any, else on every interface) and the relay port are free.
 * Loads the library in a scratch working directory (ScratchDirectory), creates the plug-in
 * object only (an engine would start listening), and releases it.
 *
 * Returns the number of problems, each written on a line beginning with "PROBLEM": anything
 * that keeps the plug-in from loading or from receiving the analytics server's messages.
 */
int runInstallationCheck(
    const std::string& pluginPath, const SettingValues& engineSettingOverrides, std::ostream& out);

} // namespace zelvaron::host
