#include "plugin/engine_settings.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "product/secret_text.h"
#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/**
 * atoi() as the settings page expects it (leading white space and sign, the leading digits,
 * anything after them ignored, 0 for no digits), without atoi()'s undefined behaviour for a
 * number beyond int: such a value is held at the nearest end of the range, which no bind
 * accepts.
 */
int portFromText(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int) value;
}

/** A check box's value as the host delivers it. */
bool isOn(const std::string& value)
{
    std::string text(trimmed(value));
    for (char& c: text)
        c = (char) std::tolower((unsigned char) c);
    return text == "true" || text == "1";
}

std::shared_ptr<const ServiceAccess> readServiceAccess(const SettingLookup& settingValue)
{
    auto access = std::make_shared<ServiceAccess>();
    access->address = trimmed(settingValue("ServiceAddress"));
    if (access->address.empty())
        access->address = "*";
    access->allowedPublishers = settingValue("AllowedPublishers");
    access->publishers = PublisherFilter::parse(access->allowedPublishers);
    access->curveSecretKeyFile = trimmed(settingValue("CurveSecretKeyFile"));
    access->allowedPublisherKeys = settingValue("AllowedPublisherKeys");
    access->publisherKeys = PublisherKeyFilter::parse(access->allowedPublisherKeys);
    return access;
}

/** " m_<name>:<value>", and what a list that does not parse makes refused. */
std::string changeText(const char* field, const std::string& value,
    const std::string& parseError = {}, const char* refused = nullptr)
{
    std::string text = std::string(" ") + field + ":" + value;
    if (!parseError.empty())
        text += std::string(" (malformed, every ") + refused + " is refused: " + parseError + ")";
    return text;
}

} // namespace

EngineSettings readEngineSettings(const SettingLookup& settingValue)
{
    EngineSettings settings;
    settings.servicePort = portFromText(settingValue("ServicePort"));
    settings.access = readServiceAccess(settingValue);
    settings.metrics =
        MetricsSettings::parse(settingValue("MetricsPort"), settingValue("MetricsAddress"));
    settings.receiveOnlyOwnCameras = isOn(settingValue("ReceiveOnlyOwnCameras"));
    return settings;
}

std::vector<SettingChange> settingChanges(const EngineSettings& before, const EngineSettings& after)
{
    using Setting = SettingChange::Setting;
    const ServiceAccess& was = *before.access;
    const ServiceAccess& is = *after.access;
    std::vector<SettingChange> changes;
    changes.push_back(
        {Setting::servicePort, changeText("m_servicePort", std::to_string(after.servicePort))});
    if (is.address != was.address)
        changes.push_back({Setting::serviceAddress, changeText("m_serviceAddress", is.address)});
    if (is.allowedPublishers != was.allowedPublishers)
    {
        changes.push_back({Setting::allowedPublishers,
            changeText(
                "m_allowedPublishers", is.allowedPublishers, is.publishers.error(), "publisher")});
    }
    // The path and the public keys only: the secret stays in its file, which the relay reads,
    // and a secret pasted in the path's place is not shown.
    if (is.curveSecretKeyFile != was.curveSecretKeyFile)
    {
        changes.push_back({Setting::curveSecretKeyFile,
            changeText("m_curveSecretKeyFile", keyFileSettingText(is.curveSecretKeyFile))});
    }
    if (is.allowedPublisherKeys != was.allowedPublisherKeys)
    {
        changes.push_back({Setting::allowedPublisherKeys,
            changeText("m_allowedPublisherKeys", is.allowedPublisherKeys, is.publisherKeys.error(),
                "publisher key")});
    }
    if (after.metrics != before.metrics)
    {
        changes.push_back({Setting::metrics,
            " m_metricsPort:" + std::to_string(after.metrics.port)
                + " m_metricsAddress:" + after.metrics.address});
    }
    if (after.receiveOnlyOwnCameras != before.receiveOnlyOwnCameras)
    {
        changes.push_back({Setting::receiveOnlyOwnCameras,
            changeText("m_receiveOnlyOwnCameras", after.receiveOnlyOwnCameras ? "true" : "false")});
    }
    return changes;
}

} // namespace nx::vms_server_plugins::analytics::sample
