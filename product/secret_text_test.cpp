#include "product/secret_text.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

// A secret key's text, as ZeroMQ's generator makes them: every kind of Z85 character.
const std::string kKey = "D:)Q[IlAW!ahhC2ac:9*A}h:p?([4%wOTJ%JR%cs";

struct KeyCase
{
    std::string text;
    bool couldHoldKey;
};

TEST(SecretText, AnyTextThatCouldHoldAKeyIsTold)
{
    const KeyCase cases[] = {
        {kKey, true},
        {"  " + kKey + "\t\n", true},
        {"\"" + kKey + "\"", true},
        {"secret-key = \"" + kKey + "\"", true},
        {"secret-key=" + kKey, true},
        // A key file's or a CZMQ certificate's content, pasted whole.
        {"#   ****  Generated on 2027-01-03 by CZMQ  ****\nmetadata\ncurve\n    public-key = "
         "\"abc\"",
            true},
        {"public-key = \"x\" secret-key = \"" + kKey + "\"", true},
        // Paths: shorter or longer runs of Z85 characters, or broken by others.
        {"/etc/zelvaron/server.key", false},
        {"/var/lib/zelvaron-analytics-plugin/keys/server.key", false},
        {"/var/lib/zelvaron_analytics/" + kKey.substr(0, 20), false},
        {kKey.substr(0, 39), false},
        {kKey + "x", false},
        {"", false},
    };
    for (const KeyCase& c: cases)
        EXPECT_EQ(couldHoldKey(c.text), c.couldHoldKey) << c.text;
}

TEST(SecretText, AKeyFileSettingIsShownUnlessItHoldsAKeyAndNamesNoFile)
{
    EXPECT_EQ(keyFileSettingText("/etc/zelvaron/server.key"), "/etc/zelvaron/server.key");
    EXPECT_EQ(keyFileSettingText(kKey), kHiddenKeyText);
    EXPECT_EQ(keyFileSettingText("secret-key = \"" + kKey + "\"\n"), kHiddenKeyText);

    // A file whose name happens to be 40 Z85 characters is named.
    const std::string name = "zelvaron-analytics-plugin.server-key.key";
    ASSERT_TRUE(couldHoldKey(name));
    std::ofstream(name) << "x";
    EXPECT_EQ(keyFileSettingText(name), name);
    EXPECT_EQ(keyFileSettingText(" " + name + " "), " " + name + " ");
    std::remove(name.c_str());
    EXPECT_EQ(keyFileSettingText(name), kHiddenKeyText);
}

TEST(SecretText, AnErrorNamingTheFileByAKeyShowsItHidden)
{
    EXPECT_EQ(withKeyFileSettingShown("key file " + kKey + ": No such file or directory", kKey),
        std::string("key file ") + kHiddenKeyText + ": No such file or directory");
    EXPECT_EQ(withKeyFileSettingShown(kKey + " and " + kKey, kKey),
        std::string(kHiddenKeyText) + " and " + kHiddenKeyText);
    const std::string named = "key file /k: not a regular file";
    EXPECT_EQ(withKeyFileSettingShown(named, "/k"), named);
    EXPECT_EQ(withKeyFileSettingShown(named, ""), named);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
