#pragma once

namespace nx::sdk {

class IString;

enum class ErrorCode : int
{
    noError = 0,
    otherError = -100,
    internalError = -1000,
    invalidParams = -1001,
};

/**
 * Outcome of an operation across the library boundary: an error code, an error message
 * (null on success) and a value. The receiver owns one reference to the message and, when the
 * value is a ref-countable pointer, one reference to the value.
 */
template <class Value>
struct Result
{
    ErrorCode errorCode = ErrorCode::noError;
    const IString* errorMessage = nullptr;
    Value value{};

    bool isOk() const { return errorCode == ErrorCode::noError; }
};

template <>
struct Result<void>
{
    ErrorCode errorCode = ErrorCode::noError;
    const IString* errorMessage = nullptr;

    bool isOk() const { return errorCode == ErrorCode::noError; }
};

} // namespace nx::sdk
