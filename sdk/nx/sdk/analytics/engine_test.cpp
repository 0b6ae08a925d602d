/*
 * Checks the engine base through a small derived engine whose hooks can be swapped per test and
 * whose protected accessors are made public. Calls go in as the host would make them, with good
 * maps, broken maps, null pointers and throwing hooks, and the tests compare the results, the
 * stored values and the captured log lines. A LogCapture is declared before the engine it watches,
 * so that the creation line is caught too. Results carry references that the caller owns, so the
 * tests give them back with release() or releaseRef().
 */
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/engine.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/result_helpers.h>
#include <nx/sdk/settings_response.h>
#include <nx/sdk/string_map.h>
#include <nx/sdk/testing/host_fakes.h>

#include "diagnostics/log_capture.h"

namespace nx::sdk::analytics {
namespace {

using zelvaron::testing::BrokenStringMap;
using zelvaron::testing::FakeEngineInfo;
using zelvaron::testing::LogCapture;
using zelvaron::testing::release;

class TestEngine: public Engine
{
public:
    // Output is on by default, so a test that expects no "Received settings" line has to pass
    // false.
    explicit TestEngine(bool enableOutput = true): Engine(enableOutput) {}

    /** Replaces the default hook; it records what the store held when it was called. */
    std::function<Result<const ISettingsResponse*>()> onSettings = []()
    {
        // releasePtr() gives up the local reference without dropping it, so the result carries it
        // and the test must release it.
        return makeResult<const ISettingsResponse*>(makePtr<SettingsResponse>().releasePtr());
    };
    int settingsCalls = 0;
    std::map<std::string, std::string> seenSettings;

    using Engine::handler;
    using Engine::printPrefix;
    using Engine::settingValue;

    /** What the derived entry runs behind the base's guard. */
    std::function<void(Result<IDeviceAgent*>*)> onObtain = [](Result<IDeviceAgent*>*) {};

    void doObtainDeviceAgent(Result<IDeviceAgent*>* outResult, const IDeviceInfo*) override
    {
        // An exception from onObtain leaves through the base's guard, which is what the
        // derived-entry test relies on. The default onObtain leaves the result as the caller made
        // it.
        callGuarded(outResult, "doObtainDeviceAgent",
            [&]()
            {
                onObtain(outResult);
            });
    }

protected:
    std::string manifestString() const override { return R"({"capabilities":""})"; }

    Result<const ISettingsResponse*> settingsReceived() override
    {
        // Counted before onSettings() runs, so a hook that throws is counted as well.
        ++settingsCalls;
        // Reading through settingValue() takes the store's mutex, so this also exercises the rule
        // that the base holds no lock during the hook. A name not delivered so far is recorded as
        // empty text.
        for (const char* name: {"ServicePort", "other"})
            seenSettings[name] = settingValue(name);
        return onSettings();
    }
};

Ptr<StringMap> mapOf(std::map<std::string, std::string> items)
{
    // The caller owns the only reference. In calls such as mapOf(...).get() the map lives until
    // the end of the full expression, which covers the engine call it is passed to.
    return makePtr<StringMap>(std::move(items));
}

std::string messageOf(const Result<const ISettingsResponse*>& result)
{
    // A result without a message reads as empty text, so a comparison fails normally instead of
    // dereferencing null.
    return result.errorMessage ? result.errorMessage->str() : "";
}

TEST(EngineBase, answersItsInterfaceIdsAndNoOther)
{
    const Ptr<TestEngine> engine = makePtr<TestEngine>();
    for (const char* id: {"nx::sdk::analytics::IEngine", "nx::sdk::IRefCountable"})
    {
        // The Ptr takes over the reference that queryInterface() adds and drops it at the end of
        // each round; the count of 1 checked at the end depends on that.
        const Ptr<IRefCountable> answer(engine->queryInterface(id));
        EXPECT_TRUE(answer) << id;
    }
    for (const char* id: {"nx::sdk::analytics::IPlugin", "nx::sdk::analytics::IDeviceAgent", ""})
        EXPECT_EQ(engine->queryInterface(id), nullptr) << id;
    // A null id has to be answered with null, not compared as text.
    EXPECT_EQ(engine->queryInterface(nullptr), nullptr);
    EXPECT_EQ(engine->refCount(), 1);
}

TEST(EngineBase, printPrefixShowsTheStartOfTheEngineIdOnceItIsKnown)
{
    LogCapture log;
    const Ptr<TestEngine> engine = makePtr<TestEngine>();
    EXPECT_EQ(engine->printPrefix(), "[engine..}] ");
    // Exactly one line so far, the constructor's, and it already carries the prefix without an id.
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].rfind("[engine..}] Created", 0), 0U) << log.text();

    // The cut counts the underscore: "_" plus nine characters of the id. "{5F0C2A9B" is exactly
    // nine, so the braced id loses its dash and the rest. "123456789" just fits, and "1234567890"
    // loses its last digit and looks the same.
    const struct
    {
        const char* id;
        const char* prefix;
    } cases[] = {
        {"{5F0C2A9B-1234-4321-8888-0123456789AB}", "[engine_{5F0C2A9B..}] "},
        {"123456789", "[engine_123456789..}] "},
        {"1234567890", "[engine_123456789..}] "},
        {"ab", "[engine_ab..}] "},
        {"", "[engine_..}] "},
    };
    for (const auto& c: cases)
    {
        // The info object dies at the end of this statement, so the prefix read on the next line
        // must be the engine's own copy.
        engine->setEngineInfo(makePtr<zelvaron::testing::FakeEngineInfo>(c.id).get());
        EXPECT_EQ(engine->printPrefix(), c.prefix) << c.id;
    }

    // The last case left "[engine_..}] ", and the null call has to keep precisely that while
    // logging one error.
    engine->setEngineInfo(nullptr);
    EXPECT_EQ(engine->printPrefix(), "[engine_..}] ");
    EXPECT_EQ(log.linesContaining("setEngineInfo(): ERROR: ").size(), 1U) << log.text();
}

TEST(EngineBase, printPrefixMayBeReadWhileTheHostReplacesIt)
{
    const Ptr<TestEngine> engine = makePtr<TestEngine>(/*enableOutput*/ false);
    std::atomic<bool> stop{false};
    std::thread reader(
        [&]()
        {
            while (!stop.load())
            {
                // A copy is taken on each round, so the checks below work on text that the host
                // thread cannot change.
                const std::string prefix = engine->printPrefix();
                // The prefix without an id is accepted too, since the reader may run before the
                // first replacement. Any other text would be a torn read. A failed ASSERT here
                // returns from the lambda and ends only the reader.
                ASSERT_TRUE(prefix == "[engine..}] " || prefix == "[engine_{AAAAAAAA..}] "
                    || prefix == "[engine_{BBBBBBBB..}] ")
                    << prefix;
            }
        });
    // Odd rounds install the A id and even rounds the B id, so every call changes the text while
    // the reader copies it.
    for (int i = 0; i < 2000; ++i)
    {
        engine->setEngineInfo(
            makePtr<FakeEngineInfo>(i % 2 ? "{AAAAAAAA-0}" : "{BBBBBBBB-0}").get());
    }
    // The flag has to be set before join(), or the reader would loop on and join() would not
    // return.
    stop.store(true);
    reader.join();
}

TEST(EngineBase, settingsDeliveriesMergeIntoTheStoreBeforeTheHookRuns)
{
    LogCapture log;
    const Ptr<TestEngine> engine = makePtr<TestEngine>();

    // The hook's answer is a response object with its own reference, so even an answer nobody
    // looks at is released.
    release(engine->setSettings(mapOf({{"ServicePort", "9911"}, {"other", "x"}}).get()));
    EXPECT_EQ(engine->seenSettings["ServicePort"], "9911");

    // This delivery carries one key only: "ServicePort" must change from 9911 to 9922 while
    // "other" keeps its x.
    const Result<const ISettingsResponse*> result =
        engine->setSettings(mapOf({{"ServicePort", "9922"}}).get());
    ASSERT_TRUE(result.isOk());
    EXPECT_NE(result.value, nullptr);
    release(result);

    EXPECT_EQ(engine->settingsCalls, 2);
    // The value was recorded inside the hook, so 9922 here proves that the merge came before the
    // call.
    EXPECT_EQ(engine->seenSettings["ServicePort"], "9922");
    EXPECT_EQ(engine->seenSettings["other"], "x") << "a key missing from a delivery is kept";
    EXPECT_EQ(engine->settingValue("never delivered"), "");

    const auto received = log.linesContaining("Received settings");
    ASSERT_EQ(received.size(), 2U) << log.text();
    // Keys appear in std::map order, by byte value, so "ServicePort" precedes "other" because
    // capitals sort before small letters.
    EXPECT_EQ(
        received[0], R"([engine..}] Received settings: {"ServicePort": "9911", "other": "x"})");
    // The line shows what was delivered, not the whole store: "other" is still stored but is not
    // listed.
    EXPECT_EQ(received[1], R"([engine..}] Received settings: {"ServicePort": "9922"})");
}

TEST(EngineBase, receivedSettingsAreLoggedOnlyWithOutputOnAndStayOnOneLine)
{
    {
        LogCapture log;
        const Ptr<TestEngine> quiet = makePtr<TestEngine>(/*enableOutput*/ false);
        release(quiet->setSettings(mapOf({{"ServicePort", "9911"}}).get()));
        EXPECT_TRUE(log.linesContaining("Received settings").empty()) << log.text();
        // Switching output off silences the line only; the delivery still reaches the hook.
        EXPECT_EQ(quiet->settingsCalls, 1);
    }
    // The first capture has ended with its block, so this one starts empty and sees only the
    // second engine.
    LogCapture log;
    const Ptr<TestEngine> engine = makePtr<TestEngine>();
    // The key holds a real newline, and the value holds two quotes and one backslash. In the raw
    // string expected below, each of them appears as a two-character escape.
    release(engine->setSettings(mapOf({{"multi\nline", "a \"quoted\"\\ value"}}).get()));
    const auto received = log.linesContaining("Received settings");
    ASSERT_EQ(received.size(), 1U) << log.text();
    EXPECT_EQ(
        received[0], R"([engine..}] Received settings: {"multi\nline": "a \"quoted\"\\ value"})");
}

TEST(EngineBase, aMapThatCannotBeReadIsRefusedWithoutCallingTheHook)
{
    const Ptr<BrokenStringMap> nullKey = makePtr<BrokenStringMap>(BrokenStringMap::Fault::nullKey);
    const Ptr<BrokenStringMap> nullValue =
        makePtr<BrokenStringMap>(BrokenStringMap::Fault::nullValue);
    const Ptr<BrokenStringMap> negativeCount =
        makePtr<BrokenStringMap>(BrokenStringMap::Fault::negativeCount);
    // Covers each way a map can be refused: no map at all, a null key, a null value and a negative
    // count. Each one gets a fresh engine and capture, so the counts below start from zero.
    for (const IStringMap* map: std::vector<const IStringMap*>{
             nullptr, nullKey.get(), nullValue.get(), negativeCount.get()})
    {
        LogCapture log;
        const Ptr<TestEngine> engine = makePtr<TestEngine>();
        // A good delivery comes first, so the checks can tell "left as it was" from "never set".
        release(engine->setSettings(mapOf({{"ServicePort", "9911"}}).get()));

        const Result<const ISettingsResponse*> result = engine->setSettings(map);

        EXPECT_EQ(result.errorCode, ErrorCode::invalidParams);
        EXPECT_EQ(messageOf(result), "Unable to convert the input string map");
        EXPECT_EQ(result.value, nullptr);
        release(result);
        // Still 1, from the good delivery: the refused one did not reach the hook.
        EXPECT_EQ(engine->settingsCalls, 1);
        EXPECT_EQ(engine->settingValue("ServicePort"), "9911");
        EXPECT_EQ(engine->settingValue("a"), "") << "nothing of a bad map is stored";
        EXPECT_EQ(log.linesContaining("ERROR: Unable to convert the input string map").size(), 1U)
            << log.text();
    }
}

TEST(EngineBase, theHooksAnswerIsPassedOnAndItsFailureReported)
{
    struct Case
    {
        const char* name;
        std::function<Result<const ISettingsResponse*>()> hook;
        ErrorCode expectedCode;
        std::string expectedMessage;
    };
    // The two ways a hook can fail: its own error result keeps its code and message, while an
    // exception becomes internalError with the text of what().
    const Case cases[] = {
        {"error result",
            []()
            {
                return makeError<const ISettingsResponse*>(ErrorCode::otherError, "busy");
            },
            ErrorCode::otherError, "busy"},
        {"exception",
            []() -> Result<const ISettingsResponse*>
            {
                // The lambda's return type is spelled out because a body that only throws would be
                // deduced as void, which does not fit the std::function.
                throw std::runtime_error("bad port");
            },
            ErrorCode::internalError, "bad port"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Ptr<TestEngine> engine = makePtr<TestEngine>();
        engine->onSettings = c.hook;

        const Result<const ISettingsResponse*> result =
            engine->setSettings(mapOf({{"ServicePort", "1"}}).get());

        EXPECT_EQ(result.errorCode, c.expectedCode);
        EXPECT_EQ(messageOf(result), c.expectedMessage);
        release(result);
        // Exactly one line in either case: passResultOn() logs a returned error, the guard logs an
        // exception, and a single failure takes only one of these paths.
        EXPECT_EQ(log.linesContaining("ERROR: " + c.expectedMessage).size(), 1U) << log.text();
    }
}

TEST(EngineBase, manifestGetterGivesTheHooksTextAsANewString)
{
    const Ptr<TestEngine> engine = makePtr<TestEngine>();
    const Result<const IString*> result = engine->manifest();
    ASSERT_TRUE(result.isOk());
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(result.value, nullptr);
    EXPECT_STREQ(result.value->str(), R"({"capabilities":""})");
    release(result);
}

TEST(EngineBase, keepsOneReferenceToTheLatestHandler)
{
    const Ptr<zelvaron::testing::RecordingEngineHandler> first =
        makePtr<zelvaron::testing::RecordingEngineHandler>();
    const Ptr<zelvaron::testing::RecordingEngineHandler> second =
        makePtr<zelvaron::testing::RecordingEngineHandler>();
    {
        // The engine lives in this inner block so that its destruction can be checked through the
        // handler's count afterwards.
        const Ptr<TestEngine> engine = makePtr<TestEngine>();
        engine->setHandler(first.get());
        // One reference is held by the test's Ptr and one by the engine.
        EXPECT_EQ(first->refCount(), 2);
        engine->setHandler(second.get());
        // Replacing the handler drops the engine's reference at once, not when the engine is
        // destroyed.
        EXPECT_EQ(first->refCount(), 1);
        EXPECT_EQ(engine->handler().get(), second.get());
    }
    // The destroyed engine has given back its reference, and the temporary Ptr from handler() has
    // left none behind.
    EXPECT_EQ(second->refCount(), 1);
}

TEST(EngineBase, actionsAreRefusedAsUnknown)
{
    const Ptr<TestEngine> engine = makePtr<TestEngine>();
    Result<void> result;
    // The empty map is readable, so the refusal comes from the default executeAction(), whose
    // message names the action.
    engine->doExecuteAction(&result, "zelvaron.plugin.reset", mapOf({}).get());
    EXPECT_EQ(result.errorCode, ErrorCode::invalidParams);
    ASSERT_NE(result.errorMessage, nullptr);
    EXPECT_NE(
        std::string(result.errorMessage->str()).find("zelvaron.plugin.reset"), std::string::npos);
    // Released before the same result is filled again, since overwriting it would lose the pointer
    // to this message.
    result.errorMessage->releaseRef();

    // A null id gives the same code, but is refused before executeAction() is called.
    engine->doExecuteAction(&result, nullptr, mapOf({}).get());
    EXPECT_EQ(result.errorCode, ErrorCode::invalidParams);
    result.errorMessage->releaseRef();
}

} // namespace
} // namespace nx::sdk::analytics

namespace nx::sdk::analytics {
namespace {

// The derived engine's own entry answers through the same guard as the base's entries.
TEST(EngineBase, aDerivedEntryRunsBehindTheSameGuard)
{
    struct Case
    {
        const char* name;
        std::function<void(Result<IDeviceAgent*>*)> body;
        ErrorCode expectedCode;
        std::string expectedMessage;
    };
    // The first body fills in an error itself, the other two throw. Together they separate an
    // answer the guard leaves alone from one it has to make.
    const Case cases[] = {
        {"answered",
            [](Result<IDeviceAgent*>* out)
            {
                *out = makeError<IDeviceAgent*>(ErrorCode::invalidParams, "no device");
            },
            ErrorCode::invalidParams, "no device"},
        {"std::exception",
            [](Result<IDeviceAgent*>*)
            {
                throw std::runtime_error("no camera");
            },
            ErrorCode::internalError, "no camera"},
        {"anything else",
            [](Result<IDeviceAgent*>*)
            {
                // An int is not a std::exception and has no text of its own, so the guard answers
                // with its fixed wording.
                throw 7;
            },
            ErrorCode::internalError, "unknown exception"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Ptr<TestEngine> engine = makePtr<TestEngine>();
        engine->onObtain = c.body;

        // The null device is harmless here because TestEngine ignores that parameter.
        const Result<IDeviceAgent*> result = engine->obtainDeviceAgent(nullptr);

        EXPECT_EQ(result.errorCode, c.expectedCode);
        EXPECT_EQ(result.value, nullptr);
        ASSERT_TRUE(result.errorMessage);
        EXPECT_EQ(std::string(result.errorMessage->str()), c.expectedMessage);
        release(result);
        // The guard logs only what is thrown. An error that the body writes itself passes without
        // a line, unlike a hook's error in doSetSettings(), so the first case expects 0 lines and
        // the others 1.
        const bool thrown = c.expectedCode == ErrorCode::internalError;
        EXPECT_EQ(log.linesContaining("doObtainDeviceAgent(): ERROR: " + c.expectedMessage).size(),
            thrown ? 1U : 0U)
            << log.text();
    }
}

} // namespace
} // namespace nx::sdk::analytics
