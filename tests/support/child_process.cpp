/*
 * Runs a program through posix_spawn and gathers its standard output and error from two pipes into
 * strings. Both waiting methods drive pump, the one place that reads the pipes, so output arrives
 * only while one of them runs. Once wait has collected the exit status, m_reaped keeps signal and
 * the destructor away from the process id, which the system may have given to another process.
 * runToEnd wraps the sequence of start, wait and copy.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace zelvaron::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the original descriptors in the child, while the copies made by dup2
    // lack the flag and stay open. Other programs started meanwhile do not inherit a write end,
    // which would delay the end of file.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throwErrno("pipe2");
    if (pipe2(errPipe, O_CLOEXEC) != 0)
    {
        close(outPipe[0]);
        close(outPipe[1]);
        throwErrno("pipe2");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Reading standard input gives the child an immediate end of file instead of the test runner's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside `all`, so it must be complete before this loop and
    // unchanged until the spawn. Program "tool" with argument "-v" gives {"tool", "-v", nullptr}.
    for (std::string& argument: all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int error = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the pipes would never report their end after the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (error != 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        // posix_spawn returns its error code instead of setting errno, which throwErrno reads.
        errno = error;
        throwErrno("posix_spawn");
    }
    m_outFd = outPipe[0];
    m_errFd = errPipe[0];
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped && m_pid > 0)
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outFd >= 0)
        close(m_outFd);
    if (m_errFd >= 0)
        close(m_errFd);
}

void ChildProcess::signal(int signalNumber)
{
    if (!m_reaped)
        kill(m_pid, signalNumber);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout)
{
    pollfd fds[2];
    // Open pipes are packed at the front of the arrays: with standard output closed, standard
    // error takes slot 0, and targets and sinks follow the same index.
    int count = 0;
    int* targets[2];
    std::string* sinks[2];
    if (m_outFd >= 0)
    {
        fds[count] = {m_outFd, POLLIN, 0};
        targets[count] = &m_outFd;
        sinks[count++] = &m_out;
    }
    if (m_errFd >= 0)
    {
        fds[count] = {m_errFd, POLLIN, 0};
        targets[count] = &m_errFd;
        sinks[count++] = &m_err;
    }
    if (count == 0)
        return false;

    const int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
    // A timeout or an interrupted poll says nothing about the pipes, so they still count as open.
    if (ready <= 0)
        return true;
    for (int i = 0; i < count; ++i)
    {
        // A hangup may be reported without POLLIN; reading then returns 0, which is how the end is
        // noticed.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n > 0)
        {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
        else if (n == 0 || errno != EINTR)
        {
            // Setting the descriptor to -1 makes later calls skip this pipe and keeps the
            // destructor from closing it twice.
            close(*targets[i]);
            *targets[i] = -1;
        }
    }
    return m_outFd >= 0 || m_errFd >= 0;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (m_out.find(text) == std::string::npos)
    {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Waiting in slices of at most 100 ms rechecks the text often: a 250 ms timeout gives
        // about 100, 100 and 50. The last read may have brought the text along with the end, so it
        // is searched once more.
        if (!pump(std::min(left, std::chrono::milliseconds(100))) && m_outFd < 0)
            return m_out.find(text) != std::string::npos;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!m_reaped)
    {
        // Reading between the exit checks matters, since a child blocked on a full pipe would
        // never exit.
        pump(std::chrono::milliseconds(50));
        const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid)
        {
            m_reaped = true;
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
    // The child is gone; whatever it wrote is in the pipes until they report their end.
    const auto drainDeadline = Clock::now() + std::chrono::seconds(5);
    // The limit is for a process started by the child that inherited a pipe and holds it open.
    while (pump(std::chrono::milliseconds(100)) && Clock::now() < drainDeadline)
    {}
    if (WIFSIGNALED(m_status))
    {
        m_signal = WTERMSIG(m_status);
        return std::nullopt;
    }
    return WEXITSTATUS(m_status);
}

RunResult runToEnd(const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout)
{
    ChildProcess child(program, arguments);
    RunResult result;
    // After a timeout the child is still running; the output so far is copied, then its destructor
    // kills it on return.
    result.exitCode = child.wait(timeout);
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace zelvaron::testing
