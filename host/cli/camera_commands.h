#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvaron::host {

/** A change to the running host's cameras, as the server makes one. */
struct CameraCommand
{
    enum class Kind
    {
        /** A device agent for the camera, with the settings the others got. */
        add,
        /** Every agent of the camera released. */
        remove,
    };

    Kind kind = Kind::add;
    /** A braced UUID text. */
    std::string cameraId;
};

/**
 * One line of --commands: "add {UUID}", "remove {UUID}" or "add-cameras COUNT" (COUNT new
 * cameras with ids of their own, cameraIdOfNumber()), blanks around the words allowed. A blank
 * line or one beginning with '#' gives nothing. Appends to `commands`; returns an error text
 * (empty when the line is good), and then appends nothing.
 */
std::string parseCameraCommandLine(
    const std::string& line, std::vector<CameraCommand>& commands, std::uint64_t& nextNumber);

/** --add-cameras COUNT@SECONDS: COUNT cameras of their own, SECONDS into the run. */
struct ScheduledCameras
{
    std::uint64_t count = 0;
    std::chrono::microseconds after{0};
};

/** Parses "COUNT@SECONDS" (COUNT 1 to 100000, SECONDS 0 or more); an error text or empty. */
std::string parseScheduledCameras(const std::string& text, ScheduledCameras* scheduled);

/** The id of the n-th camera the host makes up: {5A3C1E00-0000-4000-8000-<n in 12 digits>}. */
std::string cameraIdOfNumber(std::uint64_t number);

/**
 * The lines of a file, a FIFO or standard input ("-") as they come, read without waiting, so
 * that the run's own thread can look for new ones between frames. A FIFO is opened without
 * waiting for a writer, and a writer may come, go and come again. Standard input gets its
 * blocking mode back when the source goes. Used by one thread.
 */
class CommandLineSource
{
public:
    /** Throws std::runtime_error naming the path when it cannot be opened. */
    explicit CommandLineSource(const std::string& path);
    ~CommandLineSource();

    CommandLineSource(const CommandLineSource&) = delete;
    CommandLineSource& operator=(const CommandLineSource&) = delete;

    /** The complete lines that came since the last call, without their line ends. */
    std::vector<std::string> newLines();

private:
    int m_fd = -1;
    bool m_ownFd = false;
    std::optional<int> m_stdinFlags;
    std::string m_pending;
};

} // namespace zelvaron::host
