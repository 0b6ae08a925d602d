#pragma once

#include <cstdint>

namespace zelvaron::diagnostics {

/**
 * A count, per thread, of the " exception: " lines written about the messages it handles.
 * A message's handling spans the path and the builders, which log their failures in
 * different places; comparing the count before and after tells whether the message cost
 * any such line, without handing a flag through every builder. Never throws.
 */
void noteExceptionLine() noexcept;

/** The lines noted on the calling thread so far. */
std::uint64_t exceptionLinesOnThisThread() noexcept;

} // namespace zelvaron::diagnostics
