/*
 * Runs readKeyFolder() and FollowedPublisherKeys against real files with freshly made keys. The
 * fixture creates a "publishers" folder under the working directory, and its mkdir() must succeed,
 * so a test has to start where no such folder exists. The tests go from a single reading of fit
 * and unfit files, through folders that cannot be used, to one FollowedPublisherKeys object asked
 * again and again while files and setting change. In that long test each step builds on the state
 * the steps before it left.
 */
#include "keys/key_folder.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keys/certificate.h"

namespace nx::vms_server_plugins::analytics::sample {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The inner block closes the stream, so the content is written out before the mode changes.
// chmod() sets the mode exactly, where a mode given at creation would be cut by the umask: 0666
// would commonly become 0644.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    {
        std::ofstream output(path, std::ios::trunc);
        output << content;
    }
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
}

// Turns the 40-character text into the 32 raw bytes that accepts() takes. The decoded key is used
// unchecked, so pass only well-formed keys.
std::string keyBytes(const std::string& publicKey)
{
    const auto key = decodeKey(publicKey);
    return std::string(key->begin(), key->end());
}

/** A folder of certificates under the test's working directory, by its absolute path. */
class KeyFolderTest: public ::testing::Test
{
protected:
    // The path is made absolute because the setting refuses a relative one, as the last test
    // shows.
    void SetUp() override
    {
        char here[4096];
        ASSERT_TRUE(::getcwd(here, sizeof(here)));
        m_folder = std::string(here) + "/publishers";
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0755), 0);
    }

    std::string at(const std::string& name) const { return m_folder + "/" + name; }

    /** A new publisher's public certificate in the folder; its public key. */
    std::string addPublisher(const std::string& name, mode_t mode = 0644)
    {
        const CurveKeyPair keys = newKeyPair();
        writeFile(at(name), publicCertificateText(keys.publicKey), mode);
        return keys.publicKey;
    }

    std::string m_folder;
};

TEST_F(KeyFolderTest, EveryCertificateGivesItsKeyAndAnUnfitFileIsLeftOutAlone)
{
    const std::string first = addPublisher("camera-1");
    const CurveKeyPair second = newKeyPair();
    // A secret certificate counts with its public key, as CZMQ's store takes it.
    writeFile(at("camera-2_secret"), secretCertificateText(second), 0600);
    // The same key as in camera-2_secret, to give a duplicate.
    writeFile(at("camera-2"), publicCertificateText(second.publicKey));
    const std::string flat = newKeyPair().publicKey;
    writeFile(at("old-style"), "public-key = \"" + flat + "\"\n");
    // Its content is a valid certificate; the mode alone keeps its key out.
    const std::string open = addPublisher("open-to-all", 0666);
    writeFile(at("notes.txt"), "curve\n    public-key = \"not a key\"\n");
    // This file and the subfolder below are passed over silently: neither may show up in leftOut.
    writeFile(at(".camera-3.swp"), "half a certificate");
    ASSERT_EQ(::mkdir(at("old").c_str(), 0755), 0);
    addPublisher("old/camera-0");

    const KeyFolderResult read = readKeyFolder(m_folder);

    EXPECT_EQ(read.error, "");
    // camera-1, camera-2, camera-2_secret and old-style give a key each, which makes 4; the
    // camera-2 pair shares one, which leaves 3 keys.
    EXPECT_EQ(read.certificates, 4);
    EXPECT_EQ(read.keys.size(), 3U);
    EXPECT_THAT(read.leftOut,
        ElementsAre(at("notes.txt") + ": line 2: public-key is not 40 Z85 characters",
            at("open-to-all")
                + ": writable by its group or others (mode 0666), who could grant "
                  "themselves access with it: chmod go-w it"));
    const PublisherKeyFilter setting = PublisherKeyFilter::parse(m_folder);
    FollowedPublisherKeys keys;
    keys.follow(setting);
    for (const std::string& key: {first, second.publicKey, flat})
        EXPECT_TRUE(keys.accepts(setting, keyBytes(key))) << key;
    EXPECT_FALSE(keys.accepts(setting, keyBytes(open)));
    EXPECT_FALSE(keys.accepts(setting, keyBytes(newKeyPair().publicKey)));
}

TEST_F(KeyFolderTest, AFolderOthersMayChangeOrThatIsNoneCountsForNothing)
{
    addPublisher("camera-1");
    const struct
    {
        std::string path;
        // 0 leaves the mode alone, for the path that does not exist and so has nothing to chmod.
        mode_t mode;
        std::string error;
    } cases[] = {
        {m_folder, 0775,
            "folder " + m_folder
                + ": writable by its group or others (mode 0775), who could grant "
                  "themselves access: chmod go-w it"},
        {m_folder, 0757, "(mode 0757)"},
        {at("camera-1"), 0644, "folder " + at("camera-1") + ": not a folder"},
        {at("absent"), 0, "folder " + at("absent") + ": missing, or not reachable"},
    };
    for (const auto& c: cases)
    {
        if (c.mode != 0)
        {
            ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        }
        const KeyFolderResult read = readKeyFolder(c.path);
        EXPECT_THAT(read.error, HasSubstr(c.error));
        EXPECT_TRUE(read.keys.empty());
        // The first two cases change the shared folder itself. Its mode is put back so that the
        // next case fails for its own reason only.
        ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
    }
    // Giving a file to another user takes root, so this part is passed over for other users. A
    // foreign owner of the folder spoils the whole reading, while a foreign owner of one
    // certificate only gets that file left out.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::chown(m_folder.c_str(), 65534, 65534), 0);
        EXPECT_THAT(readKeyFolder(m_folder).error, HasSubstr("owned by user 65534"));
        ASSERT_EQ(::chown(m_folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(at("camera-1").c_str(), 65534, 65534), 0);
        EXPECT_THAT(readKeyFolder(m_folder).leftOut,
            ElementsAre(HasSubstr("camera-1: owned by user 65534")));
    }
}

TEST_F(KeyFolderTest, IsFollowedAsItsCertificatesComeChangeAndGo)
{
    const std::string listed = newKeyPair().publicKey;
    const std::string first = addPublisher("camera-1");
    // The folder is named twice on purpose: folders() keeps both, yet follow() below reads it once
    // and returns one line.
    const PublisherKeyFilter setting =
        PublisherKeyFilter::parse(listed + ", " + m_folder + "/, " + m_folder + "/");
    EXPECT_THAT(setting.folders(), ElementsAre(m_folder + "/", m_folder + "/"));
    FollowedPublisherKeys keys;

    EXPECT_THAT(keys.follow(setting),
        ElementsAre(
            "AllowedPublisherKeys folder " + m_folder + "/: 1 public keys from 1 certificates"));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(listed)));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(first)));
    EXPECT_THAT(keys.follow(setting), ElementsAre());

    // A new certificate put in place by a rename.
    const CurveKeyPair second = newKeyPair();
    // Written outside the folder and then moved in, so the folder never holds a half-written
    // certificate.
    writeFile("camera-2.tmp", publicCertificateText(second.publicKey));
    ASSERT_EQ(::rename("camera-2.tmp", at("camera-2").c_str()), 0);
    EXPECT_THAT(
        keys.follow(setting), ElementsAre(HasSubstr(": 2 public keys from 2 certificates")));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(second.publicKey)));

    // Rewritten in place with another key of the same length: the old key goes.
    const std::string replacement = addPublisher("camera-1");
    // Within one tick of the file system's clock, as a fast test may be, the times would not
    // tell: this rewrite is dated apart, as one a person makes is.
    const timespec dated[2] = {{12345, 0}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("camera-1").c_str(), dated, 0), 0);
    // The count is 2 before and after, so it cannot show which key was replaced; the two checks
    // below do.
    EXPECT_THAT(keys.follow(setting), ElementsAre(HasSubstr(": 2 public keys")));
    EXPECT_FALSE(keys.accepts(setting, keyBytes(first)));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(replacement)));

    // A certificate made unfit is left out; the others stay.
    ASSERT_EQ(::chmod(at("camera-2").c_str(), 0666), 0);
    // A change of mode is enough for another reading. The line with the count comes first, then
    // one for each file left out.
    EXPECT_THAT(keys.follow(setting),
        ElementsAre(HasSubstr(": 1 public keys"), HasSubstr("left out " + at("camera-2") + ":")));
    EXPECT_FALSE(keys.accepts(setting, keyBytes(second.publicKey)));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(replacement)));
    // A certificate left out is no error of the folder, so error() stays empty and the other keys
    // still count.
    EXPECT_EQ(keys.error(setting), "");

    // The folder gone: every key is refused, the listed one too, until it is back.
    ASSERT_EQ(::rename(m_folder.c_str(), "moved"), 0);
    EXPECT_THAT(keys.follow(setting),
        ElementsAre("AllowedPublisherKeys folder " + m_folder
            + "/: missing, or not reachable by this server's user; every publisher key is "
              "refused"));
    EXPECT_THAT(keys.error(setting), HasSubstr("missing"));
    // The listed key needs no folder, but accepts() refuses at a folder's error before it gets to
    // the setting's own list.
    EXPECT_FALSE(keys.accepts(setting, keyBytes(listed)));
    EXPECT_FALSE(keys.accepts(setting, keyBytes(replacement)));
    ASSERT_EQ(::rename("moved", m_folder.c_str()), 0);
    EXPECT_THAT(
        keys.follow(setting), ElementsAre(HasSubstr(": 1 public keys"), HasSubstr("left out")));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(listed)));

    // A setting without the folder: its keys count no more, before a look and after.
    const PublisherKeyFilter without = PublisherKeyFilter::parse(listed);
    // follow() has not run with this setting yet and the folder is still remembered, but accepts()
    // looks only at folders the given setting names.
    EXPECT_FALSE(keys.accepts(without, keyBytes(replacement)));
    // Forgetting a folder gives no line for the log.
    EXPECT_THAT(keys.follow(without), ElementsAre());
    EXPECT_TRUE(keys.accepts(without, keyBytes(listed)));
    EXPECT_FALSE(keys.accepts(without, keyBytes(replacement)));
    // An empty setting accepts any key.
    EXPECT_TRUE(keys.accepts(PublisherKeyFilter::parse(""), keyBytes(replacement)));

    // Named again, the folder counts once it has been read again.
    EXPECT_FALSE(keys.accepts(setting, keyBytes(replacement)));
    // The files have not changed since the last reading, but the folder was forgotten in between,
    // so it is read and logged as a new one.
    EXPECT_THAT(
        keys.follow(setting), ElementsAre(HasSubstr(": 1 public keys"), HasSubstr("left out")));
    EXPECT_TRUE(keys.accepts(setting, keyBytes(replacement)));
}

TEST_F(KeyFolderTest, AMalformedSettingRefusesEveryKeyWhateverItsFoldersHold)
{
    const std::string key = addPublisher("camera-1");
    // The first part is a good folder; the relative "publishers" makes the setting as a whole
    // malformed.
    const PublisherKeyFilter setting = PublisherKeyFilter::parse(m_folder + ", publishers");
    FollowedPublisherKeys keys;
    // Run first, so that the refusal below cannot come merely from a folder not yet read.
    keys.follow(setting);
    EXPECT_THAT(keys.error(setting), HasSubstr("nor the absolute path of a folder"));
    EXPECT_FALSE(keys.accepts(setting, keyBytes(key)));
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
