#include "keys/curve_keys.h"

#include <fstream>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

/** Writes a file of the given content and mode in the test's working directory. */
std::string fileWith(const std::string& name, const std::string& content, mode_t mode = 0600)
{
    {
        std::ofstream output(name, std::ios::trunc);
        output << content;
    }
    EXPECT_EQ(::chmod(name.c_str(), mode), 0);
    return name;
}

std::string keyFileText(const CurveKeyPair& keys)
{
    return "# server\npublic-key = \"" + keys.publicKey + "\"\nsecret-key = \""
        + keys.secretKey.text() + "\"\n";
}

struct KeyFileCase
{
    const char* name;
    /** The file's text, with $PUBLIC, $SECRET and $OTHER (another pair's public key). */
    const char* content;
    mode_t mode;
    /** Empty: the file is fit; otherwise a part of the error. */
    const char* error;
};

std::ostream& operator<<(std::ostream& stream, const KeyFileCase& testCase)
{
    return stream << testCase.name;
}

std::string expanded(std::string text, const CurveKeyPair& keys, const CurveKeyPair& other)
{
    for (const auto& [name, value]: {std::pair<std::string, std::string>{"$PUBLIC", keys.publicKey},
             {"$SECRET", keys.secretKey.text()}, {"$OTHER", other.publicKey}})
    {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    }
    return text;
}

class KeyFileTest: public ::testing::TestWithParam<KeyFileCase>
{};

TEST_P(KeyFileTest, IsTakenOnlyWhenPrivateAndWellFormedAndNeverQuotesTheSecret)
{
    const CurveKeyPair keys = newKeyPair();
    const CurveKeyPair other = newKeyPair();
    const std::string path =
        fileWith("server.key", expanded(GetParam().content, keys, other), GetParam().mode);

    const KeyFileResult result = readKeyFile(path);

    if (std::string(GetParam().error).empty())
    {
        ASSERT_TRUE(result.keys) << result.error;
        EXPECT_EQ(result.keys->publicKey, keys.publicKey);
        EXPECT_EQ(std::string(result.keys->secretKey.text()), keys.secretKey.text());
        return;
    }
    EXPECT_FALSE(result.keys);
    EXPECT_NE(result.error.find("key file server.key: "), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find(keys.secretKey.text()), std::string::npos);
    EXPECT_EQ(
        result.error.find(std::string(keys.secretKey.text()).substr(0, 8)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, KeyFileTest,
    ::testing::Values(
        KeyFileCase{"bothKeys", "public-key = \"$PUBLIC\"\nsecret-key = \"$SECRET\"\n", 0600, ""},
        KeyFileCase{"secretAloneUnquotedReadOnly", "  # c\n\nsecret-key=$SECRET", 0400, ""},
        KeyFileCase{"crlf", "secret-key = \"$SECRET\"\r\n", 0600, ""},
        KeyFileCase{"groupReadable", "secret-key = \"$SECRET\"\n", 0640,
            "open to its group or others (mode 0640)"},
        KeyFileCase{"worldReadable", "secret-key = \"$SECRET\"\n", 0604,
            "open to its group or others (mode 0604)"},
        KeyFileCase{"groupWritable", "secret-key = \"$SECRET\"\n", 0620, "(mode 0620)"},
        KeyFileCase{"noSecret", "public-key = \"$PUBLIC\"\n", 0600, "no secret-key line"},
        KeyFileCase{"otherPublicKey", "public-key = \"$OTHER\"\nsecret-key = \"$SECRET\"\n", 0600,
            "does not belong to its secret-key"},
        KeyFileCase{"shortSecret", "secret-key = \"$SECRET!\"\n", 0600,
            "line 1: secret-key is not 40 Z85 characters"},
        KeyFileCase{"notAnAssignment", "secret-key\n", 0600, "line 1 is not \"name = value\""},
        KeyFileCase{
            "unknownName", "secret-key = $SECRET\nprivate = 1\n", 0600, "line 2 names neither"},
        KeyFileCase{"repeated", "secret-key = $SECRET\nsecret-key = $SECRET\n", 0600,
            "line 2 repeats secret-key"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

TEST(KeyFile, MissingDirectoryAndOversizedFilesAreRefused)
{
    EXPECT_NE(readKeyFile("absent.key").error.find("No such file"), std::string::npos);
    ASSERT_EQ(::mkdir("keys", 0700), 0);
    EXPECT_NE(readKeyFile("keys").error.find("not a regular file"), std::string::npos);
    fileWith("large.key", std::string(20000, '#'));
    EXPECT_NE(readKeyFile("large.key").error.find("larger than a key file"), std::string::npos);
    EXPECT_NE(readKeyFile("").error.find("no path"), std::string::npos);
    // Another user's file, however closed, is not this server's key.
    if (::geteuid() == 0)
    {
        fileWith("theirs.key", keyFileText(newKeyPair()));
        ASSERT_EQ(::chown("theirs.key", 65534, 65534), 0);
        EXPECT_NE(readKeyFile("theirs.key").error.find("owned by user 65534"), std::string::npos);
    }
}

TEST(KeyFile, ANewFileIsTheOwnersAloneWhateverTheUmaskAndIsNeverReplaced)
{
    const mode_t previous = ::umask(0);
    const CurveKeyPair written = writeNewKeyFile("new.key");
    ::umask(previous);

    struct stat status
    {};
    ASSERT_EQ(::stat("new.key", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    const KeyFileResult read = readKeyFile("new.key");
    ASSERT_TRUE(read.keys) << read.error;
    EXPECT_EQ(read.keys->publicKey, written.publicKey);
    EXPECT_EQ(std::string(read.keys->secretKey.text()), written.secretKey.text());

    EXPECT_THROW(writeNewKeyFile("new.key"), std::runtime_error);
    EXPECT_EQ(readKeyFile("new.key").keys->publicKey, written.publicKey);
}

TEST(KeyFile, IdentityChangesWithTheContentOrTheFile)
{
    const CurveKeyPair keys = newKeyPair();
    fileWith("a.key", keyFileText(keys));
    const FileIdentity first = fileIdentity("a.key");
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(fileIdentity("a.key"), first);
    EXPECT_FALSE(fileIdentity("absent.key").exists);

    // Replaced by a rename, as a rotation is best done: another inode, even in the same second.
    fileWith("b.key", keyFileText(newKeyPair()));
    ASSERT_EQ(::rename("b.key", "a.key"), 0);
    EXPECT_NE(fileIdentity("a.key"), first);
    const FileIdentity renamed = fileIdentity("a.key");
    ASSERT_EQ(::chmod("a.key", 0644), 0);
    EXPECT_NE(fileIdentity("a.key"), renamed);
}

struct KeyListCase
{
    const char* name;
    const char* list;
    bool acceptsAny;
    /** Empty for a list that parses. */
    const char* error;
};

std::ostream& operator<<(std::ostream& stream, const KeyListCase& testCase)
{
    return stream << testCase.name;
}

class PublisherKeyListTest: public ::testing::TestWithParam<KeyListCase>
{};

TEST_P(PublisherKeyListTest, AcceptsListedKeysOnlyAndAMalformedListRefusesAll)
{
    const CurveKeyPair listed = newKeyPair();
    const CurveKeyPair unlisted = newKeyPair();
    std::string list = GetParam().list;
    for (std::size_t at; (at = list.find("$KEY")) != std::string::npos;)
        list.replace(at, 4, listed.publicKey);
    const PublisherKeyFilter filter = PublisherKeyFilter::parse(list);

    const auto bytes = [](const CurveKeyPair& keys)
    {
        const auto key = decodeKey(keys.publicKey);
        return std::string(key->begin(), key->end());
    };
    EXPECT_EQ(filter.acceptsAnyKey(), GetParam().acceptsAny);
    EXPECT_EQ(filter.error(), GetParam().error);
    const bool parsed = std::string(GetParam().error).empty();
    EXPECT_EQ(filter.accepts(bytes(listed)), parsed);
    EXPECT_EQ(filter.accepts(bytes(unlisted)), GetParam().acceptsAny);
    EXPECT_EQ(filter.accepts("short"), GetParam().acceptsAny);
}

INSTANTIATE_TEST_SUITE_P(Lists, PublisherKeyListTest,
    ::testing::Values(KeyListCase{"blank", " \t", true, ""},
        KeyListCase{"one", " $KEY ", false, ""},
        KeyListCase{"two", "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7 ,$KEY", false, ""},
        KeyListCase{
            "emptyItem", "$KEY,,", false, "item 2 (...) is not a public key of 40 Z85 characters"},
        KeyListCase{"notZ85", "$KEY, 0123456789012345678901234567890123456789~", false,
            "item 2 (01234567...) is not a public key of 40 Z85 characters"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
