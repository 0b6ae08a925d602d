/*
 * Checks the library context's name, its log lines and its hold on the registry. The first test
 * reads the process-wide object, so it passes only if nothing earlier in the process has renamed
 * it or given it a registry. The other tests use local contexts and leave the shared one
 * untouched.
 */
#include <string>

#include <gtest/gtest.h>

#include <nx/sdk/lib_context.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

#include "diagnostics/log_capture.h"

namespace nx::sdk {
namespace {

class Registry: public RefCountable<IRefCountableRegistry>
{
public:
    void notifyCreated(const IRefCountable*, int) override {}
    void notifyDestroyed(const IRefCountable*, int) override {}
};

TEST(LibContext, theLibrarysContextIsOneObjectWithTheInitialName)
{
    LibContext& context = libContext();
    EXPECT_EQ(&libContext(), &context);
    EXPECT_STREQ(context.name(), "unnamed_lib_context");
    EXPECT_EQ(context.refCountableRegistry(), nullptr);
}

TEST(LibContext, renamingLogsTheChangeAndANullNameIsRefused)
{
    zelvaron::testing::LogCapture log;
    LibContext context;

    context.setName("zelvaron_analytics_plugin");
    EXPECT_STREQ(context.name(), "zelvaron_analytics_plugin");
    // The null branch logs and returns before the name is exchanged, so this call adds the second
    // log line and the old name survives.
    context.setName(nullptr);
    EXPECT_STREQ(context.name(), "zelvaron_analytics_plugin");

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2U) << log.text();
    EXPECT_EQ(lines[0],
        "[nx::sdk::LibContext] Renamed from \"unnamed_lib_context\" to "
        "\"zelvaron_analytics_plugin\"");
    EXPECT_EQ(lines[1].rfind("[nx::sdk::LibContext] ", 0), 0U) << lines[1];
    EXPECT_NE(lines[1].find("ERROR: "), std::string::npos) << lines[1];
}

TEST(LibContext, keepsOneReferenceToTheRegistryItWasGivenLast)
{
    const Ptr<Registry> first = makePtr<Registry>();
    const Ptr<Registry> second = makePtr<Registry>();
    {
        LibContext context;
        context.setRefCountableRegistry(first.get());
        EXPECT_EQ(context.refCountableRegistry(), first.get());
        // One reference from the local Ptr plus one taken by the context.
        EXPECT_EQ(first->refCount(), 2);

        context.setRefCountableRegistry(second.get());
        EXPECT_EQ(first->refCount(), 1);
        EXPECT_EQ(second->refCount(), 2);

        context.setRefCountableRegistry(nullptr);
        EXPECT_EQ(context.refCountableRegistry(), nullptr);
        EXPECT_EQ(second->refCount(), 1);

        // Gives the context a reference to drop in its destructor; otherwise the last check would
        // pass without testing that.
        context.setRefCountableRegistry(second.get());
    }
    EXPECT_EQ(second->refCount(), 1);
}

} // namespace
} // namespace nx::sdk
