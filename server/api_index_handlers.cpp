// The storage index handlers: groups, originators, parsers, the default parser,
// the parsers in use and the custom facility and severity names. Rules: (1)
// every call goes through the index facade, which holds its lock shared (also
// for writes), answers 22 while no index is open and 30 for a write to a
// read-only index; (2) replies are built after the facade call returned, so no
// JSON work happens under the lock; (3) the counter lists add their list only
// when the table's counter differs from the client's.

#include <boost/json.hpp>
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "server/api_query.h"
#include "server/api_reply.h"
#include "server/api_table.h"
#include "server/body_shape.h"
#include "server/detail_api_bind.h"
#include "server/server.h"
#include "storage/group_json.h"
#include "storage/index.h"
#include "storage/originator_json.h"
#include "storage/parser_json.h"
#include "storage/sqlite_stmt.h"

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

// An identifier of the query ("id", "index") for a change: present and greater
// than 0.
result<std::int64_t> QueryObjectId(const Context& context, std::string_view name) {
  auto id = QueryNumber(context, name);
  if (!id) return id.error();
  if (*id <= 0) return BadParameter(context, name, "a number greater than 0 is required.");
  return *id;
}

// The refusal of a change of a record the index does not hold: 404 with the SQLite code 12
// that a read of it gives.
error_code NoSuchRecord(const Context& context, std::string_view what, std::int64_t id) {
  return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                            "There is no " + std::string(what) + " " + std::to_string(id) + ".",
                            boost::beast::http::status::not_found);
}

// The refusal of a body whose "id" (or "index") differs from the query's.
error_code IdMismatch(const Context& context, std::string_view name) {
  return BadField(context, name,
                  "the body must hold the \"" + std::string(name) +
                      "\" of the query parameter of the same name.");
}

// A body number that converts exactly to a signed 64-bit integer (5.0 is
// 5; 5.5, "5" and 1e30 are none).
std::optional<std::int64_t> ExactInteger(const json::value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  auto n = json::try_value_to<std::int64_t>(*v);
  if (!n) return std::nullopt;
  return *n;
}

// {"ch":n} with the list under `key` when the counter moved.
template <class T>
std::string CounterListReply(std::int64_t counter, std::int64_t known, std::string_view key,
                             const std::vector<T>& list) {
  json::object reply;
  reply["ch"] = counter;
  if (counter != known) reply[key] = json::value_from(list);
  return json::serialize(reply);
}

// The members the record readers take from a write's body.
constexpr FieldRule kGroupFields[] = {{"name", FieldKind::kName, true},
                                      {"description", FieldKind::kText},
                                      {"originators", FieldKind::kIntegerArray},
                                      {"id", FieldKind::kInteger}};
constexpr FieldRule kGroupPutFields[] = {{"id", FieldKind::kInteger, true}};
// An originator is the sender it stands for: its "id" (the sender's address or name) is what
// a message is matched with, so it cannot be left out.
constexpr FieldRule kOriginatorFields[] = {{"id", FieldKind::kName, true},
                                           {"name", FieldKind::kText},
                                           {"description", FieldKind::kText},
                                           {"enabled", FieldKind::kBool},
                                           {"parser", FieldKind::kInteger},
                                           {"index", FieldKind::kInteger}};
constexpr FieldRule kOriginatorPutFields[] = {{"index", FieldKind::kInteger, true}};
constexpr FieldRule kOriginatorsFields[] = {{"originators", FieldKind::kIntegerArray, true},
                                            {"parser", FieldKind::kInteger},
                                            {"enabled", FieldKind::kBool}};
constexpr FieldRule kParserFields[] = {{"name", FieldKind::kName, true},
                                       {"description", FieldKind::kText},
                                       {"message_example", FieldKind::kText},
                                       {"context", FieldKind::kObject},
                                       {"sections", FieldKind::kArray},
                                       {"id", FieldKind::kInteger}};
constexpr FieldRule kParserPutFields[] = {{"id", FieldKind::kInteger, true}};
constexpr FieldRule kDefaultParserFields[] = {{"id", FieldKind::kInteger, true}};

// A parser id the index does not hold: 404 naming the member that holds it. Ids of 0 and below
// are no parser: a record left without one keeps its senders' messages out of every view, so a
// write may not name one (leaving "parser" out keeps the record's). An index that cannot answer
// is that error.
std::optional<error_code> MissingParser(strg::Index& index, const Context& context,
                                        std::int64_t id, std::string_view field) {
  boost::system::result<std::shared_ptr<strg::Parser>> parser = std::shared_ptr<strg::Parser>();
  if (id > 0) parser = index.LoadParser(-1, id);
  if (parser && *parser) return std::nullopt;
  if (!parser && parser.error() != strg::MakeSqliteError(12)) return parser.error();
  return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                            "Missing or unusable field \"" + std::string(field) +
                                "\" of the body: there is no parser " + std::to_string(id) + ".",
                            boost::beast::http::status::not_found);
}

// The first originator index of `wanted` the index does not hold: 404.
std::optional<error_code> MissingOriginator(strg::Index& index, const Context& context,
                                            const std::set<std::int64_t>& wanted) {
  if (wanted.empty()) return std::nullopt;
  std::vector<strg::Originator> originators;
  if (auto loaded = index.LoadOriginators(-1, originators); !loaded) return loaded.error();
  for (std::int64_t n : wanted)
    if (std::none_of(originators.begin(), originators.end(),
                     [n](const strg::Originator& o) { return o.index == n; }))
      return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                                "Missing or unusable field \"originators\" of the body: there "
                                "is no originator of the index " + std::to_string(n) + ".",
                                boost::beast::http::status::not_found);
  return std::nullopt;
}

// Refuses the first rule broken by `body` among `rules`, then among `more`.
std::optional<error_code> CheckFields(const Context& context, const json::value& body,
                                      std::span<const FieldRule> rules,
                                      std::span<const FieldRule> more = {}) {
  if (auto refused = CheckBodyShape(context, body, rules)) return refused;
  return CheckBodyShape(context, body, more);
}

bool IsCustomNamesType(std::string_view type) {
  return type == "Facilities" || type == "Severities";
}

}  // namespace

void Server::AddIndexAPIHandlers() {
  using namespace detail;
  ui::Server& web = *web_server_;
  for (const ApiRow& row : ApiResourceTable()) {
    const std::string resource(row.resource);
    const std::string_view h = row.handler;
    if (h == "APIGetGroups")
      web.AddGetHandler(resource, Get<&Server::APIGetGroups>(this));
    else if (h == "APIPostGroup")
      web.AddPostHandler(resource, Post<&Server::APIPostGroup>(this));
    else if (h == "APIPutGroup")
      web.AddPutHandler(resource, Put<&Server::APIPutGroup>(this));
    else if (h == "APIDeleteGroup")
      web.AddDeleteHandler(resource, Delete<&Server::APIDeleteGroup>(this));
    else if (h == "APIGetGroupNames")
      web.AddGetHandler(resource, Get<&Server::APIGetGroupNames>(this));
    else if (h == "APIPostOriginator")
      web.AddPostHandler(resource, Post<&Server::APIPostOriginator>(this));
    else if (h == "APIPutOriginator")
      web.AddPutHandler(resource, Put<&Server::APIPutOriginator>(this));
    else if (h == "APIPutOriginators")
      web.AddPutHandler(resource, Put<&Server::APIPutOriginators>(this));
    else if (h == "APIDeleteOriginator")
      web.AddDeleteHandler(resource, Delete<&Server::APIDeleteOriginator>(this));
    else if (h == "APIGetOriginators")
      web.AddGetHandler(resource, Get<&Server::APIGetOriginators>(this));
    else if (h == "APIGetParsers")
      web.AddGetHandler(resource, Get<&Server::APIGetParsers>(this));
    else if (h == "APIGetParser")
      web.AddGetHandler(resource, Get<&Server::APIGetParser>(this));
    else if (h == "APIPostParser")
      web.AddPostHandler(resource, Post<&Server::APIPostParser>(this));
    else if (h == "APIPutParser")
      web.AddPutHandler(resource, Put<&Server::APIPutParser>(this));
    else if (h == "APIDeleteParser")
      web.AddDeleteHandler(resource, Delete<&Server::APIDeleteParser>(this));
    else if (h == "APIGetDefaultParser")
      web.AddGetHandler(resource, Get<&Server::APIGetDefaultParser>(this));
    else if (h == "APIPutDefaultParser")
      web.AddPutHandler(resource, Put<&Server::APIPutDefaultParser>(this));
    else if (h == "APIGetParsersInUse")
      web.AddGetHandler(resource, Get<&Server::APIGetParsersInUse>(this));
    else if (h == "APIGetCustomNames")
      web.AddGetHandler(resource, Get<&Server::APIGetCustomNames>(this));
    else if (h == "APIPutCustomNames")
      web.AddPutHandler(resource, Put<&Server::APIPutCustomNames>(this));
  }
}

// Groups.

result<std::string> Server::APIGetGroups(const Context& context) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  std::vector<strg::Group> groups;
  auto counter = index_->LoadGroups(*known, groups);
  if (!counter) return counter.error();
  return CounterListReply(*counter, *known, "groups", groups);
}

result<std::string> Server::APIPostGroup(const Context& context, const json::value& body) {
  if (auto refused = CheckFields(context, body, kGroupFields)) return *refused;
  const auto group = json::value_to<strg::Group>(body);
  if (auto missing = MissingOriginator(*index_, context, group.originators)) return *missing;
  // An "id" of the body is not used: the index assigns the new one.
  auto id = index_->AddGroup(group);
  if (!id) return id.error();
  return MakeIdReply(*id);
}

result<void> Server::APIPutGroup(const Context& context, const json::value& body) {
  auto id = QueryObjectId(context, "id");
  if (!id) return id.error();
  if (auto refused = CheckFields(context, body, kGroupPutFields, kGroupFields)) return *refused;
  const auto sent = json::value_to<strg::Group>(body);
  if (sent.id != *id) return IdMismatch(context, "id");
  if (auto missing = MissingOriginator(*index_, context, sent.originators)) return *missing;
  // The body changes the members it holds; the group keeps its description and its members
  // when the body leaves them out.
  std::lock_guard lock(originator_writes_mutex_);
  std::vector<strg::Group> groups;
  if (auto loaded = index_->LoadGroups(-1, groups); !loaded) return loaded.error();
  auto stored =
      std::find_if(groups.begin(), groups.end(), [&](const strg::Group& g) { return g.id == *id; });
  if (stored == groups.end()) return NoSuchRecord(context, "group", *id);
  strg::Group changed = *stored;
  const json::object& o = body.get_object();
  changed.name = sent.name;
  if (o.contains("description")) changed.description = sent.description;
  if (o.contains("originators")) changed.originators = sent.originators;
  return index_->UpdateGroup(changed);
}

result<void> Server::APIDeleteGroup(const Context& context) {
  auto id = QueryObjectId(context, "id");
  if (!id) return id.error();
  return index_->DeleteGroup(*id);
}

result<std::string> Server::APIGetGroupNames(const Context& /*context*/) {
  auto names = index_->EnumGroupNames();
  if (!names) return names.error();
  return json::serialize(json::value_from(*names));
}

// Originators.

result<std::string> Server::APIPostOriginator(const Context& context, const json::value& body) {
  if (auto refused = CheckFields(context, body, kOriginatorFields)) return *refused;
  auto originator = json::value_to<strg::Originator>(body);
  if (body.as_object().contains("parser")) {
    if (auto missing = MissingParser(*index_, context, originator.parser, "parser"))
      return *missing;
  } else {
    // A new originator without a parser gets the default parser, as the collector's own
    // registrations do; one without any would keep its messages out of every view.
    auto default_parser = index_->GetSettingInt("DefaultParser");
    if (!default_parser) return default_parser.error();
    originator.parser = *default_parser;
  }
  auto index = index_->AddOriginator(originator);
  if (!index) return index.error();
  return MakeIdReply(*index);
}

result<void> Server::APIPutOriginator(const Context& context, const json::value& body) {
  auto index = QueryObjectId(context, "index");
  if (!index) return index.error();
  if (auto refused = CheckFields(context, body, kOriginatorPutFields, kOriginatorFields))
    return *refused;
  const auto sent = json::value_to<strg::Originator>(body);
  if (sent.index != *index) return IdMismatch(context, "index");
  const json::object& o = body.get_object();
  if (o.contains("parser"))
    if (auto missing = MissingParser(*index_, context, sent.parser, "parser")) return *missing;
  // The body changes the members it holds; the record keeps every other one.
  std::lock_guard lock(originator_writes_mutex_);
  std::vector<strg::Originator> originators;
  if (auto loaded = index_->LoadOriginators(-1, originators); !loaded) return loaded.error();
  auto stored = std::find_if(originators.begin(), originators.end(),
                             [&](const strg::Originator& e) { return e.index == *index; });
  if (stored == originators.end()) return NoSuchRecord(context, "originator", *index);
  // The id is the sender the record's messages were matched with: another sender is another
  // originator, which POST adds.
  if (sent.id != stored->id)
    return BadField(context, "id",
                    "the originator " + std::to_string(*index) + " stands for the sender \"" +
                        stored->id +
                        "\", which a change keeps; POST originator adds one for another sender.");
  strg::Originator changed = *stored;
  if (o.contains("name")) changed.name = sent.name;
  if (o.contains("description")) changed.description = sent.description;
  if (o.contains("enabled")) changed.enabled = sent.enabled;
  if (o.contains("parser")) changed.parser = sent.parser;
  return index_->UpdateOriginator(changed);
}

result<void> Server::APIPutOriginators(const Context& context, const json::value& body) {
  if (auto refused = CheckFields(context, body, kOriginatorsFields)) return *refused;
  const json::object* o = body.if_object();
  const json::value* list = o->if_contains("originators");
  if (list->get_array().empty())
    return BadField(context, "originators", "the indexes of the originators to change (not empty).");
  std::vector<std::int64_t> indexes;
  indexes.reserve(list->get_array().size());
  for (const json::value& e : list->get_array()) {
    auto n = ExactInteger(&e);
    if (!n) return BadField(context, "originators", "whole numbers are required.");
    indexes.push_back(*n);
  }
  // An index no originator has would change nothing behind a success reply.
  const std::set<std::int64_t> wanted(indexes.begin(), indexes.end());
  if (auto missing = MissingOriginator(*index_, context, wanted)) return *missing;
  const std::optional<std::int64_t> parser = ExactInteger(o->if_contains("parser"));
  if (parser)
    if (auto missing = MissingParser(*index_, context, *parser, "parser")) return *missing;
  std::optional<bool> enabled;
  if (const json::value* e = o->if_contains("enabled"); e && e->is_bool()) enabled = e->get_bool();
  // A change of neither member would change nothing behind a success reply.
  if (!parser && !enabled)
    return BadField(context, "parser\" or \"enabled",
                    "a change names the parser of the listed originators, whether they are "
                    "enabled, or both.");
  // Both members in one write: a concurrent change of the same originators lands before or
  // after this one, never between its two members.
  std::lock_guard lock(originator_writes_mutex_);
  return index_->SetOriginators(indexes, parser, enabled);
}

result<void> Server::APIDeleteOriginator(const Context& context) {
  auto index = QueryObjectId(context, "index");
  if (!index) return index.error();
  return index_->DeleteOriginator(*index);
}

result<std::string> Server::APIGetOriginators(const Context& context) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  std::vector<strg::Originator> originators;
  auto counter = index_->LoadOriginators(*known, originators);
  if (!counter) return counter.error();
  return CounterListReply(*counter, *known, "originators", originators);
}

// Parsers.

result<std::string> Server::APIGetParsers(const Context& context) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  std::vector<strg::Parser> parsers;
  auto counter = index_->LoadParsers(*known, parsers);
  if (!counter) return counter.error();
  return CounterListReply(*counter, *known, "parsers", parsers);
}

result<std::string> Server::APIGetParser(const Context& context) {
  // Any id is passed on, 0 and negative ones too: the index answers "not found"
  // for them.
  auto id = QueryNumber(context, "id");
  if (!id) return id.error();
  auto parser = index_->LoadParser(-1, *id);
  if (!parser) return parser.error();
  if (!*parser) return strg::MakeSqliteError(12);
  return json::serialize(json::value_from(**parser));
}

result<std::string> Server::APIPostParser(const Context& context, const json::value& body) {
  if (auto refused = CheckFields(context, body, kParserFields)) return *refused;
  // Stored as the writer's text of what the reader took: unknown keys are
  // dropped.
  const auto parser = json::value_to<strg::Parser>(body);
  auto id = index_->AddParser(parser.name, json::serialize(json::value_from(parser)));
  if (!id) return id.error();
  return MakeIdReply(*id);
}

result<void> Server::APIPutParser(const Context& context, const json::value& body) {
  auto id = QueryObjectId(context, "id");
  if (!id) return id.error();
  if (auto refused = CheckFields(context, body, kParserPutFields, kParserFields)) return *refused;
  const auto parser = json::value_to<strg::Parser>(body);
  if (parser.id != *id) return IdMismatch(context, "id");
  // A stored definition that no longer parses is no reason to refuse the one that replaces it.
  if (auto stored = index_->LoadParser(-1, *id);
      !stored && stored.error() == strg::MakeSqliteError(12))
    return NoSuchRecord(context, "parser", *id);
  return index_->UpdateParser(*id, parser.name, json::serialize(json::value_from(parser)));
}

result<void> Server::APIDeleteParser(const Context& context) {
  // The index keeps a parser that an originator uses or that is the default
  // one, and still reports success.
  auto id = QueryObjectId(context, "id");
  if (!id) return id.error();
  return index_->DeleteParser(*id);
}

result<std::string> Server::APIGetDefaultParser(const Context& /*context*/) {
  auto id = index_->GetSettingInt("DefaultParser");
  if (!id) return id.error();
  return MakeIdReply(*id);
}

result<void> Server::APIPutDefaultParser(const Context& context, const json::value& body) {
  if (auto refused = CheckFields(context, body, kDefaultParserFields)) return *refused;
  const auto id = ExactInteger(body.get_object().if_contains("id"));
  if (!id || *id <= 0) return BadField(context, "id", "a parser id greater than 0 is required.");
  // New senders get this parser: one that does not exist would leave their messages unparsed
  // and out of every view.
  if (auto missing = MissingParser(*index_, context, *id, "id")) return *missing;
  return index_->SetSettingInt("DefaultParser", *id);
}

result<std::string> Server::APIGetParsersInUse(const Context& context) {
  auto known = QueryNumber(context, "ch");
  if (!known) return known.error();
  std::map<std::int64_t, std::int32_t> use;
  auto counter = index_->CountParserUse(*known, use);
  if (!counter) return counter.error();
  json::object reply;
  reply["ch"] = *counter;
  if (*counter != *known) {
    json::array parsers;
    parsers.reserve(use.size());
    for (const auto& [id, count] : use) parsers.push_back(json::array{id, count});
    reply["parsers"] = std::move(parsers);
  }
  return json::serialize(reply);
}

// Custom names: the settings "Facilities" and "Severities", stored as the
// client's JSON text.

result<std::string> Server::APIGetCustomNames(const Context& context) {
  auto type = RequireQueryText(context, "type");
  if (!type) return type.error();
  if (!IsCustomNamesType(*type))
    return BadParameter(context, "type", "\"Facilities\" or \"Severities\" is required.");
  return index_->GetSetting(*type);
}

result<void> Server::APIPutCustomNames(const Context& context, const json::value& body) {
  auto type = RequireQueryText(context, "type");
  if (!type) return type.error();
  if (!IsCustomNamesType(*type))
    return BadParameter(context, "type", "\"Facilities\" or \"Severities\" is required.");
  // The console reads the names back as a list of texts, one per facility or severity, and
  // refuses anything else.
  const std::size_t count = *type == "Facilities" ? 24 : 8;
  const json::array* names = body.if_array();
  if (names == nullptr || names->size() > count ||
      !std::all_of(names->begin(), names->end(), [](const json::value& e) { return e.is_string(); }))
    return ui::Server::Refuse(context, errc::make_error_code(errc::invalid_argument),
                              "The body must be a list of at most " + std::to_string(count) +
                                  " texts, the names of the " + *type +
                                  " in their order; it is not.");
  return index_->SetSetting(*type, json::serialize(body));
}

}  // namespace core
