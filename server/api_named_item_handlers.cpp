// The named-item handlers: view layouts, report templates and view presets that
// clients store by name in the storage index, and the installed items of the
// program. Rules: (1) the table always comes from the registration's kind text,
// never from the request; (2) the index facade holds its lock shared around the
// one index call (22 without an index, 30 for a write to a read-only one) and
// replies are built after it returned; (3) stored values are JSON texts: a
// value that does not parse is never stored, and one that another program
// stored is left out of the list, with a warning, rather than spoil the whole
// reply.

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "core/log.h"
#include "server/api_query.h"
#include "storage/sqlite_stmt.h"
#include "server/api_table.h"
#include "server/detail_api_bind.h"
#include "server/installed_items.h"
#include "server/server.h"
#include "storage/index.h"

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

error_code InvalidArgument() { return errc::make_error_code(errc::invalid_argument); }

// The compact text that is stored for `body`. It must read back as JSON under
// the rules the list uses, or the item could never be listed.
result<std::string> StoredText(const json::value& body) {
  std::string text = json::serialize(body);
  error_code ec;
  json::parse(text, ec);
  if (ec) return InvalidArgument();
  return text;
}

// "name" of the query: present and not empty.
result<std::string> QueryName(const Context& context) {
  auto name = RequireQueryText(context, "name");
  if (!name) return name.error();
  if (name->empty()) return BadParameter(context, "name", "a name that is not empty is required.");
  return name;
}

// The refusal of a name the table does not hold: 404 with the SQLite code 12 of a missing
// record.
error_code NoSuchItem(const Context& context, std::string_view table, std::string_view name) {
  return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                            "There is no item \"" + std::string(name) + "\" in " +
                                std::string(table) + ".",
                            boost::beast::http::status::not_found);
}

}  // namespace

void Server::AddNamedItemAPIHandlers() {
  using namespace detail;
  ui::Server& web = *web_server_;
  for (const ApiRow& row : ApiResourceTable()) {
    const std::string resource(row.resource);
    const std::string_view h = row.handler;
    if (h == "APIPostViewLayout")
      web.AddPostHandler(resource, Post<&Server::APIPostViewLayout>(this));
    else if (h == "APIPutViewLayout")
      web.AddPutHandler(resource, Put<&Server::APIPutViewLayout>(this));
    else if (h == "APIPostReportTemplate")
      web.AddPostHandler(resource, Post<&Server::APIPostReportTemplate>(this));
    else if (h == "APIPutReportTemplate")
      web.AddPutHandler(resource, Put<&Server::APIPutReportTemplate>(this));
    else if (h == "APIPostViewPreset")
      web.AddPostHandler(resource, Post<&Server::APIPostViewPreset>(this));
    else if (h == "APIPutViewPreset")
      web.AddPutHandler(resource, Put<&Server::APIPutViewPreset>(this));
    else if (h == "APIDeleteNamedItem")
      web.AddDeleteHandler(resource, DeleteKind<&Server::APIDeleteNamedItem>(this, row.kind));
    else if (h == "APIGetNamedItem")
      web.AddGetHandler(resource, GetKind<&Server::APIGetNamedItem>(this, row.kind));
    else if (h == "APIGetNamedItems")
      web.AddGetHandler(resource, GetKind<&Server::APIGetNamedItems>(this, row.kind));
    else if (h == "APIGetNamedItemNames")
      web.AddGetHandler(resource, GetKind<&Server::APIGetNamedItemNames>(this, row.kind));
    else if (h == "APIGetInstalledViewLayouts")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledViewLayouts>(this));
    else if (h == "APIGetInstalledReportTemplates")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledReportTemplates>(this));
    else if (h == "APIGetInstalledParsers")
      web.AddGetHandler(resource, GetInstalled<&Server::APIGetInstalledParsers>(this));
  }
}

result<std::string> Server::APIPostNamedItem(const Context& context, const json::value& body,
                                             std::string_view table) {
  const json::object* o = body.if_object();
  const json::value* name = o ? o->if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string() || name->get_string().empty())
    return BadField(context, "name", "a text that is not empty is required.");
  auto text = StoredText(body);
  if (!text) return text.error();
  if (auto added = index_->AddNamedItem(table, name->get_string(), *text); !added)
    return added.error();
  return std::string();
}

result<void> Server::APIPutNamedItem(const Context& context, const json::value& body,
                                     std::string_view table) {
  // The query names the item; a "name" of the body is stored as it is, never
  // compared.
  auto name = QueryName(context);
  if (!name) return name.error();
  auto text = StoredText(body);
  if (!text) return text.error();
  // The index's update of a name it does not hold changes nothing and reports success.
  auto stored = index_->LoadNamedItem(table, *name);
  if (!stored) return stored.error();
  if (stored->empty()) return NoSuchItem(context, table, *name);
  return index_->UpdateNamedItem(table, *name, *text);
}

result<std::string> Server::APIPostViewLayout(const Context& context, const json::value& body) {
  return APIPostNamedItem(context, body, "ViewLayouts");
}
result<void> Server::APIPutViewLayout(const Context& context, const json::value& body) {
  return APIPutNamedItem(context, body, "ViewLayouts");
}
result<std::string> Server::APIPostReportTemplate(const Context& context, const json::value& body) {
  return APIPostNamedItem(context, body, "ReportTemplates");
}
result<void> Server::APIPutReportTemplate(const Context& context, const json::value& body) {
  return APIPutNamedItem(context, body, "ReportTemplates");
}
result<std::string> Server::APIPostViewPreset(const Context& context, const json::value& body) {
  return APIPostNamedItem(context, body, "ViewPresets");
}
result<void> Server::APIPutViewPreset(const Context& context, const json::value& body) {
  return APIPutNamedItem(context, body, "ViewPresets");
}

result<void> Server::APIDeleteNamedItem(const Context& context, std::string_view table) {
  auto name = QueryName(context);
  if (!name) return name.error();
  return index_->DeleteNamedItem(table, *name);
}

result<std::string> Server::APIGetNamedItem(const Context& context, std::string_view table) {
  // Stored items are JSON texts, never empty: the empty text is a name that is not stored.
  auto name = QueryName(context);
  if (!name) return name.error();
  auto text = index_->LoadNamedItem(table, *name);
  if (!text) return text.error();
  if (text->empty()) return NoSuchItem(context, table, *name);
  return text;
}

result<std::string> Server::APIGetNamedItems(const Context& context, std::string_view table) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  std::vector<strg::NamedItem> items;
  auto counter = index_->LoadNamedItems(table, *known, items);
  if (!counter) return counter.error();
  // "items" is always there, empty when the counter did not move.
  json::array values;
  values.reserve(items.size());
  for (const auto& [name, text] : items) {
    error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) {
      LogWarning("[Main] A stored item is not JSON and is left out of its list: {}",
                 std::string(table) + "/" + name);
      continue;
    }
    values.push_back(std::move(v));
  }
  json::object reply;
  reply["ch"] = *counter;
  reply["items"] = std::move(values);
  return json::serialize(reply);
}

result<std::string> Server::APIGetNamedItemNames(const Context& /*context*/,
                                                 std::string_view table) {
  auto names = index_->EnumNamedItems(table);
  if (!names) return names.error();
  return json::serialize(json::value_from(*names));
}

result<std::string> Server::APIGetInstalledViewLayouts(const Context& /*context*/) {
  return LoadInstalledNamedItems("ViewLayouts", ".layout");
}
result<std::string> Server::APIGetInstalledReportTemplates(const Context& /*context*/) {
  return LoadInstalledNamedItems("ReportTemplates", ".report");
}
result<std::string> Server::APIGetInstalledParsers(const Context& /*context*/) {
  return LoadInstalledNamedItems("Parsers", ".parser");
}

}  // namespace core
