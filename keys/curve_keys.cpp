#include "keys/curve_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zmq.h>

#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** A key file holds two keys and a few comments; anything larger is no key file. */
constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;
constexpr std::size_t kHintLength = 8;

std::string_view unquoted(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

void wipe(void* data, std::size_t size)
{
    // A plain memset before a free may be optimised away; this one stays.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    while (size--)
        *bytes++ = 0;
}

/** Wipes a buffer that held a file's content when it goes, on every path out. */
struct WipedText
{
    std::string text;
    ~WipedText() { wipe(text.data(), text.size()); }
};

std::string octal(std::uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", (unsigned) (mode & 07777));
    return text;
}

std::string systemError(int error)
{
    return std::strerror(error);
}

} // namespace

bool curveSupported()
{
    return zmq_has("curve") != 0;
}

std::string keyHint(std::string_view publicKeyText)
{
    return std::string(publicKeyText.substr(0, kHintLength)) + "...";
}

std::optional<std::array<std::uint8_t, kCurveKeyBytes>> decodeKey(std::string_view text)
{
    if (text.size() != kCurveKeyTextLength)
        return std::nullopt;
    const std::string terminated(text);
    std::array<std::uint8_t, kCurveKeyBytes> bytes{};
    if (!zmq_z85_decode(bytes.data(), terminated.c_str()))
        return std::nullopt;
    return bytes;
}

std::string encodeKey(const std::uint8_t* bytes)
{
    char text[kCurveKeyTextLength + 1] = {};
    if (!zmq_z85_encode(text, bytes, kCurveKeyBytes))
        return {};
    return text;
}

SecretKey::SecretKey(std::string_view text)
{
    if (text.size() == kCurveKeyTextLength)
        std::copy(text.begin(), text.end(), m_text.begin());
}

SecretKey::SecretKey(const SecretKey& other): m_text(other.m_text) {}

SecretKey& SecretKey::operator=(const SecretKey& other)
{
    m_text = other.m_text;
    return *this;
}

SecretKey::~SecretKey()
{
    wipe(m_text.data(), m_text.size());
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode
        && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs
        && mode == other.mode && owner == other.owner;
}

FileIdentity fileIdentity(const std::string& path)
{
    struct stat status
    {};
    FileIdentity identity;
    if (::stat(path.c_str(), &status) != 0)
        return identity;
    identity.exists = true;
    identity.device = (std::uint64_t) status.st_dev;
    identity.inode = (std::uint64_t) status.st_ino;
    identity.size = (std::int64_t) status.st_size;
    identity.modifiedNs =
        (std::int64_t) status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec;
    identity.changedNs = (std::int64_t) status.st_ctim.tv_sec * 1000000000 + status.st_ctim.tv_nsec;
    identity.mode = (std::uint32_t) status.st_mode;
    identity.owner = (std::uint32_t) status.st_uid;
    return identity;
}

KeyFileResult readKeyFile(const std::string& path)
{
    KeyFileResult result;
    const auto fail = [&](const std::string& reason)
    {
        result.error = "key file " + path + ": " + reason;
        return result;
    };
    if (path.empty())
        return fail("no path given");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(systemError(errno));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // Judged on the file opened, not on the path, which may change in between.
    struct stat status
    {};
    if (::fstat(fd, &status) != 0)
        return fail(systemError(errno));
    if (!S_ISREG(status.st_mode))
        return fail("not a regular file");
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
    {
        return fail("owned by user " + std::to_string(status.st_uid) + ", not by this server's ("
            + std::to_string(::geteuid()) + ")");
    }
    if ((status.st_mode & 077) != 0)
    {
        return fail("open to its group or others (mode " + octal(status.st_mode)
            + "); a secret key must be readable by this server's user alone: chmod 600 it");
    }
    if ((std::size_t) status.st_size > kMaxKeyFileBytes)
        return fail("larger than a key file (" + std::to_string(status.st_size) + " bytes)");

    WipedText content;
    content.text.resize(kMaxKeyFileBytes + 1);
    std::size_t filled = 0;
    while (filled < content.text.size())
    {
        const ssize_t got = ::read(fd, content.text.data() + filled, content.text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(systemError(errno));
        if (got == 0)
            break;
        filled += (std::size_t) got;
    }
    if (filled > kMaxKeyFileBytes)
        return fail("larger than a key file");

    std::string_view rest(content.text.data(), filled);
    std::optional<std::string_view> publicText;
    std::optional<std::string_view> secretText;
    for (int lineNumber = 1; !rest.empty(); ++lineNumber)
    {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t equals = line.find('=');
        const std::string where = "line " + std::to_string(lineNumber);
        if (equals == std::string_view::npos)
            return fail(where + " is not \"name = value\"");
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value = unquoted(trimmed(line.substr(equals + 1)));
        std::optional<std::string_view>* slot = name == "public-key" ? &publicText
            : name == "secret-key"                                   ? &secretText
                                                                     : nullptr;
        if (!slot)
            return fail(where + " names neither public-key nor secret-key");
        if (slot->has_value())
            return fail(where + " repeats " + std::string(name));
        if (!decodeKey(value))
            return fail(where + ": " + std::string(name) + " is not 40 Z85 characters");
        *slot = value;
    }
    if (!secretText)
        return fail("no secret-key line");

    CurveKeyPair keys;
    keys.secretKey = SecretKey(*secretText);
    char derived[kCurveKeyTextLength + 1] = {};
    if (zmq_curve_public(derived, keys.secretKey.text()) != 0)
        return fail("this libzmq cannot derive a public key (built without CURVE)");
    keys.publicKey = derived;
    if (publicText && *publicText != keys.publicKey)
        return fail("its public-key does not belong to its secret-key");
    result.keys = std::move(keys);
    return result;
}

CurveKeyPair newKeyPair()
{
    char publicKey[kCurveKeyTextLength + 1] = {};
    char secretKey[kCurveKeyTextLength + 1] = {};
    if (zmq_curve_keypair(publicKey, secretKey) != 0)
        throw std::runtime_error("this libzmq cannot make CURVE keys: " + systemError(errno));
    CurveKeyPair pair{publicKey, SecretKey(secretKey)};
    wipe(secretKey, sizeof(secretKey));
    return pair;
}

CurveKeyPair writeNewKeyFile(const std::string& path)
{
    CurveKeyPair pair = newKeyPair();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        throw std::runtime_error("cannot create " + path + ": " + systemError(errno)
            + (errno == EEXIST ? " (a new key pair never replaces a file)" : ""));
    }
    WipedText content;
    content.text = "# CURVE key pair of the Zelvaron service port. The secret key stays on this\n"
                   "# server: give publishers the public key only.\n"
                   "public-key = \""
        + pair.publicKey + "\"\nsecret-key = \"" + pair.secretKey.text() + "\"\n";
    // Whatever the umask made of the mode, the file is the owner's alone before it holds a key.
    bool written = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (written && done < content.text.size())
    {
        const ssize_t put = ::write(fd, content.text.data() + done, content.text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        written = put > 0;
        if (written)
            done += (std::size_t) put;
    }
    const int error = errno;
    written = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
    {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write " + path + ": " + systemError(error));
    }
    return pair;
}

PublisherKeyFilter PublisherKeyFilter::parse(std::string_view text)
{
    PublisherKeyFilter filter;
    if (trimmed(text).empty())
        return filter;
    filter.m_acceptsAny = false;
    takeListItems(text,
        [&filter](std::string_view item, int position)
        {
            const auto key = decodeKey(item);
            if (!key)
            {
                filter.m_error = "item " + std::to_string(position) + " (" + keyHint(item)
                    + ") is not a public key of 40 Z85 characters";
                filter.m_keys.clear();
                return false;
            }
            filter.m_keys.push_back(*key);
            return true;
        });
    return filter;
}

bool PublisherKeyFilter::accepts(std::string_view keyBytes) const
{
    if (m_acceptsAny)
        return true;
    if (keyBytes.size() != kCurveKeyBytes)
        return false;
    return std::any_of(m_keys.begin(), m_keys.end(),
        [&](const auto& key)
        {
            return std::memcmp(key.data(), keyBytes.data(), kCurveKeyBytes) == 0;
        });
}

} // namespace nx::vms_server_plugins::analytics::sample
