#pragma once

// A folder of publishers' public certificates, as CZMQ's authenticator takes one for CURVE:
// every file in it is a certificate (keys/certificate.h; CZMQ's public ones, or secret ones,
// of which only the public key counts), and a publisher whose key one of them holds may
// publish. Files whose names begin with "." (editors' and copying tools' temporaries) and
// subfolders are passed over.
//
// Whoever may write in the folder or a certificate in it may grant access: the folder and its
// certificates must be owned by this process's user or root and writable by nobody else. A
// folder that breaks this, or cannot be listed, counts for nothing (every key is refused); a
// certificate that breaks it, or is no certificate, is left out with the reason, and the
// others still count, so that a half-copied file does not lock everyone out. A new
// certificate is best put in place by a rename.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keys/curve_keys.h"

namespace nx::vms_server_plugins::analytics::sample {

/** A folder holds at most this many entries; one holding more counts for nothing. */
inline constexpr std::size_t kMaxKeyFolderEntries = 10000;

struct KeyFolderResult
{
    /** The public keys read, sorted, each once. */
    std::vector<std::array<std::uint8_t, kCurveKeyBytes>> keys;
    /** How many files gave a key. */
    int certificates = 0;
    /** Each file left out, as "<its path>: <why>", in the order of their names. */
    std::vector<std::string> leftOut;
    /** Set when the folder cannot be used at all: "folder <path>: <why>"; keys is then empty. */
    std::string error;
};

/** Reads every certificate of the folder. Never quotes a file's content. */
KeyFolderResult readKeyFolder(const std::string& path);

/** What changes whenever an entry of the folder or a file in it does, without reading them. */
struct FolderIdentity
{
    FileIdentity folder;
    /** The entries read by readKeyFolder(), by name, sorted. */
    std::vector<std::pair<std::string, FileIdentity>> entries;

    bool operator==(const FolderIdentity& other) const;
    bool operator!=(const FolderIdentity& other) const { return !(*this == other); }
};

/** One stat() of the folder and one of each of its entries. */
FolderIdentity folderIdentity(const std::string& path);

/**
 * AllowedPublisherKeys as applied: the keys the setting lists and those of the certificates in
 * the folders it names, each folder read again whenever its content changes. The setting is
 * given to each question, so that what it lists now is what counts: a folder's keys count
 * once follow() has read it while the setting names it. For one thread.
 */
class FollowedPublisherKeys
{
public:
    /**
     * Looks at the setting's folders again: one it did not name at the last look, or whose
     * identity changed, is read again, and folders it no longer names are forgotten. Returns
     * lines for the log about what was read again (the keys a folder gave, each file it left
     * out, or why it counts for nothing), nothing when nothing changed. One stat() per folder
     * and per entry when nothing did.
     */
    std::vector<std::string> follow(const PublisherKeyFilter& setting);

    /** Whether a publisher with this key (32 bytes, as ZAP gives it) may publish. */
    bool accepts(const PublisherKeyFilter& setting, std::string_view keyBytes) const;

    /**
     * Empty, or why every key is refused: the setting is malformed (its error()), or one of
     * its folders counts for nothing ("folder <path>: <why>").
     */
    std::string error(const PublisherKeyFilter& setting) const;

private:
    struct Folder
    {
        std::string path;
        FolderIdentity identity;
        KeyFolderResult read;
    };

    /** The folder of this path as last read, or null. */
    const Folder* folder(const std::string& path) const;

    std::vector<Folder> m_folders;
};

} // namespace nx::vms_server_plugins::analytics::sample
