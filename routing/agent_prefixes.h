#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "routing/frame_budget.h"

namespace nx::vms_server_plugins::analytics::sample {

/** What the relay keeps of one agent prefix. */
struct AgentCamera
{
    /** The bytes a frame must begin with to reach the agents of this camera. */
    std::string prefix;

    /**
     * The camera as the server knows it: its id from the prefix, in braces ("{6F1C…}"), for
     * log lines that an operator greps for the camera. A prefix of another form is shown as
     * it is (printable bytes only).
     */
    std::string cameraId;

    /** The id between the prefix's quotes in upper case, empty for a prefix of another form. */
    std::string upperId;

    /** What the camera's frames hold of the relay's byte budget. */
    std::shared_ptr<FrameBudget::Share> share = std::make_shared<FrameBudget::Share>();
};

/**
 * The prefixes an engine's agents subscribe with, as the relay's XPUB hands them on (a prefix
 * once when its first agent subscribes, once more when its last one goes), and the match of
 * a frame against them. Used by the relay thread only.
 *
 * The match costs one hash lookup per distinct prefix length (agents' prefixes all have one
 * length, but for ids of another form), not one comparison per agent; a prefix added or
 * removed costs one lookup too, so that thousands of agents subscribing at once are heard in
 * time linear in their number.
 */
class AgentPrefixes
{
public:
    void add(const std::string& prefix);
    void remove(const std::string& prefix);
    void clear();

    std::size_t size() const { return m_cameras.size(); }

    /** Whether a subscription with exactly these bytes was heard and not removed since. */
    bool contains(const std::string& prefix) const { return m_cameras.count(prefix) > 0; }

    /** Grows with every prefix added or removed. */
    std::uint64_t version() const { return m_version; }

    template <class Function>
    void forEachPrefix(Function function) const
    {
        for (const auto& entry: m_cameras)
            function(entry.first);
    }

    /** The camera whose prefix the frame begins with, or null. */
    const AgentCamera* match(std::string_view frame) const;

    /** The camera with this id (no braces), in any letter case, or null. */
    const AgentCamera* byId(std::string_view id) const;

private:
    using ByPrefix = std::unordered_map<std::string_view, const AgentCamera*>;
    ByPrefix& groupOfLength(std::size_t length);

    /** A map's nodes stay put, so the views below stay valid as others come and go. */
    std::map<std::string, AgentCamera> m_cameras;
    /** Views into m_cameras' keys, by their length. */
    std::vector<std::pair<std::size_t, ByPrefix>> m_byLength;
    /** Several prefixes may differ only in letter case; any of them answers byId(). */
    std::unordered_multimap<std::string, const AgentCamera*> m_byUpperId;
    std::uint64_t m_version = 0;
};

/** How much of an id a log line shows: a UUID has 36 characters, braces 38. */
inline constexpr std::size_t kShownIdBytes = 64;

/** The text in upper case (ASCII letters only), as ids are compared when their case differs. */
std::string upperCase(std::string_view text);

/** The bytes as they may go into a log line: printable ASCII, others as \xNN, cut to `most`. */
std::string printable(std::string_view bytes, std::size_t most);

} // namespace nx::vms_server_plugins::analytics::sample
