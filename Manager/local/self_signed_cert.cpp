/*
 * Builds an RSA key and a certificate signed with that same key, then hands both back as PEM text.
 * GenerateSelfSignedCertificate fixes the order of the steps: the public key goes in before the
 * key id extensions, the subject is complete before it is copied as the issuer, and the signature
 * comes last because it covers the rest. The helpers each add one name field or one extension to
 * the certificate they are given. A failing OpenSSL step ends in ThrowOpenSslError, and the smart
 * pointers free what was built so far as the exception unwinds.
 */
#include "Manager/local/self_signed_cert.h"

#include <climits>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/openssl_handles.h"

namespace core {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSslFree<ASN1_INTEGER_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;

// 159 bits keep the serial positive in DER (no sign octet needed beyond 20 octets).
constexpr int kSerialBits = 159;
// notBefore lies this far back, so a peer whose clock is a little behind accepts the
// certificate at once.
constexpr long kBackdateSeconds = 300;

bool FillSerial(BIGNUM* serial) {
  // TOP_ANY leaves the leading bits free, so the number may be shorter than kSerialBits; zero is
  // refused because a serial has to be positive.
  return BN_rand(serial, kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         !BN_is_zero(serial);
}

// Copies the text out, because the bytes belong to the BIO and go away with it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

void ThrowOpenSslError(std::string_view message) {
  const unsigned long code = ERR_get_error();
  // OpenSSL has no reason text for some codes and returns null then; the message ends with an
  // empty reason in that case.
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  throw std::runtime_error(
      fmt::format("{}\r\n[{:#08x}] {}.", message, code, reason != nullptr ? reason : ""));
}

std::string MakeSanEntry(std::string_view value) {
  // The colon is tested first because an IPv6 address such as "fe80::1" holds letters and would
  // fail the digits test below.
  if (value.find(':') != std::string_view::npos) return "IP:" + std::string(value);
  if (value.find('.') != std::string_view::npos &&
      value.find_first_not_of("0123456789.") == std::string_view::npos)
    return "IP:" + std::string(value);
  return "DNS:" + std::string(value);
}

std::string JoinSanEntries(const SelfSignedCertParams& params) {
  std::string joined;
  for (const SanEntry& entry : params.san) {
    if (entry.value.empty()) continue;
    if (!joined.empty()) joined += ',';
    // A kind other than kSanIp is written as DNS.
    joined += entry.kind == kSanIp ? "IP:" : "DNS:";
    joined += entry.value;
  }
  // The common name stands in only when no entry had a value; it is not added to a list that has
  // some.
  if (!joined.empty()) return joined;
  if (!params.cn.empty()) return MakeSanEntry(params.cn);
  return {};
}

void AddSubjectEntry(X509_NAME* name, const char* field, std::string_view value) {
  if (value.empty()) return;
  // OpenSSL takes the length as an int, and a negative one would make it look for a terminating
  // zero, so a longer value is refused before the cast.
  if (value.size() > static_cast<std::size_t>(INT_MAX) ||
      X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1)
    ThrowOpenSslError(fmt::format("Failed to add {} certificate entry:", field));
}

void AddCertificateExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here. "hash" reads the subject's public key and
  // "keyid" reads the issuer's key id extension, so both must already be in the certificate when
  // those values are built.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext) ThrowOpenSslError(fmt::format("Failed to create certificate extension (nid {}):", nid));
  // X509_add_ext stores a copy, so ext still owns its object and frees it on return.
  if (X509_add_ext(cert, ext.get(), -1) != 1)
    ThrowOpenSslError(fmt::format("Failed to add certificate extension (nid {}):", nid));
}

GeneratedCertificate GenerateSelfSignedCertificate(const SelfSignedCertParams& params) {
  if (params.key_bits < 2048)
    throw std::runtime_error("RSA key length must be at least 2048 bits.");
  // Errors left by earlier unrelated calls must not be reported as this run's.
  ERR_clear_error();

  // The length travels through a variadic argument that OpenSSL reads as size_t, so the cast is
  // required. The check above has already kept out negative lengths.
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(params.key_bits)));
  if (!key) ThrowOpenSslError("Failed to create private key:");

  X509Ptr cert(X509_new());
  if (!cert) ThrowOpenSslError("Failed to create X509 certificate:");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1)
    ThrowOpenSslError("Failed to set certificate version to v3:");

  BignumPtr serial(BN_new());
  if (!serial) ThrowOpenSslError("Failed to allocate serial number:");
  // One retry covers a failed or zero draw; a second failure gives up.
  if (!FillSerial(serial.get()) && !FillSerial(serial.get()))
    ThrowOpenSslError("Failed to generate random serial number:");
  Asn1IntegerPtr serial_asn1(BN_to_ASN1_INTEGER(serial.get(), nullptr));
  if (!serial_asn1 || X509_set_serialNumber(cert.get(), serial_asn1.get()) != 1)
    ThrowOpenSslError("Failed to set certificate serial number:");

  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) == nullptr)
    ThrowOpenSslError("Failed to set certificate notBefore:");
  // Whole days, not days times 86400 seconds: the seconds of a long validity (36500 days and
  // more) do not fit the 32-bit offset some platforms give a long.
  const int days = params.days < 1 ? 1 : params.days;
  // The null time means now, so the days count from the present and not from notBefore: one day
  // gives a span of 86400 + 300 = 86700 seconds.
  if (X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) == nullptr)
    ThrowOpenSslError("Failed to set certificate notAfter:");

  if (X509_set_pubkey(cert.get(), key.get()) != 1)
    ThrowOpenSslError("Failed to set certificate public key:");

  // This pointer refers to the name inside the certificate: the entries change the certificate
  // directly, and it must not be freed here.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (subject == nullptr) ThrowOpenSslError("Failed to get certificate subject name:");
  AddSubjectEntry(subject, "CN", params.cn);
  AddSubjectEntry(subject, "C", params.c);
  AddSubjectEntry(subject, "ST", params.st);
  AddSubjectEntry(subject, "L", params.l);
  AddSubjectEntry(subject, "O", params.o);
  AddSubjectEntry(subject, "OU", params.ou);
  // The issuer is a copy of the subject as it stands now; an entry added later would make the two
  // differ, and the certificate would no longer be self-issued.
  if (X509_set_issuer_name(cert.get(), subject) != 1)
    ThrowOpenSslError("Failed to set certificate issuer name:");

  AddCertificateExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddCertificateExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddCertificateExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  // The subject key id first, so an authority key id that holds a key id takes it from the
  // certificate itself (OpenSSL 3.0 gives a self-signed certificate its own issuer name and
  // serial there instead).
  AddCertificateExtension(cert.get(), NID_subject_key_identifier, "hash");
  AddCertificateExtension(cert.get(), NID_authority_key_identifier, "keyid,issuer");
  const std::string san = JoinSanEntries(params);
  if (!san.empty()) AddCertificateExtension(cert.get(), NID_subject_alt_name, san);

  // X509_sign returns the signature's length, so success is a positive number and not just 1. A
  // change to the certificate after this point would invalidate the signature.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    ThrowOpenSslError("Failed to sign certificate:");

  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!key_bio) ThrowOpenSslError("Failed to allocate key PEM buffer:");
  const std::string& password = params.key_password;
  if (password.size() > static_cast<std::size_t>(INT_MAX))
    ThrowOpenSslError("Failed to encode private key:");
  // Without a cipher the key is written in the clear. With one, the password goes in by pointer
  // and length, so OpenSSL does not ask for it through a callback.
  const int encoded =
      password.empty()
          ? PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr)
          : PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), EVP_aes_256_cbc(),
                                          password.data(), static_cast<int>(password.size()),
                                          nullptr, nullptr);
  if (encoded != 1) ThrowOpenSslError("Failed to encode private key:");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio) ThrowOpenSslError("Failed to allocate certificate PEM buffer:");
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1)
    ThrowOpenSslError("Failed to encode certificate:");

  GeneratedCertificate out;
  out.key_pem = BioText(key_bio.get());
  out.cert_pem = BioText(cert_bio.get());
  if (out.key_pem.empty() || out.cert_pem.empty())
    ThrowOpenSslError("Failed to encode certificate:");
  return out;
}

}  // namespace core
