#pragma once

#include <string>

namespace zelvaron::host {

/**
 * A new, empty folder made the working directory for as long as this object lives: the plug-in
 * rotates and writes its log in the working directory when it loads, and a look at an installed
 * library (--check, --manifests) must not rotate the log of a server that runs in the folder the
 * operator happens to be in. The destructor returns to the previous working directory and
 * removes the folder with whatever the plug-in wrote there.
 *
 * Changes the process's working directory: make it before any thread that uses relative paths
 * starts, and let the plug-in's threads end before it goes.
 */
class ScratchDirectory
{
public:
    /** Throws HostError when the folder cannot be made or entered. */
    ScratchDirectory();
    ~ScratchDirectory();

    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_previous = -1;
};

/** The path made absolute against the working directory; a bare file name is a file there. */
std::string absolutePath(const std::string& path);

} // namespace zelvaron::host
