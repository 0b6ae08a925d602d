#pragma once

#include <exception>
#include <string>
#include <utility>

#include <nx/sdk/ptr.h>
#include <nx/sdk/result.h>
#include <nx/sdk/result_helpers.h>
#include <nx/sdk/string.h>

#include "diagnostics/log.h"

// What the base classes do at the library boundary: nothing the plug-in throws may reach the
// host, and every error result they give is also written to the log, since the host may not
// show it to anyone.

namespace nx::sdk::analytics::detail {

/** Writes "<prefix><operation>(): ERROR: <message>". */
inline void logError(
    const std::string& printPrefix, const char* operation, const std::string& message) noexcept
{
    try
    {
        zelvaron::diagnostics::LogLine(printPrefix) << operation << "(): ERROR: " << message;
    }
    catch (...)
    {}
}

/**
 * Makes *outResult an error: value reset, a new message. When even the message cannot be
 * built, the code is set without one.
 */
template <class Value>
void fillError(Result<Value>* outResult, ErrorCode errorCode, const std::string& message) noexcept
{
    if (!outResult)
        return;
    try
    {
        *outResult = makeError<Value>(errorCode, message);
    }
    catch (...)
    {
        *outResult = Result<Value>();
        outResult->errorCode = errorCode;
    }
}

/** fillError() and an "ERROR: " line. */
template <class Value>
void setError(Result<Value>* outResult, ErrorCode errorCode, const std::string& message,
    const std::string& printPrefix, const char* operation) noexcept
{
    logError(printPrefix, operation, message);
    fillError(outResult, errorCode, message);
}

/** Text of the exception being handled; for use inside a catch block only. */
inline std::string currentExceptionText() noexcept
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        try
        {
            return e.what();
        }
        catch (...)
        {
            return std::string();
        }
    }
    catch (...)
    {
        return "unknown exception";
    }
}

/**
 * Runs body, which fills *outResult itself; an exception out of it becomes -1000 with the
 * exception's text. printPrefix is a callable giving the prefix, asked only when logging.
 */
template <class Value, class PrefixSource, class Body>
void callGuarded(Result<Value>* outResult, const PrefixSource& printPrefix, const char* operation,
    Body&& body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (...)
    {
        std::string prefix;
        try
        {
            prefix = printPrefix();
        }
        catch (...)
        {}
        setError(outResult, ErrorCode::internalError, currentExceptionText(), prefix, operation);
    }
}

/** For operations without a result: an exception is logged as an error and swallowed. */
template <class PrefixSource, class Body>
void runGuarded(const PrefixSource& printPrefix, const char* operation, Body&& body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (...)
    {
        std::string prefix;
        try
        {
            prefix = printPrefix();
        }
        catch (...)
        {}
        logError(prefix, operation, currentExceptionText());
    }
}

/** Passes the hook's result on, logging its message if it is an error. */
template <class Value>
void passResultOn(Result<Value>* outResult, const Result<Value>& result,
    const std::string& printPrefix, const char* operation) noexcept
{
    if (!result.isOk())
    {
        logError(printPrefix, operation,
            result.errorMessage ? result.errorMessage->str() : "(no message)");
    }
    if (outResult)
        *outResult = result;
}

} // namespace nx::sdk::analytics::detail
