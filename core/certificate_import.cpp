/*
 * Adds certificates to the store in two forms, a certificate joined with its private key or a
 * trusted CA certificate alone. Each import first runs its public check function, which a dry run
 * can call by itself, and only then creates folders and writes. The checks go from cheap to
 * costly: name, size and content of the given texts, then the state of the store, which needs the
 * folder to be read.
 */
#include "core/certificate_import.h"

#include <string>

#include "core/core_certificates.h"
#include "core/files.h"
#include "platform/file.h"

namespace core {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using errc::make_error_code;

bool Contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// The checks both imports share after their text checks: room in the store (with `pending`
// entries more than it holds) and a free name.
boost::system::result<void> CheckStore(const fs::path& folder, std::string_view name,
                                       std::size_t pending = 0) {
  auto listed = EnumCertificates(folder);
  if (!listed) return listed.error();
  // With 98 entries stored, one pending still leaves room for this one as the hundredth, while two
  // pending refuse it.
  if (listed->size() + pending >= kMaxStoredCertificates)
    return make_error_code(errc::no_space_on_device);
  if (FindCertificateFile(folder, name)) return make_error_code(errc::file_exists);
  return {};
}

}  // namespace

boost::system::result<std::string> CheckCertificateWithKey(const fs::path& folder,
                                                           std::string_view name,
                                                           std::string_view cert_pem,
                                                           std::string_view key_pem,
                                                           std::size_t pending) {
  if (!IsValidCertificateName(name)) return make_error_code(errc::invalid_argument);
  if (cert_pem.size() > kMaxCertificateFileBytes || key_pem.size() > kMaxCertificateFileBytes)
    return make_error_code(errc::file_too_large);
  // The key's "BEGIN" and its label are looked for separately because words may stand between
  // them, as in "BEGIN RSA PRIVATE KEY" or "BEGIN ENCRYPTED PRIVATE KEY".
  if (!Contains(cert_pem, "-----BEGIN CERTIFICATE-----") ||
      !Contains(cert_pem, "-----END CERTIFICATE-----") || !Contains(key_pem, "-----BEGIN ") ||
      !Contains(key_pem, "PRIVATE KEY-----") || !Contains(key_pem, "-----END "))
    return make_error_code(errc::invalid_argument);
  std::string text(cert_pem);
  // Without the line feed, the certificate's END marker and the key's BEGIN marker would share a
  // line.
  if (text.empty() || text.back() != '\n') text += '\n';
  text += key_pem;
  // Checked again on the joined text: two parts that each fit can exceed the limit together.
  if (text.size() > kMaxCertificateFileBytes) return make_error_code(errc::file_too_large);
  if (auto ok = CheckStore(folder, name, pending); !ok) return ok.error();
  return text;
}

boost::system::result<void> ImportCertificateWithKey(const fs::path& folder, std::string_view name,
                                                     std::string_view cert_pem,
                                                     std::string_view key_pem) {
  // The check returns the joined text, so what is written is exactly what was checked.
  auto text = CheckCertificateWithKey(folder, name, cert_pem, key_pem);
  if (!text) return text.error();
  // The path is settled before the folder is made, so a failure here creates nothing.
  auto path = GetCertFilePath(folder, name);
  if (!path) return path.error();
  if (auto made = platform::CreatePrivateDirectory(folder); !made) return made.error();
  return WriteFileData(*path, *text, WriteMode::Overwrite, platform::FileAccess::Private);
}

boost::system::result<void> CheckTrustedCertificate(const fs::path& folder, std::string_view name,
                                                    std::string_view cert_pem,
                                                    std::size_t pending) {
  if (!IsValidCertificateName(name)) return make_error_code(errc::invalid_argument);
  // Before parsing: a text over the limit is refused without reading it.
  if (cert_pem.size() > kMaxCertificateFileBytes) return make_error_code(errc::file_too_large);
  // Stricter than the import with a key, which looks only for markers: here the text has to pass
  // as certificates.
  if (!IsCertificatePem(cert_pem)) return make_error_code(errc::invalid_argument);
  // The same limit and name check as for entries with a key, made on the store's main folder
  // rather than on "ca".
  return CheckStore(folder, name, pending);
}

boost::system::result<void> ImportTrustedCertificate(const fs::path& folder, std::string_view name,
                                                     std::string_view cert_pem) {
  if (auto ok = CheckTrustedCertificate(folder, name, cert_pem); !ok) return ok.error();
  auto path = GetCaCertFilePath(folder, name);
  if (!path) return path.error();
  // The store's folder first: created as a missing parent of "ca" it would get the usual mode.
  if (auto made = platform::CreatePrivateDirectory(folder); !made) return made.error();
  if (auto made = platform::CreatePrivateDirectory(path->parent_path()); !made)
    return made.error();
  // Written from the caller's text directly; unlike the import with a key, nothing is joined or
  // added.
  return WriteFileData(*path, cert_pem, WriteMode::Overwrite, platform::FileAccess::Private);
}

}  // namespace core
