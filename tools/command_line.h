#pragma once

#include <atomic>
#include <stdexcept>

namespace zelvaron::tools {

/** A command line the tool cannot take: its text is shown with the usage, and the exit is a usage one. */
struct UsageError: std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/**
 * Makes SIGINT and SIGTERM raise the returned flag instead of ending the process, so that a
 * tool finishes what it writes before it exits. For the main thread, once; the flag lives as
 * long as the process.
 */
const std::atomic<bool>& stopOnSignals();

} // namespace zelvaron::tools
