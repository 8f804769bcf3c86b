// Administration of the server itself through the management API: version and status, the
// two configuration files, the storage folder and retention limits, the names of e-mail
// accounts and endpoints, and the collector service.
// Rules: (1) every handler here but general and status holds the administration mutex for all
// its work on files, stores and services, reads included; checks that need no file come first,
// outside it; (2) the storage reopen and the supervisor restart run under the apply mutex, which
// the configuration watcher holds while it applies, and are waited for without blocking a web
// server stop (see LockApply); (3) configuration texts are written whole and applied by their
// owners' folder watchers, never here.

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>

#include "collector/collector_config_check.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/listen_check.h"
#include "core/tls_context.h"
#include "core/log.h"
#include "core/log_cleanup.h"
#include "core/text.h"
#include "core/service_control.h"
#include "platform/instance_lock.h"
#include "platform/service_manager.h"
#include "server/api_admin.h"
#include "server/api_query.h"
#include "server/detail_admin_fields.h"
#include "server/server.h"
#include "report/engine_cfg.h"
#include "report/engine_cfg_json.h"
#include "storage/index.h"
#include "syslog/receiver/receiver_config.h"
#include "syslog/receiver/receiver_config_json.h"
#include "storage/supervisor_config.h"
#include "storage/supervisor_config_json.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

// A collector running outside the service manager: the pid holding the instance lock while the
// service manager does not report its service running; 0 when there is none.
int UnmanagedCollectorPid(bool service_running) {
  if (service_running) return 0;
  return platform::InstanceLock::Holder(GetCollectorLockFile());
}

fs::path CollectorStatusFile() { return GetCollectorDir(false) / "status" / "collector.status.json"; }

// A status file as a JSON value; one that is missing or does not parse is the empty object,
// so the reply stays JSON whatever the services left on disk.
json::value StatusValue(const fs::path& file) {
  // Far above any record the status writers produce; a reply never carries more.
  constexpr std::uint64_t kMaxStatusBytes = 16u << 20;
  auto text = ReadFileData(file, 0, kMaxStatusBytes);
  if (!text) return json::object();
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec) return json::object();
  return v;
}

// An integral JSON number (an integral floating value included) as a signed 64-bit value.
std::optional<std::int64_t> WholeNumber(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v->get_uint64());
  }
  if (v->is_double()) {
    const double d = v->get_double();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Why `folder` cannot hold the storage; empty when it can: an absolute path to an existing
// folder in which this process can create a file (a read-only mount or missing rights show
// only when trying, so a probe file is made and removed).
std::string StorageFolderProblem(const fs::path& folder) {
  if (!folder.is_absolute()) return "The storage folder must be an absolute path.";
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (ec || !fs::exists(st)) return "The storage folder does not exist: " + folder.string();
  if (!fs::is_directory(st)) return "The storage path is not a folder: " + folder.string();
  const fs::path probe =
      folder / (".brindle-write-probe-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  {
    // Close-on-exec like every file of ours (a stream's open leaves it to programs started
    // meanwhile).
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, "x", 1) == 1;
    if (fd >= 0) ::close(fd);
    if (!written) {
      fs::remove(probe, ec);
      return "The server cannot write to the storage folder: " + folder.string();
    }
  }
  fs::remove(probe, ec);
  return {};
}

// The storage folder a running collector writes: the folder above the day folder of an hour
// file it holds open (read from the process's descriptors); empty when none is open or the
// descriptors cannot be read.
fs::path FolderCollectorWrites(int pid) {
  std::error_code ec;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && target.extension() == ".swd") return target.parent_path().parent_path();
  }
  return {};
}

}  // namespace

json::value ParseStoredDocument(const result<std::string>& text) {
  if (!text) return nullptr;
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec) return nullptr;
  return v;
}

result<std::string> MaskedForRole(const Context& context, std::string text) {
  if (context.IsAdmin()) return text;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec)
    return ui::Server::Refuse(context, errc::make_error_code(errc::invalid_argument),
                              "The file is not valid JSON, so its credentials cannot be masked; "
                              "only an Administrator may read it as it stands.",
                              boost::beast::http::status::conflict);
  MaskCredentials(v);
  return json::serialize(v);
}

boost::system::error_code RefusalError(const Context& context, const FieldRefusal& refused) {
  if (refused.forbidden) return ui::Server::Forbid(context, refused.field, refused.message);
  return ui::Server::Refuse(context, errc::make_error_code(errc::invalid_argument),
                            refused.field + ": " + refused.message);
}

std::optional<boost::system::error_code> CheckAdminFields(const Context& context,
                                                          json::value& wanted,
                                                          const json::value& stored,
                                                          AdminDoc doc) {
  if (auto refused = RestoreMaskedCredentials(wanted, stored))
    return RefusalError(context, *refused);
  if (context.IsAdmin()) return std::nullopt;
  if (auto refused = FindAdminOnlyChange(stored, wanted, doc))
    return RefusalError(context, *refused);
  return std::nullopt;
}

std::unique_lock<std::mutex> Server::LockApply() {
  std::unique_lock lock(apply_mutex_, std::defer_lock);
  // The configuration watcher may be stopping the web server under this mutex, which waits for
  // this very handler: give up then (the reply could not be sent anyway) instead of blocking.
  while (!lock.try_lock()) {
    if (web_stopping_.load()) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lock;
}

result<std::string> Server::APIGetGeneral(const Context& /*context*/) {
  json::object reply;
  reply["version"] = kVersion;
  reply["timezone"] = tz_ != nullptr ? std::string(tz_->name()) : std::string("Etc/UTC");
  return json::serialize(reply);
}

result<std::string> Server::APIGetStatus(const Context& /*context*/) {
  json::object reply;
  reply["collector"] = StatusValue(CollectorStatusFile());
  reply["server"] = StatusValue(GetServerStatusFile(false));
  return json::serialize(reply);
}

result<std::string> Server::APIGetServerConfig(const Context& context) {
  std::lock_guard lock(admin_mutex_);
  auto text = ReadFileData(GetServerConfigDir(false) / "server.config.json");
  if (!text) return text.error();
  return MaskedForRole(context, std::move(*text));
}

namespace {

// The folders a server configuration has the program create when it uses them: with archiving
// on, the archive folder and its work folder (made at each pass), and the reports' output folder
// while the engine runs. They are created now, as the service's account; the refusal of the
// first that cannot be.
std::optional<boost::system::error_code> UnwritableFolder(const Context& context,
                                                          const json::value& config) {
  const json::object& o = config.get_object();
  if (const json::value* storage = o.if_contains("storage"); storage && storage->is_object()) {
    if (const json::value* v = storage->get_object().if_contains("supervisor");
        v && v->is_object()) {
      if (auto settings = strg::ReadSupervisorConfig(*v, nullptr);
          settings && settings->archive.enable) {
        const strg::ArchiveConfig& archive = settings->archive;
        if (auto problem = WritableFolderProblem(archive.location))
          return BadField(context, "/storage/supervisor/archive/location",
                          "the archive folder (archiving is on): " + *problem);
        if (!archive.work_dir.empty())
          if (auto problem = WritableFolderProblem(archive.work_dir))
            return BadField(context, "/storage/supervisor/archive/work_dir",
                            "the archive's work folder: " + *problem);
      }
    }
  }
  if (const json::value* reports = o.if_contains("reports"); reports && reports->is_object()) {
    const auto engine = json::value_to<report::EngineCfg>(*reports);
    if (engine.active && !engine.out_dir.empty())
      if (auto problem = WritableFolderProblem(fs::path(engine.out_dir)))
        return BadField(context, "/reports/out_dir", "the reports' output folder: " + *problem);
  }
  return std::nullopt;
}

}  // namespace

result<void> Server::APIPutServerConfig(const Context& context, const json::value& body) {
  // The web server's section is read with defaults for what is missing, and its default is off:
  // a configuration without it, sent by a script that meant to change something else, would
  // end all remote access with a success reply. Turning the API off takes "active": false.
  const json::object* o = body.if_object();
  if (o == nullptr)
    return ui::Server::Refuse(context, InvalidArgument(),
                              "The body must be the whole server configuration (an object).");
  const json::value* ui_section = o->if_contains("ui");
  if (ui_section == nullptr || !ui_section->is_object())
    return BadField(context, "ui",
                    "the web server's section (an object) is required; without it the "
                    "management API would be turned off.");
  if (const json::value* active = ui_section->get_object().if_contains("active");
      active == nullptr || !active->is_bool())
    return BadField(context, "ui.active",
                    "true or false is required; false turns the management API off.");
  // The sections whose readers refuse a value make the watcher revert the whole file: checked
  // here with the same readers, so that the sender hears of it instead of the log.
  RefusedKey refused;
  if (auto limits = ReadLoggingLimits(body, {}, &refused); !limits)
    return BadField(context, refused.pointer, refused.reason);
  if (const json::value* storage = o->if_contains("storage"); storage && storage->is_object())
    if (const json::value* v = storage->get_object().if_contains("supervisor");
        v && v->is_object())
      if (auto settings = strg::ReadSupervisorConfig(*v, &refused); !settings) {
        refused.Prefix("/storage/supervisor");
        return BadField(context, refused.pointer, refused.reason);
      }
  std::lock_guard lock(admin_mutex_);
  if (auto refused = UiListenerProblem(context, *ui_section)) return *refused;
  if (auto refused = FeaturesStoppedBy(context, body)) return *refused;
  const fs::path file = GetServerConfigDir(true) / "server.config.json";
  // Compared with the file as it stands, not with the configuration in effect: that is what
  // the next apply reads, and what an Administrator wrote last.
  const json::value stored = ParseStoredDocument(ReadFileData(file));
  json::value wanted = body;
  if (auto refused = CheckAdminFields(context, wanted, stored, AdminDoc::kServerConfig))
    return *refused;
  if (auto refused = UnwritableFolder(context, wanted)) return *refused;
  return WriteJsonFile(file, wanted);
}

std::optional<boost::system::error_code> Server::UiListenerProblem(const Context& context,
                                                   const json::value& section) {
  const auto wanted = json::value_to<ui::ServerConfig>(section);
  if (!wanted.active || !web_server_) return std::nullopt;
  ui::ServerConfig running;
  {
    auto apply = LockApply();
    if (!apply.owns_lock()) return errc::make_error_code(errc::operation_canceled);
    running = ui_cfg_;
  }
  // Settings equal to those in effect restart nothing.
  if (wanted == running) return std::nullopt;
  const std::string where = fmt::format("{}/{}", wanted.local_ip, wanted.port);
  const std::uint16_t running_port = web_server_->Port();
  const bool own_port = running.active && running_port != 0 && running_port == wanted.port &&
                        AddressesOverlap(running.local_ip, wanted.local_ip);
  if (!own_port) {
    if (const boost::system::error_code ec = TryBind(true, wanted.local_ip, wanted.port)) {
      const bool address = ec == errc::address_not_available ||
                            ec == boost::asio::error::invalid_argument ||
                            ec.category() != boost::system::system_category();
      return BadField(context, address ? "ui.local_ip" : "ui.port",
                      "the management API cannot listen on " + where + ": " + ErrorMessage(ec) +
                          ". Nothing was changed.");
    }
  }
  if (wanted.https)
    if (auto problem = CertificateKeyProblem(wanted.tls_config.certificate,
                                             wanted.tls_config.private_key_pwd))
      return BadField(context, "ui.tls_config." + std::string(problem->member),
                      "the management API cannot serve HTTPS on " + where + ": " +
                          problem->text + ". Nothing was changed.");
  return std::nullopt;
}

std::optional<std::string> Server::NetworkListenerProblem(const json::value& network) {
  struct Entry {
    std::size_t at;
    bool tcp;  // TCP and TLS listeners share the TCP ports
    std::string addr;
    std::uint16_t port;
  };
  std::vector<Entry> entries;
  const json::array& list = network.get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each entry read alone, with the collector's reader and its defaults.
    const syslog::SyslogReceiverConfig one =
        syslog::ReadSyslogReceiverConfig(json::array{list[i]}, nullptr);
    const std::string pointer = fmt::format("/network/{}", i);
    if (!one.udp.empty()) entries.push_back({i, false, one.udp[0].addr, one.udp[0].port});
    if (!one.tcp.empty()) entries.push_back({i, true, one.tcp[0].addr, one.tcp[0].port});
    if (one.tls.empty()) continue;
    const syslog::TlsIntfConfig& tls = one.tls[0];
    entries.push_back({i, true, tls.addr, tls.port});
    if (auto problem = CertificateKeyProblem(tls.tls.certificate, tls.tls.private_key_pwd))
      return pointer + "/tls/" + std::string(problem->member) + ": " + problem->text;
    if (tls.tls.client_auth != 0 && !tls.tls.ca_certificate.empty()) {
      auto ca = GetCaCertificateFile(tls.tls.ca_certificate);
      std::error_code ec;
      if (!ca || !fs::is_regular_file(*ca, ec))
        return pointer + "/tls/ca_certificate: the CA certificate \"" + tls.tls.ca_certificate +
               "\" that checks the clients is not in the store's CA folder (POST certificate "
               "with \"ca\" adds one); the listener could check no client.";
    }
  }
  for (std::size_t j = 0; j < entries.size(); ++j)
    for (std::size_t k = 0; k < j; ++k)
      if (entries[j].tcp == entries[k].tcp && entries[j].port == entries[k].port &&
          AddressesOverlap(entries[j].addr, entries[k].addr))
        return fmt::format(
            "/network/{}/port: the {} port {} on {} is taken by the listener /network/{} ({}); "
            "two listeners cannot share it.",
            entries[j].at, entries[j].tcp ? "TCP" : "UDP", entries[j].port, entries[j].addr,
            entries[k].at, entries[k].addr);
  ui::ServerConfig api;
  {
    auto apply = LockApply();
    if (!apply.owns_lock()) return std::string("the server is stopping.");
    api = ui_cfg_;
  }
  const std::uint16_t api_port = web_server_ ? web_server_->Port() : 0;
  if (api.active && api_port != 0)
    for (const Entry& e : entries)
      if (e.tcp && e.port == api_port && AddressesOverlap(e.addr, api.local_ip))
        return fmt::format(
            "/network/{}/port: the TCP port {} on {} is the management API's ({}/{}).", e.at,
            e.port, e.addr, api.local_ip, api_port);
  return std::nullopt;
}

result<std::string> Server::APIGetCollectorConfig(const Context& context) {
  std::lock_guard lock(admin_mutex_);
  auto text = ReadFileData(GetCollectorConfigFile());
  if (!text && text.error() == errc::no_such_file_or_directory)
    return ui::Server::Refuse(context, text.error(),
                              "There is no collector configuration yet: the collector writes "
                              "collector.config.json at its first start, and a PUT of "
                              "collector-config creates it.",
                              boost::beast::http::status::not_found);
  if (!text) return text.error();
  return MaskedForRole(context, std::move(*text));
}

result<void> Server::APIPutCollectorConfig(const Context& context, const json::value& body) {
  // The collector applies the file by itself: one it would refuse would be written with a
  // success reply and never take effect, and one without "network" would stop every syslog
  // listener. So the body is checked first, with the collector's own readers.
  if (auto problem = CollectorConfigProblem(body))
    return ui::Server::Refuse(context, InvalidArgument(),
                              "The collector would not take this configuration: " + *problem);
  std::lock_guard lock(admin_mutex_);
  if (auto problem = NetworkListenerProblem(body.get_object().at("network")))
    return ui::Server::Refuse(context, InvalidArgument(),
                              "The collector could not create this listener: " + *problem);
  const fs::path file = GetCollectorConfigFile();
  EnsureDirectory(file.parent_path(), true);
  // Only Administrators may write this file (the default rights); they too may send back the
  // masked text another role reads.
  json::value wanted = body;
  const json::value stored = ParseStoredDocument(ReadFileData(file));
  if (auto refused = RestoreMaskedCredentials(wanted, stored))
    return RefusalError(context, *refused);
  return WriteJsonFile(file, wanted);
}

std::optional<boost::system::error_code> Server::StorageNotOpen(const Context& context) {
  if (IsStorageOpen()) return std::nullopt;
  return ui::Server::Refuse(context, InvalidArgument(),
                            "The storage is not open, so it cannot be read or changed; see the "
                            "server log for why.",
                            boost::beast::http::status::conflict);
}

result<std::string> Server::APIGetStorageDir(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  auto folder = LoadStorageConfig(false);
  if (!folder) return folder.error();
  return json::serialize(json::value(folder->string()));
}

result<void> Server::APIPutStorageDir(const Context& context, const json::value& body) {
  const json::string* text = body.if_string();
  if (text == nullptr)
    return ui::Server::Refuse(context, InvalidArgument(),
                              "The body must be the storage folder as a JSON text.");
  const fs::path folder{std::string(*text)};
  std::lock_guard lock(admin_mutex_);
  // Checked before anything is recorded: a folder the storage cannot open would leave the
  // server and the collector without storage until someone notices.
  if (const std::string problem = StorageFolderProblem(folder); !problem.empty())
    return ui::Server::Refuse(context, InvalidArgument(), problem);
  // Taken before the file changes, so the storage watcher, which wakes on the write, finds the
  // folder already reopened and leaves the collector restart to this request.
  auto apply = LockApply();
  if (!apply.owns_lock()) return errc::make_error_code(errc::operation_canceled);
  if (auto saved = SaveStorageConfig(folder); !saved) return saved.error();
  // The folder is recorded either way; a storage that could not be opened there is the reply
  // (the log says why), not a success.
  const fs::path before = StorageDir();
  RestartCollectorForStorage(std::move(apply));
  const auto storage_opened = [&]() -> result<void> {
    if (IsStorageOpen()) return {};
    return ui::Server::Refuse(context, errc::make_error_code(errc::io_error),
                              "The storage folder is recorded, but the storage could not be "
                              "opened there; see the server log for why.",
                              boost::beast::http::status::conflict);
  };
  // The service manager restarts only its own collector: one started otherwise keeps writing
  // the old folder, and every message it stores there is out of the server's sight.
  // What it writes is read from the files it holds open, not assumed to be the folder recorded
  // before: switched back to the folder it never left, it needs no restart.
  if (const int pid = UnmanagedCollectorPid(QueryCollectorService(kCollectorServiceName));
      pid != 0 && StorageDir() != before) {
    fs::path writes = FolderCollectorWrites(pid);
    // No hour file open (nothing received yet): the folder it was left writing at an earlier
    // change, else the one recorded before this change.
    if (writes.empty())
      writes = unmanaged_collector_folder_.first == pid ? unmanaged_collector_folder_.second
                                                        : before;
    std::error_code same_ec;
    if (!writes.empty() && fs::equivalent(writes, StorageDir(), same_ec)) return storage_opened();
    const std::string text = fmt::format(
        "The storage folder is now {}, but the collector runs outside the service manager (pid "
        "{}) and keeps writing {} until it is restarted where it was started.",
        StorageDir().string(), pid, writes.string());
    unmanaged_collector_folder_ = {pid, writes};
    LogWarningLine("[Main] " + text);
    return ui::Server::Refuse(context, errc::make_error_code(errc::operation_not_supported), text,
                              boost::beast::http::status::conflict);
  }
  return storage_opened();
}

result<std::string> Server::APIGetStorageLimits(const Context& context) {
  std::lock_guard lock(admin_mutex_);
  if (auto refused = StorageNotOpen(context)) return *refused;
  strg::SupervisorConfig limits;
  CheckRetentionSettings(limits);
  json::object reply;
  reply["keep_hours"] = limits.keep_hours;
  reply["keep_gb"] = limits.keep_gb;
  return json::serialize(reply);
}

result<void> Server::APIPutStorageLimits(const Context& context, const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr)
    return ui::Server::Refuse(context, InvalidArgument(),
                              "The body must be an object with \"keep_hours\" and \"keep_gb\".");
  const auto hours = WholeNumber(o->if_contains("keep_hours"));
  const auto gb = WholeNumber(o->if_contains("keep_gb"));
  // Compared as unsigned, so a negative value is out of range too.
  if (!hours || static_cast<std::uint64_t>(*hours) - 1 >= strg::kMaxKeepHours)
    return BadField(context, "keep_hours",
                    fmt::format("a whole number of hours 1..{} is required.", strg::kMaxKeepHours));
  if (!gb || static_cast<std::uint64_t>(*gb) - 1 >= strg::kMaxKeepGb)
    return BadField(context, "keep_gb",
                    fmt::format("a whole number of GB 1..{} is required.", strg::kMaxKeepGb));

  std::lock_guard lock(admin_mutex_);
  if (auto refused = StorageNotOpen(context)) return *refused;
  if (auto set = index_->SetSettingInt("KeepHours", *hours); !set) return set.error();
  if (auto set = index_->SetSettingInt("KeepGB", *gb); !set) return set.error();
  auto apply = LockApply();
  if (apply.owns_lock() && config_) {
    if (auto applied = ApplySupervisorConfig(*config_); !applied)
      LogError1("[Main] Failed to apply storage supervisor settings: {}",
                ErrorMessage(applied.error()));
  }
  return {};
}

result<std::string> Server::APIGetEmailAccounts(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  return json::serialize(json::value_from(EnumNamedItemsInServerConfig("/email_accounts")));
}

result<std::string> Server::APIGetHttpEndpoints(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  return json::serialize(json::value_from(EnumNamedItemsInServerConfig("/http_endpoints")));
}

result<std::string> Server::APIGetCollectorState(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  json::object reply;
  const bool service_running = QueryCollectorService(kCollectorServiceName);
  reply["running"] = service_running || UnmanagedCollectorPid(service_running) != 0;
  auto config = platform::QueryServiceConfig(kCollectorServiceName);
  const bool manual = config && config->start_type == platform::ServiceStartType::Demand;
  reply["startup"] = manual ? "manual" : "auto";
  return json::serialize(reply);
}

result<void> Server::APIPutCollectorState(const Context& context, const json::value& body) {
  const json::object* o = body.if_object();
  const json::value* startup = o != nullptr ? o->if_contains("startup") : nullptr;
  const json::value* running = o != nullptr ? o->if_contains("running") : nullptr;
  std::optional<bool> automatic;
  if (startup != nullptr && startup->is_string()) {
    if (startup->get_string() == "manual") {
      automatic = false;
    } else if (startup->get_string() == "auto") {
      automatic = true;
    } else {
      return BadField(context, "startup", "\"auto\" or \"manual\" is required.");
    }
  }
  std::lock_guard lock(admin_mutex_);
  const bool installed = platform::QueryServiceStatus(kCollectorServiceName).has_value();
  const int unmanaged = UnmanagedCollectorPid(QueryCollectorService(kCollectorServiceName));
  const bool wants_stop = running != nullptr && running->is_bool() && !running->get_bool();
  const bool wants_start = running != nullptr && running->is_bool() && running->get_bool();
  // The service manager can change only what it started; say so instead of its bare error.
  if (unmanaged != 0 && (wants_stop || (automatic && !installed)))
    return ui::Server::Refuse(
        context, errc::make_error_code(errc::operation_not_supported),
        fmt::format("The collector runs outside the service manager (pid {}), started with "
                    "\"run\" or by systemd; stop it, or change how it starts, there.",
                    unmanaged),
        boost::beast::http::status::conflict);
  if (!installed && (automatic || (wants_start && unmanaged == 0)))
    return ui::Server::Refuse(
        context, errc::make_error_code(errc::operation_not_supported),
        "The collector service is not installed with the service manager (\"Brd7Collector "
        "install\"); a collector started with \"run\" or by systemd is started and stopped "
        "there.",
        boost::beast::http::status::conflict);
  if (automatic) {
    if (auto ec = SetCollectorStartup(kCollectorServiceName, *automatic)) return ec;
  }
  // Neither installed nor running: stopped already, as a stop of a stopped service is.
  if (wants_stop && !installed && unmanaged == 0) return {};
  // Running already, outside the service manager: nothing to start.
  if (wants_start && unmanaged != 0) return {};
  if (running != nullptr && running->is_bool()) {
    const auto ec = running->get_bool() ? StartCollectorService(kCollectorServiceName)
                                        : StopCollectorService(kCollectorServiceName);
    if (ec) return ec;
  }
  return {};
}

void Server::AddAdminAPIHandlers(ui::Server& web) {
  web.AddGetHandler("general", [this](const Context& c) { return APIGetGeneral(c); });
  web.AddGetHandler("status", [this](const Context& c) { return APIGetStatus(c); });
  web.AddGetHandler("collector-config", [this](const Context& c) { return APIGetCollectorConfig(c); });
  web.AddPutHandler("collector-config", [this](const Context& c, const json::value& b) {
    return APIPutCollectorConfig(c, b);
  });
  web.AddGetHandler("server-config", [this](const Context& c) { return APIGetServerConfig(c); });
  web.AddPutHandler("server-config", [this](const Context& c, const json::value& b) {
    return APIPutServerConfig(c, b);
  });
  web.AddGetHandler("storage-dir", [this](const Context& c) { return APIGetStorageDir(c); });
  web.AddPutHandler("storage-dir", [this](const Context& c, const json::value& b) {
    return APIPutStorageDir(c, b);
  });
  web.AddGetHandler("storage-limits", [this](const Context& c) { return APIGetStorageLimits(c); });
  web.AddPutHandler("storage-limits", [this](const Context& c, const json::value& b) {
    return APIPutStorageLimits(c, b);
  });
  web.AddGetHandler("email-accounts", [this](const Context& c) { return APIGetEmailAccounts(c); });
  web.AddGetHandler("http-endpoints", [this](const Context& c) { return APIGetHttpEndpoints(c); });
  web.AddGetHandler("collector-state", [this](const Context& c) { return APIGetCollectorState(c); });
  web.AddPutHandler("collector-state", [this](const Context& c, const json::value& b) {
    return APIPutCollectorState(c, b);
  });
}

}  // namespace core
