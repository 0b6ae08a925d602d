#pragma once

// Reading the small files keys live in, under rules on who may change or read them. Used by
// the key file and the folder of publishers' certificates alike.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nx::vms_server_plugins::analytics::sample {

/** A file's permission bits as chmod takes them: "0640". */
std::string modeText(std::uint32_t mode);

/** Zeroes memory in a way the compiler may not drop as a store nobody reads. */
void wipe(void* data, std::size_t size);

/** A buffer that held a file's content, wiped when it goes, on every path out. */
struct WipedText
{
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipe(text.data(), text.size()); }
};

/** A key file holds two keys and a few comments; anything larger is no key file. */
inline constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;

enum class FileGuard
{
    /** A secret: owned by this process's user or root, nobody else may read or write it. */
    secret,
    /** Public keys that grant access: nobody but the owner (this user or root) may write. */
    grantsAccess,
};

/**
 * Reads a regular file of at most kMaxKeyFileBytes into `content`, judging the file opened
 * (not the path, which may change in between) under `guard`. Returns empty, or why not: the
 * system's error, or which rule the file breaks, without the path and never with content.
 * With `modeBreach`, a mode that breaks the rule is said there and the file is read all the
 * same, for a caller that tells the wrong file from a file with the wrong mode.
 */
std::string readGuardedFile(const std::string& path, FileGuard guard, WipedText& content,
    std::string* modeBreach = nullptr);

} // namespace nx::vms_server_plugins::analytics::sample
