/*
 * Accumulates per-camera figures from observed packets and returns them as copies in the order the
 * cameras first appeared. Each public method takes the mutex once, and a camera's entry is created
 * by whichever of addCamera() or onPacket() names it first.
 */
#include "host/run_summary.h"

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

} // namespace

// Type names are looked up as packets are counted, so new declarations do not rename what was
// counted before. Existing figures are kept.
void RunSummary::addCamera(const std::string& camera, DeclaredTypes declaredTypes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    cameraLocked(camera).declaredTypes = std::move(declaredTypes);
}

// The caller must hold m_mutex. The order list grows only when the entry is new, so each camera is
// listed once.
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
            ++figures.eventsByType[camera.declaredTypes.eventTypeName(event.typeId)];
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
        ++figures.objectsByType[camera.declaredTypes.objectTypeName(object.typeId)];
        camera.trackIds.insert(object.trackId);
        countAttributes(object.attributes, figures);
    }
    // Track ids are gathered in a set across packets: ids 1, 2 and then 2, 3 give 3 distinct
    // tracks but 4 objects.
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
