#include "worker/stop_flag.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zelvaron::worker {

StopFlag::StopFlag(): m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopFlag::~StopFlag()
{
    ::close(m_fd);
}

void StopFlag::raise() noexcept
{
    m_raised.store(true);
    // The counter is never read back, so the descriptor stays readable from now on. A full
    // counter (EAGAIN) is readable already.
    const std::uint64_t one = 1;
    while (::write(m_fd, &one, sizeof(one)) < 0 && errno == EINTR)
    {}
}

bool StopFlag::waitFor(std::chrono::milliseconds duration) const noexcept
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + duration;
    while (!isRaised())
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd item{m_fd, POLLIN, 0};
        // A signal only shortens one wait; the loop waits out the rest.
        (void) ::poll(&item, 1, (int) std::min<long long>(left.count(), 1 << 30));
    }
    return true;
}

} // namespace zelvaron::worker
