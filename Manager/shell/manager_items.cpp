// The interfaces over the storage index: named items (view layouts, view presets, report
// templates), the storage's structure, custom names, named blobs and the message viewer
// (parsers, originators and groups have classes of their own). Remote: the item's API
// resource; local: the same index calls the server's handlers make (the index takes its own
// lock, shared for reads).

#include <algorithm>
#include <array>
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/errc.hpp>
#include <cctype>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/extract_fields.h"
#include "Manager/shell/item_access.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/shell_detail.h"
#include "core/core_common.h"
#include "core/text.h"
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
#include "syslog/enclosure.h"

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using console::detail::Int64Member;
using console::detail::NotAvailable;
using console::detail::ParseBody;
using console::detail::ParseListBody;
using console::detail::WaitCursor;
using console::detail::WrongReplyKind;

namespace {

constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;
// An editor that may write but not read back what it wrote is of no use: the named-item lists
// ask for all four.
constexpr std::uint8_t kNamedItemBits = kEditBits | kAllowGet;

std::string NameQuery(const std::string& resource, const std::string& name) {
  return resource + "?name=" + UrlEscape(name);
}

// The elements of a name list, each of which must be a text: the first other element fails the
// whole list rather than leaving a gap the user would not notice.
boost::system::result<ManagerImpl::Names> TextElements(const json::array& list) {
  ManagerImpl::Names names;
  names.reserve(list.size());
  for (const json::value& e : list) {
    if (!e.is_string()) return error_code(json::error::not_string);
    names.emplace_back(e.get_string());
  }
  return names;
}

// Stored names in the order of their UTF-16 code units, the order of every list of the console
// (capitals before small letters; U+10000 and above before U+E000..U+FFFF).
ManagerImpl::Result<ManagerImpl::Names> InCodeUnitOrder(
    ManagerImpl::Result<ManagerImpl::Names> names) {
  if (names) {
    std::stable_sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
      return core::CompareUtf16Units(a, b) < 0;
    });
  }
  return names;
}

// The items' names in the order of their UTF-16 code units, the order of every list of the
// console (it differs from UTF-8 byte order for characters beyond U+FFFF); equal names keep the
// items' order.
template <class T>
ManagerImpl::Names NamesInCodeUnitOrder(const std::vector<T>& items) {
  std::vector<std::u16string> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(core::Utf8ToWide(item.name));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  ManagerImpl::Names names;
  names.reserve(items.size());
  for (std::size_t i : order) names.push_back(items[i].name);
  return names;
}

// The installed item of the name; generic error 2 when there is none.
template <class T>
boost::system::result<T> FindByName(const std::vector<T>& items, const std::string& name) {
  for (const T& item : items)
    if (item.name == name) return item;
  return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
}

}  // namespace

template <class T>
ManagerImpl::Result<void> ManagerImpl::LoadInstalledItems(const char* resource, const char* folder,
                                                          const char* extension,
                                                          std::optional<std::vector<T>>& cache) {
  WaitCursor wait(hooks_.wait_cursor);
  if (cache) return {};
  // Remotely the server's installation; in every other mode this one, also with no connection.
  auto text = IsRemote() ? ApiGet(resource) : core::LoadInstalledNamedItems(folder, extension);
  if (!text) return text.error();
  auto v = ParseListBody(*text, true);
  if (!v) return v.error();
  // Kept in the order received (file names, locally), so a lookup by name finds the first of
  // equal names; the name listings sort on their own.
  std::vector<T> items;
  for (const json::value& e : v->get_array()) items.push_back(json::value_to<T>(e));
  cache = std::move(items);
  return {};
}


// Named items.

bool ManagerImpl::NamedItemAccess(const char* resource) {
  if (IsRemote()) return ApiAllows(resource, kNamedItemBits);
  return IsIndexWritable();
}

ManagerImpl::Result<void> ManagerImpl::AddNamedItem(const char* resource, const char* table,
                                                    const std::string& name,
                                                    const json::value& item) {
  WaitCursor wait(hooks_.wait_cursor);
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
  WaitCursor wait(hooks_.wait_cursor);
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
  WaitCursor wait(hooks_.wait_cursor);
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
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) return ApiGet(NameQuery(resource, name));
  if (IsStorageOpen()) return index_.LoadNamedItem(table, name);
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadNamedItems(
    const char* resource, const char* table, Counter known, std::vector<json::value>& out) {
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet(std::string(resource) + "s?ch=" + std::to_string(known));
    if (!text) return text.error();
    auto reply = ParseListBody(*text, false);
    if (!reply) return reply.error();
    // "items" is absent when the counter did not move; "ch" must be there.
    auto counter = Int64Member(*reply, "ch");
    if (!counter) return counter.error();
    const json::value* list = reply->get_object().if_contains("items");
    if (list != nullptr && list->is_array())
      out.assign(list->get_array().begin(), list->get_array().end());
    return counter;
  }
  if (!IsStorageOpen()) return NotAvailable();
  std::vector<strg::NamedItem> items;
  auto counter = index_.LoadNamedItems(table, known, items);
  if (!counter) return counter.error();
  // A stored text that is not a JSON object (damaged, or written by something else) is left
  // out, so one bad row does not hide the others; loading it by name shows the fault.
  for (const auto& [name, text] : items) {
    error_code ec;
    json::value v = json::parse(text, ec);
    if (!ec && v.is_object()) out.push_back(std::move(v));
  }
  return counter;
}

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumNamedItemNames(const char* resource,
                                                                        const char* table) {
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet(std::string(resource) + "-names");
    if (!text) return text.error();
    auto reply = ParseListBody(*text, true);
    if (!reply) return reply.error();
    return TextElements(reply->get_array());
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

// One stored item: a missing one (the empty text, in both modes) and one that is not an object
// are the "SQLite Error" 12; text that does not parse is the parser's error.
template <class T>
boost::system::result<T> ItemFromText(const boost::system::result<std::string>& text) {
  if (!text) return text.error();
  auto v = ParseListBody(*text, false);
  if (!v) return v.error();
  return json::value_to<T>(*v);
}

template <class T>
void ItemsFromValues(const std::vector<json::value>& values, std::vector<T>& out) {
  out.reserve(values.size());
  for (const json::value& v : values) out.push_back(json::value_to<T>(v));
}

// The list the caller keeps is replaced whenever the table moved on from `known` (the rule by
// which the index and the server send the items), an emptied table included, and left alone
// otherwise: appending would list every item twice on the caller's next refresh.
template <class T>
void ReplaceIfStale(ManagerImpl::Counter known, ManagerImpl::Counter counter,
                    const std::vector<json::value>& values, std::vector<T>& out) {
  if (known == counter && counter != -1) return;
  out.clear();
  ItemsFromValues(values, out);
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
  if (counter) ReplaceIfStale(known, *counter, values, out);
  return counter;
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumViewLayoutNames() {
  return InCodeUnitOrder(EnumNamedItemNames(kLayoutRes, kLayoutTable));
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumInstalledViewLayoutNames() {
  if (auto loaded = LoadInstalledItems("installed-view-layouts", "ViewLayouts", ".layout",
                                       installed_view_layouts_);
      !loaded)
    return loaded.error();
  return NamesInCodeUnitOrder(*installed_view_layouts_);
}
ManagerImpl::Result<view::Layout> ManagerImpl::LoadInstalledViewLayout(const std::string& name) {
  if (auto loaded = LoadInstalledItems("installed-view-layouts", "ViewLayouts", ".layout",
                                       installed_view_layouts_);
      !loaded)
    return loaded.error();
  return FindByName(*installed_view_layouts_, name);
}

// IViewPresets.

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
ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::LoadViewPresets(
    Counter known, std::vector<view::Preset>& out) {
  std::vector<json::value> values;
  auto counter = LoadNamedItems(kPresetRes, kPresetTable, known, values);
  if (counter) ReplaceIfStale(known, *counter, values, out);
  return counter;
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumViewPresetNames() {
  return InCodeUnitOrder(EnumNamedItemNames(kPresetRes, kPresetTable));
}
ManagerImpl::Result<view::Preset> ManagerImpl::LoadViewPreset(const std::string& name) {
  return ItemFromText<view::Preset>(LoadNamedItem(kPresetRes, kPresetTable, name));
}

// IReportTemplates.

bool ManagerImpl::GetReportTemplateAccess() {
  if (IsRemote()) return ApiAllows(kTemplateRes, kNamedItemBits);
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
  if (counter) ReplaceIfStale(known, *counter, values, out);
  return counter;
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumReportTemplateNames() {
  return InCodeUnitOrder(EnumNamedItemNames(kTemplateRes, kTemplateTable));
}
ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumInstalledReportTemplateNames() {
  if (auto loaded = LoadInstalledItems("installed-report-templates", "ReportTemplates", ".report",
                                       installed_report_templates_);
      !loaded)
    return loaded.error();
  return NamesInCodeUnitOrder(*installed_report_templates_);
}
ManagerImpl::Result<report::Template> ManagerImpl::LoadInstalledReportTemplate(
    const std::string& name) {
  if (auto loaded = LoadInstalledItems("installed-report-templates", "ReportTemplates", ".report",
                                       installed_report_templates_);
      !loaded)
    return loaded.error();
  return FindByName(*installed_report_templates_, name);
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

// The N names of a cache: the stored ones (an empty text too) over the built-in ones; stored
// names past N are not shown anywhere.
template <std::size_t N>
std::vector<std::string> OverDefaults(const ManagerImpl::Names& stored,
                                      const std::array<std::string_view, N>& defaults) {
  std::vector<std::string> names(N);
  for (std::size_t i = 0; i < N; ++i)
    names[i] = i < stored.size() ? stored[i] : std::string(defaults[i]);
  return names;
}
}  // namespace

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::GetCustomNames(const std::string& type) {
  // The type goes into the request as it is: only the two known ones are sent.
  if (!IsCustomNamesType(type)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  Result<std::string> text = NotAvailable();
  if (IsRemote())
    text = ApiGet("custom-names?type=" + type);
  else if (IsStorageOpen())
    text = index_.GetSetting(type);
  if (!text) return text.error();
  // Nothing stored (or an empty reply) is the empty list.
  auto v = ParseBody(text->empty() ? std::string_view("[]") : std::string_view(*text));
  if (!v) return v.error();
  const json::array* list = v->if_array();
  if (list == nullptr) return errc::make_error_code(errc::no_such_process);
  auto names = TextElements(*list);
  if (!names) return names.error();  // the caches keep what they showed
  if (type == "Severities") {
    severity_names_ = OverDefaults(*names, syslog::DefaultSeverityNames());
    formatter_.SetSeverityNames(severity_names_);
  } else {
    facility_names_ = OverDefaults(*names, syslog::DefaultFacilityNames());
    formatter_.SetFacilityNames(facility_names_);
  }
  return names;
}

ManagerImpl::Result<void> ManagerImpl::SetCustomNames(const std::string& type, const Names& names) {
  if (!IsCustomNamesType(type)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  const std::string text = json::serialize(json::value_from(names));
  if (IsRemote()) {
    auto reply = ApiSend("PUT", "custom-names?type=" + type, text);
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.SetSetting(type, text);
  return NotAvailable();
}

// The access queries only answer: a failed OPTIONS is "no" and does not end the session.
bool ManagerImpl::GetCustomNamesAccess() {
  if (IsRemote()) {
    auto bits = remote_.GetAllowedMethods("custom-names");
    return bits && (*bits & kAllowPut) == kAllowPut;
  }
  return IsIndexWritable();
}

bool ManagerImpl::GetNamedBlobAccess(const std::string& kind) {
  if (!IsBlobKind(kind)) return false;
  if (IsRemote()) {
    auto bits = remote_.GetAllowedMethods(Lower(kind));
    return bits && (*bits & kEditBits) == kEditBits;
  }
  return IsIndexWritable();
}

ManagerImpl::Result<ManagerImpl::Names> ManagerImpl::EnumNamedBlobNames(const std::string& kind) {
  if (!IsBlobKind(kind)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet(Lower(kind) + "-names");
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_array()) return WrongReplyKind();
    return TextElements(reply->get_array());
  }
  if (IsStorageOpen()) return index_.EnumNamedBlobNames(Upper(kind));
  return NotAvailable();
}

ManagerImpl::Result<ManagerImpl::Counter> ManagerImpl::EnumNamedBlobs(
    const std::string& kind, Counter known, std::vector<strg::BlobHeader>& out) {
  if (!IsBlobKind(kind)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet(Lower(kind) + "-list?ch=" + std::to_string(known));
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_object()) return WrongReplyKind();
    // Both members are required (the server always sends "items", empty when the counter did
    // not move); the whole reply is read before the caller's list changes.
    auto items = console::detail::RequiredMember(*reply, "items");
    if (!items) return items.error();
    if (!(*items)->is_array()) return error_code(json::error::not_array);
    auto counter = Int64Member(*reply, "ch");
    if (!counter) return counter.error();
    out = json::value_to<std::vector<strg::BlobHeader>>(**items);
    return counter;
  }
  if (IsStorageOpen()) return index_.EnumNamedBlobs(Upper(kind), known, out);
  return NotAvailable();
}

ManagerImpl::Result<std::vector<strg::BlobHeader>> ManagerImpl::EnumInstalledNamedBlobs(
    const std::string& kind) {
  if (!IsBlobKind(kind)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet("installed-" + Lower(kind) + "-list");
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_array()) return errc::make_error_code(errc::no_such_file_or_directory);
    return json::value_to<std::vector<strg::BlobHeader>>(*reply);
  }
  // This installation's files, also with no connection.
  return core::LoadInstalledNamedBlobs(core::GetInstallDir() / Upper(kind), "." + Lower(kind));
}

ManagerImpl::Result<std::string> ManagerImpl::LoadNamedBlob(const std::string& kind,
                                                            const std::string& name) {
  if (!IsBlobKind(kind)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet(NameQuery(Lower(kind), name));
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_string()) return WrongReplyKind();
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
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto text = ApiGet(NameQuery("installed-" + Lower(kind), name));
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_string()) return errc::make_error_code(errc::no_such_file_or_directory);
    return std::string(reply->get_string());
  }
  // The text after the file's header, as the server sends it; the content itself may hold
  // another separator line, which stays.
  return core::LoadInstalledNamedItem(core::GetInstallDir() / Upper(kind), name, "." + Lower(kind));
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
  WaitCursor wait(hooks_.wait_cursor);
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
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto reply = ApiSend("PUT", NameQuery(Lower(kind), header.name), BlobBody(header, content));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.EditNamedBlob(Upper(kind), header, content);
  return NotAvailable();
}

ManagerImpl::Result<void> ManagerImpl::DeleteNamedBlob(const std::string& kind,
                                                       const std::string& name) {
  if (!IsBlobKind(kind)) return NotAvailable();
  WaitCursor wait(hooks_.wait_cursor);
  if (IsRemote()) {
    auto reply = ApiDelete(NameQuery(Lower(kind), name));
    if (!reply) return reply.error();
    return {};
  }
  if (IsStorageOpen()) return index_.DeleteNamedBlob(Upper(kind), name);
  return NotAvailable();
}
