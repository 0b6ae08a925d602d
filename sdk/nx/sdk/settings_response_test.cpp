/*
 * Checks the ownership rule of the response's getters from the caller's side. A new response must
 * answer null for all three parts, and a filled one must survive callers that release what they
 * were given.
 */
#include <gtest/gtest.h>

#include <nx/sdk/ptr.h>
#include <nx/sdk/settings_response.h>

namespace nx::sdk {
namespace {

TEST(SettingsResponse, aNewResponseCarriesNothing)
{
    const Ptr<SettingsResponse> response = makePtr<SettingsResponse>();
    EXPECT_EQ(response->values(), nullptr);
    EXPECT_EQ(response->errors(), nullptr);
    EXPECT_EQ(response->model(), nullptr);
}

TEST(SettingsResponse, gettersHandOutReferencesOfTheCallersOwn)
{
    const Ptr<SettingsResponse> response = makePtr<SettingsResponse>();
    response->setValue("timeCorrection", "250");
    response->setError("ServicePort", "out of range");
    response->setModel("{}");

    for (int round = 0; round < 2; ++round) //< Releasing must not take the response's own.
    {
        // Each Ptr takes over the reference its getter added and drops it when the round ends. The
        // second round reads the same objects again, which works only if the response still holds
        // them.
        const Ptr<IStringMap> values(response->values());
        const Ptr<IStringMap> errors(response->errors());
        const Ptr<IString> model(response->model());
        ASSERT_TRUE(values && errors && model);
        EXPECT_STREQ(values->value("timeCorrection"), "250");
        EXPECT_STREQ(errors->value("ServicePort"), "out of range");
        EXPECT_STREQ(model->str(), "{}");
    }
}

} // namespace
} // namespace nx::sdk
