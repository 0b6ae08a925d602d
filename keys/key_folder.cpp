/*
 * Turns folders of certificate files into sorted lists of public keys and answers whether a
 * publisher's key is accepted. readKeyFolder() judges the folder, lists its names, then takes each
 * file through certificateKey(), where an unfit file costs its own key and not the others.
 * follow() keeps these results in m_folders and reads a folder again when its folderIdentity()
 * differs from the stored one. accepts() and error() read no folder themselves: they go by what
 * the last follow() left, so it has to run first, and again after changes.
 */
#include "keys/key_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zmq.h>

#include "keys/certificate.h"
#include "keys/guarded_file.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** The folder itself: why it cannot be used, or empty. */
std::string folderUnfit(const FileIdentity& folder)
{
    if (!folder.exists)
        return "missing, or not reachable by this server's user";
    if (!S_ISDIR(folder.mode))
        return "not a folder";
    if (folder.owner != ::geteuid() && folder.owner != 0)
    {
        return "owned by user " + std::to_string(folder.owner) + ", not by this server's ("
            + std::to_string(::geteuid()) + ") or root";
    }
    // 022 is the write bit of group and of others: 0775 & 022 is 020 and is refused, 0755 & 022 is
    // 0 and passes.
    if ((folder.mode & 022) != 0)
    {
        return "writable by its group or others (mode " + modeText(folder.mode)
            + "), who could grant themselves access: chmod go-w it";
    }
    return {};
}

/** The names readKeyFolder() reads, sorted; an error when the folder cannot be listed. */
std::string listEntries(const std::string& path, std::vector<std::string>& names)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), &::closedir);
    if (!folder)
        return std::strerror(errno);
    // readdir() returns null at the end and on failure alike; errno, cleared first, tells the two
    // apart after the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get()))
    {
        if (entry->d_name[0] == '.')
            continue;
        // Checked before adding, so 10000 names pass and one more fails the whole listing. Dot
        // names are skipped before they count; subfolders do count.
        if (names.size() >= kMaxKeyFolderEntries)
            return "holds more than " + std::to_string(kMaxKeyFolderEntries) + " entries";
        names.emplace_back(entry->d_name);
    }
    if (errno != 0)
        return std::strerror(errno);
    // readdir() promises no order. Sorted names keep leftOut stable and let two FolderIdentity
    // lists be compared entry by entry.
    std::sort(names.begin(), names.end());
    return {};
}

std::string joined(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/** The public key a certificate file gives, or why it gives none. */
std::string certificateKey(const std::string& path, std::array<std::uint8_t, kCurveKeyBytes>& key)
{
    WipedText content;
    const std::string unfit = readGuardedFile(path, FileGuard::grantsAccess, content);
    if (!unfit.empty())
        return unfit;
    const CertificateText read = parseCertificate(content.text);
    if (!read.error.empty())
        return read.error;
    if (!read.publicKey)
        return read.sectioned ? "no public-key in a curve section" : "no public-key line";
    // With a secret key in the file, the public key is derived from it again and must match, so a
    // mismatched pair grants nothing. The buffer's extra byte is for the terminating null that
    // zmq_curve_public() writes.
    if (read.secretKey)
    {
        char derived[kCurveKeyTextLength + 1] = {};
        const SecretKey secret(*read.secretKey);
        if (zmq_curve_public(derived, secret.text()) != 0 || *read.publicKey != derived)
            return "its public-key does not belong to its secret-key";
    }
    key = *decodeKey(*read.publicKey);
    return {};
}

} // namespace

KeyFolderResult readKeyFolder(const std::string& path)
{
    KeyFolderResult result;
    // Used only before the first file is read, so a result with an error has no keys.
    const auto fail = [&](const std::string& reason)
    {
        result.error = "folder " + path + ": " + reason;
        return result;
    };
    const std::string unfit = folderUnfit(fileIdentity(path));
    if (!unfit.empty())
        return fail(unfit);
    std::vector<std::string> names;
    const std::string unlisted = listEntries(path, names);
    if (!unlisted.empty())
        return fail(unlisted);

    for (const std::string& name: names)
    {
        const std::string file = joined(path, name);
        const FileIdentity identity = fileIdentity(file);
        if (identity.exists && S_ISDIR(identity.mode))
            continue;
        std::array<std::uint8_t, kCurveKeyBytes> key{};
        const std::string why = certificateKey(file, key);
        if (!why.empty())
        {
            result.leftOut.push_back(file + ": " + why);
            continue;
        }
        result.keys.push_back(key);
        ++result.certificates;
    }
    // The order serves twice: unique() drops only neighbouring duplicates, and accepts() searches
    // the keys by halves. certificates is not reduced, so it may exceed the number of keys.
    std::sort(result.keys.begin(), result.keys.end());
    result.keys.erase(std::unique(result.keys.begin(), result.keys.end()), result.keys.end());
    return result;
}

bool FolderIdentity::operator==(const FolderIdentity& other) const
{
    return folder == other.folder && entries == other.entries;
}

FolderIdentity folderIdentity(const std::string& path)
{
    FolderIdentity identity;
    identity.folder = fileIdentity(path);
    std::vector<std::string> names;
    // A folder that cannot be listed keeps empty entries. While its own identity stays the same,
    // two looks compare equal and follow() does not log the same error again.
    if (!identity.folder.exists || !S_ISDIR(identity.folder.mode)
        || !listEntries(path, names).empty())
        return identity;
    for (std::string& name: names)
    {
        FileIdentity entry = fileIdentity(joined(path, name));
        identity.entries.emplace_back(std::move(name), entry);
    }
    return identity;
}

std::vector<std::string> FollowedPublisherKeys::follow(const PublisherKeyFilter& setting)
{
    std::vector<std::string> lines;
    std::vector<Folder> folders;
    for (const std::string& path: setting.folders())
    {
        const auto named = [&](const Folder& folder)
        {
            return folder.path == path;
        };
        // A path named twice is handled once; otherwise the second pass would find its entry
        // already moved out of m_folders and read and log it again. Paths compare as text, so "/a"
        // and "/a/" are two folders.
        if (std::any_of(folders.begin(), folders.end(), named))
            continue;
        const auto known = std::find_if(m_folders.begin(), m_folders.end(), named);
        // Taken before the folder is read: a change that falls between the two leaves the older
        // identity stored, so the next look sees a difference and reads again.
        FolderIdentity identity = folderIdentity(path);
        if (known != m_folders.end() && known->identity == identity)
        {
            folders.push_back(std::move(*known));
            m_folders.erase(known);
            continue;
        }
        Folder folder{path, std::move(identity), readKeyFolder(path)};
        const std::string prefix = "AllowedPublisherKeys ";
        if (!folder.read.error.empty())
        {
            lines.push_back(prefix + folder.read.error + "; every publisher key is refused");
        }
        else
        {
            lines.push_back(prefix + "folder " + path + ": "
                + std::to_string(folder.read.keys.size()) + " public keys from "
                + std::to_string(folder.read.certificates) + " certificates");
            for (const std::string& leftOut: folder.read.leftOut)
                lines.push_back(prefix + "folder " + path + ": left out " + leftOut);
        }
        folders.push_back(std::move(folder));
    }
    // Folders the setting no longer names were not carried over, and go with the old list.
    m_folders = std::move(folders);
    return lines;
}

// The pointer holds until the next follow() replaces m_folders.
const FollowedPublisherKeys::Folder* FollowedPublisherKeys::folder(const std::string& path) const
{
    for (const Folder& known: m_folders)
    {
        if (known.path == path)
            return &known;
    }
    return nullptr;
}

bool FollowedPublisherKeys::accepts(
    const PublisherKeyFilter& setting, std::string_view keyBytes) const
{
    if (setting.acceptsAnyKey())
        return true;
    if (!setting.error().empty() || keyBytes.size() != kCurveKeyBytes)
        return false;
    std::array<std::uint8_t, kCurveKeyBytes> key{};
    std::memcpy(key.data(), keyBytes.data(), kCurveKeyBytes);
    bool inFolder = false;
    for (const std::string& path: setting.folders())
    {
        // A folder that follow() has not read yet adds no keys, but does not refuse the others
        // either.
        const Folder* read = folder(path);
        if (!read)
            continue;
        // The loop does not stop at a match because of this: a key found in the first folder is
        // still refused when the second is unusable.
        if (!read->read.error.empty())
            return false;
        inFolder =
            inFolder || std::binary_search(read->read.keys.begin(), read->read.keys.end(), key);
    }
    return inFolder || setting.accepts(keyBytes);
}

std::string FollowedPublisherKeys::error(const PublisherKeyFilter& setting) const
{
    if (!setting.error().empty())
        return setting.error();
    for (const std::string& path: setting.folders())
    {
        const Folder* read = folder(path);
        if (read && !read->read.error.empty())
            return read->read.error;
    }
    return {};
}

} // namespace nx::vms_server_plugins::analytics::sample
