#pragma once

#include <string>
#include <utility>

#include <nx/sdk/ptr.h>
#include <nx/sdk/result.h>
#include <nx/sdk/string.h>

namespace nx::sdk {

/** A success result; a ref-countable value passes its reference on to the result. */
template<class Value>
Result<Value> makeResult(Value value)
{
    Result<Value> result;
    result.value = std::move(value);
    return result;
}

inline Result<void> makeSuccess() { return Result<void>(); }

/** An error result whose message is a new String holding the text. */
template<class Value = void>
Result<Value> makeError(ErrorCode errorCode, const std::string& message)
{
    Result<Value> result;
    result.errorCode = errorCode;
    result.errorMessage = makePtr<String>(message).releasePtr();
    return result;
}

} // namespace nx::sdk
