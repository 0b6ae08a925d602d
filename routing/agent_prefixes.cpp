#include "routing/agent_prefixes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** What every camera's prefix begins with: the routing member, first, with no blanks. */
constexpr std::string_view kHead = "{\"src_uuid\":\"";
constexpr std::string_view kMember = "\"src_uuid\"";
/** Longer ids are cut in lines: a UUID has 36 characters, braces 38. */
constexpr std::size_t kShownIdBytes = 64;

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c: result)
        c = (char) std::toupper((unsigned char) c);
    return result;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

/** The text of a JSON string whose opening quote is at `at`, up to its closing quote or the
 * window's end (escapes are not undone: ids have none). */
std::string_view stringAt(std::string_view text, std::size_t at)
{
    if (at >= text.size() || text[at] != '"')
        return {};
    const std::size_t end = text.find('"', at + 1);
    return text.substr(at + 1, (end == std::string_view::npos ? text.size() : end) - at - 1);
}

/** The value of "src_uuid" whose name begins at `at`: after blanks, a colon, blanks. */
std::string_view idAfterMember(std::string_view text, std::size_t at, bool* hasValue)
{
    std::size_t i = skipBlanks(text, at + kMember.size());
    *hasValue = false;
    if (i >= text.size() || text[i] != ':')
        return {};
    i = skipBlanks(text, i + 1);
    if (i >= text.size() || text[i] != '"')
        return {};
    *hasValue = true;
    return stringAt(text, i);
}

std::string_view withoutBraces(std::string_view id)
{
    if (id.size() >= 2 && id.front() == '{' && id.back() == '}')
        return id.substr(1, id.size() - 2);
    return id;
}

} // namespace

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
    if (text.substr(0, kHead.size()) == kHead)
    {
        std::string_view id = text.substr(kHead.size());
        if (!id.empty() && id.back() == '"')
            id.remove_suffix(1);
        camera.upperId = upper(id);
        camera.cameraId = "{" + printable(id, kShownIdBytes) + "}";
    }
    else
    {
        camera.cameraId = printable(text, kShownIdBytes);
    }
    const auto added = m_cameras.emplace(prefix, std::move(camera)).first;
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
        if (group->second.empty())
            m_byLength.erase(group);
    }
    const auto ids = m_byUpperId.equal_range(camera->upperId);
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
    const auto found = m_byUpperId.find(upper(id));
    return found == m_byUpperId.end() ? nullptr : found->second;
}

UnroutedFrame explainUnrouted(std::string_view frame, const AgentPrefixes& agents)
{
    const std::string_view text = frame.substr(0, kUnroutedLookBytes);
    UnroutedFrame result;

    std::string_view id;
    bool hasId = false;
    if (text.substr(0, kHead.size()) == kHead)
    {
        id = stringAt(text, kHead.size() - 1);
        hasId = true;
        result.cause = UnroutedCause::unknownCamera;
    }
    else
    {
        const std::size_t open = skipBlanks(text, 0);
        if (open >= text.size() || text[open] != '{')
        {
            result.cause = UnroutedCause::notJsonObject;
            result.shown = printable(text, 32);
            return result;
        }
        const std::size_t first = skipBlanks(text, open + 1);
        if (text.substr(first, kMember.size()) == kMember)
        {
            result.cause = UnroutedCause::layout;
            id = idAfterMember(text, first, &hasId);
        }
        else
        {
            result.cause = UnroutedCause::notFirstMember;
            const std::size_t member = text.find(kMember, first);
            if (member != std::string_view::npos)
                id = idAfterMember(text, member, &hasId);
        }
    }

    if (!hasId)
    {
        // "src_uuid" missing from the first bytes, or not a string: nothing names a camera.
        result.shown = printable(text, 32);
        return result;
    }
    result.shown = printable(id, kShownIdBytes);
    const std::string_view bare = withoutBraces(id);
    const bool braced = bare.size() != id.size();
    const AgentCamera* const camera = agents.byId(bare);
    result.cameraKnown = camera != nullptr;
    result.camera = camera ? camera->cameraId : "{" + upper(printable(bare, kShownIdBytes)) + "}";
    if (camera)
        result.expectedPrefix = printable(camera->prefix, kShownIdBytes * 2);
    if (result.cause != UnroutedCause::unknownCamera)
        return result;
    if (braced)
        result.cause = UnroutedCause::braces;
    else if (camera && camera->prefix == std::string(kHead) + std::string(bare) + "\"")
        result.cause = UnroutedCause::layout; //< The same id, but no quote closes it.
    else if (camera)
        result.cause = UnroutedCause::letterCase;
    return result;
}

} // namespace nx::vms_server_plugins::analytics::sample
