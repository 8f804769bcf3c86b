#include "Manager/MigrateFromBrd6/brd6_certificates.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/common/res_strings.h"
#include "core/certificate_import.h"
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
constexpr int kMaxCandidates = 9999;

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

std::string StringAt(const json::value& v, std::string_view pointer) {
  const json::value* found = core::v6::FindPointer(v, pointer);
  return found != nullptr && found->is_string() ? std::string(found->get_string()) : std::string();
}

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
  if (!ec && fs::exists(st)) {
    auto stored = core::ReadFileData(*file);
    return stored && *stored == combined;
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return false;
  auto ca = core::GetCaCertificateFile(name);
  if (!ca || Exists(*ca)) return false;
  return !state.names.contains(name);
}

// A Windows path of the previous configuration as a path of this machine, resolved; empty
// when it maps nowhere.
fs::path LocalPath(std::string_view windows_path) {
  fs::path mapped = MapBrd6Path(windows_path);
  if (mapped.empty()) return {};
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(mapped, ec);
  return ec ? mapped : canonical;
}

// The file's text, or "" after logging it as skipped.
std::optional<std::string> ReadSource(std::string_view original, const fs::path& path,
                                      const LogSink& log, Brd6CertImportState& state) {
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

bool IsCertificatePem(std::string_view cert) {
  return cert.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos &&
         cert.find("-----END CERTIFICATE-----") != std::string_view::npos;
}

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

std::string CertificateBaseName(std::string_view file_name) {
  std::string base = fs::path(std::string(file_name)).stem().string();
  for (char& c : base)
    if (!IsNameByte(c)) c = '_';
  if (base.size() > kMaxCertificateNameBytes) base.resize(kMaxCertificateNameBytes);
  return base;
}

std::string UniqueCertificateName(std::string_view base, std::string_view combined,
                                  const Brd6CertImportState& state) {
  const std::string stem(IsStoreName(base) ? base : kFallbackName);
  for (int n = 0; n < kMaxCandidates; ++n) {
    std::string candidate = n == 0 ? stem : fmt::format("{}_{}", stem, n);
    if (candidate.size() > kMaxCertificateNameBytes) return {};
    if (Takes(candidate, combined, state)) return candidate;
  }
  return {};
}

std::string ImportTlsCertificatePair(std::string_view cert_file, std::string_view key_file,
                                     bool dry_run, const LogSink& log, Brd6CertImportState& state) {
  if (cert_file.empty() && key_file.empty()) return {};
  if (cert_file.empty() || key_file.empty()) {
    log(kMissingHalf);
    ++state.skipped;
    return {};
  }
  const fs::path cert_path = LocalPath(cert_file);
  const fs::path key_path = LocalPath(key_file);
  const std::string source = CertificateSourceKey(cert_path.string(), key_path.string());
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

  if (!dry_run) {
    auto file = core::GetCertificateFile(name);
    // An existing entry was chosen because it already holds this very pair: left as it is.
    if (!file || !Exists(*file)) {
      auto stored = core::ImportCertificateWithKey(core::GetCertificatesDir(true), name, *cert, *key);
      if (!stored) {
        log(fmt::format(fmt::runtime(kImportFailed), name, stored.error().message()));
        ++state.skipped;
        return {};
      }
    }
  }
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

}  // namespace brd6
