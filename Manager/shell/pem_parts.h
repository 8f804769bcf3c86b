#pragma once
// PEM text as the console imports it into the server's certificate store: split into its
// certificate blocks and its private key, and a key checked against its certificate before
// anything is stored (a wrong password or a key of another certificate would otherwise only
// show when the server fails to load the pair). Headless; any thread.

#include <string>
#include <string_view>

namespace console {

struct PemParts {
  std::string cert;        // every certificate block, in order, joined by a line feed
  std::string key;         // the first private key block
  bool encrypted = false;  // the key is password-protected
  bool is_ca = false;      // no key, and every certificate is a CA certificate
};

// Blocks are taken from "-----BEGIN LABEL-----" to the end of "-----END LABEL-----"; a block
// without its END line (before the next BEGIN line) is skipped and the scan goes on behind its
// label. "CERTIFICATE",
// "X509 CERTIFICATE" and "TRUSTED CERTIFICATE" blocks are collected; the first block whose label
// holds "PRIVATE KEY" is the key; text around and between blocks is ignored.
PemParts SplitPemText(std::string_view text);

enum class PemPairCheck {
  kOk,
  kWrongPassword,   // the key is encrypted and `password` does not open it
  kUnreadableKey,   // the key block is not a private key OpenSSL reads
  kUnreadableCert,  // the first certificate block does not parse
  kForeignKey,      // the key does not belong to the first certificate
};

// Opens `key_pem` with `password` (UTF-8; used only when the key is encrypted) and checks it
// against the first certificate of `cert_pem`.
PemPairCheck CheckPemKeyPair(std::string_view cert_pem, std::string_view key_pem,
                             const std::string& password);

}  // namespace console
