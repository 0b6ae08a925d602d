#pragma once

// Runs a program for a test and collects what it printed and how it ended. Output goes to
// files in the working directory (the test main gives each test a fresh one), so a chatty child
// can never block on a full pipe while the test is busy elsewhere.

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelvaron::test {

struct ProcessResult
{
    /** The exit code, or 128 + the signal number for a child that a signal ended. */
    int exitCode = -1;
    std::string out;
    std::string err;

    std::vector<std::string> errLines() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(err);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }
};

class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& argv)
    {
        static int counter = 0;
        const std::string base = "child" + std::to_string(++counter);
        m_outPath = base + ".out";
        m_errPath = base + ".err";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<char*> args;
        for (const auto& arg: argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }

    ~ChildProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) { kill(m_pid, number); }

    /**
     * Waits for the child to end. One that is still running at the deadline is killed, and the
     * result says so with exit code -1, so a hang fails the test instead of stalling it.
     */
    ProcessResult wait(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        ProcessResult result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;)
        {
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid)
            {
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                result.exitCode = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        result.out = readFile(m_outPath);
        result.err = readFile(m_errPath);
        return result;
    }

    /** The child's standard error so far, for waiting until it has said something. */
    std::string errSoFar() const { return readFile(m_errPath); }

private:
    static std::string readFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t m_pid = -1;
    std::string m_outPath;
    std::string m_errPath;
};

inline ProcessResult run(
    const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60))
{
    return ChildProcess(argv).wait(limit);
}

} // namespace zelvaron::test
