#include "metrics/metrics_endpoint.h"

#include <cstring>
#include <exception>

#include <arpa/inet.h>

#include <civetweb.h>

#include "metrics/metrics_text.h"
#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** civetweb's library set-up is counted, but its first call must not race another. */
std::mutex s_libraryMutex;

bool isIpv6(const std::string& address)
{
    in6_addr bytes{};
    return inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
}

bool isIpv4(const std::string& address)
{
    in_addr bytes{};
    return inet_pton(AF_INET, address.c_str(), &bytes) == 1;
}

void answer(mg_connection* connection, int status, const char* reason, const char* contentType,
    const std::string& body)
{
    mg_printf(connection,
        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
        status, reason, contentType, body.size());
    mg_write(connection, body.data(), body.size());
}

int handleMetrics(mg_connection* connection, void* data)
{
    const auto* endpoint = static_cast<const MetricsEndpoint*>(data);
    const mg_request_info* request = mg_get_request_info(connection);
    const bool get = request && std::strcmp(request->request_method, "GET") == 0;
    const bool head = request && std::strcmp(request->request_method, "HEAD") == 0;
    if (!get && !head)
    {
        answer(connection, 405, "Method Not Allowed", "text/plain", "GET only\n");
        return 405;
    }
    try
    {
        const std::string page = endpoint->render();
        if (head)
        {
            mg_printf(connection,
                "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                "Connection: close\r\n\r\n",
                kMetricsContentType, page.size());
        }
        else
        {
            answer(connection, 200, "OK", kMetricsContentType, page);
        }
        return 200;
    }
    catch (const std::exception& e)
    {
        // Nothing may leave this thread, which is civetweb's.
        answer(
            connection, 500, "Internal Server Error", "text/plain", std::string(e.what()) + "\n");
        return 500;
    }
    catch (...)
    {
        answer(connection, 500, "Internal Server Error", "text/plain", "unknown failure\n");
        return 500;
    }
}

int handleOther(mg_connection* connection, void* /*data*/)
{
    answer(connection, 404, "Not Found", "text/plain", "only /metrics is served here\n");
    return 404;
}

/** civetweb's own complaints (a client gone mid-request) are no concern of the log's. */
int quiet(const mg_connection*, const char*)
{
    return 1;
}

} // namespace

MetricsSettings MetricsSettings::parse(const std::string& portText, const std::string& addressText)
{
    MetricsSettings settings;
    const std::string port(trimmed(portText));
    const std::string address(trimmed(addressText));
    if (!address.empty())
        settings.address = address;
    if (port.empty() || port == "0")
        return settings;

    const bool digits =
        port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const long number = digits ? std::stol(port) : 0;
    if (!digits || number < 1 || number > 65535)
    {
        settings.error = "MetricsPort \"" + portText + "\" is not a port number (1 to 65535)";
        return settings;
    }
    if (!isIpv4(settings.address) && !isIpv6(settings.address))
    {
        settings.error = "MetricsAddress \"" + addressText
            + "\" is not a numeric IPv4 or IPv6 address of this server";
        return settings;
    }
    settings.port = (int) number;
    return settings;
}

MetricsEndpoint::MetricsEndpoint(std::function<std::string()> render): m_render(std::move(render))
{}

MetricsEndpoint::~MetricsEndpoint()
{
    stop();
}

std::string MetricsEndpoint::serve(const std::string& address, int port) noexcept
{
    stop();
    if (port == 0)
        return {};
    // A civetweb built without IPv6 (Debian's is) would only say that it cannot parse the
    // port; say what is missing instead.
    constexpr unsigned kIpv6Feature = 8;
    if (isIpv6(address) && mg_check_feature(kIpv6Feature) == 0)
        return "this build's HTTP server has no IPv6: give an IPv4 address";
    try
    {
        const std::string listening =
            (isIpv6(address) ? "[" + address + "]" : address) + ":" + std::to_string(port);
        const char* options[] = {
            "listening_ports",
            listening.c_str(),
            // Scrapes come one at a time, seconds apart.
            "num_threads",
            "1",
            "enable_keep_alive",
            "no",
            "request_timeout_ms",
            "10000",
            nullptr,
        };
        mg_callbacks callbacks{};
        callbacks.log_message = &quiet;
        mg_init_data init{};
        init.callbacks = &callbacks;
        init.user_data = this;
        init.configuration_options = options;
        char errorText[256] = {};
        unsigned errorCode = 0;
        mg_error_data error{};
        error.code = &errorCode;
        error.text = errorText;
        error.text_buffer_size = sizeof(errorText);

        {
            const std::lock_guard<std::mutex> lock(s_libraryMutex);
            mg_init_library(0);
            m_context = mg_start2(&init, &error);
            if (!m_context)
                mg_exit_library();
        }
        if (!m_context)
            return errorText[0] ? std::string(errorText) : std::string("the server did not start");
        mg_set_request_handler(m_context, "/metrics$", &handleMetrics, this);
        mg_set_request_handler(m_context, "/", &handleOther, this);
        return {};
    }
    catch (const std::exception& e)
    {
        stop();
        return e.what();
    }
}

void MetricsEndpoint::stop() noexcept
{
    if (!m_context)
        return;
    mg_stop(m_context);
    m_context = nullptr;
    const std::lock_guard<std::mutex> lock(s_libraryMutex);
    mg_exit_library();
}

} // namespace nx::vms_server_plugins::analytics::sample
