#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <nx/sdk/i_string.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/result_helpers.h>
#include <nx/sdk/string.h>

namespace nx::sdk {
namespace {

// A creation hands the new object's one reference to the result, or an error that says what
// could not be made; whatever is not a std::exception is left to the entry's own guard.
TEST(MakeCreated, GivesTheObjectOrSaysWhatCouldNotBeMade)
{
    struct Case
    {
        const char* name;
        std::function<Ptr<String>()> make;
        ErrorCode expectedCode;
        std::string expectedMessage;
    };
    const Case cases[] = {
        {"made",
            []()
            {
                return makePtr<String>("made");
            },
            ErrorCode::noError, ""},
        {"std::exception",
            []() -> Ptr<String>
            {
                throw std::runtime_error("no thread");
            },
            ErrorCode::otherError, "Unable to create the engine: no thread"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        const Result<IString*> result = makeCreated<IString>("engine", c.make);
        EXPECT_EQ(result.errorCode, c.expectedCode);
        const Ptr<const IString> message = toPtr(result.errorMessage);
        EXPECT_EQ(message ? std::string(message->str()) : std::string(), c.expectedMessage);
        const Ptr<IString> value = toPtr(result.value);
        EXPECT_EQ((bool) value, result.isOk());
        if (value)
        {
            EXPECT_EQ(value->addRef(), 2) << "the result held one reference";
            value->releaseRef();
        }
    }
    EXPECT_THROW(makeCreated<IString>("engine",
                     []() -> Ptr<String>
                     {
                         throw 7;
                     }),
        int);
}

} // namespace
} // namespace nx::sdk
