/*
 * Runs the key file functions and the publisher filter on real files in the working directory and
 * on key pairs made for each test. Two parameterised tests take tables of texts with placeholders,
 * which are filled with the fresh keys before use; the other tests follow files through creation,
 * replacement and refusal. An empty `error` in a table means success. The tests leave their files
 * behind, so those calling writeNewKeyFile() or mkdir() need a directory where the names are still
 * free.
 */
#include "keys/curve_keys.h"

#include <fstream>
#include <iterator>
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
        // The inner block closes the stream, so the content is flushed before the mode changes and
        // before anyone reads the file.
        std::ofstream output(name, std::ios::trunc);
        output << content;
    }
    // The mode given at creation is cut by the umask, so it is set outright here. Doing it after
    // the write also lets a case ask for 0400.
    EXPECT_EQ(::chmod(name.c_str(), mode), 0);
    return name;
}

// The flat form, with the public key stated and a comment line on top.
std::string keyFileText(const CurveKeyPair& keys)
{
    return "# server\npublic-key = \"" + keys.publicKey + "\"\nsecret-key = \""
        + keys.secretKey.text() + "\"\n";
}

// One key file and what readKeyFile() should make of it. The keys do not exist yet when the table
// is built, so the content names them by placeholders.
struct KeyFileCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    /** The file's text, with $PUBLIC, $SECRET and $OTHER (another pair's public key). */
    const char* content;
    // Set with chmod, so it is the exact mode whatever the umask.
    mode_t mode;
    /** Empty: the file is fit; otherwise a part of the error. */
    const char* error;
};

// GoogleTest prints a failing parameter with this; without it the struct would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& stream, const KeyFileCase& testCase)
{
    return stream << testCase.name;
}

std::string expanded(std::string text, const CurveKeyPair& keys, const CurveKeyPair& other)
{
    for (const auto& [name, value]: {std::pair<std::string, std::string>{"$PUBLIC", keys.publicKey},
             {"$SECRET", keys.secretKey.text()}, {"$OTHER", other.publicKey}})
    {
        // Searches from the start again after each replacement, until the placeholder is gone.
        // Text around it stays, so "$SECRET!" becomes 41 characters.
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    }
    return text;
}

class KeyFileTest: public ::testing::TestWithParam<KeyFileCase>
{};

// Writes the case's file, reads it with readKeyFile() and follows one of two paths. A fit file
// must give back both keys, the public one even where the file does not state it. A refused one
// must leave `keys` unset, name the path and hold the expected fragment, without showing the
// secret.
TEST_P(KeyFileTest, IsTakenOnlyWhenPrivateAndWellFormedAndNeverQuotesTheSecret)
{
    const CurveKeyPair keys = newKeyPair();
    // Supplies a public key that is well formed but belongs to another secret.
    const CurveKeyPair other = newKeyPair();
    const std::string path =
        fileWith("server.key", expanded(GetParam().content, keys, other), GetParam().mode);

    const KeyFileResult result = readKeyFile(path);

    if (std::string(GetParam().error).empty())
    {
        // Stops the test here when there are no keys, since the next lines dereference them.
        ASSERT_TRUE(result.keys) << result.error;
        EXPECT_EQ(result.keys->publicKey, keys.publicKey);
        EXPECT_EQ(std::string(result.keys->secretKey.text()), keys.secretKey.text());
        return;
    }
    EXPECT_FALSE(result.keys);
    EXPECT_NE(result.error.find("key file server.key: "), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find(keys.secretKey.text()), std::string::npos);
    // Eight characters are as many as keyHint() shows of a public key, so a hint made from the
    // secret by mistake would be caught as well.
    EXPECT_EQ(
        result.error.find(std::string(keys.secretKey.text()).substr(0, 8)), std::string::npos);
}

/** What CZMQ's zcert_save puts at the head of a secret certificate. */
#define CZMQ_HEAD                                                                                  \
    "#   ****  Generated on 2027-01-03 03:31:33 by CZMQ  ****\n"                                   \
    "#   ZeroMQ CURVE **Secret** Certificate\n"                                                    \
    "#   DO NOT PROVIDE THIS FILE TO OTHER USERS nor change its permissions.\n\n"
#define CZMQ_CURVE "curve\n    public-key = \"$PUBLIC\"\n    secret-key = \"$SECRET\"\n"

// Modes 0640, 0604 and 0620 each set a single bit outside the owner's, as one is enough for a
// refusal. Where a file has two faults the case fixes which is reported: malformedOpenToAll is
// indented wrongly and open to others, and the mode must win, while czmqPublicOpenToAll has mode
// 0644 and must still be called a public certificate. The expected line numbers count from 1. The
// "$SECRET!" cases are refused for having 41 characters, one too many.
INSTANTIATE_TEST_SUITE_P(Files, KeyFileTest,
    ::testing::Values(
        // The flat form, as this server wrote it before certificates.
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
            "line 2 repeats secret-key"},
        // CZMQ's certificates, as zcert_save writes them and as people edit them.
        KeyFileCase{
            "czmqSecret", CZMQ_HEAD "metadata\n    name = \"server\"\n" CZMQ_CURVE, 0600, ""},
        KeyFileCase{"czmqEmptyMetadata", CZMQ_HEAD "metadata\n" CZMQ_CURVE, 0600, ""},
        KeyFileCase{"czmqCrlf",
            "#   CZMQ\r\n\r\nmetadata\r\ncurve\r\n    public-key = \"$PUBLIC\"\r\n"
            "    secret-key = \"$SECRET\"\r\n",
            0600, ""},
        KeyFileCase{"czmqUnreadableMetadataValue",
            "metadata\n    name = \"a \"quoted\" name\"\n    odd-item\n        deeper = "
            "1\n" CZMQ_CURVE,
            0400, ""},
        KeyFileCase{"singleQuotesCommentsCurveFirst",
            "  # moved here\ncurve   # the keys\n    secret-key = '$SECRET'   # ours\n"
            "    public-key = \"$PUBLIC\"\nmetadata\n",
            0600, ""},
        KeyFileCase{"byteOrderMark",
            "\xEF\xBB\xBF"
            "curve\n    secret-key = \"$SECRET\"\n",
            0600, ""},
        KeyFileCase{"czmqPublicAsSecret",
            "#   ZeroMQ CURVE Public Certificate\nmetadata\ncurve\n    public-key = \"$PUBLIC\"\n",
            0600,
            "a public certificate (its curve section has no secret-key): name the secret one "
            "instead (CZMQ names it as the public one with \"_secret\" added, --curve-keygen "
            "without \".pub\")"},
        KeyFileCase{"czmqPublicOpenToAll", "metadata\ncurve\n    public-key = \"$PUBLIC\"\n", 0644,
            "a public certificate"},
        KeyFileCase{"czmqSecretOpenToAll", CZMQ_HEAD "metadata\n" CZMQ_CURVE, 0644,
            "open to its group or others (mode 0644)"},
        KeyFileCase{"malformedOpenToAll", "curve\n  secret-key = \"$SECRET\"\n", 0604,
            "open to its group or others (mode 0604)"},
        KeyFileCase{"czmqSavedWithoutSecret",
            "curve\n    public-key = \"$PUBLIC\"\n"
            "    secret-key = \"0000000000000000000000000000000000000000\"\n",
            0600, "its secret-key is all zeros"},
        KeyFileCase{"certificateOtherPublicKey",
            "curve\n    public-key = \"$OTHER\"\n    secret-key = \"$SECRET\"\n", 0600,
            "does not belong to its secret-key"},
        KeyFileCase{"noCurveSection", "metadata\n    name = \"server\"\n", 0600,
            "a certificate without a curve section"},
        KeyFileCase{"indentedByTwo", "curve\n  secret-key = \"$SECRET\"\n", 0600,
            "line 2 is indented by 2 spaces; ZPL indents by 4 spaces a level"},
        KeyFileCase{"indentedWithTab", "curve\n\tsecret-key = \"$SECRET\"\n", 0600,
            "line 2 is indented with a tab"},
        KeyFileCase{"tooDeep", "curve\n        secret-key = \"$SECRET\"\n", 0600,
            "line 2 is indented deeper than the line above it allows"},
        KeyFileCase{"unclosedQuote", "curve\n    secret-key = \"$SECRET\n", 0600,
            "line 2 opens a quote it never closes"},
        KeyFileCase{"textAfterQuote", "curve\n    secret-key = \"$SECRET\" x\n", 0600,
            "line 2 goes on after its value's closing quote"},
        KeyFileCase{"colonForEquals", "curve\n    secret-key: \"$SECRET\"\n", 0600,
            "line 2 has a character no name may hold"},
        KeyFileCase{"keyOutsideSection", "metadata\nsecret-key = \"$SECRET\"\ncurve\n", 0600,
            "line 2 is a value outside any section"},
        KeyFileCase{"otherSection", CZMQ_CURVE "extra\n", 0600,
            "line 4 opens a section other than metadata and curve"},
        KeyFileCase{
            "repeatedSection", CZMQ_CURVE "curve\n", 0600, "line 4 repeats the curve section"},
        KeyFileCase{"unknownCurveItem", "curve\n    private-key = \"$SECRET\"\n", 0600,
            "line 2 names neither public-key nor secret-key"},
        KeyFileCase{"repeatedCurveItem", CZMQ_CURVE "    secret-key = \"$SECRET\"\n", 0600,
            "line 4 repeats secret-key"},
        KeyFileCase{"curveItemWithoutValue", "curve\n    secret-key\n", 0600,
            "line 2 in the curve section has no value"},
        KeyFileCase{"nestedBelowKey", CZMQ_CURVE "        more = 1\n", 0600,
            "line 4 is nested below a key of the curve section"},
        KeyFileCase{
            "noName", "curve\n    = \"$SECRET\"\n", 0600, "line 2 does not begin with a name"},
        KeyFileCase{"shortSecretInCertificate", "curve\n    secret-key = \"$SECRET!\"\n", 0600,
            "line 2: secret-key is not 40 Z85 characters"}),
    [](const auto& testCase)
    {
        // Names each test after its case instead of its index in the table.
        return std::string(testCase.param.name);
    });

// Takes one secret that holds a "#" through three files: unquoted in a certificate, where the key
// is cut short and refused, unquoted in the flat form, and quoted in a certificate, both of which
// must accept it.
TEST(KeyFile, AnUnquotedKeyEndsAtAHashAsZplSays)
{
    // Z85 has "#" too: a key that holds one must be quoted in a certificate, as CZMQ writes it.
    CurveKeyPair keys = newKeyPair();
    // Keys are random and roughly one in three holds a "#", so a few rounds normally do.
    for (int tries = 0; std::string(keys.secretKey.text()).find('#') == std::string::npos; ++tries)
    {
        // Bounds the loop: a generator that never gave a "#" would otherwise keep the test running
        // for ever.
        ASSERT_LT(tries, 1000);
        keys = newKeyPair();
    }
    const std::string secret = keys.secretKey.text();
    fileWith("unquoted.key", "curve\n    secret-key = " + secret + "\n");
    const KeyFileResult unquoted = readKeyFile("unquoted.key");
    // The error has to explain the "#" and not merely complain of the length, which would leave
    // the user looking at a key of 40 characters.
    EXPECT_NE(unquoted.error.find("an unquoted value ends at #, which keys may hold: quote it"),
        std::string::npos)
        << unquoted.error;
    EXPECT_EQ(unquoted.error.find(secret.substr(0, secret.find('#'))), std::string::npos);

    // The flat form never had comments after a value, and keeps taking the key whole.
    fileWith("flat.key", "secret-key = " + secret + "\n");
    // Here "#" starts a comment only at the beginning of a line.
    ASSERT_TRUE(readKeyFile("flat.key").keys);
    fileWith("quoted.key", "curve\n    secret-key = \"" + secret + "\"\n");
    ASSERT_TRUE(readKeyFile("quoted.key").keys);
    EXPECT_EQ(readKeyFile("quoted.key").keys->publicKey, keys.publicKey);
}

// Covers both namings of a pair, and the case where no secret file is there to be named.
TEST(KeyFile, APublicCertificateNamesItsSecretTwinWhenItIsThere)
{
    const CurveKeyPair keys = newKeyPair();
    fileWith("server.cert", "metadata\ncurve\n    public-key = \"" + keys.publicKey + "\"\n");
    // With no twin on disk the message may describe the naming rule but must not point to a file
    // that does not exist.
    EXPECT_EQ(readKeyFile("server.cert").error.find("server.cert_secret"), std::string::npos);
    // Its existence is what counts: readKeyFile() looks the twin up by name and does not open it.
    fileWith("server.cert_secret", keyFileText(keys));
    EXPECT_NE(readKeyFile("server.cert")
                  .error.find("name the secret one instead: server.cert_secret, beside it"),
        std::string::npos);
    // As --curve-keygen names the pair.
    writeNewKeyFile("server.key");
    EXPECT_NE(readKeyFile("server.key.pub")
                  .error.find("name the secret one instead: server.key, beside it"),
        std::string::npos)
        << readKeyFile("server.key.pub").error;
}

TEST(KeyFile, MissingDirectoryAndOversizedFilesAreRefused)
{
    // The reason is the system's own text for a missing file, passed on after the path.
    EXPECT_NE(readKeyFile("absent.key").error.find("No such file"), std::string::npos);
    // A directory can be opened for reading, so it is the file type check that has to refuse it.
    ASSERT_EQ(::mkdir("keys", 0700), 0);
    EXPECT_NE(readKeyFile("keys").error.find("not a regular file"), std::string::npos);
    // A single long comment line, harmless as text, so that its size is the one thing to refuse.
    fileWith("large.key", std::string(20000, '#'));
    EXPECT_NE(readKeyFile("large.key").error.find("larger than a key file"), std::string::npos);
    // An empty path is refused before any attempt to open it.
    EXPECT_NE(readKeyFile("").error.find("no path"), std::string::npos);
    // Another user's file, however closed, is not this server's key.
    if (::geteuid() == 0)
    {
        // Giving a file away takes root, so this part is skipped for other users. Root can open
        // the file despite its mode 0600, which leaves the owner check to refuse it.
        fileWith("theirs.key", keyFileText(newKeyPair()));
        ASSERT_EQ(::chown("theirs.key", 65534, 65534), 0);
        EXPECT_NE(readKeyFile("theirs.key").error.find("owned by user 65534"), std::string::npos);
    }
}

// Writes a pair under the "_secret" naming, then checks the modes, that the secret file reads back
// to the same keys, and that the twin called "new" holds the public key without the secret.
TEST(KeyFile, ANewFileIsASecretCertificateTheOwnersAloneWithItsPublicTwin)
{
    // With nothing masked, the modes on disk are those the code asks for, 0600 and 0644. The umask
    // belongs to the whole process, so it is put back right after the call.
    const mode_t previous = ::umask(0);
    const CurveKeyPair written = writeNewKeyFile("new_secret");
    ::umask(previous);

    struct stat status
    {};
    ASSERT_EQ(::stat("new_secret", &status), 0);
    // The mask drops the file type bits, which st_mode carries as well.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    const KeyFileResult read = readKeyFile("new_secret");
    ASSERT_TRUE(read.keys) << read.error;
    EXPECT_EQ(read.keys->publicKey, written.publicKey);
    EXPECT_EQ(std::string(read.keys->secretKey.text()), written.secretKey.text());

    // The twin is for the publishers: the public key alone, readable as the umask allows.
    ASSERT_EQ(::stat("new", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    std::ifstream twinFile("new");
    // The empty braces stand for a default-made iterator, which marks the end of the stream.
    const std::string twin((std::istreambuf_iterator<char>(twinFile)), {});
    EXPECT_EQ(twin.find(written.secretKey.text()), std::string::npos);
    EXPECT_NE(twin.find("    public-key = \"" + written.publicKey + "\"\n"), std::string::npos);
    // The twin is well formed, yet naming it as the server's key file must be refused.
    EXPECT_NE(readKeyFile("new").error.find("a public certificate"), std::string::npos);
}

// Tries the three ways a name can be in use: both files of the pair, the twin's alone and the
// secret's alone. In each, what was there must survive and nothing new may remain.
TEST(KeyFile, ANewKeyPairNeverReplacesAFileNorLeavesOneBehind)
{
    const CurveKeyPair first = writeNewKeyFile("server.key");
    // Fails on the secret's name, before the twin's is tried.
    EXPECT_THROW(writeNewKeyFile("server.key"), std::runtime_error);
    EXPECT_EQ(readKeyFile("server.key").keys->publicKey, first.publicKey);
    // The failed second call must not take the first call's twin away while cleaning up.
    EXPECT_TRUE(fileIdentity("server.key.pub").exists);

    // Only the twin's name is taken: no secret is written, and the twin stays as it was.
    fileWith("taken.key.pub", "theirs", 0644);
    try
    {
        writeNewKeyFile("taken.key");
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "wrote beside a file it would replace";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what())
                      .find("cannot create taken.key.pub: File exists (a new "
                            "key pair never replaces a file)"),
            std::string::npos)
            << error.what();
    }
    // The secret's file is created first, so it did exist for a moment; its removal when the twin
    // could not be made is what is checked.
    EXPECT_FALSE(fileIdentity("taken.key").exists);
    // The six bytes of "theirs", neither emptied nor replaced.
    EXPECT_EQ(fileIdentity("taken.key.pub").size, 6);

    // Only the secret's name is taken: it is the one named, and no twin is made.
    fileWith("held_secret", "mine");
    try
    {
        writeNewKeyFile("held_secret");
        ADD_FAILURE() << "replaced a file";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("cannot create held_secret: File exists"),
            std::string::npos)
            << error.what();
    }
    // The secret's name is tried first, so the call ends before a twin is created.
    EXPECT_FALSE(fileIdentity("held").exists);
    EXPECT_EQ(fileIdentity("held_secret").size, 4);
}

// Pure name handling, with no file touched: "_secret" is cut off when something stands before it,
// and otherwise ".pub" is added.
TEST(KeyFile, ThePublicTwinIsNamedAsCzmqNamesThePair)
{
    EXPECT_EQ(publicTwinPath("/etc/zelvaron/server_secret"), "/etc/zelvaron/server");
    EXPECT_EQ(publicTwinPath("server.cert_secret"), "server.cert");
    EXPECT_EQ(publicTwinPath("/etc/zelvaron/server.key"), "/etc/zelvaron/server.key.pub");
    // Cutting the suffix here would leave no name at all.
    EXPECT_EQ(publicTwinPath("_secret"), "_secret.pub");
}

// Checks that the identity is stable for an untouched file and changes with a replacement or with
// a chmod alone.
TEST(KeyFile, IdentityChangesWithTheContentOrTheFile)
{
    const CurveKeyPair keys = newKeyPair();
    fileWith("a.key", keyFileText(keys));
    const FileIdentity first = fileIdentity("a.key");
    EXPECT_TRUE(first.exists);
    // Two looks at an untouched file must agree, or a caller comparing them would see a change
    // each time.
    EXPECT_EQ(fileIdentity("a.key"), first);
    EXPECT_FALSE(fileIdentity("absent.key").exists);

    // Replaced by a rename, as a rotation is best done: another inode, even in the same second.
    fileWith("b.key", keyFileText(newKeyPair()));
    // Both files exist at the moment of the rename, so their inodes differ, even though sizes
    // match and times may be close.
    ASSERT_EQ(::rename("b.key", "a.key"), 0);
    EXPECT_NE(fileIdentity("a.key"), first);
    const FileIdentity renamed = fileIdentity("a.key");
    // Content, inode and modification time stay the same here; the mode and the change time are
    // what differ.
    ASSERT_EQ(::chmod("a.key", 0644), 0);
    EXPECT_NE(fileIdentity("a.key"), renamed);
}

// One publisher list and how the filter should treat it. "$KEY" stands for the public key the test
// then offers as the listed one.
struct KeyListCase
{
    const char* name;
    const char* list;
    // Doubles as the expected answer for an unlisted key and for one of the wrong length.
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

// Parses the list and offers three keys: the listed one, one from another pair, and a text that is
// too short. A list that parses takes the listed key, and only a blank list takes the others; a
// malformed one refuses even the valid key standing in it.
TEST_P(PublisherKeyListTest, AcceptsListedKeysOnlyAndAMalformedListRefusesAll)
{
    const CurveKeyPair listed = newKeyPair();
    const CurveKeyPair unlisted = newKeyPair();
    std::string list = GetParam().list;
    for (std::size_t at; (at = list.find("$KEY")) != std::string::npos;)
        list.replace(at, 4, listed.publicKey);
    const PublisherKeyFilter filter = PublisherKeyFilter::parse(list);

    // accepts() takes the 32 raw bytes rather than the Z85 text, so the key is decoded first.
    const auto bytes = [](const CurveKeyPair& keys)
    {
        const auto key = decodeKey(keys.publicKey);
        return std::string(key->begin(), key->end());
    };
    EXPECT_EQ(filter.acceptsAnyKey(), GetParam().acceptsAny);
    EXPECT_EQ(filter.error(), GetParam().error);
    // The listed key should pass exactly when the list parses: the blank list takes any key, and
    // each other list that parses contains "$KEY".
    const bool parsed = std::string(GetParam().error).empty();
    EXPECT_EQ(filter.accepts(bytes(listed)), parsed);
    EXPECT_EQ(filter.accepts(bytes(unlisted)), GetParam().acceptsAny);
    // Five bytes can match no key, so they pass only where any key does.
    EXPECT_EQ(filter.accepts("short"), GetParam().acceptsAny);
}

// Positions in the errors count from 1. In "$KEY,," the second item is empty, so its hint is "..."
// with nothing before it. The notZ85 item has 41 characters and is shown by its first eight, as is
// "publishers", cut to "publishe". The folder case needs no such folder on disk, since parsing
// only notes its path.
INSTANTIATE_TEST_SUITE_P(Lists, PublisherKeyListTest,
    ::testing::Values(KeyListCase{"blank", " \t", true, ""},
        KeyListCase{"one", " $KEY ", false, ""},
        KeyListCase{"two", "rq:rM>}U?@Lns47E1%kR.o@n%FcmmsL/@{H8]yf7 ,$KEY", false, ""},
        KeyListCase{"emptyItem", "$KEY,,", false,
            "item 2 (...) is not a public key of 40 Z85 characters, nor the absolute path of a "
            "folder"},
        KeyListCase{"notZ85", "$KEY, 0123456789012345678901234567890123456789~", false,
            "item 2 (01234567...) is not a public key of 40 Z85 characters, nor the absolute path "
            "of a folder"},
        KeyListCase{"folder", "/etc/zelvaron/publishers, $KEY", false, ""},
        KeyListCase{"relativeFolder", "$KEY, publishers", false,
            "item 2 (publishe...) is not a public key of 40 Z85 characters, nor the absolute path "
            "of a folder"}),
    [](const auto& testCase)
    {
        return std::string(testCase.param.name);
    });

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
