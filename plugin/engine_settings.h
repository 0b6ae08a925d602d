#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gate/service_access.h"
#include "metrics/metrics_endpoint.h"

namespace nx::vms_server_plugins::analytics::sample {

/** A setting's stored text by its name; empty text for one the host never delivered. */
using SettingLookup = std::function<std::string(const std::string& name)>;

/**
 * The engine's settings as one value: what the relay, the gate and the metrics endpoint are to
 * use. Made by readEngineSettings() and never changed afterwards, so that the access part can
 * be handed to the relay as it is.
 */
struct EngineSettings
{
    /** ServicePort as atoi reads it; a number beyond int is held at the range's nearer end. */
    int servicePort = 0;

    /** Where the service endpoint listens and who may publish; never null. */
    std::shared_ptr<const ServiceAccess> access = std::make_shared<const ServiceAccess>();

    /** MetricsPort and MetricsAddress, read as MetricsSettings::parse() reads them. */
    MetricsSettings metrics;

    /** ReceiveOnlyOwnCameras: "true" in any letter case, or "1"; anything else is off. */
    bool receiveOnlyOwnCameras = false;
};

/** Reads every engine setting; any text is taken, an unfit one as its setting's rule says. */
EngineSettings readEngineSettings(const SettingLookup& settingValue);

/** One line of the settings' log: which setting, and the pieces after "settingsReceived". */
struct SettingChange
{
    enum class Setting
    {
        servicePort,
        serviceAddress,
        allowedPublishers,
        curveSecretKeyFile,
        allowedPublisherKeys,
        metrics,
        receiveOnlyOwnCameras,
    };

    Setting setting;
    std::string text;
};

/**
 * What the log says of `after` when `before` was in force: the service port always, first;
 * then each other setting that differs, in the order of SettingChange::Setting, so that a
 * delivery of the defaults logs the port alone. A list that does not parse says so and what
 * is refused for it; the metrics line carries the port and address only, since what serving
 * them gave is for the engine to add. No text that could be a secret key is ever in it.
 */
std::vector<SettingChange> settingChanges(
    const EngineSettings& before, const EngineSettings& after);

} // namespace nx::vms_server_plugins::analytics::sample
