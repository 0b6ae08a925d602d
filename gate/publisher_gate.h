#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worker/worker.h"

#include "gate/service_access.h"
#include "keys/curve_keys.h"
#include "keys/key_folder.h"

namespace nx::vms_server_plugins::analytics::sample {

/** How the service socket takes publishers now. */
enum class Mechanism
{
    /** ZeroMQ's NULL: no key, in the clear; addresses checked at ZAP. */
    null,
    /** CURVE with the key file's key. */
    curve,
    /** The key file is unfit: nothing bound, nothing forwarded. */
    closed,
};

/** Why a publisher, a connection or one of its frames is refused. */
enum class RefusalCause
{
    /** Its address holds the most connections one address may. */
    connectionBound,
    /** Its address is not in AllowedPublishers. */
    address,
    /** AllowedPublishers is malformed: every publisher is refused. */
    publishersMalformed,
    /** CurveSecretKeyFile is unfit: the service port hears no one. */
    portClosed,
    /** It does not speak CURVE, which the service port requires. */
    curveRequired,
    /** It speaks CURVE, but the service port has no key file. */
    curveUnexpected,
    /** Its key is not in AllowedPublisherKeys. */
    key,
    /** AllowedPublisherKeys is malformed: every key is refused. */
    keysMalformed,
    /** Its CURVE handshake failed: it holds a wrong server public key. */
    wrongServerKey,
    /** It broke ZeroMQ's protocol otherwise. */
    protocol,
};

inline constexpr std::size_t kRefusalCauseCount = 10;

/**
 * The answer to whether a publisher may go on: admitted (with the ZAP user id its frames will
 * carry, for a handshake), or refused with its cause and the text its log line gives.
 */
class Verdict
{
public:
    static Verdict admit(std::string userId = {})
    {
        return Verdict(std::nullopt, {}, std::move(userId));
    }
    static Verdict refuse(RefusalCause cause, std::string text)
    {
        return Verdict(cause, std::move(text), {});
    }

    bool admitted() const { return !m_cause; }

    /** Only for a refusal. */
    RefusalCause cause() const { return *m_cause; }

    /** Why it is refused; empty when admitted. */
    const std::string& text() const { return m_text; }

    /** What ZAP tells the socket of an admitted handshake ("null", "curve:<key>"). */
    const std::string& userId() const { return m_userId; }

private:
    Verdict(std::optional<RefusalCause> cause, std::string text, std::string userId):
        m_cause(cause),
        m_text(std::move(text)),
        m_userId(std::move(userId))
    {}

    std::optional<RefusalCause> m_cause;
    std::string m_text;
    std::string m_userId;
};

/** What the service socket is to take from now on: its listeners bound again with it. */
struct MechanismChange
{
    Mechanism mechanism = Mechanism::null;
    /** The CURVE server's keys; empty unless the mechanism is curve. */
    CurveKeyPair keys;
};

/**
 * Who may publish on the service socket: the verdicts on a publisher's address, mechanism and
 * key, at its handshake and for each frame it sends, and the mechanism CurveSecretKeyFile
 * chooses. Touches no socket: the relay applies the mechanism it is handed, and answers the
 * handshakes and drops the frames by the verdicts. Writes the key file's lines (CURVE on, off,
 * the port closed). Used by the relay thread only.
 */
class PublisherGate
{
public:
    using Clock = std::chrono::steady_clock;

    /** `lines` writes the gate's lines and must outlive it. */
    PublisherGate(
        const zelvaron::worker::Worker& lines, std::chrono::milliseconds keyFileCheckPeriod);

    Mechanism mechanism() const { return m_mechanism; }

    /** Whether frames need a verdict at all: not while anyone may publish in the clear. */
    bool judgesFrames(const ServiceAccess& access) const
    {
        return !access.publishers.acceptsAnyone() || m_mechanism != Mechanism::null;
    }

    /**
     * A frame of an admitted connection, by its peer's address and the ZAP user id it
     * carries, which `readUserId()` gives (asked only under CURVE, since a frame's metadata
     * costs a look-up). A connection made before CURVE was switched on, or with a key the list
     * has dropped since, is heard no more; a closed port hears no one.
     */
    template <class ReadUserId>
    Verdict frameVerdict(
        const ServiceAccess& access, const std::string& address, ReadUserId readUserId) const
    {
        Verdict byConnection = connectionVerdict(access, address);
        if (!byConnection.admitted() || m_mechanism != Mechanism::curve)
            return byConnection;
        return frameKeyVerdict(access, readUserId());
    }

    /**
     * A handshake, by the peer's address, its mechanism's name as ZAP names it ("NULL",
     * "CURVE") and its credentials (CURVE: the publisher's public key, kCurveKeyBytes).
     */
    Verdict handshakeVerdict(const ServiceAccess& access, const std::string& address,
        std::string_view mechanism, std::string_view credentials) const;

    /** A handshake that ZeroMQ failed itself, by its protocol error (ZMQ_PROTOCOL_ERROR_*). */
    Verdict protocolVerdict(std::uint32_t error) const;

    /** A connection that left without saying its mechanism while the port speaks CURVE. */
    static Verdict curveRequired();

    /** A connection over the bound of one address. */
    static Verdict connectionBound(int maxConnectionsPerAddress);

    /**
     * Looks at the key file when its period is up or CurveSecretKeyFile changed (one stat()
     * when nothing did), and likewise at the folders of certificates AllowedPublisherKeys
     * names (one stat() per folder and per certificate; a folder is read again when one
     * changed, and says so in a line). Returns the mechanism the service socket must switch
     * to, if it is another or has another key; every endpoint is then to be unbound and bound
     * again, since a listener keeps the options of its bind.
     */
    std::optional<MechanismChange> followKeyFile(const ServiceAccess& access);

    /** Back to NULL and no key file looked at, as for a new service socket. */
    void reset();

private:
    /** The address, and whether the port is open at all. */
    Verdict connectionVerdict(const ServiceAccess& access, const std::string& address) const;
    /** Under CURVE: the key in a frame's user id. */
    Verdict frameKeyVerdict(const ServiceAccess& access, std::string_view userId) const;
    /** A CURVE key, by AllowedPublisherKeys and its folders' certificates. */
    Verdict keyVerdict(const ServiceAccess& access, std::string_view keyText,
        const std::optional<std::array<std::uint8_t, kCurveKeyBytes>>& key,
        std::string userId) const;
    /** Looks at AllowedPublisherKeys's folders when their period is up or the setting changed. */
    void followPublisherKeys(const ServiceAccess& access, Clock::time_point now);
    std::optional<MechanismChange> closeServicePort(const std::string& reason);
    std::optional<MechanismChange> use(Mechanism mechanism, const CurveKeyPair& keys);

    const zelvaron::worker::Worker& m_lines;
    const std::chrono::milliseconds m_keyFileCheckPeriod;
    Mechanism m_mechanism = Mechanism::null;
    /** The key the service socket's endpoints were bound with; empty without CURVE. */
    SecretKey m_serverKey;
    std::string m_closedReason;
    /** CurveSecretKeyFile as last looked at; unset until the first look. */
    std::optional<std::string> m_keyFilePath;
    FileIdentity m_keyFileIdentity;
    Clock::time_point m_nextKeyCheck{};
    /** The certificates of AllowedPublisherKeys's folders, followed with the key file. */
    FollowedPublisherKeys m_publisherKeys;
    /** The folders of AllowedPublisherKeys as last followed; unset until the first look. */
    std::optional<std::vector<std::string>> m_keyFoldersFollowed;
    Clock::time_point m_nextKeyFolderCheck{};
};

} // namespace nx::vms_server_plugins::analytics::sample
