/*
 * Turns fresh key pairs into certificate text and back, and checks that no secret reaches the
 * public text or an error. Each test builds its text from newKeyPair() and passes it to
 * parseCertificate(), whose result holds views, so the parsed string must outlive the checks made
 * on it.
 */
#include "keys/certificate.h"

#include <string>

#include <gtest/gtest.h>

namespace nx::vms_server_plugins::analytics::sample {
namespace {

TEST(Certificate, TheSecretOneIsLaidOutAsCzmqWritesItAndReadsBack)
{
    const CurveKeyPair keys = newKeyPair();
    const std::string text = secretCertificateText(keys);

    EXPECT_EQ(text.rfind("#   ****  Generated on ", 0), 0U) << text;
    EXPECT_NE(text.find("\n\nmetadata\ncurve\n    public-key = \"" + keys.publicKey
                  + "\"\n    secret-key = \"" + keys.secretKey.text() + "\"\n"),
        std::string::npos)
        << text;
    const CertificateText read = parseCertificate(text);
    ASSERT_EQ(read.error, "");
    EXPECT_TRUE(read.sectioned);
    EXPECT_EQ(read.publicKey.value_or(""), keys.publicKey);
    EXPECT_EQ(read.secretKey.value_or(""), keys.secretKey.text());
}

TEST(Certificate, ThePublicOneHoldsThePublicKeyAlone)
{
    const CurveKeyPair keys = newKeyPair();
    const std::string text = publicCertificateText(keys.publicKey);

    EXPECT_EQ(text.find(keys.secretKey.text()), std::string::npos);
    EXPECT_EQ(text.find("secret-key"), std::string::npos);
    const CertificateText read = parseCertificate(text);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.publicKey.value_or(""), keys.publicKey);
    EXPECT_FALSE(read.secretKey);
}

TEST(Certificate, AnyCutOfACertificateIsReadWithoutQuotingIt)
{
    // A file caught half-written: every prefix, with and without the line ends of Windows.
    const CurveKeyPair keys = newKeyPair();
    // The same certificate with CR LF line ends, so that a cut can also fall between the two
    // characters.
    std::string crlf;
    for (const char c: secretCertificateText(keys))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& whole: {secretCertificateText(keys), crlf})
    {
        // Runs from the empty text up to and including the whole one.
        for (std::size_t length = 0; length <= whole.size(); ++length)
        {
            const std::string cut = whole.substr(0, length);
            const CertificateText read = parseCertificate(cut);
            EXPECT_EQ(
                read.error.find(std::string(keys.secretKey.text()).substr(0, 8)), std::string::npos)
                << read.error;
            // A cut inside the key has to yield no key at all: a shorter one handed out as if
            // complete would fail here.
            if (read.secretKey)
            {
                EXPECT_EQ(*read.secretKey, keys.secretKey.text());
            }
        }
    }
}

} // namespace
} // namespace nx::vms_server_plugins::analytics::sample
