#include "Manager/shell/pem_parts.h"

#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/core_certificates.h"

namespace console {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

bool IsCertificateLabel(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

std::unique_ptr<BIO, BioFree> MemoryBio(std::string_view text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// OpenSSL asks for the password only for an encrypted key; a password longer than its buffer
// cannot be the right one.
int PasswordCallback(char* buf, int size, int /*rwflag*/, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  if (password == nullptr || size <= 0 || password->size() > static_cast<std::size_t>(size))
    return -1;
  std::memcpy(buf, password->data(), password->size());
  return static_cast<int>(password->size());
}

// Certificates carry no password; never let OpenSSL ask on a terminal.
int NoPassword(char*, int, int, void*) { return -1; }

}  // namespace

PemParts SplitPemText(std::string_view text) {
  PemParts parts;
  const std::size_t n = text.size();
  std::size_t p = 0;
  while (n >= kBegin.size() && p <= n - kBegin.size()) {
    const std::size_t b = text.find(kBegin, p);
    if (b == std::string_view::npos) break;
    const std::size_t s = b + kBegin.size();
    if (s > n - kDashes.size()) break;
    const std::size_t d = text.find(kDashes, s);
    if (d == std::string_view::npos) break;
    const std::string_view label = text.substr(s, d - s);
    const std::string end_marker = "-----END " + std::string(label) + "-----";
    // An END line only counts before the next block begins: a block cut off in front of
    // another would otherwise swallow it up to a later block's END line of the same label.
    // Searching no further also keeps a text of many cut blocks linear.
    const std::size_t next = text.find(kBegin, d);
    const std::size_t e = text.substr(0, next).find(end_marker, d);
    if (e == std::string_view::npos) {
      // The block is cut off: go on behind its label, a later block may be whole.
      p = d + kDashes.size();
      continue;
    }
    const std::size_t block_end = e + end_marker.size();
    const std::string_view block = text.substr(b, block_end - b);
    p = block_end;
    if (IsCertificateLabel(label)) {
      if (!parts.cert.empty() && parts.cert.back() != '\n') parts.cert += '\n';
      parts.cert += block;
    } else if (label.find("PRIVATE KEY") != std::string_view::npos) {
      if (parts.key.empty()) parts.key = block;
    }
    if (p >= n) break;
  }
  if (!parts.key.empty()) {
    parts.encrypted = parts.key.find("ENCRYPTED PRIVATE KEY") != std::string::npos ||
                      parts.key.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
  } else if (!parts.cert.empty()) {
    parts.is_ca = core::IsCertificatePem(parts.cert);
  }
  return parts;
}

PemPairCheck CheckPemKeyPair(std::string_view cert_pem, std::string_view key_pem,
                             const std::string& password) {
  const bool encrypted = SplitPemText(key_pem).encrypted;
  PemPairCheck result = PemPairCheck::kOk;
  {
    auto bio = MemoryBio(key_pem);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback,
                                      const_cast<std::string*>(&password))
            : nullptr);
    if (!key) {
      result = encrypted ? PemPairCheck::kWrongPassword : PemPairCheck::kUnreadableKey;
    } else {
      auto cert_bio = MemoryBio(cert_pem);
      // The _AUX reader takes "TRUSTED CERTIFICATE" blocks too.
      std::unique_ptr<X509, X509Free> cert(
          cert_bio ? PEM_read_bio_X509_AUX(cert_bio.get(), nullptr, NoPassword, nullptr)
                   : nullptr);
      if (!cert)
        result = PemPairCheck::kUnreadableCert;
      else if (X509_check_private_key(cert.get(), key.get()) != 1)
        result = PemPairCheck::kForeignKey;
    }
  }
  // Nothing of this check may surface as a later operation's error.
  ERR_clear_error();
  return result;
}

}  // namespace console
