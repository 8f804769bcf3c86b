// The features interface over the two back ends: the API's feature resources and the server's
// feature files.

#include "Manager/shell/server_features_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <filesystem>
#include <string_view>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/shell/session.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "core/files.h"
#include "features/feature_cfg_json.h"
#include "features/store/feature_state.h"
#include "server/feature_files.h"

namespace json = boost::json;
namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;
using console::ItemId;
using console::Result;
using console::detail::NotAvailable;

namespace {

constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;

error_code TooLarge() { return errc::make_error_code(errc::file_too_large); }

// A reply or file text as JSON. Unlike an API reply that may be empty, a document or a state is
// never empty text: that is a parse error like any other.
Result<json::value> ParseText(std::string_view text) {
  error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  return v;
}

// The configuration folder takes new files and deletions (it is not created here).
bool ConfigsFolderWritable() {
  const fs::path& folder = core::GetFeatureConfigsDir(false);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The access check of a remote resource. A failed OPTIONS request is a plain no and does not
// end the session: the request that follows reports the failure.
bool RemoteAllows(console::Session& session, const std::string& resource, std::uint8_t bits) {
  auto allowed = session.Remote().GetAllowedMethods(resource);
  return allowed && (*allowed & bits) == bits;
}

std::string FeaturePath(ItemId id) { return "feature?id=" + std::to_string(id); }
std::string StatePath(ItemId id) { return "feature-state?id=" + std::to_string(id); }

// The "id" of an {"id": n} reply: a number that converts exactly to a signed 64-bit integer.
Result<ItemId> IdOfReply(std::string_view text) {
  auto v = ParseText(text);
  if (!v) return v.error();
  const json::object* o = v->if_object();
  if (o == nullptr) return error_code(json::error::not_object);
  const json::value* id = o->if_contains("id");
  if (id == nullptr) return error_code(json::error::not_found);
  error_code ec;
  const auto n = id->to_number<std::int64_t>(ec);
  if (ec) return ec;
  return n;
}

// The "features" reply: [[id, common configuration], ...]; the first entry of an id wins. Any
// element that does not fit fails the whole list.
Result<std::map<ItemId, feature::Cfg>> FeatureList(const json::value& reply) {
  const json::array* a = reply.if_array();
  if (a == nullptr) return error_code(json::error::not_array);
  std::map<ItemId, feature::Cfg> list;
  for (const json::value& e : *a) {
    const json::array* pair = e.if_array();
    if (pair == nullptr) return error_code(json::error::not_array);
    if (pair->size() != 2) return error_code(json::error::size_mismatch);
    error_code ec;
    const auto id = (*pair)[0].to_number<ItemId>(ec);
    if (ec) return ec;
    try {
      list.emplace(id, json::value_to<feature::Cfg>((*pair)[1]));
    } catch (const boost::system::system_error& e) {
      return e.code();
    } catch (const std::exception&) {
      return error_code(json::error::exception);
    }
  }
  return list;
}

}  // namespace

bool ServerFeaturesImpl::CanEditFeatures() {
  if (session_.IsLocalMode()) return ConfigsFolderWritable();
  if (session_.IsRemoteMode()) return RemoteAllows(session_, "feature", kEditBits);
  return false;
}

bool ServerFeaturesImpl::CanSuspendFeatures() {
  if (session_.IsLocalMode()) return ConfigsFolderWritable();
  if (session_.IsRemoteMode()) return RemoteAllows(session_, "feature-state", kAllowPut);
  return false;
}

Result<ItemId> ServerFeaturesImpl::AddFeature(const json::value& feature) {
  if (!session_.IsLocalMode() && !session_.IsRemoteMode()) return NotAvailable();
  const std::string text = json::serialize(feature);
  if (text.size() > kMaxDocumentBytes) return TooLarge();
  if (session_.IsLocalMode())
    return core::AddFeature(core::GetFeatureConfigsDir(true), feature, true);
  auto reply = session_.ApiSend("POST", "feature", text);
  if (!reply) return reply.error();
  return IdOfReply(*reply);
}

Result<void> ServerFeaturesImpl::EditFeature(ItemId id, const json::value& feature) {
  if (id <= 0 || (!session_.IsLocalMode() && !session_.IsRemoteMode())) return NotAvailable();
  const std::string text = json::serialize(feature);
  if (text.size() > kMaxDocumentBytes) return TooLarge();
  if (session_.IsLocalMode()) {
    if (auto started = core::MarkFeatureStart(id, feature); !started) return started.error();
    return core::WriteFeatureFile(core::GetFeatureConfigsDir(false), id, feature);
  }
  auto reply = session_.ApiSend("PUT", FeaturePath(id), text);
  if (!reply) return reply.error();
  return {};
}

Result<void> ServerFeaturesImpl::DeleteFeature(ItemId id) {
  if (id <= 0) return NotAvailable();
  if (session_.IsLocalMode()) {
    // A feature that never ran has no state file: its absence is no error. A stopped syslog
    // forwarder keeps there what its server was not seen to read; it is never sent now.
    const std::filesystem::path state = core::FeatureFile(core::GetFeatureStoreDir(false), id);
    feature::NameHeldUnreadLost(id, "is deleted", feature::ReadHeldUnread(state));
    (void)core::DeleteFileWithRetry(state);
    return core::DeleteFileWithRetry(core::FeatureFile(core::GetFeatureConfigsDir(false), id));
  }
  if (!session_.IsRemoteMode()) return NotAvailable();
  auto reply = session_.ApiDelete(FeaturePath(id));
  if (!reply) return reply.error();
  return {};
}

Result<void> ServerFeaturesImpl::EnumFeatures(std::map<ItemId, feature::Cfg>& out) {
  if (session_.IsLocalMode()) {
    std::map<ItemId, feature::Cfg> list = out;
    try {
      if (auto listed = core::EnumFeatures(core::GetFeatureConfigsDir(false), list); !listed)
        return listed.error();
    } catch (const fs::filesystem_error& e) {
      return error_code(e.code().value(), boost::system::system_category());
    } catch (const boost::system::system_error& e) {
      return e.code();
    } catch (const std::exception&) {
      return error_code(json::error::exception);
    }
    out = std::move(list);
    return {};
  }
  if (!session_.IsRemoteMode()) return NotAvailable();
  auto reply = session_.ApiGet("features");
  if (!reply) return reply.error();
  auto parsed = ParseText(*reply);
  if (!parsed) return parsed.error();
  auto list = FeatureList(*parsed);
  if (!list) return list.error();
  out = std::move(*list);
  return {};
}

Result<json::value> ServerFeaturesImpl::LoadFeature(ItemId id) {
  if (id <= 0) return NotAvailable();
  if (session_.IsLocalMode())
    return core::ReadJsonFile(core::FeatureFile(core::GetFeatureConfigsDir(false), id));
  if (!session_.IsRemoteMode()) return NotAvailable();
  auto reply = session_.ApiGet(FeaturePath(id));
  if (!reply) return reply.error();
  return ParseText(*reply);
}

Result<void> ServerFeaturesImpl::SuspendFeature(ItemId id) {
  if (id <= 0) return NotAvailable();
  if (session_.IsLocalMode()) return core::SuspendFeature(id);
  if (!session_.IsRemoteMode()) return NotAvailable();
  auto reply =
      session_.ApiSend("PUT", StatePath(id), json::serialize(json::object{{"suspended", true}}));
  if (!reply) return reply.error();
  return {};
}

Result<void> ServerFeaturesImpl::ResumeFeature(ItemId id, std::optional<std::string> from) {
  if (id <= 0) return NotAvailable();
  if (session_.IsLocalMode())
    return core::ResumeFeature(id, from ? std::optional<std::string_view>(*from) : std::nullopt);
  if (!session_.IsRemoteMode()) return NotAvailable();
  // The body is serialised, never glued: a quote or a backslash in `from` stays inside its
  // string and cannot add members.
  json::object body{{"suspended", false}};
  if (from) body["from"] = *from;
  auto reply = session_.ApiSend("PUT", StatePath(id), json::serialize(body));
  if (!reply) return reply.error();
  return {};
}

Result<json::value> ServerFeaturesImpl::GetFeatureState(ItemId id) {
  if (id <= 0) return NotAvailable();
  Result<std::string> text = NotAvailable();
  if (session_.IsLocalMode())
    text = core::ReadFileData(core::FeatureFile(core::GetFeatureStoreDir(false), id));
  else if (session_.IsRemoteMode())
    text = session_.ApiGet(StatePath(id));
  else
    return NotAvailable();
  if (!text) return text.error();
  return ParseText(*text);
}
