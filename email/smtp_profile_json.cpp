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
  core::AskKey("timeout", core::KeyKind::kInteger);
  if (const boost::json::value* v = o->if_contains("timeout"); v != nullptr && v->is_int64())
    p.timeout = v->get_int64();
  else if (v != nullptr)
    core::NoteWrongKey("timeout", core::KeyKind::kInteger, *v);
  // The port is cut to 16 bits as ever; a write must give one that fits.
  core::AskKey("port", core::KeyKind::kInteger, 0, 65535);
  if (const boost::json::value* v = o->if_contains("port"); v != nullptr && v->is_int64()) {
    p.port = static_cast<std::uint16_t>(v->get_int64());
    if (v->get_int64() < 0 || v->get_int64() > 65535)
      core::NoteWrongKey("port", core::KeyKind::kInteger, *v, 0, 65535);
  } else if (v != nullptr) {
    core::NoteWrongKey("port", core::KeyKind::kInteger, *v, 0, 65535);
  }
  ReadBool(*o, "starttls", p.starttls);
  ReadBool(*o, "secure", p.secure);
  ReadBool(*o, "verify_peer", p.verify_peer);
  return p;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SmtpProfile& p) {
  boost::json::object o(jv.storage());
  o.emplace("name", p.name);
  o.emplace("server", p.server);
  o.emplace("login", p.login);
  o.emplace("password", p.password);
  o.emplace("from", p.from);
  // As a signed number, the kind the reader takes: a document built here and read back
  // in the same process (the account under test) keeps its port.
  o.emplace("port", static_cast<std::int64_t>(p.port));
  o.emplace("starttls", p.starttls);
  o.emplace("secure", p.secure);
  o.emplace("timeout", p.timeout);
  o.emplace("verify_peer", p.verify_peer);
  jv = std::move(o);
}
