#pragma once
// The handlers' side of the Administrator-only fields (server/admin_fields.h). For the server's
// API handler files only.

#include <optional>
#include <string>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "server/admin_fields.h"
#include "web_ui/server.h"

namespace core {

// A stored document as JSON; null when it cannot be read or parsed, so that every field of a
// document sent for it counts as new.
boost::json::value ParseStoredDocument(const boost::system::result<std::string>& text);
// The text as it stands for an Administrator; for every other role parsed, with its credentials
// masked, and serialised anew (generic 22 with a message when it is not JSON).
boost::system::result<std::string> MaskedForRole(const ui::Server::Context& context,
                                                 std::string text);
// The error a handler returns for a refusal: 403 naming the field, or generic 22 with a message.
boost::system::error_code RefusalError(const ui::Server::Context& context,
                                       const FieldRefusal& refused);
// Restores masked credentials of `wanted` from `stored` (generic 22 with a message when a mask
// has nothing behind it), then, for a role other than Administrator, refuses (403 naming the
// field) a change of a field that only an Administrator may set. nullopt: write `wanted`.
std::optional<boost::system::error_code> CheckAdminFields(const ui::Server::Context& context,
                                                          boost::json::value& wanted,
                                                          const boost::json::value& stored,
                                                          AdminDoc doc);

}  // namespace core
