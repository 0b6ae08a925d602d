#pragma once

// Texts that must never reach a log or a report: a CURVE secret key pasted where the path of
// its file belongs. A key cannot be told from a public one by its text, so what is hidden is
// any text that could be a key, in the setting that names the key file; paths are shown.

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

/** The characters of ZeroMQ's Z85 key texts. */
inline constexpr std::string_view kZ85Characters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

/** A Z85 key text's length: 40 characters for 32 bytes. */
inline constexpr std::size_t kKeyTextCharacters = 40;

/** What a log line or a report shows instead of a key file setting that holds a key. */
inline constexpr char kHiddenKeyText[] =
    "<hidden: this looks like a CURVE key and names no file; give the path of the key file>";

/**
 * Whether the text, trimmed, could hold a key: it has a line break (a key file's content,
 * which no path has), or 40 Z85 characters that stand alone, with no Z85 character right before them but an
 * "=" (as in "secret-key=...") and none right after them. A path of more than 40 Z85
 * characters in a row is not one.
 */
inline bool couldHoldKey(std::string_view value)
{
    const std::string_view text = trimmed(value);
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return true;
    const auto z85 = [](char c)
    {
        return kZ85Characters.find(c) != std::string_view::npos;
    };
    std::size_t run = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
    {
        if (i < text.size() && z85(text[i]))
        {
            ++run;
            continue;
        }
        // A run of Z85 characters ends before i: its last 40 stand alone when the run is
        // exactly that long or an "=" comes right before them.
        if (run == kKeyTextCharacters
            || (run > kKeyTextCharacters && text[i - kKeyTextCharacters - 1] == '='))
        {
            return true;
        }
        run = 0;
    }
    return false;
}

/**
 * A CurveSecretKeyFile value as a log line or a report may show it: as it is, or
 * kHiddenKeyText when it could hold a key and no file has that path (trimmed, as the relay
 * reads it). A key file whose path happens to look like a key is still named.
 */
inline std::string keyFileSettingText(std::string_view value)
{
    if (!couldHoldKey(value))
        return std::string(value);
    struct stat status
    {};
    if (::stat(std::string(trimmed(value)).c_str(), &status) == 0)
        return std::string(value);
    return kHiddenKeyText;
}

/**
 * The text with every occurrence of a key file setting's value shown as keyFileSettingText()
 * shows it: for an error that names the file by the path it was given.
 */
inline std::string withKeyFileSettingShown(std::string text, std::string_view value)
{
    if (value.empty())
        return text;
    const std::string shown = keyFileSettingText(value);
    if (shown == value)
        return text;
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + shown.size()))
    {
        text.replace(at, value.size(), shown);
    }
    return text;
}

} // namespace nx::vms_server_plugins::analytics::sample
