#include "email/smtp_profile_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

SmtpProfile tag_invoke(boost::json::value_to_tag<SmtpProfile>, const boost::json::value& jv) {
  using core::json_read::ReadBool;
  using core::json_read::ReadString;
  SmtpProfile p;
  const boost::json::object* o = jv.if_object();
  if (o == nullptr) return p;
  ReadString(*o, "name", p.name);
  ReadString(*o, "server", p.server);
  ReadString(*o, "login", p.login);
  ReadString(*o, "password", p.password);
  ReadString(*o, "from", p.from);
  if (const boost::json::value* v = o->if_contains("timeout"); v != nullptr && v->is_int64())
    p.timeout = v->get_int64();
  if (const boost::json::value* v = o->if_contains("port"); v != nullptr && v->is_int64())
    p.port = static_cast<std::uint16_t>(v->get_int64());
  ReadBool(*o, "starttls", p.starttls);
  ReadBool(*o, "secure", p.secure);
  ReadBool(*o, "verify_peer", p.verify_peer);
  return p;
}
