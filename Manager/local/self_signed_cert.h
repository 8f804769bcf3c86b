#pragma once
// TLS server certificates made by the console itself: an RSA key pair and a self-signed X.509 v3
// certificate, both returned as PEM text. Works in memory only (nothing is written, nothing is
// stored) and keeps no state between calls; any thread, it touches only that thread's OpenSSL
// error queue. Failures are std::runtime_error with the text the caller shows; no OpenSSL object
// outlives a call, on any path.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace core {

inline constexpr std::int32_t kSanDns = 0;
inline constexpr std::int32_t kSanIp = 1;

struct SanEntry {
  std::int32_t kind = kSanDns;  // kSanDns or kSanIp
  std::string value;            // UTF-8
};

// All texts are UTF-8.
struct SelfSignedCertParams {
  std::string key_password;   // empty: the key is written unencrypted
  std::int32_t key_bits = 2048;
  std::int32_t days = 3650;   // below 1 counts as 1
  std::string cn, c, st, l, o, ou;
  std::vector<SanEntry> san;  // in order; entries with an empty value are left out
};

struct GeneratedCertificate {
  std::string cert_pem;  // "CERTIFICATE"
  std::string key_pem;   // PKCS#8: "PRIVATE KEY", or "ENCRYPTED PRIVATE KEY" (AES-256-CBC)
};

// The key (key_bits, at least 2048), a random positive 159-bit serial, validity from five minutes
// ago to `days` whole days from now, subject = issuer from the non-empty name fields in the order
// CN, C, ST, L, O, OU, and the extensions basicConstraints (critical, CA:FALSE), keyUsage
// (critical), extendedKeyUsage serverAuth, subject and authority key ids and, when
// JoinSanEntries gives one, subjectAltName; signed with SHA-256. Throws std::runtime_error: the
// step's message, CR LF and OpenSSL's first error (see ThrowOpenSslError).
GeneratedCertificate GenerateSelfSignedCertificate(const SelfSignedCertParams& params);

// The subjectAltName value: the non-empty entries as "DNS:x"/"IP:x" joined by ",", else
// MakeSanEntry(cn) when there is a common name, else empty (no extension).
std::string JoinSanEntries(const SelfSignedCertParams& params);

// "IP:" + value for a text with ":" or one of digits and dots only (with a dot), else "DNS:" +
// value.
std::string MakeSanEntry(std::string_view value);

// Appends FIELD=value (a short attribute name: "CN", "C", ...) as a new last RDN of `name`,
// the value given as UTF-8 so OpenSSL picks the string type and applies its length limits;
// nothing for an empty value. Throws "Failed to add FIELD certificate entry:" with OpenSSL's
// reason.
void AddSubjectEntry(X509_NAME* name, const char* field, std::string_view value);

// Builds the v3 extension `nid` from a configuration-style value ("critical,CA:FALSE") with the
// certificate as its own issuer and appends it after the existing ones.
void AddCertificateExtension(X509* cert, int nid, const std::string& value);

// Throws std::runtime_error "MESSAGE\r\n[0xCODE] REASON." with the earliest error of this
// thread's OpenSSL queue (code 0x000000 and no reason when the queue is empty); the rest of the
// queue is cleared, so a later failure never reports this one's leftovers.
[[noreturn]] void ThrowOpenSslError(std::string_view message);

}  // namespace core
