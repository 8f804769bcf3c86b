// The viewer profile of the session user: viewer tabs, the last view request and named
// preference documents, each a JSON file in the user's profile folder. Only the session's own
// user name chooses the folder, and no query text becomes a path of its own, so a request never
// reaches a file outside that folder. Nothing is locked: the whole-file routines replace files
// atomically and retry while another of our processes holds them.

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/core_common.h"
#include "core/files.h"
#include "options/tab_json.h"
#include "server/api_query.h"
#include "server/body_shape.h"
#include "server/feature_check.h"
#include "server/api_table.h"
#include "server/object_ids.h"
#include "server/preference_name.h"
#include "server/server.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

constexpr char kLastRequestFile[] = "last-request.json";

// Per account. Far above what the console keeps, far below what would hurt the disk.
constexpr std::uint64_t kMaxViewerTabFiles = 500;  // the last request counts as one
constexpr std::uint64_t kMaxViewerTabBytes = 32u << 20;
constexpr std::uint64_t kMaxPreferenceFiles = 500;
constexpr std::uint64_t kMaxPreferenceBytes = 4u << 20;
// A file name holds at most 255 bytes, ".json" included.
constexpr std::size_t kMaxPreferenceFileName = 255;
constexpr char kTabRoom[] = "delete some first (DELETE viewer-tab?id=ID).";
constexpr char kPreferenceRoom[] =
    "remove some first: a PUT of null to preference?name=NAME removes that preference.";

// Writing `bytes` as `file` (new, or replacing the file of that name) must leave the folder's
// regular files within `max_files` and `max_bytes`; otherwise EDQUOT with a message saying so
// and how to make room (`make_room`).
result<void> CheckQuota(const Context& context, const fs::path& file, std::uint64_t bytes,
                        std::uint64_t max_files, std::uint64_t max_bytes, const char* what,
                        const char* make_room) {
  std::uint64_t files = 1;
  std::uint64_t total = bytes;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->path().filename() == file.filename()) continue;
    ++files;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  if (files <= max_files && total <= max_bytes) return {};
  return ui::Server::Refuse(
      context, boost::system::error_code(EDQUOT, boost::system::generic_category()),
      fmt::format("The account's {} are full: at most {} files and {} MiB in all; {}", what,
                  max_files, max_bytes >> 20, make_room),
      boost::beast::http::status::conflict);
}

// The "name" parameter of a preference, refused (400) when its file name would be longer than
// a file name can be, or would keep no letter at all ("123" and "" would all be the one hidden
// file ".json"): such a name can never be stored, and reading it is the same question.
result<std::string> PreferenceName(const Context& context) {
  auto name = RequireQueryText(context, "name");
  if (!name) return name.error();
  const std::string file = PreferenceFileName(*name);
  const std::string_view cut = std::string_view(file).substr(0, file.size() - 5);  // no ".json"
  if (cut.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos)
    return BadParameter(context, "name",
                        "a name with at least one letter a-z is required (other characters "
                        "than a-z and \"-\" are left out of it).");
  if (file.size() > kMaxPreferenceFileName)
    return BadParameter(context, "name",
                        fmt::format("a name of at most {} letters a-z and \"-\" is required "
                                    "(other characters are left out of it).",
                                    kMaxPreferenceFileName - 5));
  return name;
}

boost::system::error_code Invalid() { return errc::make_error_code(errc::invalid_argument); }

// The members the tab reader takes, each of the type it must have (a layout is a name or an
// object); every member may be left out: the reader's defaults make a usable tab.
constexpr FieldRule kTabFields[] = {{"id", FieldKind::kInteger},
                                    {"name", FieldKind::kText},
                                    {"description", FieldKind::kText},
                                    {"max_rows", FieldKind::kInteger},
                                    {"ascending", FieldKind::kBool},
                                    {"auto_refresh", FieldKind::kInteger},
                                    {"autoscroll", FieldKind::kBool},
                                    {"filter", FieldKind::kObject},
                                    {"range", FieldKind::kObject}};
constexpr FieldRule kTabFilterFields[] = {{"min_severity", FieldKind::kInteger},
                                          {"max_severity", FieldKind::kInteger},
                                          {"group", FieldKind::kText},
                                          {"filter", FieldKind::kText},
                                          {"originators", FieldKind::kTextArray}};

std::optional<boost::system::error_code> CheckTab(const Context& context,
                                                  const json::value& body) {
  if (auto refused = CheckBodyShape(context, body, kTabFields)) return refused;
  const json::object& o = body.get_object();
  if (const json::value* filter = o.if_contains("filter"))
    if (auto refused = CheckBodyShape(context, *filter, kTabFilterFields, "filter"))
      return refused;
  for (const char* key : {"max_rows", "auto_refresh"})
    if (const json::value* v = o.if_contains(key);
        v && !json::try_value_to<std::uint32_t>(*v))
      return BadField(context, key, "a whole number 0..4294967295 is required.");
  if (const json::value* layout = o.if_contains("layout");
      layout && !layout->is_string() && !layout->is_object())
    return BadField(context, "layout",
                    std::string("a layout's name (a text) or a layout (an object) is required; "
                                "it is ") +
                        JsonKindName(*layout) + ".");
  return std::nullopt;
}

fs::path TabFile(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".json");
}

// The body read as a tab and written again: the stored text is always a normalised record.
std::string NormalisedTab(const json::value& body, view::Tab* out = nullptr) {
  view::Tab tab = json::value_to<view::Tab>(body);
  if (out != nullptr) *out = tab;
  return json::serialize(json::value_from(tab));
}

}  // namespace

void Server::AddViewHandlers(ui::Server& web) {
  for (const ApiRow& row : ApiResourceTable()) {
    const std::string resource(row.resource);
    if (row.handler == "APIGetViewerTabs") {
      web.AddGetHandler(resource, [this](const Context& c) { return APIGetViewerTabs(c); });
    } else if (row.handler == "APIPostViewerTab") {
      web.AddPostHandler(resource, [this](const Context& c, const json::value& body) {
        return APIPostViewerTab(c, body);
      });
    } else if (row.handler == "APIPutViewerTab") {
      web.AddPutHandler(resource, [this](const Context& c, const json::value& body) {
        return APIPutViewerTab(c, body);
      });
    } else if (row.handler == "APIDeleteViewerTab") {
      web.AddDeleteHandler(resource, [this](const Context& c) { return APIDeleteViewerTab(c); });
    } else if (row.handler == "APIGetLastViewRequest") {
      web.AddGetHandler(resource, [this](const Context& c) { return APIGetLastViewRequest(c); });
    } else if (row.handler == "APIPutLastViewRequest") {
      web.AddPutHandler(resource, [this](const Context& c, const json::value& body) {
        return APIPutLastViewRequest(c, body);
      });
    } else if (row.handler == "APIGetPreference") {
      web.AddGetHandler(resource, [this](const Context& c) { return APIGetPreference(c); });
    } else if (row.handler == "APIPutPreference") {
      web.AddPutHandler(resource, [this](const Context& c, const json::value& body) {
        return APIPutPreference(c, body);
      });
      web.AllowPutOfNull(resource);
    }
  }
}

result<std::string> Server::APIGetViewerTabs(const Context& context) {
  const fs::path folder = GetViewerTabsDir(context.user);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return boost::system::error_code(ec.value(), boost::system::system_category());
  // By id: a file reached through two names (7.json and 007.json) is listed once.
  std::map<std::int64_t, view::Tab> tabs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string stem = it->path().stem().string();
    const std::int64_t id = std::strtoll(stem.c_str(), nullptr, 10);
    if (id <= 0 || tabs.count(id) != 0) continue;
    auto text = ReadFileData(TabFile(folder, id));
    if (!text) continue;
    boost::system::error_code parse_ec;
    const json::value value = json::parse(*text, parse_ec);
    if (parse_ec || !value.is_object()) continue;
    view::Tab tab = json::value_to<view::Tab>(value);
    if (tab.id == id) tabs.emplace(id, std::move(tab));
  }
  if (ec) throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
  json::array reply;
  reply.reserve(tabs.size());
  for (const auto& [id, tab] : tabs) reply.push_back(json::value_from(tab));
  return json::serialize(reply);
}

result<std::string> Server::APIPostViewerTab(const Context& context, const json::value& body) {
  if (auto refused = CheckTab(context, body)) return *refused;
  view::Tab tab = json::value_to<view::Tab>(body);
  tab.id = NewObjectId();
  const std::string text = json::serialize(json::value_from(tab));
  const fs::path file = TabFile(GetViewerTabsDir(context.user), tab.id);
  std::lock_guard lock(profile_mutex_);
  if (auto room = CheckQuota(context, file, text.size(), kMaxViewerTabFiles, kMaxViewerTabBytes,
                             "viewer tabs", kTabRoom);
      !room)
    return room.error();
  auto written = WriteFileData(file, text, WriteMode::Overwrite);
  if (!written) return written.error();
  return IdReplyText(tab.id);
}

result<void> Server::APIPutViewerTab(const Context& context, const json::value& body) {
  if (auto refused = CheckTab(context, body)) return *refused;
  view::Tab tab;
  const std::string text = NormalisedTab(body, &tab);
  if (tab.id <= 0)
    return BadField(context, "id", "the id of the tab to change (greater than 0) is required.");
  const fs::path file = TabFile(GetViewerTabsDir(context.user), tab.id);
  std::lock_guard lock(profile_mutex_);
  // A PUT changes a tab; only POST makes one.
  std::error_code exists_ec;
  if (!fs::is_regular_file(file, exists_ec))
    return ui::Server::Refuse(context, errc::make_error_code(errc::no_such_file_or_directory),
                              "The account has no viewer tab " + std::to_string(tab.id) +
                                  "; POST viewer-tab adds one.",
                              boost::beast::http::status::not_found);
  if (auto room = CheckQuota(context, file, text.size(), kMaxViewerTabFiles, kMaxViewerTabBytes,
                             "viewer tabs", kTabRoom);
      !room)
    return room.error();
  return WriteFileData(file, text, WriteMode::Truncate);
}

result<void> Server::APIDeleteViewerTab(const Context& context) {
  auto id = QueryNumber(context, "id");
  if (!id) return id.error();
  if (*id <= 0) return Invalid();
  return DeleteFileWithRetry(TabFile(GetViewerTabsDir(context.user), *id));
}

result<std::string> Server::APIGetLastViewRequest(const Context& context) {
  auto text = ReadFileData(GetViewerTabsDir(context.user) / kLastRequestFile);
  if (!text && text.error() == errc::no_such_file_or_directory)
    return ui::Server::Refuse(context, text.error(),
                              "The account has no last view request yet: the viewer stores one "
                              "with a PUT of last-view-request.",
                              boost::beast::http::status::not_found);
  return text;
}

result<void> Server::APIPutLastViewRequest(const Context& context, const json::value& body) {
  if (auto refused = CheckTab(context, body)) return *refused;
  const std::string text = NormalisedTab(body);
  const fs::path file = GetViewerTabsDir(context.user) / kLastRequestFile;
  std::lock_guard lock(profile_mutex_);
  if (auto room = CheckQuota(context, file, text.size(), kMaxViewerTabFiles, kMaxViewerTabBytes,
                             "viewer tabs", kTabRoom);
      !room)
    return room.error();
  return WriteFileData(file, text, WriteMode::Overwrite);
}

result<std::string> Server::APIGetPreference(const Context& context) {
  auto name = PreferenceName(context);
  if (!name) return name.error();
  const std::string file_name = PreferenceFileName(*name);
  auto text = ReadFileData(GetUserProfileDir(context.user) / file_name);
  if (!text && text.error() == errc::no_such_file_or_directory)
    return ui::Server::Refuse(
        context, text.error(),
        fmt::format("The account has no preference \"{}\" (stored as {}).", *name, file_name),
        boost::beast::http::status::not_found);
  return text;
}

result<void> Server::APIPutPreference(const Context& context, const json::value& body) {
  auto name = PreferenceName(context);
  if (!name) return name.error();
  const fs::path file = GetUserProfileDir(context.user) / PreferenceFileName(*name);
  std::lock_guard lock(profile_mutex_);
  // null removes the name: the only way for the owner to make room in a full profile, since
  // preferences have no DELETE. A name that is not stored is removed already.
  if (body.is_null()) {
    auto removed = DeleteFileWithRetry(file);
    if (!removed && removed.error() != errc::no_such_file_or_directory) return removed.error();
    return {};
  }
  const std::string text = json::serialize(body);
  if (auto room = CheckQuota(context, file, text.size(), kMaxPreferenceFiles,
                             kMaxPreferenceBytes, "preferences", kPreferenceRoom);
      !room)
    return room.error();
  return WriteFileData(file, text, WriteMode::Overwrite);
}

}  // namespace core
