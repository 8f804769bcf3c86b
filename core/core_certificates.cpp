/*
 * Lists, loads, deletes and describes PEM files kept in a folder and its "ca" subfolder. Listing
 * runs from EnumCertificates through ScanCertificateFolder, once per folder, which filters files
 * by name and content and has DescribeCertificate fill in each record. Loading and deleting check
 * the name first, then find the file through ExistingPemFiles; a load passes the text through
 * ExtractCertificatePem, so that only certificate blocks are returned. Parsing works on memory
 * buffers whose size FitsOpenSsl has checked, and clears OpenSSL's per-thread error queue
 * afterwards, because a leftover entry could be taken for the failure of a later call.
 */
#include "core/core_certificates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/files.h"
#include "core/openssl_handles.h"
#include "platform/win32_errors.h"

namespace core {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;

constexpr std::string_view kBeginCert = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndCert = "-----END CERTIFICATE-----";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kPrivateKey = "PRIVATE KEY-----";
constexpr std::size_t kMaxNameChars = 128;
constexpr int kWin32PathNotFound = 3;

using core::BioPtr;
using core::GeneralNamesPtr;
using core::X509Ptr;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The three marks are searched for separately, so a label that ends in "PRIVATE KEY" counts
// whatever stands before it, such as "RSA PRIVATE KEY" or "ENCRYPTED PRIVATE KEY". Nothing is
// decoded here.
bool HoldsPrivateKey(std::string_view text) {
  return Contains(text, kBegin) && Contains(text, kPrivateKey) && Contains(text, kEnd);
}

// OpenSSL takes buffer lengths as int.
bool FitsOpenSsl(std::string_view text) { return !text.empty() && text.size() <= INT_MAX; }

// Certificates carry no password. Without a callback OpenSSL would ask for one on the terminal
// when a block claims to be encrypted, and a crafted file would block the caller.
int NoPassword(char*, int, int, void*) noexcept { return -1; }

X509* ReadX509(BIO* bio) { return PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr); }

// The BIO reads the caller's bytes in place, so the text must outlive it. The cast to int is valid
// only for a text that FitsOpenSsl has accepted.
BioPtr MemoryBio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// OpenSSL allocates the converted bytes, which are copied and then released with its own
// OPENSSL_free. A negative length means the conversion failed and gives an empty string.
std::string AsUtf8(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, value);
  if (len < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  return text;
}

std::string FirstEntry(const X509_NAME* name, int nid) {
  // The search starts after the given position, so -1 includes entry 0. A negative result means
  // that the name has no such entry.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  return entry ? AsUtf8(X509_NAME_ENTRY_get_data(entry)) : std::string{};
}

std::string OneLine(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  // The data pointer belongs to the BIO, so the text is copied into a string before the BIO is
  // freed on return.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string{};
}

// Windows matched "NAME.pem" whatever the case of its letters, and listing accepts any case of
// the extension; so a listed "Web.PEM" must load and delete as "Web" here too.
std::vector<fs::path> ExistingPemFiles(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> found;
  // The three low bits of the mask choose which letters are upper case: 0 gives ".pem", 5 (bits 0
  // and 2) gives ".PeM", 7 gives ".PEM". The plain lower-case spelling is therefore first in the
  // result when it exists.
  for (unsigned mask = 0; mask < 8; ++mask) {
    std::string ext = ".pem";
    for (unsigned i = 0; i < 3; ++i)
      if (mask & (1u << i)) ext[i + 1] = static_cast<char>(std::toupper(ext[i + 1]));
    fs::path path = dir / (std::string(name) + ext);
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link is found too and can be
    // deleted.
    if (fs::exists(fs::symlink_status(path, ec))) found.push_back(std::move(path));
  }
  return found;
}

// Goes on after a failure so that one stuck file does not keep the others, and reports the first
// error. A file that is already gone is no error, which also covers a file system that ignores
// case, where several spellings name the same file.
error_code DeleteAll(const std::vector<fs::path>& files) {
  error_code first;
  for (const fs::path& file : files) {
    auto r = DeleteFileWithRetry(file);
    if (!r && !IsNotFoundError(r.error()) && !first) first = r.error();
  }
  return first;
}

// When several spellings exist, only the first one found is read, even if reading it fails.
boost::system::result<std::string> ReadFirstExisting(const fs::path& dir, std::string_view name) {
  const std::vector<fs::path> files = ExistingPemFiles(dir, name);
  if (files.empty()) return make_error_code(errc::no_such_file_or_directory);
  return ReadCertificatePem(files.front());
}

bool IEqualsPem(const fs::path& extension) {
  const std::string& ext = extension.native();
  // The length is tested first because the later operands index up to the fourth character.
  return ext.size() == 4 && ext[0] == '.' && std::tolower(ext[1]) == 'p' &&
         std::tolower(ext[2]) == 'e' && std::tolower(ext[3]) == 'm';
}

}  // namespace

// The explicit ranges do not depend on the locale. Dots and separators are refused, so an accepted
// name is a single path component and cannot lead out of the folder.
bool IsValidCertificateName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameChars &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

boost::system::result<fs::path> GetCertFilePath(const fs::path& folder, std::string_view name) {
  if (!IsValidCertificateName(name)) return make_error_code(errc::invalid_argument);
  return folder / (std::string(name) + ".pem");
}

boost::system::result<fs::path> GetCaCertFilePath(const fs::path& folder,
                                                  std::string_view name) {
  if (!IsValidCertificateName(name)) return make_error_code(errc::invalid_argument);
  return folder / "ca" / (std::string(name) + ".pem");
}

// A name present in both folders gives two entries, told apart by their ca flag. When either scan
// fails, the entries gathered so far are dropped with the local list.
boost::system::result<std::vector<CertificateInfo>> EnumCertificates(const fs::path& folder) {
  std::vector<CertificateInfo> list;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return list;
  if (error_code e = ScanCertificateFolder(folder, false, list)) return e;
  if (error_code e = ScanCertificateFolder(folder / "ca", true, list)) return e;
  std::sort(list.begin(), list.end(),
            [](const CertificateInfo& a, const CertificateInfo& b) { return a.name < b.name; });
  return list;
}

error_code ScanCertificateFolder(const fs::path& folder, bool ca,
                                 std::vector<CertificateInfo>& out) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  // A missing path may come back with or without an error code, so both forms count as missing.
  // When another failure leaves the file type undetermined, the scan goes on and opening the
  // directory reports the error.
  const bool missing = !ec || ec == std::errc::no_such_file_or_directory ||
                       ec == std::errc::not_a_directory;
  if (fs::exists(status) ? !fs::is_directory(status) : missing) return {};

  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The entry has its own error code: using ec here would let one unreadable entry end the whole
    // loop.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || !IEqualsPem(it->path().extension())) continue;
    // The stem drops only the last extension, so "a.b.pem" gives "a.b", which the name check
    // refuses because of its dot.
    const std::string name = it->path().stem().string();
    if (!IsValidCertificateName(name)) continue;
    auto text = ReadFileData(it->path(), 0, kMaxCertificateFileBytes);
    if (!text) continue;
    // A CA file is parsed and every certificate read from it is checked, while a main file only
    // has to contain the certificate and private key marks. A main entry whose certificate cannot
    // be parsed is therefore still listed, with empty issuer and subject.
    const bool accepted = ca ? IsCertificatePem(*text)
                             : Contains(*text, kBeginCert) && Contains(*text, kEndCert) &&
                                   HoldsPrivateKey(*text);
    if (!accepted) continue;

    CertificateInfo info;
    info.name = name;
    info.ca = ca;
    DescribeCertificate(info, *text);
    // An encrypted key shows either in its block label (PKCS#8) or in a header line inside the
    // block (the traditional format). CA entries hold no key, so their flag stays false.
    if (!ca)
      info.encrypted = Contains(*text, "ENCRYPTED PRIVATE KEY") ||
                       Contains(*text, "Proc-Type: 4,ENCRYPTED");
    out.push_back(std::move(info));
  }
  // The std error becomes a Boost one with the same number. Entries appended before the failure
  // stay in the output vector.
  if (ec) return error_code(ec.value(), boost::system::system_category());
  return {};
}

boost::system::result<std::string> LoadCertificate(const fs::path& folder, std::string_view name) {
  if (!IsValidCertificateName(name)) return make_error_code(errc::invalid_argument);
  auto main = ReadFirstExisting(folder, name);
  // Only a missing main file leads to the CA folder. Another error, such as a main file without a
  // certificate block, is returned as it is, so that a CA file of the same name does not hide it.
  if (main || !IsNotFoundError(main.error())) return main;
  return ReadFirstExisting(folder / "ca", name);
}

boost::system::result<void> DeleteCertificate(const fs::path& folder, std::string_view name) {
  if (!IsValidCertificateName(name)) return make_error_code(errc::invalid_argument);
  // Both deletions run before either result is looked at, so a failure in the main folder does not
  // leave the CA file untried.
  const error_code main = DeleteAll(ExistingPemFiles(folder, name));
  const error_code ca = DeleteAll(ExistingPemFiles(folder / "ca", name));
  if (main) return main;
  if (ca) return ca;
  return {};
}

bool FindCertificateFile(const fs::path& folder, std::string_view name) {
  return IsValidCertificateName(name) && (!ExistingPemFiles(folder, name).empty() ||
                                          !ExistingPemFiles(folder / "ca", name).empty());
}

// Certificates are read one after another until a read yields none, and a single one that is not a
// CA settles the answer. The count is needed because a text whose first read fails would otherwise
// pass with all_ca still true.
bool IsCertificatePem(std::string_view text) {
  if (!FitsOpenSsl(text) || !Contains(text, kBeginCert) || !Contains(text, kEndCert) ||
      HoldsPrivateKey(text))
    return false;
  BioPtr bio = MemoryBio(text);
  if (!bio) return false;
  int count = 0;
  bool all_ca = true;
  while (X509Ptr cert{ReadX509(bio.get())}) {
    ++count;
    if (X509_check_ca(cert.get()) == 0) {
      all_ca = false;
      break;
    }
  }
  ERR_clear_error();  // the read that ends the loop always leaves an error behind
  return count > 0 && all_ca;
}

boost::system::result<std::string> ReadCertificatePem(const fs::path& path) {
  auto text = ReadFileData(path, 0, kMaxCertificateFileBytes);
  if (!text) {
    // Platform-specific "not found" codes are turned into the generic one, so callers see a single
    // code for a missing file.
    if (IsNotFoundError(text.error())) return make_error_code(errc::no_such_file_or_directory);
    return text.error();
  }
  std::string pem = ExtractCertificatePem(*text);
  if (pem.empty()) return make_error_code(errc::invalid_argument);
  return pem;
}

// Walks the text block by block. For "-----BEGIN CERTIFICATE-----" at 0 the label starts at 11 and
// ends at 22, and the matching end line, which must repeat the label, is searched for from 27.
// Blocks with other labels, private keys among them, are stepped over whole.
std::string ExtractCertificatePem(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    const std::size_t label_at = begin + kBegin.size();
    const std::size_t label_end = text.find(kDashes, label_at);
    if (label_end == std::string_view::npos) break;
    const std::string_view label = text.substr(label_at, label_end - label_at);
    const std::string end_line = std::string(kEnd).append(label).append(kDashes);
    const std::size_t end = text.find(end_line, label_end + kDashes.size());
    if (end == std::string_view::npos) {
      // A block without its end line is passed by its opening line only, so complete blocks after
      // it are still found.
      pos = label_end + kDashes.size();
      continue;
    }
    const std::size_t block_end = end + end_line.size();
    if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE") {
      if (!out.empty() && out.back() != '\n') out.push_back('\n');
      // The copied range stops at the closing dashes. The line feed is added before the next block
      // or after the loop, so blocks never run together on one line.
      out.append(text.substr(begin, block_end - begin));
    }
    pos = block_end;
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

void DescribeCertificate(CertificateInfo& info, std::string_view text) {
  if (!FitsOpenSsl(text)) return;
  BioPtr bio = MemoryBio(text);
  // The PEM reader skips blocks of other types, so a private key placed before the certificate
  // does no harm.
  X509Ptr cert(bio ? ReadX509(bio.get()) : nullptr);
  ERR_clear_error();
  if (!cert) return;

  // Both names are borrowed from the certificate and must not be freed or used after it.
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  const X509_NAME* issuer = X509_get_issuer_name(cert.get());
  info.self_signed = subject && issuer && X509_NAME_cmp(subject, issuer) == 0;
  if (issuer) {
    info.issuer = FirstEntry(issuer, NID_commonName);
    if (info.issuer.empty()) info.issuer = FirstEntry(issuer, NID_organizationName);
    if (info.issuer.empty()) info.issuer = OneLine(issuer);
  }
  info.subject = subject ? OneLine(subject) : std::string{};
  const std::string san = FormatSubjectAltNames(cert.get());
  if (!san.empty()) info.subject.append(info.subject.empty() ? "SAN: " : "; SAN: ").append(san);
}

std::string FormatSubjectAltNames(const X509* cert) {
  if (!cert) return {};
  // The decoded list is a separate object that the handle owns. A null result covers an absent
  // extension as well as one that cannot be decoded.
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  ERR_clear_error();
  if (!names) return {};
  std::string out;
  auto add = [&out](std::string_view item) {
    if (!out.empty()) out.append(", ");
    out.append(item);
  };
  // The stored length is used instead of a terminating zero, because the contents may include zero
  // bytes. The view is valid only while the decoded list lives.
  auto bytes = [](const ASN1_STRING* s) {
    if (!s) return std::string_view{};
    return std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                            static_cast<std::size_t>(ASN1_STRING_length(s)));
  };
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    switch (name->type) {
      case GEN_DNS: add(std::string("DNS:").append(bytes(name->d.dNSName))); break;
      case GEN_EMAIL: add(std::string("email:").append(bytes(name->d.rfc822Name))); break;
      case GEN_IPADD: {
        const std::string_view raw = bytes(name->d.iPAddress);
        const std::string address = FormatIpAddressName(
            {reinterpret_cast<const unsigned char*>(raw.data()), raw.size()});
        // An address that is neither 4 nor 16 bytes long formats to nothing and is left out of the
        // list.
        if (!address.empty()) add(address);
        break;
      }
      default: break;
    }
  }
  return out;
}

std::string GetX509NameEntry(const X509_NAME* name, int nid) {
  return name ? FirstEntry(name, nid) : std::string{};
}

std::string FormatIpAddressName(std::span<const unsigned char> a) {
  // The longest text is the 16-byte form: 3 characters of prefix, 32 hex digits and 7 colons make
  // 42, plus the terminating zero.
  char text[64];
  if (a.size() == 4) {
    std::snprintf(text, sizeof text, "IP:%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
  }
  if (a.size() == 16) {
    std::array<unsigned, 8> groups;
    // Two bytes in network order form one group: 0x0a and 0x0b give 0x0a0b, printed as "a0b"
    // without the leading zero.
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = a[2 * i] << 8 | a[2 * i + 1];
    std::snprintf(text, sizeof text, "IP:%x:%x:%x:%x:%x:%x:%x:%x", groups[0], groups[1],
                  groups[2], groups[3], groups[4], groups[5], groups[6], groups[7]);
    return text;
  }
  return {};
}

bool IsNotFoundError(const error_code& ec) {
  if (ec == errc::no_such_file_or_directory) return true;
  // The number 3 is compared only within the win32 category, since in another category it stands
  // for a different error.
  return ec.category() == platform::Win32ErrCat() &&
         (ec == platform::Win32Err::FileNotFound || ec.value() == kWin32PathNotFound);
}

}  // namespace core
