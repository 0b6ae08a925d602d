#include <nx/kit/utils.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nx::kit::utils {

bool fromString(const std::string& text, int* value)
{
    if (text.empty() || value == nullptr)
        return false;

    const char* const begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long result = std::strtol(begin, &end, /*base*/ 0);
    if (errno == ERANGE || result < INT_MIN || result > INT_MAX)
        return false;
    // Nothing converted, or something left over (trailing spaces count), is a failure.
    if (end == begin || *end != '\0')
        return false;
    // An embedded zero byte would end the conversion early and pass the test above.
    if ((size_t) (end - begin) != text.size())
        return false;

    *value = (int) result;
    return true;
}

std::string sourceFilePrintPrefix(std::string_view sourceFilePath)
{
    const size_t slash = sourceFilePath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? sourceFilePath : sourceFilePath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return "[" + std::string(name) + "] ";
}

} // namespace nx::kit::utils
