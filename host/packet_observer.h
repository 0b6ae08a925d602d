#pragma once

#include <string>

#include "host/observed_packet.h"

namespace zelvaron::host {

/**
 * Something that watches what the plug-in sends the host: the JSON output, a collector for
 * tests, a summary or a checker. Calls come from the session's dispatching thread while the
 * plug-in's thread that pushed the packet waits, one at a time across all observers of a
 * session and in arrival order; an observer needs no lock of its own against other calls,
 * only against its readers. An observer must not call back into the session, but for
 * PluginHost::report() (releasing an agent from here would wait for the very thread that is
 * calling). An exception thrown here is caught and reported, and the packet still goes to
 * the other observers.
 */
class IPacketObserver
{
public:
    virtual ~IPacketObserver() = default;

    /** Every event or object packet. */
    virtual void onPacket(const ObservedPacket& packet) = 0;

    /** A packet that is neither an event nor an object packet; what says what it was. */
    virtual void onUnrecognisedPacket(const std::string& camera, const std::string& what)
    {
        (void) camera;
        (void) what;
    }

    /** A diagnostic event that the engine reported through its handler. */
    virtual void onDiagnosticEvent(const std::string& caption, const std::string& description)
    {
        (void) caption;
        (void) description;
    }
};

} // namespace zelvaron::host
