#include "tools/command_line.h"

#include <csignal>

namespace zelvaron::tools {

namespace {

// Lock-free, so that the handler may store to it.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int)
{
    g_stopRequested.store(true);
}

} // namespace

const std::atomic<bool>& stopOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return g_stopRequested;
}

} // namespace zelvaron::tools
