/*
 * Finds a display name for a PEM certificate and manages the names of the secrets that hold
 * certificate passwords. The name comes from the subject's common name or, when that is empty,
 * from the subject alternative names. MakeUniquePasswordSecretName and FindPasswordSecretName
 * share one scheme, "PWD_" plus the name and an optional "_" and number, so a change to one must
 * be matched in the other.
 */
#include "Manager/local/cert_import.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/core_certificates.h"
#include "core/files.h"
#include "core/openssl_handles.h"
#include "platform/file.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using boost::system::errc::make_error_code;
namespace errc = boost::system::errc;

using core::BioPtr;
using core::GeneralNamesPtr;
using core::X509Ptr;

std::string AsText(const ASN1_STRING* s) {
  if (!s) return {};
  // Built from the stored length, since the bytes may contain NULs; a negative length would become
  // huge as size_t, hence the floor of 0.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(std::max(ASN1_STRING_length(s), 0)));
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two runs of decimal digits by value without converting (they may be very long).
bool NumberLess(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, more digits means a larger number, and equal lengths compare
  // correctly as text: "007" against "12" becomes "7" against "12", which is less.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

std::optional<std::string> GetCertificateNameFromPem(std::string_view pem) {
  // BIO_new_mem_buf takes an int length, and treats a negative one as a request to measure the
  // text. The BIO reads the caller's bytes without copying them, so `pem` must stay alive until
  // parsing ends.
  if (pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    // A failed parse leaves entries in the thread's OpenSSL error queue, which a later call could
    // mistake for its own.
    ERR_clear_error();
    return std::nullopt;
  }
  std::string cn = GetX509NameEntry(X509_get_subject_name(cert.get()), NID_commonName);
  if (!cn.empty()) return cn;
  return GetSubjectAltName(cert.get());
}

std::optional<std::string> GetSubjectAltName(const X509* cert) {
  if (!cert) return std::nullopt;
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return std::nullopt;
  // The first usable entry in certificate order wins, whether email, DNS or IP address. An empty
  // one only leaves the switch, so the search goes on.
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    switch (entry->type) {
      case GEN_EMAIL:
      case GEN_DNS: {
        std::string text = AsText(entry->d.ia5);
        if (!text.empty()) return text;
        break;
      }
      case GEN_IPADD: {
        const ASN1_OCTET_STRING* ip = entry->d.iPAddress;
        if (!ip) break;
        const std::string address = FormatIpAddressName(
            {ASN1_STRING_get0_data(ip), static_cast<std::size_t>(std::max(ASN1_STRING_length(ip), 0))});
        if (!address.empty()) return address.substr(3);  // without "IP:"
        break;
      }
      default: break;
    }
  }
  return std::nullopt;
}

std::string SanitizeCertificateName(std::string_view text) {
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), 128));
  // Works on bytes and replaces dots too: "my cert.pem" becomes "my_cert_pem". Different texts can
  // therefore give the same name.
  for (char c : text.substr(0, 128)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

std::string CertificatePasswordSecretName(std::string_view name) {
  return "PWD_" + std::string(name);
}

std::string CertificatePasswordSecretDescription(std::string_view name) {
  return "For TLS certificate " + std::string(name);
}

std::string MakeUniquePasswordSecretName(std::string_view name,
                                         const std::vector<std::string>& existing) {
  const std::string base = CertificatePasswordSecretName(name);
  auto taken = [&](const std::string& candidate) {
    return std::find(existing.begin(), existing.end(), candidate) != existing.end();
  };
  if (!taken(base)) return base;
  // At most existing.size() numbers can be taken, so the loop ends long before INT_MAX.
  for (std::int64_t n = 1; n < std::numeric_limits<std::int32_t>::max(); ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
  return base + "_" + std::to_string(std::numeric_limits<std::int32_t>::max());
}

std::optional<std::string> FindPasswordSecretName(std::string_view name,
                                                  const std::vector<std::string>& existing) {
  const std::string base = CertificatePasswordSecretName(name);
  const std::string prefix = base + "_";
  // Points into `existing`, as does best_number, so neither may outlive the call; the result is
  // copied out.
  const std::string* best = nullptr;
  std::string_view best_number;
  for (const std::string& entry : existing) {
    // The unnumbered name wins wherever it stands in the list, even after a numbered match.
    if (entry == base) return entry;
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view number = std::string_view(entry).substr(prefix.size());
    if (!AllDigits(number)) continue;
    // Compares by value, so "PWD_web_9" beats "PWD_web_10", which would come first as text.
    if (!best || NumberLess(number, best_number)) {
      best = &entry;
      best_number = number;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

}  // namespace core
