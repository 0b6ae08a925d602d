#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zelvaron::testing {

/**
 * A program started with its standard output and error on pipes, for tests of command-line
 * tools. Output is read in the background of each wait, so a chatty child never blocks on a
 * full pipe. The destructor kills (SIGKILL) and reaps a child that is still running.
 */
class ChildProcess
{
public:
    /** Runs program with the arguments in the current working directory; throws on failure. */
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    /** Sends the signal to the child. */
    void signal(int signalNumber);

    /**
     * Waits until the standard output so far contains the text; false if the timeout ends or the
     * child closes its output first.
     */
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    /**
     * Waits for the child to end and reads the rest of its output. The exit status, or nullopt if
     * the timeout ended first (the child is then left running) or it died of a signal.
     */
    std::optional<int> wait(std::chrono::milliseconds timeout);

    /** Whether the child ended by a signal, and which (0 if not). */
    int terminatingSignal() const { return m_signal; }

    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

private:
    /** Reads what is available, waiting at most the timeout; false once both pipes are closed. */
    bool pump(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_signal = 0;
    std::string m_out;
    std::string m_err;
};

/** Runs the program to its end (see ChildProcess::wait); a timeout kills it and gives nullopt. */
struct RunResult
{
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};
RunResult runToEnd(const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout);

} // namespace zelvaron::testing
