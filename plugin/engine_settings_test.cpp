/*
 * Checks how setting texts become an EngineSettings and which log lines a change of settings
 * yields. A map stands in for the host's stored settings; read() sends it through
 * readEngineSettings(), and lines() keeps the texts of settingChanges(). Because whole lists are
 * compared, a missing, additional or misplaced line fails a case.
 */
#include "plugin/engine_settings.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using Settings = std::map<std::string, std::string>;

// A name missing from the map yields empty text, as SettingLookup promises for a setting never
// delivered. The lambda may hold the map by reference because the lookup is used only during the
// call.
EngineSettings read(const Settings& settings)
{
    return readEngineSettings(
        [&settings](const std::string& name)
        {
            const auto found = settings.find(name);
            return found == settings.end() ? std::string() : found->second;
        });
}

// Drops the Setting mark of each change; the last test checks that mark for the metrics.
std::vector<std::string> lines(const EngineSettings& before, const EngineSettings& after)
{
    std::vector<std::string> texts;
    for (const SettingChange& change: settingChanges(before, after))
        texts.push_back(change.text);
    return texts;
}

// Parses as a publisher key: the change cases below expect its line without the note on a
// malformed list.
const std::string kPublicKey = "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7";

TEST(EngineSettings, AreReadFromTheTextsAsEachSettingsRuleSays)
{
    // The blanks and the trailing letter are deliberate. " 9911x" gives 9911, since reading skips
    // the leading space and stops at the x; the address and the key file's path lose their
    // surrounding white space, and " TRUE " is trimmed and lowered to "true".
    const EngineSettings settings = read({{"ServicePort", " 9911x"},
        {"ServiceAddress", " 127.0.0.1\t"}, {"AllowedPublishers", "10.0.0.0/8"},
        {"CurveSecretKeyFile", " /etc/zelvaron/server.key\n"}, {"AllowedPublisherKeys", kPublicKey},
        {"MetricsPort", "9100"}, {"ReceiveOnlyOwnCameras", " TRUE "}});
    EXPECT_EQ(settings.servicePort, 9911);
    EXPECT_EQ(settings.access->address, "127.0.0.1");
    EXPECT_TRUE(settings.access->publishers.error().empty());
    EXPECT_EQ(settings.access->curveSecretKeyFile, "/etc/zelvaron/server.key");
    // A list with an entry ends the acceptance of any key, which the empty list further down still
    // has.
    EXPECT_FALSE(settings.access->publisherKeys.acceptsAnyKey());
    EXPECT_EQ(settings.metrics.port, 9100);
    // MetricsAddress was not delivered, so this is its default.
    EXPECT_EQ(settings.metrics.address, "127.0.0.1");
    EXPECT_TRUE(settings.receiveOnlyOwnCameras);

    // Nothing delivered: the defaults.
    const EngineSettings none = read({});
    EXPECT_EQ(none.servicePort, 0);
    EXPECT_EQ(none.access->address, "*");
    EXPECT_TRUE(none.access->publishers.error().empty());
    EXPECT_TRUE(none.access->publisherKeys.acceptsAnyKey());
    // Reading empty texts must equal a default MetricsSettings, or a first delivery without
    // metrics settings would count as a change.
    EXPECT_EQ(none.metrics, MetricsSettings());
    EXPECT_FALSE(none.receiveOnlyOwnCameras);
}

TEST(EngineSettings, ACheckBoxIsOnForTrueInAnyCaseOrOneAlone)
{
    for (const char* on: {"true", "True", "TRUE", "1", " 1 "})
        EXPECT_TRUE(read({{"ReceiveOnlyOwnCameras", on}}).receiveOnlyOwnCameras) << on;
    // "10" and "truth" show that the whole text is compared, not its beginning.
    for (const char* off: {"", "false", "0", "yes", "on", "10", "truth"})
        EXPECT_FALSE(read({{"ReceiveOnlyOwnCameras", off}}).receiveOnlyOwnCameras) << off;
}

// One step from an earlier delivery to a later one. Both sides go through read(), so they differ
// only where the texts are read differently.
struct ChangeCase
{
    const char* name;
    Settings before;
    Settings after;
    std::vector<std::string> lines;
};

TEST(EngineSettings, TheLogHasThePortAndWhatChangedSinceTheLast)
{
    // In the first case the blank address is trimmed to nothing and becomes "*", and port 0 is the
    // default, so the port line stands alone. The order in which a case lists its settings has no
    // effect, since the map sorts them by name; the expected order is that of settingChanges().
    // The unfit metrics port prints the same port and address as the default, so its line appears
    // only because the comparison covers more than those two.
    const ChangeCase cases[] = {
        {"the defaults after nothing", {}, {{"ServiceAddress", " "}, {"MetricsPort", "0"}},
            {" m_servicePort:0"}},
        {"the same again", {{"ServicePort", "9911"}, {"AllowedPublishers", "::1"}},
            {{"ServicePort", "9911"}, {"AllowedPublishers", "::1"}}, {" m_servicePort:9911"}},
        {"every one changed, in their order", {},
            {{"ServicePort", "1"}, {"ReceiveOnlyOwnCameras", "1"}, {"MetricsPort", "9100"},
                {"AllowedPublisherKeys", kPublicKey},
                {"CurveSecretKeyFile", "/etc/zelvaron/server.key"},
                {"AllowedPublishers", "10.0.0.0/8, ::1"}, {"ServiceAddress", "eth0"}},
            {" m_servicePort:1", " m_serviceAddress:eth0", " m_allowedPublishers:10.0.0.0/8, ::1",
                " m_curveSecretKeyFile:/etc/zelvaron/server.key",
                " m_allowedPublisherKeys:" + kPublicKey,
                " m_metricsPort:9100 m_metricsAddress:127.0.0.1", " m_receiveOnlyOwnCameras:true"}},
        {"back to the defaults",
            {{"ServiceAddress", "eth0"}, {"AllowedPublishers", "::1"}, {"CurveSecretKeyFile", "/k"},
                {"ReceiveOnlyOwnCameras", "true"}, {"MetricsPort", "9100"}},
            {},
            {" m_servicePort:0", " m_serviceAddress:*", " m_allowedPublishers:",
                " m_curveSecretKeyFile:", " m_metricsPort:0 m_metricsAddress:127.0.0.1",
                " m_receiveOnlyOwnCameras:false"}},
        {"lists that do not parse", {},
            {{"AllowedPublishers", "10.0.0.1 10.0.0.2"}, {"AllowedPublisherKeys", "tooShort"}},
            {" m_servicePort:0",
                " m_allowedPublishers:10.0.0.1 10.0.0.2 (malformed, every publisher is refused: "
                "not an address or CIDR block: '10.0.0.1 10.0.0.2')",
                " m_allowedPublisherKeys:tooShort (malformed, every publisher key is refused: "
                "item 1 (tooShort...) is not a public key of 40 Z85 characters, nor the "
                "absolute path of a folder)"}},
        // A metrics text that cannot be served is a change of its own, logged once.
        {"a metrics port that is no port", {}, {{"MetricsPort", "x"}},
            {" m_servicePort:0", " m_metricsPort:0 m_metricsAddress:127.0.0.1"}},
        {"the same unfit metrics port again", {{"MetricsPort", "x"}}, {{"MetricsPort", "x"}},
            {" m_servicePort:0"}},
    };
    for (const ChangeCase& c: cases)
    {
        // Adds the case's name to a failure, which would otherwise not tell which row of the table
        // it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines(read(c.before), read(c.after)), c.lines);
    }
}

TEST(EngineSettings, TheMetricsChangeIsMarkedForTheEngineToServe)
{
    // The address alone differs and the port stays 0; that is still a metrics change, which makes
    // the engine call serveMetrics().
    const auto changes = settingChanges(read({}), read({{"MetricsAddress", "::1"}}));
    // ASSERT rather than EXPECT: with fewer entries the indexing below would run past the end.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].setting, SettingChange::Setting::servicePort);
    EXPECT_EQ(changes[1].setting, SettingChange::Setting::metrics);
    // The three colons are the separator after the field's name followed by the address ::1.
    EXPECT_EQ(changes[1].text, " m_metricsPort:0 m_metricsAddress:::1");
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
