// The registration of the management API on the web server, and the handlers that belong to no
// area of their own. Every registered function holds only `this`: the server outlives the web
// server, whose maps are filled before its first listener and never change afterwards.

#include <string>

#include <boost/json.hpp>

#include "server/api_table.h"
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
          web.AddGetHandler(resource,
                            [this](const Context& context) { return APIGetParserNames(context); });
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
