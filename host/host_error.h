#pragma once

#include <stdexcept>
#include <string>

namespace zelvaron::host {

/**
 * A step of driving the plug-in that cannot go on: the library does not load, an export is
 * missing, the plug-in refuses to create an object or returns an unreadable manifest. The text
 * is one line that names what failed, without the program's name in front.
 */
class HostError: public std::runtime_error
{
public:
    explicit HostError(const std::string& message): std::runtime_error(message) {}
};

} // namespace zelvaron::host
