// ICollector: the collector's configuration, service and TLS client allow-lists.

#include "Manager/shell/collector_impl.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <filesystem>
#include <system_error>

#include "Manager/common/console_files.h"
#include "Manager/shell/log_backend.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/service_control.h"
#include "platform/service_manager.h"

namespace json = boost::json;
namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;
using console::detail::NotAvailable;
using console::detail::ParseBody;

namespace console {

std::size_t CountNonBlankLines(std::string_view text) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t end = text.find('\n');
    if (text.substr(0, end).find_first_not_of(" \t\r") != std::string_view::npos) ++count;
    if (end == std::string_view::npos) return count;
    text.remove_prefix(end + 1);
  }
}

bool IsListenerAddressValid(std::string_view address, std::uint16_t port) {
  return !address.empty() &&
         address.find_first_not_of("0123456789.:abcdefABCDEF") == std::string_view::npos &&
         port != 0;
}

}  // namespace console

namespace {

error_code FileTooLarge() { return errc::make_error_code(errc::file_too_large); }

// The listener's part of an allow-list resource: "?addr=…&port=…".
std::string ListenerQuery(const std::string& address, std::uint16_t port) {
  return "?addr=" + UrlEscape(address) + "&port=" + std::to_string(port);
}

// The member `key` of a reply object when `is_kind` accepts it; else the JSON library's error.
template <class Pred>
boost::system::result<const json::value*> Member(const json::value& reply, const char* key,
                                                 Pred is_kind, json::error not_kind) {
  const json::object* o = reply.if_object();
  if (o == nullptr) return error_code(json::error::not_object);
  const json::value* v = o->if_contains(key);
  if (v == nullptr) return error_code(json::error::not_found);
  if (!is_kind(*v)) return error_code(not_kind);
  return v;
}

}  // namespace

// Access tests. The OPTIONS request of a remote test is a question, not an operation: its
// failure answers false and does not end the session.

bool CollectorImpl::CanEditCollectorConfig() {
  if (s_.IsRemoteMode()) {
    auto bits = s_.Remote().GetAllowedMethods("collector-config");
    return bits && (*bits & kAllowPut) != 0;
  }
  return s_.IsLocalMode() && console::detail::MayWriteExistingFile(core::GetCollectorConfigFile());
}

bool CollectorImpl::CanControlCollector() {
  if (s_.IsRemoteMode()) {
    auto bits = s_.Remote().GetAllowedMethods("collector-state");
    return bits && (*bits & kAllowPut) != 0;
  }
  return s_.IsLocalMode();
}

// The configuration document.

console::Result<json::value> CollectorImpl::LoadCollectorConfig() {
  if (s_.IsRemoteMode()) {
    auto text = s_.ApiGet("collector-config");
    if (!text) return text.error();
    return ParseBody(*text);
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  return core::ReadJsonFile(core::GetCollectorConfigFile());
}

console::Result<void> CollectorImpl::SaveCollectorConfig(const json::value& config) {
  const std::string text = json::serialize(config);
  if (text.size() > console::kMaxCollectorConfigBytes) return FileTooLarge();
  if (s_.IsRemoteMode()) {
    auto reply = s_.ApiSend("PUT", "collector-config", text);
    if (!reply) return reply.error();
    return {};
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  console::detail::WaitCursor wait(s_.Hooks().wait_cursor);
  const fs::path file = core::GetCollectorConfigFile();
  // A collector that never ran has no configuration folder yet; the console may still write
  // the document it will start with.
  core::EnsureDirectory(file.parent_path(), true);
  return core::WriteConfigText(file, text);
}

// The service.

console::Result<bool> CollectorImpl::IsCollectorRunning() {
  if (s_.IsRemoteMode()) {
    auto text = s_.ApiGet("collector-state");
    if (!text) return {boost::system::in_place_error, text.error()};
    auto reply = ParseBody(*text);
    if (!reply) return {boost::system::in_place_error, reply.error()};
    auto running = Member(
        *reply, "running", [](const json::value& v) { return v.is_bool(); }, json::error::not_bool);
    if (!running) return {boost::system::in_place_error, running.error()};
    return (*running)->get_bool();
  }
  if (!s_.IsLocalMode()) return {boost::system::in_place_error, NotAvailable()};
  // A missing service, or one the manager cannot report, is not running: never an error.
  return core::QueryCollectorService(console::kCollectorService);
}

console::Result<void> CollectorImpl::SetCollectorRunning(bool run) {
  if (s_.IsRemoteMode()) {
    auto reply =
        s_.ApiSend("PUT", "collector-state", json::serialize(json::object{{"running", run}}));
    if (!reply) return reply.error();
    return {};
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  console::detail::WaitCursor wait(s_.Hooks().wait_cursor);
  // Both return at once when the service is in the wanted state already; otherwise they wait
  // for it (polling every 500 ms, 1460 after 60 s; a start that ends stopped gives the
  // service's exit code, or 1062).
  const error_code ec = run ? core::StartCollectorService(console::kCollectorService)
                            : core::StopCollectorService(console::kCollectorService);
  if (ec) return ec;
  return {};
}

console::Result<bool> CollectorImpl::IsCollectorStartupManual() {
  if (s_.IsRemoteMode()) {
    auto text = s_.ApiGet("collector-state");
    if (!text) return {boost::system::in_place_error, text.error()};
    auto reply = ParseBody(*text);
    if (!reply) return {boost::system::in_place_error, reply.error()};
    auto startup = Member(
        *reply, "startup", [](const json::value& v) { return v.is_string(); },
        json::error::not_string);
    if (!startup) return {boost::system::in_place_error, startup.error()};
    return (*startup)->get_string() == "manual";
  }
  if (!s_.IsLocalMode()) return {boost::system::in_place_error, NotAvailable()};
  // Every failure reads as automatic: a machine without the service is not an error here.
  auto config = platform::QueryServiceConfig(console::kCollectorService);
  return config && config->start_type == platform::ServiceStartType::Demand;
}

console::Result<void> CollectorImpl::SetCollectorStartupManual(const std::string& start_type) {
  if (s_.IsRemoteMode()) {
    // The text goes as it is; serialising escapes it, so any text makes a valid body.
    auto reply = s_.ApiSend("PUT", "collector-state",
                            json::serialize(json::object{{"startup", start_type}}));
    if (!reply) return reply.error();
    return {};
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  // Only the exact "auto" selects automatic start; any other text is demand start.
  if (const error_code ec =
          core::SetCollectorStartup(console::kCollectorService, start_type == "auto"))
    return ec;
  return {};
}

// The collector's diagnostic logs, one file per start of the service.

console::Result<console::Counter> CollectorImpl::EnumCollectorLogs(console::Counter known,
                                                                   std::vector<std::int64_t>& days) {
  return console::detail::EnumLogs(s_, console::detail::LogService::kCollector, known, days);
}
console::Result<std::int64_t> CollectorImpl::LoadCollectorLog(std::vector<logs::Record>& out,
                                                              std::int64_t day,
                                                              std::int64_t offset) {
  return console::detail::LoadLog(s_, console::detail::LogService::kCollector, out, day, offset);
}
std::string CollectorImpl::GetCollectorLogTitle() { return {}; }

// The allow-lists of the TLS listeners.

namespace {

constexpr console::AllowList kFingerprintsAllowed{"tls-fingerprints-allowed",
                                                  "fingerprints-allowed.txt"};
constexpr console::AllowList kFingerprintsKnown{"tls-fingerprints-known", "fingerprints-known.txt"};
constexpr console::AllowList kNamesAllowed{"tls-names-allowed", "names-allowed.txt"};
constexpr console::AllowList kNamesKnown{"tls-names-known", "names-known.txt"};

}  // namespace

console::Result<json::value> CollectorImpl::GetTlsFingerprints(bool allowed,
                                                               const std::string& address,
                                                               std::uint16_t port, bool count) {
  const auto& kind = allowed ? kFingerprintsAllowed : kFingerprintsKnown;
  return GetList(kind, address, port, count);
}

console::Result<void> CollectorImpl::SetAllowedTlsFingerprints(const std::string& address,
                                                               std::uint16_t port,
                                                               const std::string& text) {
  return SetList(kFingerprintsAllowed, address, port, text);
}

console::Result<void> CollectorImpl::ClearKnownTlsFingerprints(const std::string& address,
                                                               std::uint16_t port) {
  return ClearList(kFingerprintsKnown, address, port);
}

console::Result<json::value> CollectorImpl::GetTlsNames(bool allowed, const std::string& address,
                                                        std::uint16_t port, bool count) {
  const auto& kind = allowed ? kNamesAllowed : kNamesKnown;
  return GetList(kind, address, port, count);
}

console::Result<void> CollectorImpl::SetAllowedTlsNames(const std::string& address,
                                                        std::uint16_t port,
                                                        const std::string& text) {
  return SetList(kNamesAllowed, address, port, text);
}

console::Result<void> CollectorImpl::ClearKnownTlsNames(const std::string& address,
                                                        std::uint16_t port) {
  return ClearList(kNamesKnown, address, port);
}

console::Result<json::value> CollectorImpl::GetList(const console::AllowList& kind,
                                                    const std::string& address,
                                                    std::uint16_t port, bool count) {
  if (!console::IsListenerAddressValid(address, port)) return NotAvailable();
  if (s_.IsRemoteMode()) {
    std::string path = kind.resource + ListenerQuery(address, port);
    if (count) path += "&count";
    auto text = s_.ApiGet(path);
    if (!text) return text.error();
    return ParseBody(*text);
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  auto folder = core::GetTlsClientDir(address, port, false);
  if (!folder) return folder.error();
  const fs::path file = *folder / kind.file;
  // A list that does not exist (or whose state cannot be told) is empty: the collector writes
  // the known lists only when a client comes, and the allowed ones exist once saved.
  std::string text;
  std::error_code exists_ec;
  if (fs::exists(file, exists_ec)) {
    auto read = core::ReadFileData(file);
    if (read) {
      text = std::move(*read);
    } else if (read.error() != errc::no_such_file_or_directory) {
      return read.error();
    }
  }
  if (count) return json::value(static_cast<std::int64_t>(console::CountNonBlankLines(text)));
  return json::value(json::string(text));
}

console::Result<void> CollectorImpl::SetList(const console::AllowList& kind, const std::string& address,
                                             std::uint16_t port, const std::string& text) {
  if (!console::IsListenerAddressValid(address, port)) return NotAvailable();
  if (text.size() > console::kMaxAllowListBytes) return FileTooLarge();
  if (s_.IsRemoteMode()) {
    const std::string body = json::serialize(json::value(json::string(text)));
    // The quotes (and escapes) make the body longer than the text. The server's web server
    // drops a request over its body limit without an answer, which would read as a lost
    // connection and end the session: refuse such a list here, as too large.
    if (body.size() > console::kMaxRequestBodyBytes) return FileTooLarge();
    auto reply = s_.ApiSend("PUT", kind.resource + ListenerQuery(address, port), body);
    if (!reply) return reply.error();
    return {};
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  auto folder = core::GetTlsClientDir(address, port, true);
  if (!folder) return folder.error();
  return core::WriteFileData(*folder / kind.file, text, core::WriteMode::Overwrite);
}

console::Result<void> CollectorImpl::ClearList(const console::AllowList& kind, const std::string& address,
                                               std::uint16_t port) {
  if (!console::IsListenerAddressValid(address, port)) return NotAvailable();
  if (s_.IsRemoteMode()) {
    auto reply = s_.ApiDelete(kind.resource + ListenerQuery(address, port));
    if (!reply) return reply.error();
    return {};
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  auto folder = core::GetTlsClientDir(address, port, false);
  if (!folder) return folder.error();
  auto deleted = core::DeleteFileWithRetry(*folder / kind.file);
  // Nothing to clear is success.
  if (!deleted && deleted.error() == errc::no_such_file_or_directory) return {};
  return deleted;
}
