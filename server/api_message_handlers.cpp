// The management API's message resources: pages of the viewer, per-hour counters, the list of
// hour files, message details and the parse tests of the parser editor.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/json_read.h"
#include "options/layout_json.h"
#include "options/request.h"
#include "options/request_json.h"
#include "server/api_table.h"
#include "server/core_server_funcs.h"
#include "server/feature_check.h"
#include "server/server.h"
#include "storage/context_cfg_json.h"
#include "storage/grid_message_json.h"
#include "storage/index.h"
#include "storage/parser.h"
#include "storage/parser_json.h"
#include "storage/reader.h"
#include "storage/storage_stats.h"
#include "storage/storage_stats_json.h"

namespace core {

namespace json = boost::json;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

boost::system::error_code InvalidArgument() {
  return make_error_code(boost::system::errc::invalid_argument);
}

// A JSON array of hour numbers (hours since 1970-01-01 UTC, 0..2^31-1); anything else is
// refused with a message naming the first element that is not one, the same for both counter
// resources: an hour that cannot name a file would only ever count nothing.
result<std::vector<std::int32_t>> HourNumbers(const Context& context, const json::value& body) {
  const json::array* list = body.if_array();
  if (list == nullptr)
    return ui::Server::Refuse(context, InvalidArgument(),
                              std::string("The body must be an array of hour numbers; it is ") +
                                  JsonKindName(body) + ".");
  std::vector<std::int32_t> hours;
  hours.reserve(list->size());
  for (std::size_t n = 0; n < list->size(); ++n) {
    const json::value& element = (*list)[n];
    const auto hour = json::try_value_to<std::int32_t>(element);
    if (!element.is_number() || !hour || *hour < 0)
      return ui::Server::Refuse(
          context, InvalidArgument(),
          fmt::format("Element {} of the body ({}) is not an hour number: a whole number of "
                      "hours since 1970-01-01 UTC, 0..{}, is required.",
                      n, json::serialize(element), std::numeric_limits<std::int32_t>::max()));
    hours.push_back(*hour);
  }
  return hours;
}

// Whether the storage holds a message with the time `id`; a storage that cannot be read holds
// none.
bool MessageStored(strg::Index& index, std::int64_t id) {
  bool found = false;
  strg::Reader reader(
      [&found](strg::Message&) {
        found = true;
        return false;
      },
      nullptr, "Reader");
  if (!reader.Open(index.GetStoragePath(), index.GetTimeZone())) return false;
  strg::Reader::Query query;
  query.from = id;
  query.until = id + 1;
  (void)reader.Read(query);
  return found;
}

// A string member, "" when missing or not a string.
std::string StringMember(const json::value& body, std::string_view key) {
  if (const json::object* o = body.if_object())
    if (const json::value* v = o->if_contains(key); v && v->is_string())
      return std::string(v->get_string());
  return {};
}

// Why a filter of the view request cannot be used; none when both can. The record readers keep the
// default of a member of another type, which for a filter would answer every message: so a
// "filter" that is not an object, or an expression that is not a text, is refused here.
std::optional<std::string> FilterProblem(const json::value& body) {
  const json::object* o = body.if_object();
  for (const char* key : {"filter", "layout_filter"}) {
    const json::value* filter = o ? o->if_contains(key) : nullptr;
    if (filter == nullptr || filter->is_null()) continue;
    const json::object* rules = filter->if_object();
    if (rules == nullptr)
      return fmt::format("\"{}\" must be an object {{\"min_severity\", \"max_severity\", "
                         "\"group\", \"originators\", \"filter\": a filter expression}}; it is {}.",
                         key, JsonKindName(*filter));
    const json::value* expression = rules->if_contains("filter");
    if (expression != nullptr && !expression->is_string())
      return fmt::format("\"{}\".\"filter\" must be a filter expression (a text); it is {}.", key,
                         JsonKindName(*expression));
  }
  return std::nullopt;
}

// [{"file","from","until","error"}]: the hour files a read could not read, the part of the
// range each covers (microseconds) and why.
json::array UnreadableJson(const std::vector<strg::Reader::Unreadable>& files) {
  json::array list;
  for (const strg::Reader::Unreadable& f : files) {
    json::object o;
    o["file"] = f.path.string();
    o["from"] = f.from;
    o["until"] = f.until;
    o["error"] = f.error.message();
    list.push_back(std::move(o));
  }
  return list;
}

std::string ResultReply(const std::string& text) {
  json::object reply;
  reply["result"] = text;
  return json::serialize(reply);
}

}  // namespace

void Server::AddMessageAPIHandlers(ui::Server& web) {
  for (const ApiRow& row : ApiResourceTable()) {
    const std::string resource(row.resource);
    if (row.verb == ApiVerb::kGet) {
      if (row.handler == "APIGetStorageFiles")
        web.AddGetHandler(resource, [this](const Context& c) { return APIGetStorageFiles(c); });
      continue;
    }
    if (row.verb != ApiVerb::kPost) continue;
    ui::Server::PostHandler handler;
    if (row.handler == "APIReadMessages")
      handler = [this](const Context& c, const json::value& b) { return APIReadMessages(c, b); };
    else if (row.handler == "APICountMessages")
      handler = [this](const Context& c, const json::value& b) { return APICountMessages(c, b); };
    else if (row.handler == "APICountMessages2")
      handler = [this](const Context& c, const json::value& b) { return APICountMessages2(c, b); };
    else if (row.handler == "APIFormatMessage")
      handler = [this](const Context& c, const json::value& b) { return APIFormatMessage(c, b); };
    else if (row.handler == "APIParseMessage")
      handler = [this](const Context& c, const json::value& b) { return APIParseMessage(c, b); };
    else if (row.handler == "APIExtractFields")
      handler = [this](const Context& c, const json::value& b) { return APIExtractFields(c, b); };
    // Reads of the message files, and the trials of extractors and parsers on a sample (each
    // runs regular expressions and templates up to their bounds), take up to seconds: on
    // the storage pool, never on an I/O thread, and at most its per-session share at once, so
    // that one client's costly calls leave the other requests quick.
    const bool costly = row.handler == "APIReadMessages" || row.handler == "APICountMessages" ||
                        row.handler == "APICountMessages2" ||
                        row.handler == "APIFormatMessage" || row.handler == "APIParseMessage" ||
                        row.handler == "APIExtractFields";
    if (handler)
      web.AddPostHandler(resource, std::move(handler),
                         costly ? ui::Server::HandlerThread::kStoragePool
                                : ui::Server::HandlerThread::kIo);
  }
}

result<std::string> Server::APIReadMessages(const Context& context, const json::value& body) {
  if (auto refused = StorageNotOpen(context)) return *refused;
  if (auto problem = FilterProblem(body))
    return ui::Server::Refuse(context, InvalidArgument(), *problem);
  const auto request = json::value_to<view::Request>(body);
  // The range is "from" up to, not including, "until". One that ends before it starts holds
  // nothing, and its "tm" ("until") would send a client that pages on from it backwards.
  if (request.from > request.until)
    return ui::Server::Refuse(context, InvalidArgument(),
                              fmt::format("\"from\" ({}) is after \"until\" ({}): the range "
                                          "starts at \"from\" and ends before \"until\".",
                                          request.from, request.until));
  std::vector<strg::GridMessage> rows;
  std::string problem;
  std::vector<strg::Reader::Unreadable> unreadable;
  auto tm = ReadMessages(*index_, request, rows, &std::chrono::steady_clock::now, &problem,
                         &unreadable);
  if (!tm && !problem.empty()) return ui::Server::Refuse(context, tm.error(), problem);
  if (!tm) return tm.error();
  json::object reply;
  reply["tm"] = tm->time_since_epoch().count();
  reply["msgs"] = json::value_from(rows);
  // The hour files passed over: "tm" says how far the range was examined, not that every
  // message before it was read.
  if (!unreadable.empty()) reply["unreadable"] = UnreadableJson(unreadable);
  return json::serialize(reply);
}

result<std::string> Server::APICountMessages(const Context& context, const json::value& body) {
  if (auto refused = StorageNotOpen(context)) return *refused;
  const auto hours = HourNumbers(context, body);
  if (!hours) return hours.error();
  auto counters = strg::GetCountersForHours(index_->GetStoragePath(), *hours);
  if (!counters) return counters.error();
  return json::serialize(json::value_from(*counters));
}

result<std::string> Server::APICountMessages2(const Context& context, const json::value& body) {
  if (auto refused = StorageNotOpen(context)) return *refused;
  const auto hours = HourNumbers(context, body);
  if (!hours) return hours.error();
  auto counters =
      strg::GetCountersForHours2(index_->GetStoragePath(), *hours, index_->GetTimeZone());
  if (!counters) return counters.error();
  return json::serialize(json::value_from(*counters));
}

result<std::string> Server::APIGetStorageFiles(const Context& context) {
  if (auto refused = StorageNotOpen(context)) return *refused;
  std::vector<strg::HourSize> sizes;
  if (auto listed = strg::EnumHourSizes(index_->GetStoragePath(), sizes, index_->GetTimeZone());
      !listed)
    return listed.error();
  return json::serialize(json::value_from(sizes));
}

result<std::string> Server::APIFormatMessage(const Context& request_context,
                                             const json::value& body) {
  if (auto refused = StorageNotOpen(request_context)) return *refused;
  const json::object* o = body.if_object();
  strg::ContextCfg context;
  std::int64_t id = 0;
  std::vector<view::Layout::DetailsPart> parts;
  if (o) {
    if (const json::value* v = o->if_contains("context")) {
      auto read = json::try_value_to<strg::ContextCfg>(*v);
      if (read) context = std::move(*read);
    }
    if (const json::value* v = o->if_contains("id")) {
      auto read = json::try_value_to<std::int64_t>(*v);
      if (read) id = *read;
    }
    if (const json::value* v = o->if_contains("parts")) {
      auto read = json::try_value_to<std::vector<view::Layout::DetailsPart>>(*v);
      if (read) parts = std::move(*read);
    }
  }
  if (id == 0)
    return ui::Server::Refuse(request_context, InvalidArgument(),
                              "\"id\" must be the stored time of a message (a number).");
  std::string problem;
  auto text = FormatMessageDetails(*index_, context, id, parts, &problem);
  if (!text && !problem.empty()) return ui::Server::Refuse(request_context, text.error(), problem);
  if (!text) return text.error();
  // Nothing rendered: tell a message that renders to nothing from one that is not there.
  if (text->empty() && !MessageStored(*index_, id))
    return ui::Server::Refuse(
        request_context, boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory),
        "No stored message has the id " + std::to_string(id) + ".",
        boost::beast::http::status::not_found);
  return json::serialize(json::value(*text));
}

result<std::string> Server::APIParseMessage(const Context& context, const json::value& body) {
  const std::string format = StringMember(body, "format");
  const std::string message = StringMember(body, "msg");
  const json::object* o = body.if_object();
  const json::value* parser_json = o ? o->if_contains("parser") : nullptr;
  if (!parser_json || !parser_json->is_object())
    return ui::Server::Refuse(context, InvalidArgument(),
                              "\"parser\" must be the parser to try (an object).");
  if (message.empty())
    return ui::Server::Refuse(context, InvalidArgument(),
                              "\"msg\" must be the sample message to parse (a text, not empty).");
  if (format.empty())
    return ui::Server::Refuse(context, InvalidArgument(),
                              "\"format\" must be the template that renders the result (a text, "
                              "not empty), for example \"{MESSAGE}\".");
  const auto parser = json::value_to<strg::Parser>(*parser_json);
  const auto collections = LoadParserCollections(*index_, parser);
  std::string problem;
  auto text = ParseMessage(parser, format, message, collections, &problem);
  if (!text && !problem.empty()) return ui::Server::Refuse(context, text.error(), problem);
  if (!text) return text.error();
  return ResultReply(*text);
}

result<std::string> Server::APIExtractFields(const Context& context, const json::value& body) {
  std::string problem;
  auto text = ExtractFields(StringMember(body, "extractor"), StringMember(body, "msg"),
                            StringMember(body, "format"), &problem);
  if (!text && !problem.empty()) return ui::Server::Refuse(context, text.error(), problem);
  if (!text) return text.error();
  return ResultReply(*text);
}

}  // namespace core
