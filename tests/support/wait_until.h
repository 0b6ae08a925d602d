#pragma once

#include <chrono>
#include <thread>

namespace zelvaron::testing {

/** Polls until the predicate holds or the timeout passes; whether it held. Deadlines are
 * generous because the machines that run the tests are shared and slow. */
template <class Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace zelvaron::testing
