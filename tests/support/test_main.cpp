// Runs the tests in a fresh temporary working directory, removed afterwards, so that the
// diagnostic log (always written to the working directory) of one test process never meets
// that of another.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    const std::filesystem::path original = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zelvaron-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 2;
    const std::filesystem::path workDir = pattern;
    std::filesystem::current_path(workDir);

    const int result = RUN_ALL_TESTS();

    std::filesystem::current_path(original);
    if (!std::getenv("ZELVARON_KEEP_TEST_DIRS"))
    {
        std::error_code ignored;
        std::filesystem::remove_all(workDir, ignored);
    }
    return result;
}
