/*
 * Judges publishers by address, mechanism and key, and follows the files that decide which
 * mechanism and keys count. Handshakes and frames share connectionVerdict() and keyVerdict(), so a
 * setting that changes later also applies to connections already admitted. followKeyFile() is to
 * be called repeatedly: it refreshes the key folders, then looks at the key file and goes through
 * use(), which alone switches to a new mechanism and key and reports the change to the caller.
 */
#include "gate/publisher_gate.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <zmq.h>

#include "product/secret_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** What ZAP's user id of a connection says, which every frame of that connection carries. */
constexpr char kNullUser[] = "null";
// handshakeVerdict() writes this prefix into the user id and frameKeyVerdict() looks for it, so
// the two must agree.
constexpr char kCurveUserPrefix[] = "curve:";

constexpr char kPortClosed[] = "the service port is closed (CurveSecretKeyFile unfit)";
constexpr char kCurveRequired[] = "not speaking CURVE, which the service port requires";

Verdict addressVerdict(const ServiceAccess& access, const std::string& address)
{
    if (access.publishers.accepts(address))
        return Verdict::admit();
    // A malformed list accepts no one, so its error only picks the cause: the setting is at fault,
    // not this publisher's address.
    if (access.publishers.error().empty())
        return Verdict::refuse(RefusalCause::address, "not in AllowedPublishers");
    return Verdict::refuse(RefusalCause::publishersMalformed,
        "AllowedPublishers is malformed, every publisher is refused");
}

} // namespace

PublisherGate::PublisherGate(
    const zelvaron::worker::Worker& lines, std::chrono::milliseconds keyFileCheckPeriod):
    m_lines(lines),
    m_keyFileCheckPeriod(keyFileCheckPeriod)
{}

Verdict PublisherGate::connectionVerdict(
    const ServiceAccess& access, const std::string& address) const
{
    // The address is judged before the port, so an unlisted peer is told of its address even while
    // the port is closed.
    Verdict byAddress = addressVerdict(access, address);
    if (!byAddress.admitted())
        return byAddress;
    if (m_mechanism == Mechanism::closed)
        return Verdict::refuse(RefusalCause::portClosed, kPortClosed);
    return Verdict::admit();
}

Verdict PublisherGate::keyVerdict(const ServiceAccess& access, std::string_view keyText,
    const std::optional<std::array<std::uint8_t, kCurveKeyBytes>>& key, std::string userId) const
{
    // The key is tested first; the errors below only choose which cause a refusal gives. An unset
    // key, from text that did not decode, is never accepted. The lines show keyHint() of the key's
    // text.
    const PublisherKeyFilter& setting = access.publisherKeys;
    const bool accepted = key
        && m_publisherKeys.accepts(
            setting, std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
    if (accepted)
        return Verdict::admit(std::move(userId));
    if (!setting.error().empty())
    {
        return Verdict::refuse(RefusalCause::keysMalformed,
            "key " + keyHint(keyText)
                + ": AllowedPublisherKeys is malformed, every key is refused");
    }
    if (!m_publisherKeys.error(setting).empty())
    {
        return Verdict::refuse(RefusalCause::keysMalformed,
            "key " + keyHint(keyText)
                + ": a folder of AllowedPublisherKeys is unfit, every key is refused");
    }
    return Verdict::refuse(
        RefusalCause::key, "key " + keyHint(keyText) + " not in AllowedPublisherKeys");
}

Verdict PublisherGate::frameKeyVerdict(const ServiceAccess& access, std::string_view userId) const
{
    // A connection admitted without a key carries "null" as its user id, so it ends here once
    // CURVE is on.
    if (userId.rfind(kCurveUserPrefix, 0) != 0)
    {
        return Verdict::refuse(RefusalCause::curveRequired,
            "connected without CURVE, which the service port now requires");
    }
    // sizeof counts the terminating zero: 7 - 1 skips the 6 characters of "curve:". The verdict
    // gets no user id, since the frame already carries one.
    const std::string_view keyText = userId.substr(sizeof(kCurveUserPrefix) - 1);
    return keyVerdict(access, keyText, decodeKey(keyText), {});
}

Verdict PublisherGate::handshakeVerdict(const ServiceAccess& access, const std::string& address,
    std::string_view mechanism, std::string_view credentials) const
{
    Verdict byConnection = connectionVerdict(access, address);
    if (!byConnection.admitted())
        return byConnection;
    // CURVE credentials of another length fail this test and are refused below, because their
    // mechanism isn't "NULL". That keeps the memcpy within the credentials.
    if (mechanism == "CURVE" && credentials.size() == kCurveKeyBytes)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(credentials.data());
        const std::string keyText = encodeKey(bytes);
        std::array<std::uint8_t, kCurveKeyBytes> key{};
        std::memcpy(key.data(), bytes, kCurveKeyBytes);
        return keyVerdict(access, keyText, key, kCurveUserPrefix + keyText);
    }
    if (m_mechanism == Mechanism::curve || mechanism != "NULL")
        return curveRequired();
    return Verdict::admit(kNullUser);
}

Verdict PublisherGate::protocolVerdict(std::uint32_t error) const
{
    // A mismatch says only that the two sides differ, so the gate's own mechanism tells which side
    // speaks CURVE.
    if (error == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH)
    {
        if (m_mechanism == Mechanism::null)
        {
            return Verdict::refuse(RefusalCause::curveUnexpected,
                "speaks CURVE, but the service port has no CurveSecretKeyFile");
        }
        return curveRequired();
    }
    if (error == ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC)
    {
        return Verdict::refuse(RefusalCause::wrongServerKey,
            "CURVE handshake failed: it holds a wrong server public key");
    }
    // The text takes 42 characters with its 8 hex digits, which fits the buffer.
    char text[64];
    std::snprintf(text, sizeof(text), "broke ZeroMQ's protocol (error 0x%08x)", (unsigned) error);
    return Verdict::refuse(RefusalCause::protocol, text);
}

Verdict PublisherGate::curveRequired()
{
    return Verdict::refuse(RefusalCause::curveRequired, kCurveRequired);
}

Verdict PublisherGate::connectionBound(int maxConnectionsPerAddress)
{
    return Verdict::refuse(RefusalCause::connectionBound,
        "holds " + std::to_string(maxConnectionsPerAddress)
            + " connections already, the most one address may");
}

void PublisherGate::followPublisherKeys(const ServiceAccess& access, Clock::time_point now)
{
    // The listed keys are taken from the setting at each verdict: only its folders are followed.
    const std::vector<std::string>& folders = access.publisherKeys.folders();
    // Unset before the first look and after reset(), so that call follows the folders even when
    // there are none. A changed folder list doesn't wait for the period either.
    const bool changed = !m_keyFoldersFollowed || *m_keyFoldersFollowed != folders;
    if (!changed && (folders.empty() || now < m_nextKeyFolderCheck))
        return;
    m_nextKeyFolderCheck = now + m_keyFileCheckPeriod;
    m_keyFoldersFollowed = folders;
    for (const std::string& line: m_publisherKeys.follow(access.publisherKeys))
        m_lines.line() << " " << line;
}

std::optional<MechanismChange> PublisherGate::followKeyFile(const ServiceAccess& access)
{
    const std::string& path = access.curveSecretKeyFile;
    const Clock::time_point now = Clock::now();
    // Comes before the early returns below, so certificates are followed even when the key file is
    // unchanged or no path is set.
    followPublisherKeys(access, now);
    const bool pathChanged = !m_keyFilePath || *m_keyFilePath != path;
    if (!pathChanged && (path.empty() || now < m_nextKeyCheck))
        return std::nullopt;
    m_nextKeyCheck = now + m_keyFileCheckPeriod;
    if (path.empty())
    {
        m_keyFilePath = path;
        return use(Mechanism::null, {});
    }
    // Taken before the file is read: if the file is replaced in between, the next look finds
    // another identity and reads it again.
    const FileIdentity identity = fileIdentity(path);
    if (!pathChanged && identity == m_keyFileIdentity)
        return std::nullopt;
    // Recorded before the file proves fit, so an unfit one isn't read again at each period, only
    // when its identity or the path changes.
    m_keyFilePath = path;
    m_keyFileIdentity = identity;
    if (!curveSupported())
        return closeServicePort(
            "this libzmq was built without CURVE (zmq_has(\"curve\") is false)");
    KeyFileResult keys = readKeyFile(path);
    if (!keys.keys)
        return closeServicePort(withKeyFileSettingShown(keys.error, path));
    return use(Mechanism::curve, *keys.keys);
}

std::optional<MechanismChange> PublisherGate::closeServicePort(const std::string& reason)
{
    // Said again for every new reason, once for a file that stays as it is.
    if (m_mechanism != Mechanism::closed || reason != m_closedReason)
    {
        m_lines.line() << " CurveSecretKeyFile refused, the service port stays closed: " << reason;
    }
    m_closedReason = reason;
    return use(Mechanism::closed, {});
}

std::optional<MechanismChange> PublisherGate::use(Mechanism mechanism, const CurveKeyPair& keys)
{
    // The key is compared too, so a key file replaced by one with another secret key counts as a
    // change while CURVE stays on.
    if (mechanism == m_mechanism && keys.secretKey == m_serverKey)
        return std::nullopt;
    const Mechanism before = m_mechanism;
    // Stored before the caller has acted on it: a change is returned once, and the next call with
    // the same mechanism and key returns nothing. The caller must therefore apply what it gets.
    m_mechanism = mechanism;
    m_serverKey = keys.secretKey;
    if (mechanism == Mechanism::curve)
        m_lines.line() << " CURVE on: publishers need server key " << keys.publicKey;
    else if (mechanism == Mechanism::null && before != Mechanism::null)
        m_lines.line() << " CURVE off: publishers connect without keys, in the clear";
    return MechanismChange{mechanism, keys};
}

void PublisherGate::reset()
{
    m_mechanism = Mechanism::null;
    m_serverKey = SecretKey();
    // With no path remembered, the next followKeyFile() looks at once, whatever is left of the
    // period. m_closedReason may stay: the mechanism is no longer closed, so a file still unfit
    // gets its line again.
    m_keyFilePath.reset();
    m_publisherKeys = FollowedPublisherKeys();
    m_keyFoldersFollowed.reset();
}

} // namespace nx::vms_server_plugins::analytics::sample
