#include "host/cli/run_summary.h"

namespace zelvaron::host {

namespace {

void countAttributes(const std::vector<ObservedAttribute>& attributes, CameraFigures& figures)
{
    for (const ObservedAttribute& attribute: attributes)
    {
        ++figures.attributes;
        ++figures.attributesByName[attribute.name];
    }
}

template<class NameOf>
std::uint64_t& counterOf(std::unordered_map<std::string, std::uint64_t*>& counters,
    const std::string& typeId, std::map<std::string, std::uint64_t>& byName, NameOf nameOf)
{
    const auto found = counters.find(typeId);
    if (found != counters.end())
        return *found->second;
    std::uint64_t* const counter = &byName[nameOf(typeId)];
    counters.emplace(typeId, counter);
    return *counter;
}

} // namespace

void RunSummary::addCamera(const std::string& camera, DeclaredTypes declaredTypes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Camera& entry = cameraLocked(camera);
    entry.declaredTypes = std::move(declaredTypes);
    // Names may differ now: ids seen from here on are named anew.
    entry.eventCounters.clear();
    entry.objectCounters.clear();
}

RunSummary::Camera& RunSummary::cameraLocked(const std::string& camera)
{
    const auto [found, added] = m_cameras.try_emplace(camera);
    if (added)
    {
        m_cameraOrder.push_back(camera);
        found->second.figures.camera = camera;
    }
    return found->second;
}

void RunSummary::onPacket(const ObservedPacket& packet)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Camera& camera = cameraLocked(packet.camera);
    CameraFigures& figures = camera.figures;
    if (packet.kind == ObservedPacket::Kind::event)
    {
        ++figures.eventPackets;
        for (const ObservedEvent& event: packet.events)
        {
            ++counterOf(camera.eventCounters, event.typeId, figures.eventsByType,
                [&camera](const std::string& id)
                {
                    return camera.declaredTypes.eventTypeName(id);
                });
            countAttributes(event.attributes, figures);
        }
        return;
    }

    ++figures.objectPackets;
    if (packet.objects.empty())
        ++figures.objectPacketsWithoutObjects;
    for (const ObservedObject& object: packet.objects)
    {
        ++figures.objects;
        ++counterOf(camera.objectCounters, object.typeId, figures.objectsByType,
            [&camera](const std::string& id)
            {
                return camera.declaredTypes.objectTypeName(id);
            });
        camera.trackIds.insert(object.trackId);
        countAttributes(object.attributes, figures);
    }
    figures.distinctTrackIds = camera.trackIds.size();
}

std::vector<CameraFigures> RunSummary::figures() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CameraFigures> result;
    for (const std::string& camera: m_cameraOrder)
        result.push_back(m_cameras.at(camera).figures);
    return result;
}

} // namespace zelvaron::host
