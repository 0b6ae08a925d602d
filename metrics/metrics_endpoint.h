#pragma once

#include <functional>
#include <mutex>
#include <string>

struct mg_context;

namespace nx::vms_server_plugins::analytics::sample {

/** What the MetricsPort and MetricsAddress settings ask for, read from their texts. */
struct MetricsSettings
{
    /** 0: serve nothing (the default). */
    int port = 0;
    std::string address = "127.0.0.1";
    /** Why the texts cannot be served; empty when they can (or ask for nothing). */
    std::string error;

    bool operator==(const MetricsSettings& other) const
    {
        return port == other.port && address == other.address && error == other.error;
    }
    bool operator!=(const MetricsSettings& other) const { return !(*this == other); }

    /**
     * Blank or "0": nothing. Otherwise the port must be digits only, 1 to 65535, and the
     * address a numeric IPv4 or IPv6 address (blank: 127.0.0.1); anything else gives an
     * error and port 0.
     */
    static MetricsSettings parse(const std::string& portText, const std::string& addressText);
};

/**
 * An engine's HTTP endpoint for monitoring systems: GET /metrics answers the text that
 * `render` gives (called on the server's own thread, so it must read only what is safe to
 * read from any thread), any other path 404, any other method 405. Served by civetweb with
 * one worker thread; nothing of it runs while it serves nothing. Not thread-safe: the engine
 * calls it from the host's settings thread and its destructor.
 */
class MetricsEndpoint
{
public:
    explicit MetricsEndpoint(std::function<std::string()> render);
    ~MetricsEndpoint();

    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    /**
     * Stops what was served, then serves at the address and port (nothing for port 0).
     * Returns why it could not (the port taken, the address not this machine's), empty text
     * on success or for port 0. Never throws.
     */
    std::string serve(const std::string& address, int port) noexcept;

    void stop() noexcept;

    bool serving() const { return m_context != nullptr; }

    /** The page, as a scrape would get it; for the handler and tests. */
    std::string render() const { return m_render(); }

private:
    const std::function<std::string()> m_render;
    mg_context* m_context = nullptr;
};

} // namespace nx::vms_server_plugins::analytics::sample
