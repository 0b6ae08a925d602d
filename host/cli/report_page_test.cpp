// The report's page in a real browser (headless Chromium): what it draws, read from its DOM
// after its scripts ran. Skipped, with the reason, where there is no Chromium.

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/cli/run_report.h"
#include "host/testing/headless_page.h"
#include "host/testing/report_page_fixtures.h"

namespace zelvaron::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zelvaron::testing::kCameraA;
using zelvaron::testing::kCameraB;
using zelvaron::testing::kRunStartUs;
using zelvaron::testing::kSecondUs;

std::string chromiumOrSkipReason(std::string* reason)
{
    const std::optional<std::string> chromium = zelvaron::testing::findChromium();
    if (!chromium)
        *reason = "no chromium on the PATH (scripts/bootstrap.sh installs Debian's package)";
    return chromium.value_or("");
}

void writePage(const std::string& path, const RunReport& report, const RunFigures& figures = {})
{
    RunReport::Header header;
    header.title = "Replay of fixture.jsonl";
    header.recording = "fixture.jsonl";
    header.figures = figures;
    std::ofstream(path) << reportHtml(report.data(header));
}

std::string fixturePage()
{
    RunReport report;
    zelvaron::testing::feedReportFixture(report);
    writePage("report.html", report);
    return "report.html";
}

class ReportPage: public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        m_chromium = chromiumOrSkipReason(&reason);
        if (m_chromium.empty())
            GTEST_SKIP() << reason;
    }

    /** The DOM at the moment, with the checks every page must pass. */
    std::string domAt(const std::string& page, std::int64_t momentUs)
    {
        const std::string dom =
            zelvaron::testing::dumpDom(m_chromium, page, "at=" + std::to_string(momentUs));
        EXPECT_FALSE(dom.empty()) << "chromium could not load " << page;
        EXPECT_EQ(zelvaron::testing::scriptErrors(dom), std::optional<std::string>(""));
        EXPECT_TRUE(zelvaron::testing::pageReady(dom)) << "the page's script did not finish";
        return dom;
    }

    std::string m_chromium;
};

TEST_F(ReportPage, DrawsTheBoxesEachTrackShowsAtTheMoment)
{
    const std::string page = fixturePage();
    // A track shows its latest box from its frame time for its duration.
    struct Case
    {
        double seconds;
        std::size_t boxesA;
        std::size_t boxesB;
    };
    const std::vector<Case> cases = {
        {0.5, 0, 0}, // before any packet
        {1.0, 2, 0}, // a packet's own frame time shows it
        {1.7, 2, 2}, // track 1's newer box replaces its older one; B's two, one in pixels
        {2.1, 1, 2}, // track 2's box has ended
        {2.5, 0, 0}, // the end of a duration is no longer shown
        {4.2, 1, 0},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.seconds);
        const std::string dom =
            domAt(page, kRunStartUs + static_cast<std::int64_t>(c.seconds * kSecondUs));
        EXPECT_EQ(zelvaron::testing::drawnBoxes(zelvaron::testing::frameView(
                      zelvaron::testing::cameraSection(dom, kCameraA))),
            c.boxesA);
        EXPECT_EQ(zelvaron::testing::drawnBoxes(zelvaron::testing::frameView(
                      zelvaron::testing::cameraSection(dom, kCameraB))),
            c.boxesB);
    }
}

TEST_F(ReportPage, MarksEveryEventByTheManifestsNameAndKeepsHostileTextsAsText)
{
    const std::string dom = domAt(fixturePage(), kRunStartUs + 4 * kSecondUs + 1);
    const std::string sectionA = zelvaron::testing::cameraSection(dom, kCameraA);
    const std::string sectionB = zelvaron::testing::cameraSection(dom, kCameraB);
    ASSERT_FALSE(sectionA.empty()) << dom;
    ASSERT_FALSE(sectionB.empty()) << dom;
    EXPECT_EQ(zelvaron::testing::markedEventTypes(sectionA),
        (std::set<std::string>{"LPR", "Intrusion Detection"}));
    // An undeclared type is marked by its id, and listed as the violation it is.
    EXPECT_EQ(
        zelvaron::testing::markedEventTypes(sectionB), std::set<std::string>{"p.evt_unknown"});
    EXPECT_THAT(sectionB,
        HasSubstr("event 0: type id \"p.evt_unknown\" is not declared in the manifest's"));
    // The caption made to end the script is shown on its box, and nothing of it ran.
    EXPECT_THAT(zelvaron::testing::frameView(sectionA),
        HasSubstr("caption: &lt;/script&gt;&lt;script&gt;throw 1&lt;/script&gt;"));
}

TEST_F(ReportPage, BoxesInPixelsAreDrawnOnThePictureAsOutOfRangeAndListed)
{
    const std::string dom = domAt(fixturePage(), kRunStartUs + 1700 * 1000);
    const std::string section = zelvaron::testing::cameraSection(dom, kCameraB);
    const std::string frame = zelvaron::testing::frameView(section);
    EXPECT_EQ(zelvaron::testing::outOfRangeBoxes(frame), 1u) << frame;

    // Not an empty picture: its rectangle lies on the frame (1600 x 900), hatched and captioned.
    std::smatch rect;
    ASSERT_TRUE(std::regex_search(frame, rect,
        std::regex("<g class=\"box out-of-range\"[^>]*><rect x=\"([-0-9.e]+)\" "
                   "y=\"([-0-9.e]+)\" width=\"([-0-9.e]+)\" height=\"([-0-9.e]+)\"")))
        << frame;
    const double x = std::stod(rect[1]);
    const double y = std::stod(rect[2]);
    const double width = std::stod(rect[3]);
    const double height = std::stod(rect[4]);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, 1600 + 1e-6);
    EXPECT_LE(y + height, 900 + 1e-6);
    EXPECT_THAT(frame, HasSubstr("OUT OF RANGE: x 320, y 180, w 200, h 120"));

    // And among the camera's faults, with the packet that carried it.
    EXPECT_THAT(section, HasSubstr("<tr class=\"finding range\">"));
    EXPECT_THAT(section,
        HasSubstr("object 0: box x 320, y 180, width 200, height 120 is not inside the frame's 0 "
                  "to 1 space"));
    EXPECT_THAT(section, HasSubstr(R"("boundingBox":{"x":320.0,"y":180.0,"width":200.0)"));
}

TEST_F(ReportPage, RunsWithoutPacketsOrCamerasShowAPageWithoutErrors)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> cameras;
    };
    for (const Case& c: std::vector<Case>{{"no camera", {}}, {"a camera with nothing", {kCameraA}}})
    {
        SCOPED_TRACE(c.what);
        RunReport report;
        for (const std::string& camera: c.cameras)
            report.addCamera(camera, zelvaron::testing::reportTypes());
        writePage("empty.html", report);
        const std::string dom = domAt("empty.html", 0);
        for (const std::string& camera: c.cameras)
            EXPECT_THAT(zelvaron::testing::cameraSection(dom, camera), HasSubstr("0 boxes"));
    }
}

} // namespace
} // namespace zelvaron::host
