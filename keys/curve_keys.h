#pragma once

// CURVE keys of the service port: the server's key file, the list of publishers' public keys,
// and key pairs for new files. Keys travel as ZeroMQ's Z85 text: 40 characters for 32 bytes.
//
// The key file is a CZMQ secret certificate (keys/certificate.h has its text): what CZMQ's
// zcert_save writes as `name_secret` is taken as it is, and a new key file is written the same
// way, with its public certificate beside it. The older flat form is still read:
//
//     # comment lines and blank lines are ignored
//     public-key = "<40 characters>"      (optional; must match the secret key when present)
//     secret-key = "<40 characters>"
//
// It must be a regular file owned by the process's user (or root) that neither its group nor
// anyone else may read or write (mode 0600 or 0400), as ssh demands of a private key: a file
// others can read is refused, and the port then stays closed.
//
// Nothing here puts a secret key into an error text; only public keys and their first
// characters are meant for the log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nx::vms_server_plugins::analytics::sample {

inline constexpr std::size_t kCurveKeyBytes = 32;
inline constexpr std::size_t kCurveKeyTextLength = 40;

/** Whether the libzmq in use was built with CURVE (libsodium or its own TweetNaCl). */
bool curveSupported();

/** The first characters of a public key, enough to tell keys apart in a log line. */
std::string keyHint(std::string_view publicKeyText);

/** A Z85 key text as its 32 bytes; nullopt for anything that is not 40 Z85 characters. */
std::optional<std::array<std::uint8_t, kCurveKeyBytes>> decodeKey(std::string_view text);

/** 32 bytes as their Z85 text. */
std::string encodeKey(const std::uint8_t* bytes);

/**
 * A secret key's text, held apart from anything that is ever printed and wiped from memory
 * when it goes. Copies are wiped too.
 */
class SecretKey
{
public:
    SecretKey() = default;
    explicit SecretKey(std::string_view text);
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);
    ~SecretKey();

    /** Empty, or 40 Z85 characters with their terminating zero. */
    const char* text() const { return m_text.data(); }
    bool empty() const { return m_text[0] == '\0'; }
    bool operator==(const SecretKey& other) const { return m_text == other.m_text; }
    bool operator!=(const SecretKey& other) const { return !(*this == other); }

private:
    std::array<char, kCurveKeyTextLength + 1> m_text{};
};

struct CurveKeyPair
{
    std::string publicKey;
    SecretKey secretKey;
};

/** What the relay compares to see that a key file changed without reading it. */
struct FileIdentity
{
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/** One stat() of the path; a missing or unreadable path gives exists == false. */
FileIdentity fileIdentity(const std::string& path);

struct KeyFileResult
{
    /** Set when the file was read and is fit to use. */
    std::optional<CurveKeyPair> keys;
    /** Why not, as one line naming the path; empty when keys is set. */
    std::string error;
};

/**
 * Reads a server key file (format above). Refuses a file that is missing, not a regular
 * file, owned by another user, open to its group or others, larger than a key file can be,
 * or malformed; the error says which and never quotes the file's content.
 */
KeyFileResult readKeyFile(const std::string& path);

/** A new key pair from ZeroMQ's generator; throws std::runtime_error when it has none. */
CurveKeyPair newKeyPair();

/**
 * Where writeNewKeyFile() puts the public certificate of a secret one: beside it, named as
 * CZMQ names the pair (`name` for `name_secret`) when the path ends in "_secret", with ".pub"
 * added otherwise.
 */
std::string publicTwinPath(const std::string& secretPath);

/**
 * Writes a new key pair as a secret certificate at `path`, created with mode 0600 whatever the
 * umask, and its public certificate at publicTwinPath(path) (mode 0644 less the umask); CZMQ's
 * zcert_load reads both. Neither file may exist yet. Returns the pair; throws
 * std::runtime_error naming the path and the reason, leaving neither file behind.
 */
CurveKeyPair writeNewKeyFile(const std::string& path);

/**
 * AllowedPublisherKeys, parsed: items separated by commas, blanks allowed, each a Z85 public
 * key or the absolute path of a folder of public certificates (keys/key_folder.h reads them;
 * an item of 40 Z85 characters is always a key, so a folder whose path has exactly 40 takes a
 * trailing "/"). A blank text accepts any key. Anything that does not parse refuses every key
 * rather than opening the port; error() then names the first item that is wrong (its
 * position, and its first characters only). Reads no file.
 */
class PublisherKeyFilter
{
public:
    PublisherKeyFilter() = default;
    static PublisherKeyFilter parse(std::string_view text);

    bool acceptsAnyKey() const { return m_acceptsAny; }
    const std::string& error() const { return m_error; }
    /** The folders named, in their order; their keys are for the caller to read. */
    const std::vector<std::string>& folders() const { return m_folders; }

    /** Whether a publisher with this public key (32 bytes, as ZAP gives it) is listed. */
    bool accepts(std::string_view keyBytes) const;

    bool operator==(const PublisherKeyFilter& other) const;
    bool operator!=(const PublisherKeyFilter& other) const { return !(*this == other); }

private:
    bool m_acceptsAny = true;
    std::string m_error;
    /** Sorted, each once. */
    std::vector<std::array<std::uint8_t, kCurveKeyBytes>> m_keys;
    std::vector<std::string> m_folders;
};

} // namespace nx::vms_server_plugins::analytics::sample
