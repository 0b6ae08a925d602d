#pragma once

// What the benchmarks that run the test host as a child process have in common: the cameras
// and messages they send, the publisher in the analytics server's place, and the figures they
// read off the host's process and its packets file while it runs.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <zmq.hpp>

#include "product/constants.h"

namespace zelvaron::bench {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/** A camera id in braces, as the host names its cameras, told apart by `number`. */
inline std::string cameraId(int number)
{
    char text[64];
    std::snprintf(text, sizeof(text), "{%08X-0000-4000-8000-%012X}", number + 1, number + 1);
    return text;
}

/** The opening of a message to `camera` (in braces): the routing prefix, left open. */
inline std::string routing(const std::string& camera)
{
    return R"({"src_uuid":")" + camera.substr(1, camera.size() - 2) + "\"";
}

/** A meta message with three annotations whose track numbers follow `sequence`. */
inline std::string metaMessage(const std::string& camera, int sequence)
{
    std::string text = routing(camera) + R"(,"timestamp":)" + std::to_string(sequence)
        + R"(,"meta":{"metadata":{"annotations":[)";
    for (int i = 0; i < 3; ++i)
    {
        text += (i ? "," : "") + std::string(R"({"track_id":)") + std::to_string(sequence % 50 + i)
            + R"(,"class":"car","score":0.9,"bbox":[0.1,0.2,0.3,0.4]})";
    }
    return text + "]}}}";
}

inline double mib(long kib)
{
    return (double) kib / 1024.0;
}

/**
 * Starts `program` with `arguments` as a child process working in `folder`, its standard
 * output and error going to host.out and host.err there, and with a descriptor limit (soft
 * and hard) when one above 0 is given. The child exits with 126 when it cannot enter the
 * folder, with 127 when the program does not start.
 */
inline pid_t spawnInFolder(const std::string& program, const std::vector<std::string>& arguments,
    const std::string& folder, rlim_t descriptorLimit = 0)
{
    // Made before the fork: in the child of a process with threads only system calls are safe.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument: arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        const int out = ::open("host.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open("host.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (descriptorLimit > 0)
        {
            const rlimit limit{descriptorLimit, descriptorLimit};
            (void) ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

/** A figure of /proc/<pid>/status in KiB, such as "VmRSS" or "VmHWM"; -1 where there is none. */
inline long statusKiB(pid_t pid, const std::string& name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);)
    {
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    }
    return -1;
}

/** User and system CPU seconds of the process so far; 0 once it is gone. */
inline double cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (text.empty())
        return 0;
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i)
        rest >> field;
    long user = 0;
    long system = 0;
    rest >> user >> system;
    return (double) (user + system) / (double) ::sysconf(_SC_CLK_TCK);
}

/**
 * Lines of a file the host is still writing (its packets file: one line a packet), counted as
 * they come: each call reads only what was added since the last one.
 */
class LineCounter
{
public:
    explicit LineCounter(std::string path): m_path(std::move(path)) {}

    std::size_t lines()
    {
        // Opened on the first call: the host may not have made the file before.
        if (!m_file.is_open())
            m_file.open(m_path, std::ios::binary);
        char buffer[1 << 16];
        for (;;)
        {
            m_file.read(buffer, sizeof(buffer));
            const std::streamsize got = m_file.gcount();
            m_lines += (std::size_t) std::count(buffer, buffer + got, '\n');
            if (got < (std::streamsize) sizeof(buffer))
                break;
        }
        m_file.clear();
        return m_lines;
    }

private:
    const std::string m_path;
    std::ifstream m_file;
    std::size_t m_lines = 0;
};

/**
 * The analytics server's publish socket, connected to the service port the plug-in binds when
 * none is set. Nothing is dropped for a slow peer and nothing is kept at the end.
 */
struct Publisher
{
    zmq::context_t context;
    zmq::socket_t socket{context, zmq::socket_type::pub};

    Publisher()
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::sndhwm, 0);
        socket.connect(
            "tcp://127.0.0.1:" + std::to_string(zelvaron::product::kFallbackServicePort));
    }

    void send(const std::string& text) { socket.send(zmq::buffer(text), zmq::send_flags::none); }
};

} // namespace zelvaron::bench
