// IServer: status, the server configuration document and the name lists of its e-mail accounts
// and HTTP endpoints.

#include "Manager/shell/server_impl.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Manager/common/console_files.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/server_config_items.h"

namespace json = boost::json;
namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;
using console::detail::NotAvailable;
using console::detail::ParseBody;

namespace {

fs::path ServerConfigFile() { return core::GetServerConfigDir(false) / "server.config.json"; }

// A service's status file as a JSON object: one that is missing, over 64 KiB, not JSON or not
// an object is the empty object, so a service that has not written its status yet shows as
// such instead of failing the whole page.
json::value StatusFileObject(const fs::path& file) {
  auto status = core::ReadJsonFile(file);
  if (!status || !status->is_object()) return json::object();
  return std::move(*status);
}

// The reply of GET "status": anything but an object counts as the empty object.
console::Result<json::value> StatusReply(std::string_view text) {
  auto reply = ParseBody(text);
  if (!reply) return reply.error();
  return reply->is_object() ? std::move(*reply) : json::value(json::object());
}

// Both services' status files on this machine; reads nothing of the session, so any thread
// may call it.
json::value LocalStatus() {
  json::object status;
  status["collector"] =
      StatusFileObject(core::GetCollectorDir(false) / "status" / "collector.status.json");
  status["server"] = StatusFileObject(core::GetServerStatusFile(false));
  return status;
}

}  // namespace

// The status and configuration requests run without the wait cursor: the General tab asks for
// the status on its timer, and the cursor would flicker with every refresh.
console::Result<std::string> ServerImpl::QuietRequest(const char* verb, const std::string& path,
                                                      const std::string& body) {
  auto reply = s_.Remote().Request(verb, path, body);
  if (!reply) return s_.CheckConnectionLost(reply.error());
  return reply;
}

bool ServerImpl::CanEditServerConfig() {
  if (s_.IsRemoteMode()) {
    // A question, not an operation: a failed OPTIONS answers false and ends no session.
    auto bits = s_.Remote().GetAllowedMethods("server-config");
    return bits && (*bits & kAllowPut) != 0;
  }
  return s_.IsLocalMode() && console::detail::MayWriteExistingFile(ServerConfigFile());
}

console::Result<json::value> ServerImpl::GetStatus() {
  if (s_.IsRemoteMode()) {
    auto text = QuietRequest("GET", "status", {});
    if (!text) return text.error();
    auto reply = StatusReply(*text);
    if (!reply) return reply.error();
    last_status_ = std::move(*reply);
    return last_status_;
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  last_status_ = LocalStatus();
  return last_status_;
}

const json::value& ServerImpl::GetLastStatus() { return last_status_; }

IServer::StatusReader ServerImpl::MakeStatusReader() {
  if (s_.IsRemoteMode()) {
    std::shared_ptr<RemoteConnection> fork = s_.Remote().Fork();
    return [fork]() -> console::Result<json::value> {
      auto text = fork->Get("status");
      if (!text) return text.error();
      return StatusReply(*text);
    };
  }
  if (!s_.IsLocalMode()) return {};
  return [] { return console::Result<json::value>(LocalStatus()); };
}

void ServerImpl::KeepStatus(const json::value& status) {
  last_status_ = status.is_object() ? status : json::value(json::object());
}

void ServerImpl::ResetStatusCache() { last_status_ = json::object(); }

console::Result<json::value> ServerImpl::LoadServerConfig() {
  if (s_.IsRemoteMode()) {
    auto text = QuietRequest("GET", "server-config", {});
    if (!text) return text.error();
    return ParseBody(*text);
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  return core::ReadJsonFile(ServerConfigFile());
}

console::Result<void> ServerImpl::SaveServerConfig(const json::value& config) {
  const std::string text = json::serialize(config);
  if (text.size() > console::kMaxServerConfigBytes)
    return errc::make_error_code(errc::file_too_large);
  if (s_.IsRemoteMode()) {
    auto reply = QuietRequest("PUT", "server-config", text);
    if (!reply) return reply.error();
    return {};
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  // The running server applies the file through its folder watcher.
  return core::WriteConfigText(core::GetServerConfigDir(true) / "server.config.json", text);
}

console::Result<console::Names> ServerImpl::EnumSmtpProfiles() {
  return EnumNames({"email-accounts", console::kSmtpProfilesErrorTitle,
                    console::kSmtpProfilesErrorKeyword, "/email_accounts"});
}

console::Result<console::Names> ServerImpl::EnumHttpEndpoints() {
  return EnumNames({"http-endpoints", console::kHttpEndpointsErrorTitle,
                    console::kHttpEndpointsErrorKeyword, "/http_endpoints"});
}

console::Result<console::Names> ServerImpl::EnumNames(const NameList& list) {
  if (s_.IsRemoteMode()) {
    auto text = s_.ApiGet(list.resource);
    if (!text) return text.error();
    if (text->empty()) return console::Names{};
    // A reply that is not a list of names is the server's fault, not the caller's: the user
    // is told here, once, and the caller gets the error to stop on.
    error_code ec;
    json::value reply = json::parse(*text, ec);
    if (ec) {
      ShowListError(list, ec);
      return ec;
    }
    const json::array* items = reply.if_array();
    if (items == nullptr) {
      ShowListError(list, NotAvailable());
      return NotAvailable();
    }
    console::Names names;
    names.reserve(items->size());
    for (const json::value& item : *items) {
      if (!item.is_string()) return error_code(json::error::not_string);
      names.emplace_back(item.get_string());
    }
    return names;
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  return core::EnumNamedItemsInServerConfig(list.pointer);
}

void ServerImpl::ShowListError(const NameList& list, const error_code& ec) {
  const console::ShellHooks& hooks = s_.Hooks();
  if (hooks.show_titled_error) {
    hooks.show_titled_error(list.title, ec, list.keyword);
  } else if (hooks.show_error) {
    hooks.show_error(ec, list.keyword);
  }
}
