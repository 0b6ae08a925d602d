#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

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

/** At most this many connections to the metrics port are open at once. */
inline constexpr int kMetricsConnections = 64;

/** A connection has this long from its accept to the end of its request's head. */
inline constexpr std::chrono::milliseconds kMetricsRequestTimeout{2000};

/** And this long to take its answer once it is ready. */
inline constexpr std::chrono::milliseconds kMetricsAnswerTimeout{5000};

/** A request's head (its line and headers) larger than this is refused with 431. */
inline constexpr std::size_t kMetricsRequestBytes = 8192;

/**
 * An engine's HTTP endpoint for monitoring systems: GET (and HEAD) /metrics answers the text
 * that `render` gives, any other path 404, any other method 405; every answer closes its
 * connection. One thread of its own serves every connection by readiness, so a client that
 * is slow or sends nothing holds a descriptor and nothing else: a scrape is answered as soon
 * as its request has come, whatever the others do. A connection is closed when its request
 * has not come within kMetricsRequestTimeout or its answer not gone within
 * kMetricsAnswerTimeout; with kMetricsConnections open, a new one closes the oldest that is
 * still sending its request. `render` is called on that thread, so it must read only what is
 * safe to read from any thread. Nothing of it runs while it serves nothing. Not thread-safe:
 * the engine calls it from the host's settings thread and its destructor.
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

    /** Closes the port and every connection, and joins the thread. */
    void stop() noexcept;

    bool serving() const { return m_thread.joinable(); }

    /** The page, as a scrape would get it; for the handler and tests. */
    std::string render() const { return m_render(); }

private:
    void run() noexcept;

    const std::function<std::string()> m_render;
    int m_listener = -1;
    /** An eventfd that stop() writes to wake the thread. */
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace nx::vms_server_plugins::analytics::sample
