// Certificates through CZMQ itself: what its zcert_save writes is this server's key file, what
// this server writes loads in its zcert_load, and folders of certificates go both ways. Built
// against libczmq where it is installed; the tests skip, saying so, where it is not.

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keys/curve_keys.h"
#include "keys/key_folder.h"

#if defined(ZELVARON_HAVE_CZMQ)
#include <czmq.h>
#endif

namespace nx::vms_server_plugins::analytics::sample {
namespace {

#if defined(ZELVARON_HAVE_CZMQ)

/** A CZMQ certificate that goes with the test. */
struct Certificate
{
    Certificate(): cert(zcert_new()) {}
    explicit Certificate(zcert_t* loaded): cert(loaded) {}
    ~Certificate() { zcert_destroy(&cert); }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    std::string publicKey() const { return zcert_public_txt(cert); }
    std::string secretKey() const { return zcert_secret_txt(cert); }

    zcert_t* cert;
};

std::string keyBytes(const std::string& publicKey)
{
    const auto key = decodeKey(publicKey);
    return std::string(key->begin(), key->end());
}

TEST(CzmqCertificate, ASecretCertificateCzmqSavedIsTheKeyFile)
{
    for (const char* name: {"server", "a \"quoted\" name, which CZMQ cannot read back"})
    {
        ::unlink("server.cert");
        ::unlink("server.cert_secret");
        Certificate saved;
        zcert_set_meta(saved.cert, "name", "%s", name);
        zcert_set_meta(saved.cert, "organization", "%s", "Zelvaron tests");
        ASSERT_EQ(zcert_save(saved.cert, "server.cert"), 0);

        const KeyFileResult read = readKeyFile("server.cert_secret");
        ASSERT_TRUE(read.keys) << name << ": " << read.error;
        EXPECT_EQ(read.keys->publicKey, saved.publicKey());
        EXPECT_EQ(std::string(read.keys->secretKey.text()), saved.secretKey());

        // Its public twin is no key file, and the error points at the secret one.
        const KeyFileResult twin = readKeyFile("server.cert");
        EXPECT_FALSE(twin.keys);
        EXPECT_NE(twin.error.find("a public certificate"), std::string::npos) << twin.error;
    }
}

TEST(CzmqCertificate, ANewKeyFileLoadsInCzmqWithItsPublicTwin)
{
    // Named as CZMQ names a pair: zcert_load("server") takes server_secret, then server.
    const CurveKeyPair written = writeNewKeyFile("server_secret");
    {
        Certificate loaded(zcert_load("server"));
        ASSERT_TRUE(loaded.cert);
        EXPECT_EQ(loaded.publicKey(), written.publicKey);
        EXPECT_EQ(loaded.secretKey(), written.secretKey.text());
    }
    ASSERT_EQ(::rename("server_secret", "kept_away"), 0);
    {
        Certificate loaded(zcert_load("server"));
        ASSERT_TRUE(loaded.cert);
        EXPECT_EQ(loaded.publicKey(), written.publicKey);
        EXPECT_EQ(loaded.secretKey(), std::string(40, '0')) << "the public twin held a secret";
    }

    // Named otherwise: each of the two loads by its own name.
    const CurveKeyPair other = writeNewKeyFile("server.key");
    Certificate secret(zcert_load("server.key"));
    ASSERT_TRUE(secret.cert);
    EXPECT_EQ(secret.secretKey(), other.secretKey.text());
    Certificate twin(zcert_load("server.key.pub"));
    ASSERT_TRUE(twin.cert);
    EXPECT_EQ(twin.publicKey(), other.publicKey);
    EXPECT_EQ(twin.secretKey(), std::string(40, '0'));
}

TEST(CzmqCertificate, FoldersOfCertificatesGoBothWays)
{
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof(here)));
    const std::string folder = std::string(here) + "/publishers";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    // CZMQ's: public certificates, and a pair as zcert_save leaves it.
    Certificate first;
    Certificate second;
    Certificate paired;
    ASSERT_EQ(zcert_save_public(first.cert, (folder + "/first").c_str()), 0);
    ASSERT_EQ(zcert_save_public(second.cert, (folder + "/second").c_str()), 0);
    ASSERT_EQ(zcert_save(paired.cert, (folder + "/paired").c_str()), 0);
    // Ours: the twins of new key files.
    const CurveKeyPair ours = writeNewKeyFile(folder + "/ours_secret");

    const KeyFolderResult read = readKeyFolder(folder);
    ASSERT_EQ(read.error, "");
    EXPECT_TRUE(read.leftOut.empty()) << read.leftOut.front();
    EXPECT_EQ(read.keys.size(), 4U);
    const PublisherKeyFilter setting = PublisherKeyFilter::parse(folder);
    FollowedPublisherKeys keys;
    keys.follow(setting);
    for (const std::string& key:
        {first.publicKey(), second.publicKey(), paired.publicKey(), ours.publicKey})
        EXPECT_TRUE(keys.accepts(setting, keyBytes(key))) << key;

    zcertstore_t* store = zcertstore_new(folder.c_str());
    ASSERT_TRUE(store);
    EXPECT_TRUE(zcertstore_lookup(store, ours.publicKey.c_str()));
    EXPECT_TRUE(zcertstore_lookup(store, first.publicKey().c_str()));
    zcertstore_destroy(&store);
}

#else

TEST(CzmqCertificate, RoundTripsThroughCzmq)
{
    GTEST_SKIP() << "libczmq was not found when this was built (Debian's libczmq-dev, which "
                    "scripts/bootstrap.sh installs): the round trips through CZMQ are not tested";
}

#endif

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
