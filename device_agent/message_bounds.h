#pragma once

#include <cstddef>

namespace nx::vms_server_plugins::analytics::sample {

// The bounds every analytics message must keep to. Real messages are a few KiB and nest five
// or six levels; the bounds sit far above that, and far below what would hurt the host's
// process, which the plug-in shares with every camera.

/**
 * Largest message taken, in bytes. Enforced where the bytes arrive (a frame that declares
 * more is refused before anything is allocated for it). Parsing and translating a message of
 * this size takes up to about 40 times as much memory: 115 MiB for an array of zeros, 161 MiB
 * for annotations that all become objects.
 */
constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

/**
 * Deepest nesting of arrays and objects taken. Copying, comparing and writing out a parsed
 * value recurses once per level; 64 levels need a few KiB of stack, where 12,000 already
 * overflow a thread stack of 1 MiB.
 */
constexpr std::size_t kMaxNestingDepth = 64;

/** Longest debug dump of one message written to the log; the rest is counted, not kept. */
constexpr std::size_t kMaxDebugDumpBytes = 64 * 1024;

} // namespace nx::vms_server_plugins::analytics::sample
