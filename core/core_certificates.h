#pragma once
// The certificate store: PEM files in the certificates folder. NAME.pem holds certificates with
// their private key; ca/NAME.pem holds CA certificates only. Every routine takes the
// certificates folder first. No state, no lock, no log line; callers serialise their changes.
// Files are read up to 1 MiB. Any thread may call.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <openssl/types.h>

namespace core {

struct CertificateInfo {
  std::string name;          // the file stem
  bool encrypted = false;    // the private key is encrypted (main folder only)
  bool self_signed = false;  // the first certificate's subject equals its issuer
  bool ca = false;           // the entry lies in the "ca" folder
  std::string issuer;        // issuer's common name, else organisation, else the whole name
  std::string subject;       // whole subject name (RFC 2253), then "; SAN: " and the SANs

  friend bool operator==(const CertificateInfo&, const CertificateInfo&) = default;
};

inline constexpr std::uint64_t kMaxCertificateFileBytes = 1048576;

// 1 to 128 characters of A-Z, a-z, 0-9, "-" and "_".
bool IsValidCertificateName(std::string_view name);

// NAME.pem and ca/NAME.pem in the folder. An invalid name is error 22.
boost::system::result<std::filesystem::path> GetCertFilePath(const std::filesystem::path& folder,
                                                             std::string_view name);
boost::system::result<std::filesystem::path> GetCaCertFilePath(
    const std::filesystem::path& folder, std::string_view name);

// The entries of the folder and of its "ca" folder, sorted by name; empty when the folder is
// missing. An error listing either folder is returned instead.
boost::system::result<std::vector<CertificateInfo>> EnumCertificates(
    const std::filesystem::path& folder);

// Appends the acceptable entries of one folder to `out`. Files that cannot be read or have the
// wrong content are skipped; a missing folder adds nothing. Returns the listing error, if any.
boost::system::error_code ScanCertificateFolder(const std::filesystem::path& folder, bool ca,
                                                std::vector<CertificateInfo>& out);

// The certificate blocks of the named entry: the main file, else (when it is missing) the CA
// file. Never the key. Errors: 22 for an invalid name or a file without certificates, 2 when
// neither file exists, else the read error.
boost::system::result<std::string> LoadCertificate(const std::filesystem::path& folder,
                                                   std::string_view name);

// Deletes the main and the CA file of the name, trying both; missing files count as deleted.
// Returns the main file's error if it failed, else the CA file's result. Error 22 for an
// invalid name.
boost::system::result<void> DeleteCertificate(const std::filesystem::path& folder,
                                              std::string_view name);

// True when something exists at the main or the CA path of a valid name.
bool FindCertificateFile(const std::filesystem::path& folder, std::string_view name);

// True for a CA bundle: at least one certificate, every one a CA, and no private key.
bool IsCertificatePem(std::string_view text);

// The certificate blocks of a file (up to 1 MiB read). Errors: 2 for a missing file, 22 when it
// holds no certificate block, else the read error.
boost::system::result<std::string> ReadCertificatePem(const std::filesystem::path& path);

// Only the CERTIFICATE, X509 CERTIFICATE and TRUSTED CERTIFICATE blocks of a PEM text, each
// ending in a line feed; empty when there are none.
std::string ExtractCertificatePem(std::string_view text);

// Fills self_signed, issuer and subject from the text's first certificate; without one the
// record keeps its values.
void DescribeCertificate(CertificateInfo& info, std::string_view text);

// "DNS:name", "email:address" and "IP:address" items of the subjectAltName extension, joined
// with ", "; empty without the extension.
std::string FormatSubjectAltNames(const X509* cert);

// The first entry of the given kind (an OpenSSL NID such as NID_commonName) of an X.509 name as
// UTF-8; empty when there is none.
std::string GetX509NameEntry(const X509_NAME* name, int nid);

// "IP:" and a 4-byte address in dotted decimal or a 16-byte one as eight hex groups (no zero
// compression); empty for any other length.
std::string FormatIpAddressName(std::span<const unsigned char> address);

// True for "no such file or directory" in any category, and for the win32 codes 2 and 3.
bool IsNotFoundError(const boost::system::error_code& ec);

}  // namespace core
