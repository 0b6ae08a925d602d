/*
 * Checks silentCameraFaults() on figures set by hand and short made-up logs, with no packets or
 * plug-in involved. One table of cases covers who counts as silent and which cause is named, and
 * the whole line is compared, so a change of wording must be made here too.
 */
#include "host/cli/silent_cameras.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/testing/report_fixtures.h"

namespace zelvaron::host {
namespace {

using zelvaron::testing::kCameraA;
using zelvaron::testing::kCameraB;

// Opens with the engine's prefix, so it applies to any camera.
const std::string kBindFailure = "[engine_{E1A2B3C4..}] threadFuncZeromqLoop exception: "
    "Permission denied on bind tcp://127.0.0.1:688";
// The id in the prefix must fit kCameraA; the cases rely on its not fitting B.
const std::string kAgentFailureA = "[device_{6F1C2A9E..}] threadFuncZeromqProcess exception: "
    "[json.exception.parse_error.101] parse error";

// Figures not set here stay at zero, and silentCameraFaults() reads none of them.
CameraFigures camera(const std::string& id, std::uint64_t published, std::uint64_t events,
    std::uint64_t objects)
{
    CameraFigures figures;
    figures.camera = id;
    figures.messagesPublished = published;
    figures.eventPackets = events;
    figures.objectPackets = objects;
    return figures;
}

TEST(SilentCameras, ACameraSentMessagesThatGotNoPacketIsAFaultWithTheLikelyCause)
{
    const std::string kNothing = ": sent 150 messages, the plug-in delivered nothing for it; ";
    struct Case
    {
        const char* name;
        std::vector<CameraFigures> cameras;
        std::optional<std::string> log;
        std::vector<std::string> faults;
    };
    // With 1 event packet and 0 object packets, or the reverse, a camera is not silent. A log that
    // exists but explains nothing, as for B in the fifth case, reads differently from nullopt in
    // the last.
    const std::vector<Case> cases = {
        {"both delivered", {camera(kCameraA, 150, 9, 137), camera(kCameraB, 150, 4, 136)},
            kBindFailure + "\n", {}},
        {"events alone, or object packets alone, are deliveries",
            {camera(kCameraA, 150, 1, 0), camera(kCameraB, 150, 0, 1)}, "", {}},
        {"a camera the replay sent nothing is no fault", {camera(kCameraA, 0, 0, 0)}, "", {}},
        {"the relay's failure is named for every silent camera",
            {camera(kCameraA, 150, 0, 0), camera(kCameraB, 150, 0, 0)},
            "[engine_{E1A2B3C4..}] threadFuncZeromqLoop start!!\n" + kBindFailure + "\n"
                + kBindFailure + "\n",
            {"camera " + kCameraA + kNothing + "likely cause, from the plug-in's log: "
                    + kBindFailure,
                "camera " + kCameraB + kNothing + "likely cause, from the plug-in's log: "
                    + kBindFailure}},
        {"else the camera's own failure, not another camera's",
            {camera(kCameraA, 150, 0, 0), camera(kCameraB, 150, 0, 0)},
            kAgentFailureA + "\n",
            {"camera " + kCameraA + kNothing + "likely cause, from the plug-in's log: "
                    + kAgentFailureA,
                "camera " + kCameraB + kNothing + "the plug-in's log names no cause"}},
        {"no log of this run", {camera(kCameraA, 150, 0, 0)}, std::nullopt,
            {"camera " + kCameraA + kNothing
                + "the plug-in wrote no log of this run in the working directory"}},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        RunFigures figures;
        figures.cameras = c.cameras;
        // Compares the vectors whole, so the order of the cameras and the absence of extra lines
        // are checked as well.
        EXPECT_EQ(silentCameraFaults(figures, c.log), c.faults);
    }
}

} // namespace
} // namespace zelvaron::host
