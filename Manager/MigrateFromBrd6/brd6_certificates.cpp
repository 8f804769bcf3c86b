/*
 * Copies TLS certificates, private keys and CA certificates that an earlier configuration names by
 * Windows path into the local certificate store, then writes the chosen store names into the
 * converted JSON. Each source goes through the same stages: map the path, look it up among the
 * sources already imported, read it, check its PEM text, choose a name, then store it or, in a dry
 * run, only check it. The shared Brd6CertImportState carries names, sources and counters from one
 * call to the next, so the same object must be passed throughout a run. A failure is logged and
 * counted and yields an empty name, on which the JSON writers leave their target field untouched.
 */
#include "Manager/MigrateFromBrd6/brd6_certificates.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/common/res_strings.h"
#include "Manager/local/cert_import.h"
#include "core/certificate_import.h"
#include "core/configuration_v6/conversion.h"
#include "core/core_certificates.h"
#include "core/core_common.h"
#include "core/files.h"

namespace brd6 {
namespace fs = std::filesystem;
namespace json = boost::json;
namespace {

constexpr std::uint32_t kSkippedFile = 21439;  // "\tWARNING: Skipped file {}: {}"
constexpr std::string_view kMissingHalf = "\tTLS certificate skipped (missing cert or key file)";
constexpr std::string_view kNotPem = "\tTLS certificate skipped (not PEM): {}";
constexpr std::string_view kNameConflict = "\tTLS certificate skipped (name conflict): {}";
constexpr std::string_view kImportFailed = "\tTLS certificate import failed: {} ({})";
constexpr std::string_view kImported = "\tTLS certificate '{}' from {}";
constexpr std::string_view kFallbackName = "imported";
constexpr std::string_view kCaFallbackName = "imported_ca";
constexpr std::string_view kCaDefaultPath = "\tCA default path skipped (not imported)";
constexpr std::string_view kCaNotFolder = "\tCA folder skipped (not a directory): {}";
constexpr std::string_view kCaNoFiles = "\tCA folder skipped (no CA PEM files): {}";
constexpr std::string_view kCaNotPem = "\tCA certificate skipped (not a CA PEM): {}";
constexpr std::string_view kCaNameConflict = "\tCA certificate skipped (name conflict): {}";
constexpr std::string_view kCaImportFailed = "\tCA certificate import failed: {} ({})";
constexpr std::string_view kCaImported = "\tCA certificate '{}' from {}";
// The loop counts from 0 and 0 stands for the bare name, so the last suffix tried is _9998.
constexpr int kMaxCandidates = 9999;

// Plain ASCII ranges keep the answer independent of the locale; a byte of a multi-byte UTF-8
// character fails every range.
bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsStoreName(std::string_view name) {
  if (name.empty() || name.size() > kMaxCertificateNameBytes) return false;
  for (char c : name)
    if (!IsNameByte(c)) return false;
  return true;
}

// A missing value and one that is not a string both give "", which the import functions take as
// "not configured".
std::string StringAt(const json::value& v, std::string_view pointer) {
  const json::value* found = core::v6::FindPointer(v, pointer);
  return found != nullptr && found->is_string() ? std::string(found->get_string()) : std::string();
}

// A path that cannot be examined counts as absent, because an error makes the result false.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Whether `name` may take the pair: its entry holds exactly the same text, or neither kind of
// entry exists under it and this run has not handed it out.
bool Takes(const std::string& name, std::string_view combined, const Brd6CertImportState& state) {
  auto file = core::GetCertificateFile(name);
  if (!file) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(*file, ec);
  // An occupied name is accepted only on a byte-for-byte match, which lets a repeated migration
  // reuse its earlier entry instead of adding name_1. An entry that cannot be read is treated as
  // different.
  if (!ec && fs::exists(st)) {
    auto stored = core::ReadFileData(*file);
    return stored && *stored == combined;
  }
  // A missing file is also reported through ec, and that error alone means the name may be free.
  // Others, such as denied permission, leave it unknown what is there, so the name is refused.
  if (ec && ec != std::errc::no_such_file_or_directory) return false;
  auto ca = core::GetCaCertificateFile(name);
  if (!ca || Exists(*ca)) return false;
  // Needed above all in a dry run, where nothing reaches the disk: two different pairs that both
  // come from a server.pem would each find "server" free. The set makes the second one take
  // server_1.
  return !state.names.contains(name);
}

// Whether `name` may take the CA text: its CA entry holds exactly that text, or no entry of
// either kind exists under it and this run has not handed it out.
bool TakesCa(const std::string& name, std::string_view ca_text, const Brd6CertImportState& state) {
  auto file = core::GetCaCertificateFile(name);
  if (!file) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(*file, ec);
  if (!ec && fs::exists(st)) {
    auto stored = core::ReadFileData(*file);
    return stored && *stored == ca_text;
  }
  // As in Takes, only "no such file" lets the search go on to the other kind of entry, so a CA and
  // a certificate pair do not end up sharing a name.
  if (ec && ec != std::errc::no_such_file_or_directory) return false;
  auto main = core::GetCertificateFile(name);
  if (!main || Exists(*main)) return false;
  return !state.names.contains(name);
}

// Tries the stem, then stem_1, stem_2 and so on, until `takes` accepts one. With "server" held by
// other text and "server_1" free, the result is "server_1". A base that is empty, too long or has
// a forbidden byte is replaced as a whole by the fallback, not repaired.
template <class TakesFn>
std::string FirstFreeName(std::string_view base, std::string_view fallback, TakesFn&& takes) {
  const std::string stem(IsStoreName(base) ? base : fallback);
  for (int n = 0; n < kMaxCandidates; ++n) {
    std::string candidate = n == 0 ? stem : fmt::format("{}_{}", stem, n);
    // Later suffixes are never shorter, so the search can end here. A 128-byte stem that is
    // already taken fails at once, since "_1" would make it 130 bytes.
    if (candidate.size() > kMaxCertificateNameBytes) return {};
    if (takes(candidate)) return candidate;
  }
  return {};
}

// Works byte by byte, so "my cert" becomes "my_cert" and a two-byte UTF-8 letter becomes two
// underscores. Only ASCII is left before the cut, which therefore cannot split a character. Empty
// text stays empty.
std::string Sanitized(std::string text) {
  for (char& c : text)
    if (!IsNameByte(c)) c = '_';
  if (text.size() > kMaxCertificateNameBytes) text.resize(kMaxCertificateNameBytes);
  return text;
}

// Only the last extension counts, in either case: "Root.CRT" passes, "ca.pem.bak" does not.
bool HasCaExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".pem" || ext == ".crt" || ext == ".cer";
}

// A Windows path of the previous configuration as a path of this machine, resolved; empty
// when it maps nowhere.
fs::path LocalPath(std::string_view windows_path) {
  // Resolving links and dot segments gives different spellings of one file the same source key. If
  // resolving fails, the mapped path is still used, and the later read reports the actual problem.
  fs::path mapped = MapBrd6Path(windows_path);
  if (mapped.empty()) return {};
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(mapped, ec);
  return ec ? mapped : canonical;
}

// The file's text, or "" after logging it as skipped.
std::optional<std::string> ReadSource(std::string_view original, const fs::path& path,
                                      const LogSink& log, Brd6CertImportState& state) {
  // A path that maps nowhere is given ENOENT, so it takes the same log and count route as a
  // missing file. The log then shows the original Windows path, as there is no local one.
  boost::system::result<std::string> data =
      path.empty() ? boost::system::result<std::string>(
                         boost::system::error_code(ENOENT, boost::system::generic_category()))
                   : core::ReadFileData(path);
  if (data) return std::move(*data);
  log(FormatResString(kSkippedFile, path.empty() ? std::string(original) : path.string(),
                      data.error().message()));
  ++state.skipped;
  return std::nullopt;
}

// Looks for the two markers only and decodes nothing. CA text is judged by core::IsCertificatePem
// instead.
bool IsCertificatePem(std::string_view cert) {
  return cert.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos &&
         cert.find("-----END CERTIFICATE-----") != std::string_view::npos;
}

// The opening marker and "PRIVATE KEY-----" are searched for separately, so headers with a word
// between them, such as "RSA PRIVATE KEY" or "EC PRIVATE KEY", match too.
bool IsPrivateKeyPem(std::string_view key) {
  return key.find("-----BEGIN ") != std::string_view::npos &&
         key.find("PRIVATE KEY-----") != std::string_view::npos &&
         key.find("-----END ") != std::string_view::npos;
}

}  // namespace

std::string CertificateSourceKey(std::string_view cert_path, std::string_view key_path) {
  std::string key(cert_path);
  key += '|';
  key += key_path;
  return key;
}

// Only the last extension is dropped: "mail.example.pem" gives "mail_example".
std::string CertificateBaseName(std::string_view file_name) {
  return Sanitized(fs::path(std::string(file_name)).stem().string());
}

std::string UniqueCertificateName(std::string_view base, std::string_view combined,
                                  const Brd6CertImportState& state) {
  return FirstFreeName(base, kFallbackName,
                       [&](const std::string& name) { return Takes(name, combined, state); });
}

std::string UniqueCaCertificateName(std::string_view base, std::string_view ca_text,
                                    const Brd6CertImportState& state) {
  return FirstFreeName(base, kCaFallbackName,
                       [&](const std::string& name) { return TakesCa(name, ca_text, state); });
}

std::string ImportTlsCertificatePair(std::string_view cert_file, std::string_view key_file,
                                     bool dry_run, const LogSink& log, Brd6CertImportState& state) {
  // Neither path set means no certificate was configured, which is not counted as skipped; just
  // one of them set is.
  if (cert_file.empty() && key_file.empty()) return {};
  if (cert_file.empty() || key_file.empty()) {
    log(kMissingHalf);
    ++state.skipped;
    return {};
  }
  const fs::path cert_path = LocalPath(cert_file);
  const fs::path key_path = LocalPath(key_file);
  const std::string source = CertificateSourceKey(cert_path.string(), key_path.string());
  // A repeated pair returns its earlier name without being logged or counted again. Unmapped paths
  // are kept out of the lookup because they are empty and would make unrelated pairs share a key.
  // Failed pairs are not remembered, so each further use tries and reports them again.
  if (!cert_path.empty() && !key_path.empty())
    if (auto it = state.sources.find(source); it != state.sources.end()) return it->second;

  const std::optional<std::string> cert = ReadSource(cert_file, cert_path, log, state);
  if (!cert) return {};
  const std::optional<std::string> key = ReadSource(key_file, key_path, log, state);
  if (!key) return {};
  const std::string shown = cert_path.string();
  if (!IsCertificatePem(*cert) || !IsPrivateKeyPem(*key)) {
    log(fmt::format(fmt::runtime(kNotPem), shown));
    ++state.skipped;
    return {};
  }

  // Must match the stored form byte for byte, or an existing entry would not be recognised. The
  // added line feed also keeps the END line of the certificate and the BEGIN line of the key
  // apart. This text serves the name search only; the import gets both parts separately.
  std::string combined = *cert;
  if (!combined.empty() && combined.back() != '\n') combined += '\n';
  combined += *key;
  const std::string name =
      UniqueCertificateName(CertificateBaseName(cert_path.filename().string()), combined, state);
  if (name.empty()) {
    log(fmt::format(fmt::runtime(kNameConflict), shown));
    ++state.skipped;
    return {};
  }

  auto file = core::GetCertificateFile(name);
  // An existing entry was chosen because it already holds this very pair: left as it is.
  if (!file || !Exists(*file)) {
    // Entries a dry run has accepted so far are not in the folder, so their number is passed to
    // the check along with the new pair.
    const auto pending = static_cast<std::size_t>(state.added);
    boost::system::error_code failed;
    if (dry_run) {
      auto checked = core::CheckCertificateWithKey(core::GetCertificatesDir(false), name, *cert,
                                                   *key, pending);
      if (!checked) failed = checked.error();
    } else if (auto stored = core::ImportCertificateWithKey(core::GetCertificatesDir(true), name,
                                                            *cert, *key);
               !stored) {
      failed = stored.error();
    }
    if (failed) {
      log(fmt::format(fmt::runtime(kImportFailed), name, failed.message()));
      ++state.skipped;
      return {};
    }
    // Counts new entries only, whereas `imported` below also rises when an existing identical
    // entry is reused.
    ++state.added;
  }
  // Recorded only after success, so a name whose import failed stays available to the next source.
  state.names.insert(name);
  state.sources.emplace(source, name);
  ++state.imported;
  log(fmt::format(fmt::runtime(kImported), name, shown));
  return name;
}

void ImportCollectorTlsCertificates(json::value& converted, const json::value& previous,
                                    bool dry_run, const LogSink& log, Brd6CertImportState& state) {
  ForEachTlsListener(previous, converted, [&](const json::value& old, json::value& listener) {
    const std::string name = ImportTlsCertificatePair(
        StringAt(old, "/tls/cert_file"), StringAt(old, "/tls/key_file"), dry_run, log, state);
    if (!name.empty()) core::v6::WritePointer(listener, "/tls/certificate", json::string(name));
  });
}

void ImportForwarderTlsCertificate(json::value& feature, const json::value& forwarder,
                                   bool dry_run, const LogSink& log, Brd6CertImportState& state) {
  const std::string name =
      ImportTlsCertificatePair(StringAt(forwarder, "/syslog_sender/tls/cert_file"),
                               StringAt(forwarder, "/syslog_sender/tls/key_file"), dry_run, log,
                               state);
  if (!name.empty()) core::v6::WritePointer(feature, "/exp/tls/certificate", json::string(name));
}

std::int64_t Brd6ClientValidation(const json::value* value) {
  if (value == nullptr) return -1;
  if (value->is_int64()) return value->get_int64();
  // Boost.JSON parses a number as unsigned only when it exceeds the signed 64-bit range, so it
  // cannot be one of the modes 1 to 3.
  if (value->is_uint64()) return -1;
  if (!value->is_string()) return -1;
  return core::v6::DecimalTextValue(value->get_string()).value_or(-1);
}

std::string ImportCaCertificateText(std::string_view ca_text, std::string_view base,
                                    std::string_view source, bool dry_run, const LogSink& log,
                                    Brd6CertImportState& state) {
  if (!core::IsCertificatePem(ca_text)) {
    log(fmt::format(fmt::runtime(kCaNotPem), source));
    ++state.skipped;
    return {};
  }
  // The display name needs sanitizing: "Example Root CA" becomes "Example_Root_CA". `base` is used
  // as given, and one that breaks the name rules is replaced by the fallback during the name
  // search.
  std::string stem;
  if (std::optional<std::string> display = core::GetCertificateNameFromPem(ca_text);
      display && !display->empty())
    stem = Sanitized(*display);
  else
    stem = base.empty() ? std::string(kCaFallbackName) : std::string(base);
  const std::string name = UniqueCaCertificateName(stem, ca_text, state);
  if (name.empty()) {
    log(fmt::format(fmt::runtime(kCaNameConflict), source));
    ++state.skipped;
    return {};
  }
  auto file = core::GetCaCertificateFile(name);
  // An existing entry was chosen because it already holds this very text: left as it is.
  if (!file || !Exists(*file)) {
    const auto pending = static_cast<std::size_t>(state.added);
    const boost::system::result<void> stored =
        dry_run ? core::CheckTrustedCertificate(core::GetCertificatesDir(false), name, ca_text,
                                                pending)
                : core::ImportTrustedCertificate(core::GetCertificatesDir(true), name, ca_text);
    if (!stored) {
      log(fmt::format(fmt::runtime(kCaImportFailed), name, stored.error().message()));
      ++state.skipped;
      return {};
    }
    ++state.added;
  }
  // The source key is not recorded here, since this function sees only text; ImportCaFile and
  // ImportCaFolder do that with the path they resolved.
  state.names.insert(name);
  ++state.imported;
  log(fmt::format(fmt::runtime(kCaImported), name, source));
  return name;
}

std::string ImportCaFile(std::string_view ca_file, bool dry_run, const LogSink& log,
                         Brd6CertImportState& state) {
  if (ca_file.empty()) return {};
  const fs::path path = LocalPath(ca_file);
  // The prefix marks CA sources in the map that certificate pairs also use. Files and folders can
  // share it because one resolved path is not both.
  const std::string source = "ca|" + path.string();
  if (!path.empty())
    if (auto it = state.sources.find(source); it != state.sources.end()) return it->second;
  const std::optional<std::string> text = ReadSource(ca_file, path, log, state);
  if (!text) return {};
  std::string name = ImportCaCertificateText(*text, CertificateBaseName(path.filename().string()),
                                             path.string(), dry_run, log, state);
  if (!name.empty()) state.sources.emplace(source, name);
  return name;
}

std::string ImportCaFolder(std::string_view ca_folder, bool dry_run, const LogSink& log,
                           Brd6CertImportState& state) {
  if (ca_folder.empty()) return {};
  const fs::path path = LocalPath(ca_folder);
  const std::string source = "ca|" + path.string();
  if (!path.empty())
    if (auto it = state.sources.find(source); it != state.sources.end()) return it->second;
  const std::string shown = path.empty() ? std::string(ca_folder) : path.string();
  std::error_code ec;
  if (path.empty() || !fs::is_directory(path, ec)) {
    log(fmt::format(fmt::runtime(kCaNotFolder), shown));
    ++state.skipped;
    return {};
  }
  // The previous system listed a folder in name order; so do we, so the entry's name (its
  // first certificate's) does not depend on the file system.
  std::vector<fs::path> files;
  // The error_code overloads keep the loop from throwing; an error while listing ends it, and the
  // files found so far are still used. Each entry's type has its own error code, so one unreadable
  // entry does not stop the listing. Subfolders are not entered.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && HasCaExtension(it->path())) files.push_back(it->path());
  }
  // The order also fixes the bundle's bytes, on which recognising an existing entry depends. It is
  // case-sensitive: "B.pem" comes before "a.pem".
  std::sort(files.begin(), files.end());
  std::string bundle;
  for (const fs::path& file : files) {
    auto text = core::ReadFileData(file);
    // Unsuitable files are passed over without a log line or a count; only a folder that yields no
    // certificate at all counts, as one skipped source.
    if (!text || !core::IsCertificatePem(*text)) continue;
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    bundle += *text;
  }
  if (bundle.empty()) {
    log(fmt::format(fmt::runtime(kCaNoFiles), shown));
    ++state.skipped;
    return {};
  }
  std::string name = ImportCaCertificateText(bundle, Sanitized(path.filename().string()), shown,
                                             dry_run, log, state);
  if (!name.empty()) state.sources.emplace(source, name);
  return name;
}

void ImportCollectorTlsClientTrust(json::value& converted, const json::value& previous,
                                   bool dry_run, const LogSink& log, Brd6CertImportState& state) {
  ForEachTlsListener(previous, converted, [&](const json::value& old, json::value& listener) {
    // get_object needs no check here, because ForEachTlsListener passes on only listeners that are
    // objects.
    const json::value* tls = old.get_object().if_contains("tls");
    if (tls == nullptr || !tls->is_object()) return;
    std::string name;
    // The mode decides which path is read: with mode 2, a ca_file that is also set is ignored.
    switch (Brd6ClientValidation(tls->get_object().if_contains("client_validation"))) {
      case 1:
        name = ImportCaFile(StringAt(*tls, "/ca_file"), dry_run, log, state);
        break;
      case 2:
        name = ImportCaFolder(StringAt(*tls, "/ca_folder"), dry_run, log, state);
        break;
      case 3:
        // Logged but not added to `skipped`; the name stays empty, so the listener gets no
        // ca_certificate from here.
        log(kCaDefaultPath);
        break;
      default:
        break;
    }
    if (!name.empty()) core::v6::WritePointer(listener, "/tls/ca_certificate", json::string(name));
  });
}

}  // namespace brd6
