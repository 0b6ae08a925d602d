/*
 * Checks the verdicts PublisherGate gives on handshakes, frames and protocol errors, and how they
 * shift as followKeyFile() moves the gate between the NULL, CURVE and closed mechanisms. Each test
 * builds ServiceAccess values, lets the gate follow the key file where one matters, and compares
 * the verdict, flattened to one string, with the expected one. The gate remembers its mechanism
 * between calls, so followKeyFile() must run before a verdict that depends on a key file. The
 * CURVE tests work on real key files in a temporary folder.
 */
#include "gate/publisher_gate.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zmq.h>

#include "diagnostics/log_capture.h"
#include "worker/stop_flag.h"
#include "worker/worker.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using zelvaron::testing::LogCapture;

// Sets each list both as delivered text and parsed from that same text, so the two forms cannot
// disagree. The address keeps its default.
ServiceAccess accessWith(const std::string& publishers, const std::string& publisherKeys = "",
    const std::string& keyFile = "")
{
    ServiceAccess access;
    access.allowedPublishers = publishers;
    access.publishers = PublisherFilter::parse(publishers);
    access.allowedPublisherKeys = publisherKeys;
    access.publisherKeys = PublisherKeyFilter::parse(publisherKeys);
    access.curveSecretKeyFile = keyFile;
    return access;
}

/** What a frame's metadata would give. */
auto userId(std::string text)
{
    // The text is captured by copy because the returned view points into the closure's own string;
    // a reference to the parameter would dangle once userId() returns. The view is good only while
    // the closure lives.
    return [text]()
    {
        return std::string_view(text);
    };
}

/** A refusal's cause and text, or "admitted" and the user id. */
std::string shown(const Verdict& verdict)
{
    // An admitted frame is expected to carry an empty user id, hence "admitted " with its trailing
    // blank below; an admitted handshake carries "null" or "curve:" and the key.
    if (verdict.admitted())
        return "admitted " + verdict.userId();
    // The cause's number goes in front so that a right text under a wrong cause still fails the
    // comparison.
    return std::to_string((int) verdict.cause()) + " " + verdict.text();
}

// Must build the same form as shown(), since the tests compare the two strings.
std::string refused(RefusalCause cause, const std::string& text)
{
    return std::to_string((int) cause) + " " + text;
}

// The members are built in the order declared: lines needs stop, and gate needs lines, so the
// order must stay.
class PublisherGateTest: public ::testing::Test
{
protected:
    zelvaron::worker::StopFlag stop;
    zelvaron::worker::Worker lines{"relay", stop,
        []()
        {
            return std::string("[gate] ");
        }};
    PublisherGate gate{lines, std::chrono::milliseconds(0)};
};

// followKeyFile() is not called here, so the gate stays in the mechanism it starts with.
TEST_F(PublisherGateTest, WithoutAKeyFileAddressesAloneDecideAndARefusalSaysWhy)
{
    const ServiceAccess open = accessWith("");
    const ServiceAccess listed = accessWith("192.0.2.7");
    // 300 does not fit in an IPv4 byte, so this list cannot be parsed.
    const ServiceAccess malformed = accessWith("192.0.2.300");
    // With neither an address list nor a key file there is nothing to check a frame against.
    EXPECT_FALSE(gate.judgesFrames(open));
    EXPECT_TRUE(gate.judgesFrames(listed));

    EXPECT_EQ(shown(gate.frameVerdict(listed, "192.0.2.7", userId("null"))), "admitted ");
    EXPECT_EQ(shown(gate.frameVerdict(listed, "192.0.2.8", userId("null"))),
        refused(RefusalCause::address, "not in AllowedPublishers"));
    // A malformed list refuses everyone rather than admitting everyone, as the empty list does.
    EXPECT_EQ(shown(gate.frameVerdict(malformed, "192.0.2.7", userId("null"))),
        refused(RefusalCause::publishersMalformed,
            "AllowedPublishers is malformed, every publisher is refused"));

    // The id "null" given here is what the frame checks above receive back through userId("null").
    EXPECT_EQ(shown(gate.handshakeVerdict(open, "192.0.2.7", "NULL", "")), "admitted null");
    EXPECT_EQ(shown(gate.handshakeVerdict(listed, "192.0.2.8", "NULL", "")),
        refused(RefusalCause::address, "not in AllowedPublishers"));
    EXPECT_EQ(shown(gate.handshakeVerdict(open, "192.0.2.7", "PLAIN", "")),
        refused(
            RefusalCause::curveRequired, "not speaking CURVE, which the service port requires"));

    // The same mismatch code has opposite meanings by mechanism: without a key file the peer spoke
    // CURVE unasked; in the CURVE test below it failed to speak it.
    EXPECT_EQ(shown(gate.protocolVerdict(ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH)),
        refused(RefusalCause::curveUnexpected,
            "speaks CURVE, but the service port has no CurveSecretKeyFile"));
    EXPECT_EQ(shown(gate.protocolVerdict(ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC)),
        refused(RefusalCause::wrongServerKey,
            "CURVE handshake failed: it holds a wrong server public key"));
    // A code without a text of its own falls back to the general cause and is shown in
    // hexadecimal.
    EXPECT_EQ(shown(gate.protocolVerdict(0x10000001)),
        refused(RefusalCause::protocol, "broke ZeroMQ's protocol (error 0x10000001)"));
    EXPECT_EQ(shown(PublisherGate::connectionBound(3)),
        refused(RefusalCause::connectionBound,
            "holds 3 unfinished handshakes already, the most one address may"));
}

TEST_F(PublisherGateTest, AnUnfitKeyFileClosesThePortOnceAndItsLineComesOnce)
{
    // Made before followKeyFile() so that the line logged by the first call is caught.
    LogCapture log;
    const ServiceAccess access = accessWith("", "", "/nonexistent/zelvaron/server.key");
    // An unreadable key file closes the port instead of falling back to NULL, which would let
    // publishers in without a key.
    const std::optional<MechanismChange> change = gate.followKeyFile(access);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->mechanism, Mechanism::closed);
    EXPECT_EQ(gate.mechanism(), Mechanism::closed);
    // Looked at again, the same file: nothing to switch, nothing said.
    EXPECT_FALSE(gate.followKeyFile(access));
    // One line after two calls shows that the second call logged nothing.
    EXPECT_EQ(log.linesContaining("CurveSecretKeyFile refused").size(), 1U);

    // The empty address list would admit this publisher; the closed port overrides it.
    EXPECT_EQ(shown(gate.frameVerdict(access, "192.0.2.7", userId("null"))),
        refused(RefusalCause::portClosed, "the service port is closed (CurveSecretKeyFile unfit)"));
    EXPECT_EQ(shown(gate.handshakeVerdict(access, "192.0.2.7", "NULL", "")),
        refused(RefusalCause::portClosed, "the service port is closed (CurveSecretKeyFile unfit)"));

    // Back to no key file: NULL again, and a new service socket starts from NULL too.
    const std::optional<MechanismChange> off = gate.followKeyFile(accessWith(""));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->mechanism, Mechanism::null);
    gate.reset();
    EXPECT_EQ(gate.mechanism(), Mechanism::null);
}

TEST_F(PublisherGateTest, WithCurveTheKeyDecidesAtTheHandshakeAndForEachFrame)
{
    // libzmq can be built without CURVE, so the test is skipped there rather than failed.
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    // mkdtemp() overwrites the X's in place, so this has to be a writable array and not a pointer
    // to a literal.
    char folder[] = "/tmp/zelvaron-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string keyFile = std::string(folder) + "/server.key";
    const CurveKeyPair server = writeNewKeyFile(keyFile);
    const CurveKeyPair listed = newKeyPair();
    const CurveKeyPair other = newKeyPair();
    // Only the first publisher's key is listed; the other pair is equally well formed, so the list
    // alone tells them apart.
    const ServiceAccess access = accessWith("", listed.publicKey, keyFile);

    LogCapture log;
    const std::optional<MechanismChange> change = gate.followKeyFile(access);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->mechanism, Mechanism::curve);
    EXPECT_EQ(change->keys.publicKey, server.publicKey);
    EXPECT_EQ(
        log.linesContaining("CURVE on: publishers need server key " + server.publicKey).size(), 1U);
    EXPECT_TRUE(gate.judgesFrames(access));

    // The gate takes the client key as raw bytes, while lists and key files hold text. The size is
    // passed along because a raw key may contain zero bytes.
    const auto bytes = [](const CurveKeyPair& keys)
    {
        const auto key = decodeKey(keys.publicKey);
        return std::string(reinterpret_cast<const char*>(key->data()), key->size());
    };
    EXPECT_EQ(shown(gate.handshakeVerdict(access, "192.0.2.7", "CURVE", bytes(listed))),
        "admitted curve:" + listed.publicKey);
    EXPECT_EQ(shown(gate.handshakeVerdict(access, "192.0.2.7", "CURVE", bytes(other))),
        refused(
            RefusalCause::key, "key " + keyHint(other.publicKey) + " not in AllowedPublisherKeys"));
    EXPECT_EQ(shown(gate.handshakeVerdict(access, "192.0.2.7", "NULL", "")),
        refused(
            RefusalCause::curveRequired, "not speaking CURVE, which the service port requires"));
    // The gate still follows the same key file, but the list comes from the access passed in, so a
    // malformed one refuses even the key admitted above.
    EXPECT_EQ(shown(gate.handshakeVerdict(
                  accessWith("", "not a key", keyFile), "192.0.2.7", "CURVE", bytes(listed))),
        refused(RefusalCause::keysMalformed,
            "key " + keyHint(listed.publicKey)
                + ": AllowedPublisherKeys is malformed, every key is refused"));

    EXPECT_EQ(shown(gate.frameVerdict(access, "192.0.2.7", userId("curve:" + listed.publicKey))),
        "admitted ");
    // A publisher that connected under NULL keeps the id "null" after CURVE is switched on, so its
    // frames must be refused although its handshake was once admitted.
    EXPECT_EQ(shown(gate.frameVerdict(access, "192.0.2.7", userId("null"))),
        refused(RefusalCause::curveRequired,
            "connected without CURVE, which the service port now requires"));
    EXPECT_EQ(shown(gate.protocolVerdict(ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH)),
        refused(
            RefusalCause::curveRequired, "not speaking CURVE, which the service port requires"));

    ::unlink(keyFile.c_str());
    ::unlink(publicTwinPath(keyFile).c_str());
    ::rmdir(folder);
}

TEST_F(PublisherGateTest, AFolderOfCertificatesIsFollowedWithTheKeyFile)
{
    if (!curveSupported())
        GTEST_SKIP() << "this libzmq has no CURVE";
    char folder[] = "/tmp/zelvaron-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // mkdtemp() creates the folder with mode 0700; 0755 is the accepted state that the later 0777
    // departs from.
    ASSERT_EQ(::chmod(folder, 0755), 0);
    const std::string keyFile = std::string(folder) + "/server.key";
    writeNewKeyFile(keyFile);
    const CurveKeyPair publisher = newKeyPair();
    const std::string certificate = std::string(folder) + "/camera-host.key.pub";
    const ServiceAccess access = accessWith("", folder, keyFile);
    const auto key = decodeKey(publisher.publicKey);
    const std::string bytes(reinterpret_cast<const char*>(key->data()), key->size());

    // The folder holds the key file and its twin only: the publisher's key is not in it yet.
    LogCapture log;
    ASSERT_TRUE(gate.followKeyFile(access));
    // The key file and its public twin both count as certificates but hold the same public key,
    // hence 1 key from 2.
    EXPECT_EQ(log.linesContaining(" AllowedPublisherKeys folder " + std::string(folder)
                     + ": 1 public keys from 2 certificates")
                  .size(),
        1U);
    EXPECT_EQ(shown(gate.handshakeVerdict(access, "192.0.2.7", "CURVE", bytes)),
        refused(RefusalCause::key,
            "key " + keyHint(publisher.publicKey) + " not in AllowedPublisherKeys"));

    {
        // The temporary stream closes at the end of this statement, so the certificate is complete
        // on disk before the gate looks again.
        std::ofstream(certificate) << "curve\n    public-key = \"" << publisher.publicKey << "\"\n";
    }
    ASSERT_EQ(::chmod(certificate.c_str(), 0644), 0);
    // No change is returned because mechanism and server key are the same, yet the call has taken
    // in the new certificate, as the next verdicts show with the same access.
    EXPECT_FALSE(gate.followKeyFile(access));
    EXPECT_EQ(shown(gate.handshakeVerdict(access, "192.0.2.7", "CURVE", bytes)),
        "admitted curve:" + publisher.publicKey);
    EXPECT_EQ(shown(gate.frameVerdict(access, "192.0.2.7", userId("curve:" + publisher.publicKey))),
        "admitted ");

    // Now any local user could drop a certificate into the folder, so its keys stop counting,
    // including the one admitted a moment ago.
    ASSERT_EQ(::chmod(folder, 0777), 0);
    gate.followKeyFile(access);
    EXPECT_EQ(shown(gate.frameVerdict(access, "192.0.2.7", userId("curve:" + publisher.publicKey))),
        refused(RefusalCause::keysMalformed,
            "key " + keyHint(publisher.publicKey)
                + ": a folder of AllowedPublisherKeys is unfit, every key is refused"));
    EXPECT_EQ(log.linesContaining("every publisher key is refused").size(), 1U);

    // All three files have to go first, since rmdir() removes only an empty folder.
    for (const std::string& file: {keyFile, publicTwinPath(keyFile), certificate})
        ::unlink(file.c_str());
    ::rmdir(folder);
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
