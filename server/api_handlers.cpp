// The registration of the management API on the web server, and the handlers that belong to no
// area of their own. Every registered function holds only `this`: the server outlives the web
// server, whose maps are filled before its first listener and never change afterwards.

#include <optional>
#include <string>

#include <boost/json.hpp>

#include "server/api_table.h"
#include "server/body_readers.h"
#include "server/server.h"
#include "storage/index.h"

namespace core {

namespace json = boost::json;
using boost::system::result;
using Context = ui::Server::Context;

void Server::AddAPIHandlers() {
  ui::Server& web = *web_server_;
  for (const ApiRow& row : ApiResourceTable()) {
    if (AddReportHandler(row)) continue;
    const std::string resource(row.resource);
    switch (row.verb) {
      case ApiVerb::kGet:
        if (row.handler == "APIGetParserNames")
          web.AddGetHandler(resource, [this](const Context& context) -> result<std::string> {
            if (auto refused = StorageNotOpen(context)) return *refused;
            return APIGetParserNames(context);
          });
        break;
      case ApiVerb::kPut:
      case ApiVerb::kPutReply:
      case ApiVerb::kDelete:
      case ApiVerb::kPost:
        break;
    }
  }
  AddAdminAPIHandlers(web);
  AddLogAPIHandlers(web);
  AddSecretHandlers(web);
  AddUserHandlers(web);
  AddIndexAPIHandlers();
  AddNamedItemAPIHandlers();
  AddNamedBlobAPIHandlers();
  AddFeatureHandlers(web);
  AddViewHandlers(web);
  AddMessageAPIHandlers(web);
  AddTestJobAPIHandlers(web);
  // Every written body goes through the readers of what it writes before its handler: a key
  // they would pass over (another type, out of range) is refused instead of being replaced by a
  // default behind a success reply.
  web.SetBodyCheck([](const Context& context, const std::string& resource, bool post,
                      const json::value& body) -> std::optional<boost::system::error_code> {
    const BodyReader read = BodyReaderOf(resource, post ? ApiVerb::kPost : ApiVerb::kPut);
    if (read == nullptr) return std::nullopt;
    BodyReading reading = ReadBody(read, body);
    if (reading.notes.empty()) return std::nullopt;
    return ui::Server::Refuse(
        context, boost::system::errc::make_error_code(boost::system::errc::invalid_argument),
        NoteMessage(reading.notes.front()));
  });
}

result<std::string> Server::APIGetParserNames(const Context& /*context*/) {
  // The facade holds its lock shared for the call and answers 22 while no index is open.
  auto names = index_->EnumParserNames();
  if (!names) return names.error();
  json::array reply;
  reply.reserve(names->size());
  for (const auto& [id, name] : *names) reply.push_back(json::array{id, json::string(name)});
  return json::serialize(reply);
}

}  // namespace core
