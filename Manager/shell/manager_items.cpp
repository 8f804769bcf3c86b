// The interfaces over the storage index: named items (view layouts, view presets, report
// templates), parsers, originators, groups, the storage's structure, custom names, named blobs
// and the message viewer. Remote: the item's API resource; local: the same index calls the
// server's handlers make (the index takes its own lock, shared for reads).

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <cctype>

#include "Manager/shell/extract_fields.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "options/layout_json.h"
#include "options/preset_json.h"
#include "report/template_json.h"
#include "server/core_server_funcs.h"
#include "server/installed_items.h"
#include "storage/blob_header_json.h"
#include "storage/context_cfg_json.h"
#include "storage/group_json.h"
#include "storage/originator_json.h"
#include "storage/parser_json.h"
#include "storage/sqlite_stmt.h"

namespace json = boost::json;
using boost::system::error_code;
using console::detail::IdOfReply;
using console::detail::NotAvailable;
using console::detail::ParseReply;

namespace {

constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;

std::string IdQuery(const char* resource, const char* key, std::int64_t id) {
  return std::string(resource) + "?" + key + "=" + std::to_string(id);
}

std::string NameQuery(const std::string& resource, const std::string& name) {
  return resource + "?name=" + UrlEscape(name);
}

// "ch" of a {"ch": n, key: [...]} reply, with the list read into `out` when present.
template <class T>
boost::system::result<std::int64_t> ReadCounterList(const json::value& reply, const char* key,
                                                    std::vector<T>& out) {
  const json::object* o = reply.if_object();
  const json::value* ch = o ? o->if_contains("ch") : nullptr;
  if (ch == nullptr || !ch->is_int64()) return NotAvailable();
  if (const json::value* list = o->if_contains(key); list && list->is_array())
    out = json::value_to<std::vector<T>>(*list);
  return ch->get_int64();
}

boost::system::result<ManagerImpl::Names> ReadNames(const json::value& v) {
  ManagerImpl::Names names;
  if (v.is_null()) return names;
  const json::array* a = v.if_array();
  if (a == nullptr) return NotAvailable();
  for (const json::value& e : *a)
    if (e.is_string()) names.emplace_back(e.get_string());
  return names;
}

template <class T>
ManagerImpl::Names NamesOf(const std::vector<T>& items) {
  ManagerImpl::Names names;
  names.reserve(items.size());
  for (const T& item : items) names.push_back(item.name);
  return names;
}

// The installed item of the name; generic error 2 when there is none.
template <class T>
boost::system::result<T> FindByName(const std::vector<T>& items, const std::string& name) {
  for (const T& item : items)
    if (item.name == name) return item;
  return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
}

// A stored item's text as JSON; an item that is not stored (empty text) is error 2.
boost::system::result<json::value> StoredItem(const std::string& text) {
  if (text.empty())
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  return ParseReply(text);
}

}  // namespace

template <class T>
ManagerImpl::Result<void> ManagerImpl::LoadInstalledItems(const char* resource, const char* folder,
                                                          const char* extension,
                                                          std::optional<std::vector<T>>& cache) {
  if (cache) return {};
  Result<std::string> text = NotAvailable();
  if (IsRemote())
    text = ApiGet(resource);
  else if (!IsDisconnected())
    text = core::LoadInstalledNamedItems(folder, extension);
  if (!text) return text.error();
  auto v = ParseReply(*text);
  if (!v) return v.error();
  std::vector<T> items;
  if (const json::array* a = v->if_array()) {
    for (const json::value& e : *a) items.push_back(json::value_to<T>(e));
  }
  std::sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.name < b.name; });
  cache = std::move(items);
  return {};
}


// Named items.

bool ManagerImpl::NamedItemAccess(const char* resource) {
  if (IsRemote()) return ApiAllows(resource, kEditBits);
  return IsIndexWritable();
}

ManagerImpl::Result<void> ManagerImpl::AddNamedItem(const char* resource, const char* table,
                                                    const std::string& name,
                                                    const json::value& item) {
  if (IsRemote()) {
    auto sent = ApiSend("POST", resource, json::serialize(item));
    if (!sent) return sent.error();
    return {};
  }
  if (IsStorageOpen()) return index_.AddNamedItem(table, name, json::serialize(item));
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::EditNamedItem(const char* resource, const char* table,
                                                     const std::string& name,
                                                     const json::value& item) {
  if (IsRemote()) {
    auto sent = ApiSend("PUT", NameQuery(resource, name), json::serialize(item));
    if (!sent) return sent.error();
    return {};
  }
  if (IsStorageOpen()) return index_.UpdateNamedItem(table, name, json::serialize(item));
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::DeleteNamedItem(const char* resource, const char* table,
                                                       const std::string& name) {
  if (IsRemote()) {
    auto sent = ApiDelete(NameQuery(resource, name));
    if (!sent) return sent.error();
    return {};
  }
  if (IsStorageOpen()) return index_.DeleteNamedItem(table, name);
  return NotAvailable();
}

ManagerImpl::Result<std::string> ManagerImpl::LoadNamedItem(const char* resource, const char* table,
                                                            const std::string& name) {
  if (IsRemote()) return ApiGet(NameQuery(resource, name));
  if (IsStorageOpen()) return index_.LoadNamedItem(table, name);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadNamedItems(
    const char* resource, const char* table, Counter known, std::vector<json::value>& out) {
  if (IsRemote()) {
    auto reply = ApiGetJson(std::string(resource) + "s?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    return ReadCounterList(*reply, "items", out);
  }
  if (!IsStorageOpen()) return NotAvailable();
  std::vector<strg::NamedItem> items;
  auto counter = index_.LoadNamedItems(table, known, items);
  if (!counter) return counter.error();
  for (const auto& [name, text] : items) {
    error_code ec;
    json::value v = json::parse(text, ec);
    if (!ec) out.push_back(std::move(v));  // an item that is not JSON is left out, as remotely
  }
  return counter;
}

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumNamedItemNames(const char* resource,
                                                                        const char* table) {
  if (IsRemote()) {
    auto reply = ApiGetJson(std::string(resource) + "-names");
    if (!reply) return reply.error();
    return ReadNames(*reply);
  }
  if (IsStorageOpen()) return index_.EnumNamedItems(table);
  return NotAvailable();
}

// IViewLayouts.

namespace {
constexpr char kLayoutRes[] = "view-layout";
constexpr char kLayoutTable[] = "ViewLayouts";
constexpr char kPresetRes[] = "view-preset";
constexpr char kPresetTable[] = "ViewPresets";
constexpr char kTemplateRes[] = "report-template";
constexpr char kTemplateTable[] = "ReportTemplates";

template <class T>
boost::system::result<T> ItemFromText(const boost::system::result<std::string>& text) {
  if (!text) return text.error();
  auto v = StoredItem(*text);
  if (!v) return v.error();
  return json::value_to<T>(*v);
}

template <class T>
void ItemsFromValues(const std::vector<json::value>& values, std::vector<T>& out) {
  out.reserve(values.size());
  for (const json::value& v : values) out.push_back(json::value_to<T>(v));
}
}  // namespace

bool ManagerImpl::GetViewLayoutAccess() { return NamedItemAccess(kLayoutRes); }
ManagerImpl::Result<void> ManagerImpl::AddViewLayout(const view::Layout& layout) {
  return AddNamedItem(kLayoutRes, kLayoutTable, layout.name, json::value_from(layout));
}
ManagerImpl::Result<void> ManagerImpl::EditViewLayout(const view::Layout& layout) {
  return EditNamedItem(kLayoutRes, kLayoutTable, layout.name, json::value_from(layout));
}
ManagerImpl::Result<void> ManagerImpl::DeleteViewLayout(const std::string& name) {
  return DeleteNamedItem(kLayoutRes, kLayoutTable, name);
}
ManagerImpl::Result<view::Layout> ManagerImpl::LoadViewLayout(const std::string& name) {
  return ItemFromText<view::Layout>(LoadNamedItem(kLayoutRes, kLayoutTable, name));
}
ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadViewLayouts(
    Counter known, std::vector<view::Layout>& out) {
  std::vector<json::value> values;
  auto counter = LoadNamedItems(kLayoutRes, kLayoutTable, known, values);
  if (counter) ItemsFromValues(values, out);
  return counter;
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumViewLayoutNames() {
  return EnumNamedItemNames(kLayoutRes, kLayoutTable);
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumInstalledViewLayoutNames() {
  if (auto loaded = LoadInstalledItems("installed-view-layouts", "ViewLayouts", ".layout",
                                       installed_view_layouts_);
      !loaded)
    return loaded.error();
  return NamesOf(*installed_view_layouts_);
}
ManagerImpl::Result<view::Layout> ManagerImpl::LoadInstalledViewLayout(const std::string& name) {
  if (auto loaded = LoadInstalledItems("installed-view-layouts", "ViewLayouts", ".layout",
                                       installed_view_layouts_);
      !loaded)
    return loaded.error();
  return FindByName(*installed_view_layouts_, name);
}

// IViewPresets. Stored presets are written here; reading them back needs the preset reader,
// which does not exist yet.

bool ManagerImpl::GetViewPresetAccess() { return NamedItemAccess(kPresetRes); }
ManagerImpl::Result<void> ManagerImpl::AddViewPreset(const view::Preset& preset) {
  return AddNamedItem(kPresetRes, kPresetTable, preset.name, json::value_from(preset));
}
ManagerImpl::Result<void> ManagerImpl::EditViewPreset(const view::Preset& preset) {
  return EditNamedItem(kPresetRes, kPresetTable, preset.name, json::value_from(preset));
}
ManagerImpl::Result<void> ManagerImpl::DeleteViewPreset(const std::string& name) {
  return DeleteNamedItem(kPresetRes, kPresetTable, name);
}
ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadViewPresets(Counter,
                                                                       std::vector<view::Preset>&) {
  return NotAvailable();
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumViewPresetNames() {
  return EnumNamedItemNames(kPresetRes, kPresetTable);
}
ManagerImpl::Result<view::Preset> ManagerImpl::LoadViewPreset(const std::string&) {
  return NotAvailable();
}

// IReportTemplates.

bool ManagerImpl::GetReportTemplateAccess() {
  if (IsRemote()) return ApiAllows(kTemplateRes, kEditBits | kAllowGet);
  return IsIndexWritable();
}
ManagerImpl::Result<void> ManagerImpl::AddReportTemplate(const report::Template& t) {
  return AddNamedItem(kTemplateRes, kTemplateTable, t.name, json::value_from(t));
}
ManagerImpl::Result<void> ManagerImpl::EditReportTemplate(const report::Template& t) {
  return EditNamedItem(kTemplateRes, kTemplateTable, t.name, json::value_from(t));
}
ManagerImpl::Result<void> ManagerImpl::DeleteReportTemplate(const std::string& name) {
  return DeleteNamedItem(kTemplateRes, kTemplateTable, name);
}
ManagerImpl::Result<report::Template> ManagerImpl::LoadReportTemplate(const std::string& name) {
  return ItemFromText<report::Template>(LoadNamedItem(kTemplateRes, kTemplateTable, name));
}
ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadReportTemplates(
    Counter known, std::vector<report::Template>& out) {
  std::vector<json::value> values;
  auto counter = LoadNamedItems(kTemplateRes, kTemplateTable, known, values);
  if (counter) ItemsFromValues(values, out);
  return counter;
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumReportTemplateNames() {
  auto names = EnumNamedItemNames(kTemplateRes, kTemplateTable);
  if (names) std::sort(names->begin(), names->end());
  return names;
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumInstalledReportTemplateNames() {
  if (auto loaded = LoadInstalledItems("installed-report-templates", "ReportTemplates", ".report",
                                       installed_report_templates_);
      !loaded)
    return loaded.error();
  return NamesOf(*installed_report_templates_);
}
ManagerImpl::Result<report::Template> ManagerImpl::LoadInstalledReportTemplate(
    const std::string& name) {
  if (auto loaded = LoadInstalledItems("installed-report-templates", "ReportTemplates", ".report",
                                       installed_report_templates_);
      !loaded)
    return loaded.error();
  return FindByName(*installed_report_templates_, name);
}

// IParsers.

bool ManagerImpl::CanEditParsers() {
  if (IsRemote()) return ApiAllows("parser", kEditBits);
  return IsIndexWritable();
}

ManagerImpl::Result<ManagerImpl::ItemId> ManagerImpl::AddParser(const strg::Parser& parser) {
  const json::value v = json::value_from(parser);
  if (IsRemote()) {
    auto reply = ApiSend("POST", "parser", json::serialize(v));
    if (!reply) return reply.error();
    return IdOfReply(*reply);
  }
  if (IsStorageOpen()) return index_.AddParser(parser.name, json::serialize(v));
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::EditParser(const strg::Parser& parser) {
  const json::value v = json::value_from(parser);
  if (IsRemote()) {
    auto reply = ApiSend("PUT", IdQuery("parser", "id", parser.id), json::serialize(v));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.UpdateParser(parser.id, parser.name, json::serialize(v));
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::DeleteParser(ItemId id) {
  if (IsRemote()) {
    auto reply = ApiDelete(IdQuery("parser", "id", id));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.DeleteParser(id);
  return NotAvailable();
}

ManagerImpl::Result<strg::Parser> ManagerImpl::LoadParser(ItemId id) {
  if (IsRemote()) {
    auto reply = ApiGetJson(IdQuery("parser", "id", id));
    if (!reply) return reply.error();
    return json::value_to<strg::Parser>(*reply);
  }
  if (!IsStorageOpen()) return NotAvailable();
  auto parser = index_.LoadParser(-1, id);
  if (!parser) return parser.error();
  if (!*parser) return strg::MakeSqliteError(12);  // not found, as the server answers
  return **parser;
}

ManagerImpl::Result<std::map<ManagerImpl::ItemId, std::string>> ManagerImpl::EnumParserNames() {
  if (IsRemote()) {
    auto reply = ApiGetJson("parser-names");
    if (!reply) return reply.error();
    std::map<ItemId, std::string> names;
    if (const json::array* a = reply->if_array()) {
      for (const json::value& e : *a) {
        const json::array* pair = e.if_array();
        if (pair && pair->size() == 2 && (*pair)[0].is_int64() && (*pair)[1].is_string())
          names[(*pair)[0].get_int64()] = std::string((*pair)[1].get_string());
      }
    }
    return names;
  }
  if (IsStorageOpen()) return index_.EnumParserNames();
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumParsersInUse(
    Counter known, std::map<ItemId, std::int32_t>& use) {
  if (IsRemote()) {
    auto reply = ApiGetJson("parsers-in-use?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    const json::object* o = reply->if_object();
    const json::value* ch = o ? o->if_contains("ch") : nullptr;
    if (ch == nullptr || !ch->is_int64()) return NotAvailable();
    if (const json::value* list = o->if_contains("parsers"); list && list->is_array()) {
      for (const json::value& e : list->get_array()) {
        const json::array* pair = e.if_array();
        if (pair && pair->size() == 2 && (*pair)[0].is_int64() && (*pair)[1].is_int64())
          use[(*pair)[0].get_int64()] = static_cast<std::int32_t>((*pair)[1].get_int64());
      }
    }
    return ch->get_int64();
  }
  if (IsStorageOpen()) return index_.CountParserUse(known, use);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadParsers(Counter known,
                                                                   std::vector<strg::Parser>& out) {
  if (IsRemote()) {
    auto reply = ApiGetJson("parsers?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    return ReadCounterList(*reply, "parsers", out);
  }
  if (IsStorageOpen()) return index_.LoadParsers(known, out);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumInstalledParserNames() {
  if (auto loaded = LoadInstalledParsers(); !loaded) return loaded.error();
  return NamesOf(*installed_parsers_);
}
ManagerImpl::Result<void> ManagerImpl::LoadInstalledParsers() {
  return LoadInstalledItems("installed-parsers", "Parsers", ".parser", installed_parsers_);
}
ManagerImpl::Result<strg::Parser> ManagerImpl::LoadInstalledParser(const std::string& name) {
  if (auto loaded = LoadInstalledParsers(); !loaded) return loaded.error();
  return FindByName(*installed_parsers_, name);
}

ManagerImpl::Result<void> ManagerImpl::SetDefaultParser(ItemId id) {
  if (IsRemote()) {
    auto reply = ApiSend("PUT", "default-parser", json::serialize(json::object{{"id", id}}));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) {
    if (id <= 0) return NotAvailable();
    return index_.SetSettingInt("DefaultParser", id);
  }
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::ItemId> ManagerImpl::GetDefaultParser() {
  if (IsRemote()) {
    auto reply = ApiGet("default-parser");
    if (!reply) return reply.error();
    return IdOfReply(*reply);
  }
  if (IsStorageOpen()) return index_.GetSettingInt("DefaultParser");
  return NotAvailable();
}

ManagerImpl::Result<std::string> ManagerImpl::ParseMessage(const strg::Parser&,
                                                           const std::string&) {
  return NotAvailable();
}
ManagerImpl::Result<std::string> ManagerImpl::ExtractFields(const std::string& extractor,
                                                            const std::string& sample) {
  return console::ExtractFields(*this, extractor, sample);
}

// IOriginators.

bool ManagerImpl::CanEditOriginators() {
  if (IsRemote()) return ApiAllows("originator", kEditBits);
  return IsIndexWritable();
}

ManagerImpl::Result<ManagerImpl::ItemId> ManagerImpl::AddOriginator(const strg::Originator& o) {
  if (IsRemote()) {
    auto reply = ApiSend("POST", "originator", json::serialize(json::value_from(o)));
    if (!reply) return reply.error();
    return IdOfReply(*reply);
  }
  if (IsStorageOpen()) return index_.AddOriginator(o);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::EditOriginator(const strg::Originator& o) {
  if (IsRemote()) {
    auto reply = ApiSend("PUT", IdQuery("originator", "index", o.index),
                         json::serialize(json::value_from(o)));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.UpdateOriginator(o);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::SetParserForOriginators(
    ItemId parser_id, const std::vector<ItemId>& originators) {
  if (IsRemote()) {
    json::object body{{"originators", json::value_from(originators)}, {"parser", parser_id}};
    auto reply = ApiSend("PUT", "originators", json::serialize(body));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.SetOriginatorsParser(originators, parser_id);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::EnableOriginators(bool enabled,
                                                         const std::vector<ItemId>& originators) {
  if (IsRemote()) {
    json::object body{{"originators", json::value_from(originators)}, {"enabled", enabled}};
    auto reply = ApiSend("PUT", "originators", json::serialize(body));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.SetOriginatorsEnabled(originators, enabled);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::DeleteOriginator(ItemId index) {
  if (IsRemote()) {
    auto reply = ApiDelete(IdQuery("originator", "index", index));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.DeleteOriginator(index);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadOriginators(
    Counter known, std::vector<strg::Originator>& out) {
  if (IsRemote()) {
    auto reply = ApiGetJson("originators?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    return ReadCounterList(*reply, "originators", out);
  }
  if (IsStorageOpen()) return index_.LoadOriginators(known, out);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumOrigIdNames(
    Counter known, std::vector<strg::OriginatorIdName>& out) {
  if (IsRemote()) {
    // The server lists whole originators; the short form is taken from them.
    std::vector<strg::Originator> originators;
    auto counter = LoadOriginators(known, originators);
    if (!counter) return counter.error();
    out.reserve(originators.size());
    for (const auto& o : originators) out.push_back({o.index, o.id, o.name});
    return counter;
  }
  if (IsStorageOpen()) return index_.EnumOrigIdNames(known, out);
  return NotAvailable();
}

// IGroups.

bool ManagerImpl::CanEditGroups() {
  if (IsRemote()) return ApiAllows("group", kEditBits);
  return IsIndexWritable();
}

ManagerImpl::Result<ManagerImpl::ItemId> ManagerImpl::AddGroup(const strg::Group& group) {
  if (IsRemote()) {
    auto reply = ApiSend("POST", "group", json::serialize(json::value_from(group)));
    if (!reply) return reply.error();
    return IdOfReply(*reply);
  }
  if (IsStorageOpen()) return index_.AddGroup(group);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::EditGroup(const strg::Group& group) {
  if (IsRemote()) {
    auto reply =
        ApiSend("PUT", IdQuery("group", "id", group.id), json::serialize(json::value_from(group)));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.UpdateGroup(group);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::DeleteGroup(ItemId id) {
  if (IsRemote()) {
    auto reply = ApiDelete(IdQuery("group", "id", id));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.DeleteGroup(id);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadGroups(Counter known,
                                                                  std::vector<strg::Group>& out) {
  if (IsRemote()) {
    auto reply = ApiGetJson("groups?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    return ReadCounterList(*reply, "groups", out);
  }
  if (IsStorageOpen()) return index_.LoadGroups(known, out);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumGroupNames() {
  if (IsRemote()) {
    auto reply = ApiGetJson("group-names");
    if (!reply) return reply.error();
    return ReadNames(*reply);
  }
  if (IsStorageOpen()) return index_.EnumGroupNames();
  return NotAvailable();
}

// IStorageStructure. Locally over the open storage's files; the replies of the remote
// resources have no reader yet.

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumStorageFiles(
    Counter known, std::vector<strg::HourSize>& out) {
  if (IsRemote()) return NotAvailable();
  if (!IsStorageOpen()) return NotAvailable();
  // The files have no change counter: every call lists them and moves the counter on.
  if (auto listed = strg::EnumHourSizes(index_.GetStoragePath(), out, index_.GetTimeZone());
      !listed)
    return listed.error();
  return known + 1;
}

ManagerImpl::Result<std::vector<strg::HourCounters>> ManagerImpl::GetCountersForHours(
    const std::vector<std::int32_t>& hours) {
  if (IsRemote()) return NotAvailable();
  if (!IsStorageOpen()) return NotAvailable();
  return strg::GetCountersForHours(index_.GetStoragePath(), hours);
}

ManagerImpl::Result<std::vector<strg::HourRangeCounters>> ManagerImpl::GetCountersForHours2(
    const std::vector<std::int32_t>& hours) {
  if (IsRemote()) return NotAvailable();
  if (!IsStorageOpen()) return NotAvailable();
  return strg::GetCountersForHours2(index_.GetStoragePath(), hours, index_.GetTimeZone());
}

// IStorageExtra.

namespace {
bool IsCustomNamesType(const std::string& type) {
  return type == "Facilities" || type == "Severities";
}
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
bool IsBlobKind(const std::string& kind) {
  const std::string k = Upper(kind);
  return k == "FC" || k == "FD" || k == "FL";
}
}  // namespace

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::GetCustomNames(const std::string& type) {
  if (!IsCustomNamesType(type)) return NotAvailable();
  Result<std::string> text = NotAvailable();
  if (IsRemote())
    text = ApiGet("custom-names?type=" + type);
  else if (IsStorageOpen())
    text = index_.GetSetting(type);
  if (!text) return text.error();
  Names names;
  if (!text->empty()) {
    auto v = ParseReply(*text);
    if (!v) return v.error();
    auto read = ReadNames(*v);
    if (!read) return read.error();
    names = std::move(*read);
  }
  // The session's names: the stored ones over the built-in ones.
  std::vector<std::string>& cache = type == "Severities" ? severity_names_ : facility_names_;
  for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = i < names.size() ? names[i] : "";
  if (type == "Severities")
    formatter_.SetSeverityNames(names);
  else
    formatter_.SetFacilityNames(names);
  return names;
}

ManagerImpl::Result<void> ManagerImpl::SetCustomNames(const std::string& type, const Names& names) {
  if (!IsCustomNamesType(type)) return NotAvailable();
  const std::string text = json::serialize(json::value_from(names));
  if (IsRemote()) {
    auto reply = ApiSend("PUT", "custom-names?type=" + type, text);
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.SetSetting(type, text);
  return NotAvailable();
}

bool ManagerImpl::GetCustomNamesAccess() {
  if (IsRemote()) return ApiAllows("custom-names", kAllowPut);
  return IsIndexWritable();
}

bool ManagerImpl::GetNamedBlobAccess(const std::string& kind) {
  if (!IsBlobKind(kind)) return false;
  if (IsRemote()) return ApiAllows(Lower(kind), kEditBits);
  return IsIndexWritable();
}

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumNamedBlobNames(const std::string& kind) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiGetJson(Lower(kind) + "-names");
    if (!reply) return reply.error();
    return ReadNames(*reply);
  }
  if (IsStorageOpen()) return index_.EnumNamedBlobNames(Upper(kind));
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumNamedBlobs(
    const std::string& kind, Counter known, std::vector<strg::BlobHeader>& out) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiGetJson(Lower(kind) + "-list?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    return ReadCounterList(*reply, "items", out);
  }
  if (IsStorageOpen()) return index_.EnumNamedBlobs(Upper(kind), known, out);
  return NotAvailable();
}

ManagerImpl::Result<std::vector<strg::BlobHeader>> ManagerImpl::EnumInstalledNamedBlobs(
    const std::string& kind) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiGetJson("installed-" + Lower(kind) + "-list");
    if (!reply) return reply.error();
    if (!reply->is_array()) return NotAvailable();
    return json::value_to<std::vector<strg::BlobHeader>>(*reply);
  }
  if (IsDisconnected()) return NotAvailable();
  return core::LoadInstalledNamedBlobs(core::GetInstallDir() / Upper(kind), "." + Lower(kind));
}

ManagerImpl::Result<std::string> ManagerImpl::LoadNamedBlob(const std::string& kind,
                                                            const std::string& name) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiGetJson(NameQuery(Lower(kind), name));
    if (!reply) return reply.error();
    if (!reply->is_string()) return NotAvailable();
    return std::string(reply->get_string());
  }
  if (!IsStorageOpen()) return NotAvailable();
  std::string content;
  if (auto loaded = index_.LoadNamedBlob(Upper(kind), -1, name, content); !loaded)
    return loaded.error();
  return content;
}

ManagerImpl::Result<std::string> ManagerImpl::LoadInstalledNamedBlob(const std::string& kind,
                                                                     const std::string& name) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiGetJson(NameQuery("installed-" + Lower(kind), name));
    if (!reply) return reply.error();
    if (!reply->is_string()) return NotAvailable();
    return std::string(reply->get_string());
  }
  if (IsDisconnected()) return NotAvailable();
  return core::SkipBlobHeader(
      core::LoadInstalledNamedItem(core::GetInstallDir() / Upper(kind), name, "." + Lower(kind)));
}

namespace {
// The body of a blob's POST and PUT: its header's keys and "content".
std::string BlobBody(const strg::BlobHeader& header, const std::string& content) {
  json::value v = json::value_from(header);
  if (json::object* o = v.if_object()) (*o)["content"] = content;
  return json::serialize(v);
}
}  // namespace

ManagerImpl::Result<void> ManagerImpl::AddNamedBlob(const std::string& kind,
                                                    const strg::BlobHeader& header,
                                                    const std::string& content) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiSend("POST", Lower(kind), BlobBody(header, content));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.AddNamedBlob(Upper(kind), header, content);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::EditNamedBlob(const std::string& kind,
                                                     const strg::BlobHeader& header,
                                                     const std::string& content) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiSend("PUT", Lower(kind), BlobBody(header, content));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.EditNamedBlob(Upper(kind), header, content);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::DeleteNamedBlob(const std::string& kind,
                                                       const std::string& name) {
  if (!IsBlobKind(kind)) return NotAvailable();
  if (IsRemote()) {
    auto reply = ApiDelete(NameQuery(Lower(kind), name));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.DeleteNamedBlob(Upper(kind), name);
  return NotAvailable();
}

// IStorageViewer. Locally the server's own page reader and details renderer.

ManagerImpl::Result<std::int64_t> ManagerImpl::ReadMessages(const view::Request& request,
                                                            std::vector<strg::GridMessage>& rows) {
  if (IsRemote()) return NotAvailable();
  if (!IsStorageOpen()) return NotAvailable();
  console::detail::WaitCursor wait(hooks_.wait_cursor);
  auto tm = core::ReadMessages(index_, request, rows);
  if (!tm) return tm.error();
  return tm->time_since_epoch().count();
}

ManagerImpl::Result<std::string> ManagerImpl::FormatMessageDetails(
    std::int64_t message_id, const strg::ContextCfg& context,
    const std::vector<view::Layout::DetailsPart>& parts) {
  if (IsRemote()) {
    json::object body{{"id", message_id},
                      {"context", json::value_from(context)},
                      {"parts", json::value_from(parts)}};
    auto reply = ApiSend("POST", "format-message", json::serialize(body));
    if (!reply) return reply.error();
    auto v = ParseReply(*reply);
    if (!v) return v.error();
    if (!v->is_string()) return NotAvailable();
    return std::string(v->get_string());
  }
  if (!IsStorageOpen()) return NotAvailable();
  return core::FormatMessageDetails(index_, context, message_id, parts);
}
