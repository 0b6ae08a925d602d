#pragma once

// A report page opened in headless Chromium, and what its DOM holds after its scripts ran.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zelvaron::testing {

/** Chromium's program ($ZELVARON_CHROMIUM, else "chromium" on the PATH); nullopt without one. */
inline std::optional<std::string> findChromium()
{
    if (const char* given = std::getenv("ZELVARON_CHROMIUM"); given && *given)
        return std::string(given);
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
    {
        for (const char* name: {"chromium", "chromium-browser"})
        {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error))
                return candidate.string();
        }
    }
    return std::nullopt;
}

inline std::vector<std::string> chromiumArguments(const std::string& profile)
{
    // No sandbox: tests run as root in CI, which Chromium's sandbox refuses.
    return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
        // Tall enough for both frame views of the bundled recording in a screenshot.
        "--user-data-dir=" + profile, "--window-size=1400,2300"};
}

inline std::string fileUrl(const std::string& page, const std::string& fragment)
{
    return "file://" + std::filesystem::absolute(page).string()
        + (fragment.empty() ? "" : "#" + fragment);
}

/** The page's DOM after its scripts ran (Chromium's --dump-dom); empty when Chromium failed. */
inline std::string dumpDom(
    const std::string& chromium, const std::string& page, const std::string& fragment = {})
{
    std::vector<std::string> arguments =
        chromiumArguments(std::filesystem::absolute("chromium-profile").string());
    arguments.push_back("--dump-dom");
    arguments.push_back(fileUrl(page, fragment));
    const RunResult run = runToEnd(chromium, arguments, std::chrono::seconds(60));
    return run.exitCode == 0 ? run.out : std::string();
}

/** Writes a screenshot of the page's window; whether Chromium says it did. */
inline bool screenshot(const std::string& chromium, const std::string& page,
    const std::string& fragment, const std::string& png)
{
    std::vector<std::string> arguments =
        chromiumArguments(std::filesystem::absolute("chromium-profile").string());
    arguments.push_back("--screenshot=" + std::filesystem::absolute(png).string());
    arguments.push_back(fileUrl(page, fragment));
    const RunResult run = runToEnd(chromium, arguments, std::chrono::seconds(60));
    return run.exitCode == 0 && std::filesystem::exists(png);
}

/** An attribute value as the DOM's serialisation writes it, read back. */
inline std::string unescapeAttribute(std::string text)
{
    for (const auto& [from, to]: std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\u00a0"}, {"&amp;", "&"}})
    {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
        {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

/** The text from the element that begins with `opening` to the first `closing` after it. */
inline std::string elementText(
    const std::string& dom, const std::string& opening, const std::string& closing)
{
    const std::size_t start = dom.find(opening);
    if (start == std::string::npos)
        return {};
    const std::size_t end = dom.find(closing, start);
    return dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/** A camera's section of the page (no section holds another). */
inline std::string cameraSection(const std::string& dom, const std::string& camera)
{
    return elementText(
        dom, "<section class=\"camera\" data-camera=\"" + camera + "\"", "</section>");
}

/** The frame view of a camera's section. */
inline std::string frameView(const std::string& section)
{
    return elementText(section, "<svg class=\"frame\"", "</svg>");
}

inline std::size_t countMatches(const std::string& text, const std::regex& pattern)
{
    return static_cast<std::size_t>(std::distance(
        std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

inline std::size_t drawnBoxes(const std::string& frame)
{
    return countMatches(frame, std::regex("<g class=\"box( out-of-range)?\""));
}

inline std::size_t outOfRangeBoxes(const std::string& frame)
{
    return countMatches(frame, std::regex("<g class=\"box out-of-range\""));
}

/** The type names of the event marks of a section. */
inline std::set<std::string> markedEventTypes(const std::string& section)
{
    std::set<std::string> types;
    const std::regex mark("<g class=\"event-mark\" data-type=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), mark);
         it != std::sregex_iterator(); ++it)
    {
        types.insert(unescapeAttribute((*it)[1].str()));
    }
    return types;
}

/** What the page wrote into its script-error element; nullopt when there is no such element. */
inline std::optional<std::string> scriptErrors(const std::string& dom)
{
    std::smatch match;
    if (!std::regex_search(dom, match, std::regex("<pre id=\"script-errors\"[^>]*>([^<]*)</pre>")))
    {
        return std::nullopt;
    }
    return match[1].str();
}

/** Whether the page's script got to its end (body[data-ready]). */
inline bool pageReady(const std::string& dom)
{
    return std::regex_search(dom, std::regex("<body[^>]* data-ready=\"yes\""));
}

} // namespace zelvaron::testing
