/*
 * Reads, checks and writes CURVE key files, converts keys between Z85 text and bytes, and matches
 * publishers' keys against a configured list. readKeyFile() takes a file through
 * readGuardedFile(), then parseCertificate(), whose views point into the buffer just filled, and
 * then libzmq, which derives the public key from the secret one. writeNewKeyFile() goes the other
 * way, from newKeyPair() through the certificate texts to two NewFile objects. A file that cannot
 * be read is reported as a returned text, one that cannot be made as a std::runtime_error.
 */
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

#include "keys/certificate.h"
#include "keys/guarded_file.h"
#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

constexpr std::size_t kHintLength = 8;
// Both suffixes are arrays so that sizeof gives their length, counting the terminating zero: hence
// the "- 1" where they are cut off, 8 - 1 = 7 characters for "_secret".
constexpr char kSecretTwinSuffix[] = "_secret";
constexpr char kPublicTwinSuffix[] = ".pub";

std::string systemError(int error)
{
    return std::strerror(error);
}

bool endsWith(std::string_view text, std::string_view end)
{
    // The size is compared first, as the subtraction would wrap around for a text shorter than its
    // supposed end.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

/** A file made by this call, removed again unless kept. */
class NewFile
{
public:
    /** Creates the file, which must not exist yet; throws naming the path. */
    NewFile(std::string path, mode_t mode): m_path(std::move(path))
    {
        // O_EXCL fails on a name already in use, a symbolic link included, so a file opened here
        // is one this object made and may remove.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Throwing from a constructor skips the destructor, so the file that was already there is
        // not unlinked.
        if (m_fd < 0)
        {
            throw std::runtime_error("cannot create " + m_path + ": " + systemError(errno)
                + (errno == EEXIST ? " (a new key pair never replaces a file)" : ""));
        }
        // A secret's file is the owner's alone before it holds the key, whatever the umask made
        // of the mode; a public one keeps what the umask allows.
        if ((mode & 077) == 0 && ::fchmod(m_fd, mode) != 0)
            fail(errno);
    }
    // A copy would close the same descriptor twice and remove the file under the other object.
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    ~NewFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Reached without keep() when a later step threw, such as the creation of the second file
        // of a pair.
        if (!m_kept)
            ::unlink(m_path.c_str());
    }

    /** Writes the whole content and syncs it; throws naming the path. */
    void write(const std::string& content)
    {
        std::size_t done = 0;
        // write() may take fewer bytes than it is offered, so each round goes on from `done`; a
        // call interrupted by a signal is repeated.
        while (done < content.size())
        {
            const ssize_t put = ::write(m_fd, content.data() + done, content.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                fail(errno);
            done += (std::size_t) put;
        }
        // Some write errors surface only when the data goes to the disk. Reported here, they come
        // before keep(), so the file is removed again.
        if (::fsync(m_fd) != 0)
            fail(errno);
    }

    void keep() { m_kept = true; }

private:
    // Takes the error as an argument, so that errno is read before building the message can change
    // it.
    [[noreturn]] void fail(int error)
    {
        throw std::runtime_error("cannot write " + m_path + ": " + systemError(error));
    }

    std::string m_path;
    int m_fd = -1;
    bool m_kept = false;
};

} // namespace

std::string modeText(std::uint32_t mode)
{
    // The mask leaves at most four octal digits, which fit with their terminating zero: a regular
    // file's 0100640 becomes "0640".
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", (unsigned) (mode & 07777));
    return text;
}

void wipe(void* data, std::size_t size)
{
    // A plain memset before a free may be optimised away; this one stays.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    while (size--)
        *bytes++ = 0;
}

// Returns an empty text on success, otherwise the reason without the path, which is the caller's
// to add. All checks use fstat() on the open descriptor, so they hold for the very file that is
// read, even when the path is renamed meanwhile. With `modeBreach` given, too open a mode is noted
// there and reading goes on; with null it is a refusal.
std::string readGuardedFile(
    const std::string& path, FileGuard guard, WipedText& content, std::string* modeBreach)
{
    if (path.empty())
        return "no path given";
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the file
    // type check below then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return systemError(errno);
    // Closes the descriptor on every return that follows.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat status
    {};
    if (::fstat(fd, &status) != 0)
        return systemError(errno);
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
    {
        return "owned by user " + std::to_string(status.st_uid) + ", not by this server's ("
            + std::to_string(::geteuid()) + ") or root";
    }
    // A secret may have no group or other bit at all (077), whereas a file that grants access may
    // be read by all but not written (022): mode 0644 breaks the first rule and passes the second.
    std::string breach;
    if (guard == FileGuard::secret && (status.st_mode & 077) != 0)
    {
        breach = "open to its group or others (mode " + modeText(status.st_mode)
            + "); a secret key must be readable by this server's user alone: chmod 600 it";
    }
    if (guard == FileGuard::grantsAccess && (status.st_mode & 022) != 0)
    {
        breach = "writable by its group or others (mode " + modeText(status.st_mode)
            + "), who could grant themselves access with it: chmod go-w it";
    }
    if (!breach.empty() && !modeBreach)
        return breach;
    if (modeBreach)
        *modeBreach = breach;
    if ((std::size_t) status.st_size > kMaxKeyFileBytes)
        return "larger than a key file (" + std::to_string(status.st_size) + " bytes)";

    // One byte more than the limit, so that a file which grew after the fstat() shows up as too
    // large below instead of being cut silently.
    content.text.resize(kMaxKeyFileBytes + 1);
    std::size_t filled = 0;
    while (filled < content.text.size())
    {
        const ssize_t got = ::read(fd, content.text.data() + filled, content.text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return systemError(errno);
        if (got == 0)
            break;
        filled += (std::size_t) got;
    }
    if (filled > kMaxKeyFileBytes)
        return "larger than a key file";
    // Shrinking keeps the buffer, which the holder wipes whole.
    content.text.resize(filled);
    return {};
}

bool curveSupported()
{
    return zmq_has("curve") != 0;
}

std::string keyHint(std::string_view publicKeyText)
{
    // A text shorter than the hint is shown whole, and an empty one as "..." alone.
    return std::string(publicKeyText.substr(0, kHintLength)) + "...";
}

std::optional<std::array<std::uint8_t, kCurveKeyBytes>> decodeKey(std::string_view text)
{
    // Decoding turns 5 characters into 4 bytes, so exactly 40 fill the 32-byte array; a longer
    // text would write past its end.
    if (text.size() != kCurveKeyTextLength)
        return std::nullopt;
    // libzmq expects a terminating zero, which a view does not promise.
    const std::string terminated(text);
    std::array<std::uint8_t, kCurveKeyBytes> bytes{};
    if (!zmq_z85_decode(bytes.data(), terminated.c_str()))
        return std::nullopt;
    return bytes;
}

std::string encodeKey(const std::uint8_t* bytes)
{
    // 32 bytes make 32 / 4 * 5 = 40 characters, and libzmq adds a zero.
    char text[kCurveKeyTextLength + 1] = {};
    if (!zmq_z85_encode(text, bytes, kCurveKeyBytes))
        return {};
    return text;
}

SecretKey::SecretKey(std::string_view text)
{
    // Any other length leaves the key empty. The array starts as zeros and has 41 places, so the
    // last one still ends the text after 40 characters are copied.
    if (text.size() == kCurveKeyTextLength)
        std::copy(text.begin(), text.end(), m_text.begin());
}

// Declaring the copy operations rules out implicit moves: moving a CurveKeyPair copies this array,
// and the source holds its key until its own destructor wipes it.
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
    // Mode and owner count as well as content, so a chmod alone makes a difference. Two missing
    // files are equal, as both keep the default values.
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
    // The seconds are widened before the multiplication, which would overflow a 32-bit time_t.
    identity.modifiedNs =
        (std::int64_t) status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec;
    identity.changedNs = (std::int64_t) status.st_ctim.tv_sec * 1000000000 + status.st_ctim.tv_nsec;
    identity.mode = (std::uint32_t) status.st_mode;
    identity.owner = (std::uint32_t) status.st_uid;
    return identity;
}

// Each refusal goes through `fail`, which leaves `keys` unset. The order of the checks decides
// which reason is named when a file has several faults, and an open mode is held back until the
// text has been parsed.
KeyFileResult readKeyFile(const std::string& path)
{
    KeyFileResult result;
    const auto fail = [&](const std::string& reason)
    {
        result.error = "key file " + path + ": " + reason;
        return result;
    };
    WipedText content;
    std::string modeBreach;
    const std::string unfit = readGuardedFile(path, FileGuard::secret, content, &modeBreach);
    if (!unfit.empty())
        return fail(unfit);

    // A public certificate is open to all as it should be: what it lacks is the secret.
    const CertificateText read = parseCertificate(content.text);
    const bool publicCertificate =
        read.error.empty() && read.sectioned && read.hasCurveSection && !read.secretKey;
    // The mode outranks faults in the text: a malformed certificate of mode 0604 is refused for
    // its mode. Only a well-formed public certificate passes here, to be refused below for what it
    // lacks.
    if (!modeBreach.empty() && !publicCertificate)
        return fail(modeBreach);
    if (!read.error.empty())
        return fail(read.error);
    if (read.sectioned && !read.hasCurveSection)
        return fail("a certificate without a curve section, where its keys would be");
    if (publicCertificate)
    {
        // Its secret twin, where CZMQ or --curve-keygen would have put it.
        std::string twin = path + kSecretTwinSuffix;
        // For "server.cert" this looks for "server.cert_secret"; for "server.key.pub", with no
        // such twin, it then looks for "server.key". An empty `twin` means neither was found, and
        // the message explains the naming instead.
        if (!fileIdentity(twin).exists)
        {
            const bool pub = endsWith(path, kPublicTwinSuffix);
            twin = pub ? path.substr(0, path.size() - (sizeof(kPublicTwinSuffix) - 1)) : "";
            if (!twin.empty() && !fileIdentity(twin).exists)
                twin.clear();
        }
        return fail("a public certificate (its curve section has no secret-key): name the secret "
                    "one instead"
            + (twin.empty() ? std::string(" (CZMQ names it as the public one with \"_secret\" "
                                          "added, --curve-keygen without \".pub\")")
                            : ": " + twin + ", beside it"));
    }
    // Only the flat form gets here without a secret: a certificate lacking one was answered above.
    if (!read.secretKey)
        return fail("no secret-key line");

    CurveKeyPair keys;
    keys.secretKey = SecretKey(*read.secretKey);
    const auto secretBytes = decodeKey(keys.secretKey.text());
    // The Z85 digit "0" has the value 0, so a text of 40 zeros decodes to 32 zero bytes.
    if (std::all_of(secretBytes->begin(), secretBytes->end(),
            [](std::uint8_t b)
            {
                return b == 0;
            }))
    {
        return fail("its secret-key is all zeros, as CZMQ saves a certificate it knows the public "
                    "key of only");
    }
    char derived[kCurveKeyTextLength + 1] = {};
    // The public key in use is the derived one. The file's own is merely compared with it, which
    // is why that line may be absent.
    if (zmq_curve_public(derived, keys.secretKey.text()) != 0)
        return fail("this libzmq cannot derive a public key (built without CURVE)");
    keys.publicKey = derived;
    if (read.publicKey && *read.publicKey != keys.publicKey)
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
    // The pair has its own copy by now, so the one on the stack can go.
    wipe(secretKey, sizeof(secretKey));
    return pair;
}

std::string publicTwinPath(const std::string& secretPath)
{
    // A path that is just "_secret" would be left with an empty name, so it gets ".pub" added
    // instead.
    if (endsWith(secretPath, kSecretTwinSuffix)
        && secretPath.size() > sizeof(kSecretTwinSuffix) - 1)
        return secretPath.substr(0, secretPath.size() - (sizeof(kSecretTwinSuffix) - 1));
    return secretPath + kPublicTwinSuffix;
}

CurveKeyPair writeNewKeyFile(const std::string& path)
{
    // Made before any file, so a libzmq without CURVE throws with the disk untouched.
    CurveKeyPair pair = newKeyPair();
    // Both names taken before either holds a key: a name already in use leaves nothing behind.
    NewFile secret(path, 0600);
    NewFile twin(publicTwinPath(path), 0644);
    twin.write(publicCertificateText(pair.publicKey));
    {
        // The block ends the life of the text holding the secret as soon as it is written.
        WipedText content;
        content.text = secretCertificateText(pair);
        secret.write(content.text);
    }
    // Kept only once both are written and synced: an exception before this point removes whichever
    // files were created.
    secret.keep();
    twin.keep();
    return pair;
}

PublisherKeyFilter PublisherKeyFilter::parse(std::string_view text)
{
    PublisherKeyFilter filter;
    if (trimmed(text).empty())
        return filter;
    // From here on the filter is closed, so an error that clears both lists refuses every key.
    filter.m_acceptsAny = false;
    takeListItems(text,
        [&filter](std::string_view item, int position)
        {
            // Tried before the folder because "/" is a Z85 character too, and a key may begin with
            // it.
            if (const auto key = decodeKey(item))
            {
                filter.m_keys.push_back(*key);
                return true;
            }
            if (!item.empty() && item.front() == '/')
            {
                filter.m_folders.emplace_back(item);
                return true;
            }
            filter.m_error = "item " + std::to_string(position) + " (" + keyHint(item)
                + ") is not a public key of 40 Z85 characters, nor the absolute path of a folder";
            filter.m_keys.clear();
            filter.m_folders.clear();
            return false;
        });
    // unique() drops only neighbours that are equal and accepts() searches by halves, so both need
    // the order. It also makes two filters equal when their keys differ only in order or
    // repetition; folders are compared in the order given.
    std::sort(filter.m_keys.begin(), filter.m_keys.end());
    filter.m_keys.erase(
        std::unique(filter.m_keys.begin(), filter.m_keys.end()), filter.m_keys.end());
    return filter;
}

bool PublisherKeyFilter::operator==(const PublisherKeyFilter& other) const
{
    return m_acceptsAny == other.m_acceptsAny && m_error == other.m_error && m_keys == other.m_keys
        && m_folders == other.m_folders;
}

// Looks at the listed keys alone, not at those in the folders. A filter that accepts any key does
// not even check the length.
bool PublisherKeyFilter::accepts(std::string_view keyBytes) const
{
    if (m_acceptsAny)
        return true;
    // The copy below reads 32 bytes, whatever the size of the view.
    if (keyBytes.size() != kCurveKeyBytes)
        return false;
    std::array<std::uint8_t, kCurveKeyBytes> key{};
    std::memcpy(key.data(), keyBytes.data(), kCurveKeyBytes);
    return std::binary_search(m_keys.begin(), m_keys.end(), key);
}

} // namespace nx::vms_server_plugins::analytics::sample
