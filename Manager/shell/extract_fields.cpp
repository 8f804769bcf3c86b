/*
 * Lists the fields an extractor takes from a sample, choosing by session mode between a server
 * request and a local computation. Both paths use kExtractTestTemplate, so the listing follows the
 * same template whichever side computes it.
 */
#include "Manager/shell/extract_fields.h"

#include <boost/json.hpp>

#include "Manager/shell/session.h"
#include "Manager/shell/shell_detail.h"
#include "server/core_server_funcs.h"

namespace json = boost::json;

namespace console {

boost::system::result<std::string> ExtractFields(Session& session, const std::string& extractor,
                                                 const std::string& sample) {
  if (session.IsRemoteMode()) {
    // The server reads the keys by name; this order is the one its own clients send.
    json::object body;
    body["msg"] = sample;
    body["format"] = kExtractTestTemplate;
    body["extractor"] = extractor;
    auto reply = session.ApiSend("POST", "extract-fields", json::serialize(body));
    // A failed request and an unparsable reply each return their own error unchanged.
    if (!reply) return reply.error();
    auto v = detail::ParseReply(*reply);
    if (!v) return v.error();
    const json::object* o = v->if_object();
    // A reply that is not an object is treated like one without "result": both end as not_found.
    const json::value* result = o != nullptr ? o->if_contains("result") : nullptr;
    if (result == nullptr) return json::make_error_code(json::error::not_found);
    if (!result->is_string()) return json::make_error_code(json::error::not_string);
    return std::string(result->get_string());
  }
  if (session.IsLocalMode() || session.IsStorageFolderMode())
    return core::ExtractFields(extractor, sample, kExtractTestTemplate);
  return detail::NotAvailable();
}

}  // namespace console
