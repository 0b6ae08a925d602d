/*
 * Makes a uniquely named folder, moves the process into it and, on destruction, moves back and
 * deletes it; absolutePath() resolves paths against whatever directory is current at the call, so
 * the operator's relative paths must go through it before the move.
 */
#include "host/cli/scratch_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/call_outcome.h"

namespace zelvaron::host {

ScratchDirectory::ScratchDirectory()
{
    const char* const tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvaron-host-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw HostError("cannot make a scratch folder " + pattern + ": " + std::strerror(errno));
    m_path = buffer.data();

    m_previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_previous < 0 || chdir(m_path.c_str()) != 0)
    {
        // Saved first, because the clean-up below may overwrite errno. A throwing constructor gets
        // no destructor call, so the clean-up happens here.
        const std::string error = std::strerror(errno);
        if (m_previous >= 0)
            close(m_previous);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        throw HostError("cannot work in the scratch folder " + m_path + ": " + error);
    }
}

ScratchDirectory::~ScratchDirectory()
{
    // Nothing to be done if the way back is gone; the folder is removed all the same.
    if (fchdir(m_previous) != 0 && chdir("/") != 0)
    {}
    close(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error)
        return path;
    // Works on the text alone: "../c" in /a/b gives /a/c.
    return (current / path).lexically_normal().string();
}

} // namespace zelvaron::host
