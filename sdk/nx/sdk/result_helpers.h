#pragma once

#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/ptr.h>
#include <nx/sdk/result.h>
#include <nx/sdk/string.h>

namespace nx::sdk {

/** A success result; a ref-countable value passes its reference on to the result. */
template <class Value>
Result<Value> makeResult(Value value)
{
    Result<Value> result;
    result.value = std::move(value);
    return result;
}

inline Result<void> makeSuccess()
{
    return Result<void>();
}

/** A success result holding a new String with the text (a manifest, for example). */
inline Result<const IString*> makeTextResult(const std::string& text)
{
    return makeResult<const IString*>(makePtr<String>(text).releasePtr());
}

/** An error result whose message is a new String holding the text. */
template <class Value = void>
Result<Value> makeError(ErrorCode errorCode, const std::string& message)
{
    Result<Value> result;
    result.errorCode = errorCode;
    result.errorMessage = makePtr<String>(message).releasePtr();
    return result;
}

/**
 * What make() returns (a Ptr to a new object), as a success result holding the object's one
 * reference. A std::exception out of make() (no memory, no thread) becomes code -100 with
 * "Unable to create the <what>: " and its text; anything else passes on to the caller's guard.
 */
template <class Interface, class Make>
Result<Interface*> makeCreated(const char* what, Make&& make)
{
    try
    {
        return makeResult<Interface*>(std::forward<Make>(make)().releasePtr());
    }
    catch (const std::exception& e)
    {
        return makeError<Interface*>(
            ErrorCode::otherError, std::string("Unable to create the ") + what + ": " + e.what());
    }
}

} // namespace nx::sdk
