// The parsers interface over the session: remote requests, the open storage index and the
// installed parsers.

#include "Manager/shell/parsers_impl.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/error.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/errc.hpp>
#include <exception>
#include <numeric>
#include <type_traits>

#include "Manager/shell/extract_fields.h"
#include "Manager/shell/item_access.h"
#include "Manager/shell/shell_detail.h"
#include "core/text.h"
#include "server/core_server_funcs.h"
#include "server/installed_items.h"
#include "storage/parser_json.h"
#include "storage/sqlite_stmt.h"

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using console::detail::Int64Member;
using console::detail::LocalWriteError;
using console::detail::NotAvailable;
using console::detail::ParseBody;
using console::detail::ParseListBody;
using console::detail::WaitCursor;

namespace {

constexpr std::uint8_t kEditBits = kAllowPost | kAllowPut | kAllowDelete;

std::string ParserQuery(std::int64_t id) { return "parser?id=" + std::to_string(id); }

// An [id, value] element of "parser-names" or "parsers-in-use": a two-element array of an
// exact integer and a V (a text or a count).
template <class V>
boost::system::result<std::pair<std::int64_t, V>> IdPair(const json::value& e) {
  const json::array* pair = e.if_array();
  if (pair == nullptr) return error_code(json::error::not_array);
  if (pair->size() != 2) return error_code(json::error::size_mismatch);
  auto id = console::detail::ExactInt64((*pair)[0]);
  if (!id) return id.error();
  if constexpr (std::is_same_v<V, std::string>) {
    if (!(*pair)[1].is_string()) return error_code(json::error::not_string);
    return std::pair<std::int64_t, V>(*id, std::string((*pair)[1].get_string()));
  } else {
    error_code ec;
    const V value = (*pair)[1].to_number<V>(ec);
    if (ec) return ec;
    return std::pair<std::int64_t, V>(*id, value);
  }
}

// The map of an array of [id, value] pairs; any malformed element fails the whole list.
template <class V>
boost::system::result<std::map<std::int64_t, V>> IdMap(const json::array& list) {
  std::map<std::int64_t, V> map;
  for (const json::value& e : list) {
    auto pair = IdPair<V>(e);
    if (!pair) return pair.error();
    map[pair->first] = std::move(pair->second);
  }
  return map;
}

// Runs a parse or extract test, whose code may throw on what the user typed: any exception
// is 22, as the server's own test answers.
template <class F>
boost::system::result<std::string> RunTest(F&& test) {
  try {
    return test();
  } catch (const std::exception&) {
    return NotAvailable();
  } catch (...) {
    return NotAvailable();
  }
}

}  // namespace

bool ParsersImpl::CanEditParsers() {
  if (session_.IsRemoteMode()) {
    // A failed OPTIONS only answers no: it does not end the session.
    auto bits = session_.Remote().GetAllowedMethods("parser");
    return bits && (*bits & kEditBits) == kEditBits;
  }
  return !LocalWriteError(session_);
}

ParsersImpl::Result<ParsersImpl::ItemId> ParsersImpl::AddParser(const strg::Parser& parser) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  const std::string text = json::serialize(json::value_from(parser));
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiSend("POST", "parser", text);
    if (!reply) return reply.error();
    auto v = ParseBody(*reply);
    if (!v) return v.error();
    return Int64Member(*v, "id");
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  return session_.StorageIndex().AddParser(parser.name, text);
}

ParsersImpl::Result<void> ParsersImpl::EditParser(const strg::Parser& parser) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  const std::string text = json::serialize(json::value_from(parser));
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiSend("PUT", ParserQuery(parser.id), text);
    if (!reply) return reply.error();
    return {};
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  return session_.StorageIndex().UpdateParser(parser.id, parser.name, text);
}

ParsersImpl::Result<void> ParsersImpl::DeleteParser(ItemId id) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  const error_code busy = errc::make_error_code(errc::device_or_resource_busy);
  // The index keeps a parser that is in use or the default one and still reports success;
  // a look-up after the delete tells the caller what really happened.
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiDelete(ParserQuery(id));
    if (!reply) return reply.error();
    auto still = session_.ApiGet(ParserQuery(id));
    if (still) return busy;
    if (IsConnectionError(still.error())) return still.error();
    return {};  // the server no longer knows the parser
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  strg::Index& index = session_.StorageIndex();
  if (auto deleted = index.DeleteParser(id); !deleted) return deleted.error();
  auto still = index.LoadParser(-1, id);
  if (!still) {
    if (still.error() == strg::MakeSqliteError(12)) return {};  // gone, as asked
    return still.error();
  }
  return *still ? busy : error_code();
}

ParsersImpl::Result<strg::Parser> ParsersImpl::LoadParser(ItemId id) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet(ParserQuery(id));
    if (!reply) return reply.error();
    auto v = ParseListBody(*reply, false);
    if (!v) return v.error();
    return json::value_to<strg::Parser>(*v);
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  auto parser = session_.StorageIndex().LoadParser(-1, id);
  if (!parser) return parser.error();
  if (!*parser) return strg::MakeSqliteError(12);  // not found, as the server answers
  return **parser;
}

ParsersImpl::Result<std::map<ParsersImpl::ItemId, std::string>> ParsersImpl::EnumParserNames() {
  WaitCursor wait(session_.Hooks().wait_cursor);
  // The index first: a storage folder opened for viewing names its own parsers.
  if (session_.IsIndexOpen()) return session_.StorageIndex().EnumParserNames();
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("parser-names");
    if (!reply) return reply.error();
    auto v = ParseListBody(*reply, true);
    if (!v) return v.error();
    return IdMap<std::string>(v->get_array());
  }
  return NotAvailable();
}

ParsersImpl::Result<ParsersImpl::Counter> ParsersImpl::EnumParsersInUse(
    Counter known, std::map<ItemId, std::int32_t>& use) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("parsers-in-use?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    auto v = ParseListBody(*reply, false);
    if (!v) return v.error();
    // Everything is read before the caller's map changes: a bad reply leaves it as it was.
    std::optional<std::map<ItemId, std::int32_t>> list;
    if (const json::value* p = v->get_object().if_contains("parsers"); p && p->is_array()) {
      auto read = IdMap<std::int32_t>(p->get_array());
      if (!read) return read.error();
      list = std::move(*read);
    }
    auto counter = Int64Member(*v, "ch");
    if (!counter) return counter.error();
    if (list) use = std::move(*list);
    return *counter;
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  return session_.StorageIndex().CountParserUse(known, use);
}

ParsersImpl::Result<ParsersImpl::Counter> ParsersImpl::LoadParsers(
    Counter known, std::vector<strg::Parser>& out) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("parsers?ch=" + std::to_string(known));
    if (!reply) return reply.error();
    auto v = ParseListBody(*reply, false);
    if (!v) return v.error();
    std::optional<std::vector<strg::Parser>> list;
    if (const json::value* p = v->get_object().if_contains("parsers"); p && p->is_array())
      list = json::value_to<std::vector<strg::Parser>>(*p);  // the reader never fails
    auto counter = Int64Member(*v, "ch");
    if (!counter) return counter.error();
    if (list) out = std::move(*list);
    return *counter;
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  return session_.StorageIndex().LoadParsers(known, out);
}

ParsersImpl::Result<console::Names> ParsersImpl::EnumInstalledParserNames() {
  if (auto loaded = LoadInstalledParsers(); !loaded) return loaded.error();
  const std::vector<strg::Parser>& parsers = *installed_parsers_;
  // The order of UTF-16 code units, which the lists of the console show everywhere (it
  // differs from UTF-8 byte order for characters beyond U+FFFF).
  std::vector<std::size_t> order(parsers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return core::CompareUtf16Units(parsers[a].name, parsers[b].name) < 0;
  });
  console::Names names;
  names.reserve(order.size());
  for (std::size_t i : order) names.push_back(parsers[i].name);
  return names;
}

ParsersImpl::Result<void> ParsersImpl::LoadInstalledParsers() {
  if (installed_parsers_) return {};
  // Remotely the server's installation; in every other mode this one, also with no index open.
  auto text = session_.IsRemoteMode() ? session_.ApiGet("installed-parsers")
                                      : core::LoadInstalledNamedItems("Parsers", ".parser");
  if (!text) return text.error();
  auto v = ParseListBody(*text, true);
  if (!v) return v.error();
  std::vector<strg::Parser> parsers;
  for (const json::value& e : v->get_array())
    if (e.is_object()) parsers.push_back(json::value_to<strg::Parser>(e));
  installed_parsers_ = std::move(parsers);
  return {};
}

ParsersImpl::Result<strg::Parser> ParsersImpl::LoadInstalledParser(const std::string& name) {
  if (auto loaded = LoadInstalledParsers(); !loaded) return loaded.error();
  for (const strg::Parser& p : *installed_parsers_)
    if (p.name == name) return p;
  return errc::make_error_code(errc::no_such_file_or_directory);
}

ParsersImpl::Result<void> ParsersImpl::SetDefaultParser(ItemId id) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiSend("PUT", "default-parser",
                                  json::serialize(json::object{{"id", id}}));
    if (!reply) return reply.error();
    return {};
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  if (error_code ec = LocalWriteError(session_)) return ec;
  // As the server refuses it: no stored parser has an id below 1.
  if (id <= 0) return NotAvailable();
  return session_.StorageIndex().SetSettingInt("DefaultParser", id);
}

ParsersImpl::Result<ParsersImpl::ItemId> ParsersImpl::GetDefaultParser() {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("default-parser");
    if (!reply) return reply.error();
    auto v = ParseBody(*reply);
    if (!v) return v.error();
    return Int64Member(*v, "id");
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  return session_.StorageIndex().GetSettingInt("DefaultParser");
}

ParsersImpl::Result<std::string> ParsersImpl::ParseMessage(const strg::Parser& parser,
                                                           const std::string& sample) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    json::object body;
    body.emplace("msg", sample);
    body.emplace("format", kParseTestFormat);
    body.emplace("parser", json::value_from(parser));
    auto reply = session_.ApiSend("POST", "parse-message", json::serialize(body));
    if (!reply) return reply.error();
    auto v = ParseBody(*reply);
    if (!v) return v.error();
    return console::detail::StringMember(*v, "result");
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  // The field collections come from the open index (read-only use: a storage folder view
  // tests parsers too).
  const core::FieldCollections collections =
      core::LoadParserCollections(session_.StorageIndex(), parser);
  return RunTest([&] { return core::ParseMessage(parser, kParseTestFormat, sample, collections); });
}

ParsersImpl::Result<std::string> ParsersImpl::ExtractFields(const std::string& extractor,
                                                            const std::string& sample) {
  return console::ExtractFields(session_, extractor, sample);
}
