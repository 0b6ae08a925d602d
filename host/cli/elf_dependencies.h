#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelvaron::host {

/** What an ELF64 object asks of the dynamic loader, read from its section headers. */
struct ElfDependencies
{
    /** DT_NEEDED, in the object's order. */
    std::vector<std::string> libraries;
    /** DT_RUNPATH's folders, or DT_RPATH's when there is no RUNPATH; $ORIGIN left as it is. */
    std::vector<std::string> searchPath;
    /** The symbol versions required of each needed library (GNU version references). */
    std::map<std::string, std::vector<std::string>> versionsRequired;
    /** The versions this object defines itself (GNU version definitions), its soname's first. */
    std::vector<std::string> versionsDefined;
};

/**
 * Reads the file's dynamic section and version sections. Throws HostError, naming the file,
 * when it cannot be read or is not a well-formed little-endian ELF64 object: every offset and
 * size is checked against the file, so a damaged or hostile file gives that error and nothing
 * worse. A file without those sections gives empty lists.
 */
ElfDependencies readElfDependencies(const std::string& path);

} // namespace zelvaron::host
