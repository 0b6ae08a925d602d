#pragma once

#include <memory>
#include <string>

#include "gate/publisher_filter.h"
#include "keys/curve_keys.h"

namespace nx::vms_server_plugins::analytics::sample {

/** The engine settings that decide where the service endpoint listens and who may publish. */
struct ServiceAccess
{
    /**
     * ServiceAddress: the host part of the service endpoint, "*" for every interface, a
     * numeric address of this machine or an interface name (ZeroMQ's forms).
     */
    std::string address = "*";

    /** AllowedPublishers as delivered, for the log. */
    std::string allowedPublishers;

    /** AllowedPublishers, parsed. */
    PublisherFilter publishers;

    /**
     * CurveSecretKeyFile: where the server's CURVE key pair is. Empty: ZeroMQ's NULL
     * mechanism, anyone who may connect may publish, in the clear. The relay reads the file
     * itself and watches it for a new content.
     */
    std::string curveSecretKeyFile;

    /** AllowedPublisherKeys as delivered, for the log. */
    std::string allowedPublisherKeys;

    /** AllowedPublisherKeys, parsed; applies only with a key file. */
    PublisherKeyFilter publisherKeys;
};

/**
 * The engine's ServiceAccess, replaced by the host's settings thread and read by the relay
 * once per pass and at each publisher's handshake. A reader keeps the value it loaded for as
 * long as it holds the pointer; a store never changes a value in place.
 */
class SharedServiceAccess
{
public:
    SharedServiceAccess(): m_value(std::make_shared<const ServiceAccess>()) {}

    std::shared_ptr<const ServiceAccess> load() const { return std::atomic_load(&m_value); }

    void store(std::shared_ptr<const ServiceAccess> value)
    {
        std::atomic_store(&m_value, std::move(value));
    }

private:
    std::shared_ptr<const ServiceAccess> m_value;
};

} // namespace nx::vms_server_plugins::analytics::sample
