/*
 * Keeps subscription prefixes in three indexes, so that a frame or an id finds its camera by
 * lookup. One ordered map owns the cameras; the tables by prefix length and by upper-case id hold
 * only views and pointers into its nodes. An addition therefore fills the owner first, and a
 * removal empties it last. Adding a known prefix or removing an unknown one returns early and
 * leaves the version as it was.
 */
#include "routing/agent_prefixes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

std::string upperCase(std::string_view text)
{
    std::string result(text);
    // toupper() is undefined for negative values, so a byte above 0x7F has to pass through
    // unsigned char.
    for (char& c: result)
        c = (char) std::toupper((unsigned char) c);
    return result;
}

// `most` counts the bytes read, not the characters written: 64 unprintable bytes become 256
// characters, plus the dots if more bytes followed.
std::string printable(std::string_view bytes, std::size_t most)
{
    std::string result;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i)
    {
        const unsigned char c = (unsigned char) bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '\\')
        {
            result += (char) c;
            continue;
        }
        // Holds a backslash, an x, two hex digits and the closing zero. A backslash in the input
        // is escaped as well (\x5C), so it can't pass for the start of an escape.
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
        result += escaped;
    }
    if (bytes.size() > most)
        result += "...";
    return result;
}

void AgentPrefixes::add(const std::string& prefix)
{
    if (m_cameras.count(prefix))
        return;
    AgentCamera camera;
    camera.prefix = prefix;
    const std::string_view text(prefix);
    if (text.substr(0, kCameraPrefixHead.size()) == kCameraPrefixHead)
    {
        // The prefix less its head and its closing quote (none when the prefix was cut).
        std::string_view id = text.substr(kCameraPrefixHead.size());
        if (!id.empty() && id.back() == '"')
            id.remove_suffix(1);
        camera.upperId = upperCase(id);
        camera.cameraId = "{" + printable(id, kShownIdBytes) + "}";
    }
    else
    {
        camera.cameraId = printable(text, kShownIdBytes);
    }
    const auto added = m_cameras.emplace(prefix, std::move(camera)).first;
    // The view is taken of the stored key, not of `prefix`, which belongs to the caller and may
    // not outlive this call.
    groupOfLength(prefix.size()).emplace(std::string_view(added->first), &added->second);
    if (!added->second.upperId.empty())
        m_byUpperId.emplace(added->second.upperId, &added->second);
    ++m_version;
}

void AgentPrefixes::remove(const std::string& prefix)
{
    const auto found = m_cameras.find(prefix);
    if (found == m_cameras.end())
        return;
    const AgentCamera* const camera = &found->second;
    auto group = std::find_if(m_byLength.begin(), m_byLength.end(),
        [&](const auto& entry)
        {
            return entry.first == prefix.size();
        });
    if (group != m_byLength.end())
    {
        group->second.erase(std::string_view(found->first));
        // An emptied length would still cost match() a lookup for each frame.
        if (group->second.empty())
            m_byLength.erase(group);
    }
    const auto ids = m_byUpperId.equal_range(camera->upperId);
    // Ids differing only in case share one key, so the entry is told by its camera's address. A
    // camera without an id was never entered, and its range is empty.
    for (auto it = ids.first; it != ids.second; ++it)
    {
        if (it->second == camera)
        {
            m_byUpperId.erase(it);
            break;
        }
    }
    m_cameras.erase(found);
    ++m_version;
}

void AgentPrefixes::clear()
{
    m_byLength.clear();
    m_byUpperId.clear();
    m_cameras.clear();
    ++m_version;
}

AgentPrefixes::ByPrefix& AgentPrefixes::groupOfLength(std::size_t length)
{
    auto group = std::find_if(m_byLength.begin(), m_byLength.end(),
        [&](const auto& entry)
        {
            return entry.first == length;
        });
    if (group == m_byLength.end())
        group = m_byLength.insert(m_byLength.end(), {length, {}});
    return group->second;
}

const AgentCamera* AgentPrefixes::match(std::string_view frame) const
{
    // Lengths are tried in the order they were listed: where two prefixes both fit a frame, the
    // earlier length wins, not the longer one.
    for (const auto& [length, cameras]: m_byLength)
    {
        if (frame.size() < length)
            continue;
        const auto found = cameras.find(frame.substr(0, length));
        if (found != cameras.end())
            return found->second;
    }
    return nullptr;
}

const AgentCamera* AgentPrefixes::byId(std::string_view id) const
{
    const auto found = m_byUpperId.find(upperCase(id));
    return found == m_byUpperId.end() ? nullptr : found->second;
}

} // namespace nx::vms_server_plugins::analytics::sample
