/*
 * Tests the plug-in base class through a subclass whose two hooks can be swapped at run time. A
 * test installs a hook or keeps the default, calls the public method that relies on it, then
 * checks the result, the reference counts or the captured log lines. Raw pointers in results carry
 * a reference, so the tests either adopt them into a Ptr or release them by hand.
 */
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/engine.h>
#include <nx/sdk/analytics/plugin.h>
#include <nx/sdk/i_utility_provider.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/result_helpers.h>

#include "diagnostics/log_capture.h"

namespace nx::sdk::analytics {
namespace {

using zelvaron::testing::LogCapture;

class StubEngine: public Engine
{
public:
    StubEngine(): Engine(/*enableOutput*/ false) {}
    void doObtainDeviceAgent(Result<IDeviceAgent*>*, const IDeviceInfo*) override {}

protected:
    std::string manifestString() const override { return "{}"; }
};

// Routes both protected hooks through replaceable function objects, so one class serves the
// success tests and every failure case. A replacement must be installed before the method under
// test is called.
class TestPlugin: public Plugin
{
public:
    std::function<Result<IEngine*>()> obtainEngine = []()
    {
        // releasePtr() hands the engine's single reference to the result. With get() instead, the
        // temporary Ptr would destroy the engine at the end of the statement.
        return makeResult<IEngine*>(makePtr<StubEngine>().releasePtr());
    };
    std::function<std::string()> manifestText = []()
    {
        return R"({"id":"test"})";
    };

    using Plugin::utilityProvider;

protected:
    Result<IEngine*> doObtainEngine() override { return obtainEngine(); }
    std::string manifestString() const override { return manifestText(); }
};

// RefCountable has a protected constructor, so a derived class is needed even though the interface
// adds no operations to implement.
class UtilityProvider: public RefCountable<IUtilityProvider>
{};

// Copies the text, so it stays usable after the message object is released; a missing message
// reads as empty.
std::string messageOf(const Result<IEngine*>& result)
{
    return result.errorMessage ? result.errorMessage->str() : "";
}

TEST(PluginBase, answersItsThreeInterfaceIdsAndNoOther)
{
    const Ptr<TestPlugin> plugin = makePtr<TestPlugin>();
    for (const char* id:
        {"nx::sdk::analytics::IPlugin", "nx::sdk::IPlugin", "nx::sdk::IRefCountable"})
    {
        // Ptr adopts the reference that a successful query adds. The count is therefore 2 inside
        // the loop body and back to 1 before the next id is tried.
        const Ptr<IRefCountable> answer(plugin->queryInterface(id));
        EXPECT_TRUE(answer) << id;
        EXPECT_EQ(plugin->refCount(), 2) << id;
    }
    for (const char* id: {"nx::sdk::analytics::IEngine", "nx::sdk::IString", ""})
        EXPECT_EQ(plugin->queryInterface(id), nullptr) << id;
    EXPECT_EQ(plugin->queryInterface(nullptr), nullptr);
    // Still 1, so neither the refused ids nor the null id left a reference behind.
    EXPECT_EQ(plugin->refCount(), 1);
}

TEST(PluginBase, logsItsCreationAndDestruction)
{
    // Created before the plug-in, because the creation line is expected among the captured ones.
    LogCapture log;
    // The temporary Ptr holds the only reference, so reset() destroys the plug-in here, before the
    // log is read.
    makePtr<TestPlugin>().reset();

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2U) << log.text();
    // rfind() with position 0 can match only at the start of the line, so a result of 0 means the
    // line has this prefix.
    EXPECT_EQ(lines[0].rfind("[plugin] Created", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1].rfind("[plugin] Destroyed", 0), 0U) << lines[1];
}

TEST(PluginBase, manifestIsANewStringInASuccessResult)
{
    const Ptr<TestPlugin> plugin = makePtr<TestPlugin>();
    const Result<const IString*> result = plugin->manifest();
    ASSERT_TRUE(result.isOk());
    EXPECT_EQ(result.errorMessage, nullptr);
    const Ptr<const IString> text(result.value);
    ASSERT_TRUE(text);
    EXPECT_STREQ(text->str(), R"({"id":"test"})");
}

TEST(PluginBase, createEngineHandsOnTheNewEngineWithItsOneReference)
{
    const Ptr<TestPlugin> plugin = makePtr<TestPlugin>();
    const Result<IEngine*> result = plugin->createEngine();
    ASSERT_TRUE(result.isOk());
    const Ptr<IEngine> engine(result.value);
    ASSERT_TRUE(engine);
    // IEngine offers no way to read the count, so it is taken from addRef(): 2 means there was
    // exactly one before. The extra reference is given back on the next line, leaving the one that
    // the Ptr releases.
    EXPECT_EQ(engine->addRef(), 2);
    engine->releaseRef();
}

TEST(PluginBase, failuresOfTheHooksBecomeErrorResultsAndErrorLines)
{
    // One failure scenario: arrange installs the failing hook, and act calls the public method and
    // reduces its result to a code and a message. That lets methods with different result types
    // share the checks in the loop.
    struct Case
    {
        const char* name;
        std::function<void(TestPlugin&)> arrange;
        std::function<void(TestPlugin&, Result<void>*, std::string*)> act;
        ErrorCode expectedCode;
        std::string expectedMessage;
    };
    const auto createEngine =
        [](TestPlugin& plugin, Result<void>* outResult, std::string* outMessage)
    {
        const Result<IEngine*> result = plugin.createEngine();
        EXPECT_EQ(result.value, nullptr);
        outResult->errorCode = result.errorCode;
        *outMessage = messageOf(result);
        // The message belongs to the caller. It is released only after its text has been copied to
        // outMessage, and its pointer is not stored in outResult.
        if (result.errorMessage)
            result.errorMessage->releaseRef();
    };
    const Case cases[] = {
        {"engine error passed on",
            [](TestPlugin& plugin)
            {
                plugin.obtainEngine = []()
                {
                    return makeError<IEngine*>(ErrorCode::otherError, "no engine today");
                };
            },
            createEngine, ErrorCode::otherError, "no engine today"},
        {"engine hook throws",
            [](TestPlugin& plugin)
            {
                // The return type is spelled out because a lambda that only throws would be
                // deduced as returning void, which does not convert to this hook's type.
                plugin.obtainEngine = []() -> Result<IEngine*>
                {
                    throw std::runtime_error("relay failed");
                };
            },
            createEngine, ErrorCode::internalError, "relay failed"},
        {"engine hook answers success without an engine",
            [](TestPlugin& plugin)
            {
                plugin.obtainEngine = []()
                {
                    // A success result that carries null: createEngine() is expected to turn it
                    // into an internal error instead of handing the null on.
                    return makeResult<IEngine*>(nullptr);
                };
            },
            createEngine, ErrorCode::internalError, "doObtainEngine() returned no engine"},
        {"manifest hook throws",
            [](TestPlugin& plugin)
            {
                plugin.manifestText = []() -> std::string
                {
                    throw std::logic_error("no manifest");
                };
            },
            [](TestPlugin& plugin, Result<void>* outResult, std::string* outMessage)
            {
                const Result<const IString*> result = plugin.manifest();
                EXPECT_EQ(result.value, nullptr);
                outResult->errorCode = result.errorCode;
                *outMessage = result.errorMessage ? result.errorMessage->str() : "";
                if (result.errorMessage)
                    result.errorMessage->releaseRef();
            },
            ErrorCode::internalError, "no manifest"},
    };
    for (const Case& c: cases)
    {
        // Adds the case name to any failure reported in this iteration.
        SCOPED_TRACE(c.name);
        const Ptr<TestPlugin> plugin = makePtr<TestPlugin>();
        c.arrange(*plugin);
        LogCapture log;

        Result<void> result;
        std::string message;
        c.act(*plugin, &result, &message);

        EXPECT_EQ(result.errorCode, c.expectedCode);
        EXPECT_EQ(message, c.expectedMessage);
        // The log must carry the same text as the result, for example "ERROR: relay failed", and
        // exactly once.
        const auto errorLines = log.linesContaining("ERROR: " + c.expectedMessage);
        // Fatal because the next line reads element 0; a failure here also ends the test before
        // the remaining cases run.
        ASSERT_EQ(errorLines.size(), 1U) << log.text();
        EXPECT_EQ(errorLines[0].rfind("[plugin] ", 0), 0U) << errorLines[0];
    }
}

TEST(PluginBase, keepsOneReferenceToTheLatestUtilityProvider)
{
    const Ptr<UtilityProvider> first = makePtr<UtilityProvider>();
    const Ptr<UtilityProvider> second = makePtr<UtilityProvider>();
    {
        const Ptr<TestPlugin> plugin = makePtr<TestPlugin>();
        plugin->setUtilityProvider(first.get());
        // One reference is held by the local Ptr and one by the plug-in.
        EXPECT_EQ(first->refCount(), 2);
        plugin->setUtilityProvider(second.get());
        EXPECT_EQ(first->refCount(), 1);
        EXPECT_EQ(plugin->utilityProvider().get(), second.get());
        plugin->setUtilityProvider(nullptr);
        EXPECT_EQ(second->refCount(), 1);
        // Set again so that the plug-in holds a reference when the scope ends; the final count of
        // 1 then shows that its destruction released it.
        plugin->setUtilityProvider(second.get());
    }
    EXPECT_EQ(second->refCount(), 1);
}

} // namespace
} // namespace nx::sdk::analytics
