#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvaron::host {

/**
 * The print prefix that begins a device agent's lines in the plug-in's log: "[device", the first
 * 10 characters of "_" and the device id, "..}] ". For a braced UUID it shows the first eight
 * hexadecimal digits only, so two cameras whose ids begin alike share it.
 */
std::string deviceLogPrefix(const std::string& deviceId);

/** The plug-in's lines about failures, by the operation that wrote them. */
struct ExceptionLines
{
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> byOperation;
};

/**
 * Counts the lines that begin with the prefix and contain " exception: "; a line's operation is
 * the text between the prefix and the first " exception: ".
 */
ExceptionLines countExceptionLines(std::istream& log, const std::string& printPrefix);

/** One camera's figures as the plug-in counted them, from its agent's statistics line. */
struct PluginCameraCounts
{
    std::uint64_t messagesReceived = 0;
    std::uint64_t messagesBeforeFirstFrame = 0;
    std::uint64_t eventPackets = 0;
    std::uint64_t objectPackets = 0;
    std::uint64_t exceptionMessages = 0;
    std::uint64_t refusedMessages = 0;
};

/**
 * The camera's figures from the last statistics line in the log that names it
 * ("threadFuncZeromqProcess statistics camera=<id> key=value ..."), the stop's line when the
 * agent was released. An agent that never counted anything writes none: no line reads as all
 * zeros. The test host makes one agent per camera; of several, the last line counts.
 */
PluginCameraCounts pluginCameraCounts(std::istream& log, const std::string& cameraId);

/**
 * The lines of the engine (and its relay) that report a failure: they begin with "[engine" and
 * contain " exception: ". A relay that cannot bind its ports says so only there.
 */
std::vector<std::string> engineExceptionLines(std::istream& log);

/**
 * The plug-in's current log file in the working directory, read only if this run wrote it. The
 * plug-in rotates its logs when it loads, so a file left by an earlier run stays as it was
 * under this name only when the plug-in of this run wrote no log at all (another plug-in, or a
 * directory it could not write); counting such a file would blame this run for old failures.
 */
class PluginLogFile
{
public:
    static constexpr const char* kCurrentLogName = "log_zelvaron_0.log";

    /** Notes the file's state; make it before the plug-in is loaded. */
    explicit PluginLogFile(std::string path = kCurrentLogName);

    /** The file's text when it is new or has changed since construction; nullopt otherwise. */
    std::optional<std::string> textOfThisRun() const;

private:
    struct State
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;

        bool operator==(const State& other) const;
    };

    static std::optional<State> stateOf(const std::string& path);

private:
    const std::string m_path;
    const std::optional<State> m_before;
};

/**
 * Reads the plug-in's current log file as the plug-in writes it, so that each line can be
 * placed in time as it appears. Only a file other than the one found at construction is read
 * (the plug-in rotates its log when it loads, so the file of an earlier run stays under another
 * name, or stays unread here when this run wrote no log). Make it before the plug-in is loaded.
 * One thread at a time.
 */
class PluginLogFollower
{
public:
    explicit PluginLogFollower(std::string path = PluginLogFile::kCurrentLogName);

    /** The whole lines written since the last call, without their newlines. */
    std::vector<std::string> newLines();

private:
    const std::string m_path;
    std::optional<std::uint64_t> m_inodeBefore;
    std::optional<std::uint64_t> m_inode;
    std::uint64_t m_offset = 0;
    std::string m_partial;
};

} // namespace zelvaron::host
