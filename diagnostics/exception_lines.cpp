/*
 * Keeps a running count per thread that is never reset, so callers compare two readings.
 */
#include "diagnostics/exception_lines.h"

namespace zelvaron::diagnostics {

namespace {

thread_local std::uint64_t t_exceptionLines = 0;

} // namespace

void noteExceptionLine() noexcept
{
    ++t_exceptionLines;
}

std::uint64_t exceptionLinesOnThisThread() noexcept
{
    return t_exceptionLines;
}

} // namespace zelvaron::diagnostics
