#pragma once

// The text of a CURVE certificate, as ZeroMQ applications keep their keys (CZMQ's zcert): ZPL,
// with a `metadata` section and a `curve` section holding `public-key` and, in a secret
// certificate, `secret-key`:
//
//     #   comments start with #
//     metadata
//         name = "anything"
//     curve
//         public-key = "<40 Z85 characters>"
//         secret-key = "<40 Z85 characters>"
//
// ZPL indents by 4 spaces a level; values may be quoted with " or ' and an unquoted value ends
// at a # (a comment), which Z85 also uses: keys are best quoted, as CZMQ writes them.
//
// The older flat form is read as well: `public-key = ...` and `secret-key = ...` lines, blanks
// allowed anywhere, quotes optional, # only at the start of a line. A text is a certificate
// when a line at the left margin reads `metadata` or `curve`, and flat otherwise.
//
// Errors name a line and what is wrong with it, never the text found there: a certificate
// holds a secret, and a mistyped line may hold it too.

#include <optional>
#include <string>
#include <string_view>

#include "keys/curve_keys.h"

namespace nx::vms_server_plugins::analytics::sample {

struct CertificateText
{
    /** The keys found, as views into the text read, each 40 Z85 characters. */
    std::optional<std::string_view> publicKey;
    std::optional<std::string_view> secretKey;

    /** Whether the text is a certificate (sections) rather than the flat form. */
    bool sectioned = false;
    /** Whether a certificate has its curve section. */
    bool hasCurveSection = false;

    /** Empty, or why the text is no certificate: "line 5: ...", never quoting the text. */
    std::string error;
};

/** Reads a certificate's or flat key file's text. Any byte may come in; nothing is copied. */
CertificateText parseCertificate(std::string_view text);

/**
 * A secret certificate holding both keys, laid out as CZMQ's zcert_save writes one (a comment
 * block, an empty metadata section, the curve section): it holds the secret key, so the
 * caller wipes it after use.
 */
std::string secretCertificateText(const CurveKeyPair& keys);

/** The public twin of a secret certificate: the same without the secret key. */
std::string publicCertificateText(std::string_view publicKey);

} // namespace nx::vms_server_plugins::analytics::sample
