/*
 * Turns the "exp" section of a program-running feature into a ProcExporterCfg and back, and writes
 * the whole feature document. Reading starts from a default record: keys that fit overwrite it and
 * values that do not fit leave the default, except that an unsuitable number for the success exit
 * code throws. That code is held and written as text, whichever JSON type it was read from.
 */
#include "features/feature_proc_exporter_cfg_json.h"

#include <string>

#include <boost/json.hpp>
#include <stdexcept>

#include "core/json_read.h"
#include "features/feature_document_json.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

ProcExporterCfg tag_invoke(json::value_to_tag<ProcExporterCfg>, const json::value& jv) {
  using namespace core::json_read;
  using core::AskKey;
  using core::NoteKey;
  using core::NoteWrongKey;
  ProcExporterCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadString(*o, "file", c.file);
  if (const json::array* list = core::json_read::ArrayOf(*o, "parameters")) {
    core::ReadPlace place("parameters");
    c.parameters = ReadFmtParts(*list);
  }
  ReadString(*o, "work_dir", c.work_dir);
  ReadString(*o, "username", c.username);
  ReadString(*o, "domain", c.domain);
  ReadString(*o, "password", c.password);
  AskKey("success_exit", core::KeyKind::kTextOrInteger);
  if (const json::value* v = o->if_contains("success_exit")) {
    // Makes a note only; the value itself is taken below. A whole double such as 3.0 does convert,
    // so it is noted just while core::Noting() is true, and it is still read as "3".
    if (!v->is_string() &&
        (!json::try_value_to<std::int64_t>(*v) || (core::Noting() && v->is_double())))
      NoteKey("success_exit", "a text or a whole number is required; it is " +
                                  core::ValueKindText(*v) + ".");
    if (v->is_string()) {
      c.success_exit = v->get_string();
    } else if (v->is_number()) {
      // Any other number (a fraction, or past the signed 64-bit range) fails the start. The
      // library's own exception would carry its source location and function signature into
      // the log and the status: say it plainly.
      auto number = json::try_value_to<std::int64_t>(*v);
      if (!number) throw std::invalid_argument("Invalid success exit code.");
      // The limit of 2^32-1 is not applied here: -1 is stored as "-1", which IsValidSuccessExit
      // does not accept.
      c.success_exit = std::to_string(*number);
    }
  }
  AskKey("timeout", core::KeyKind::kInteger, 1, 60000);
  if (const json::value* v = o->if_contains("timeout")) {
    if (auto n = IntegerOf(*v); !n || *n < 1 || *n > 60000)
      NoteWrongKey("timeout", core::KeyKind::kInteger, *v, 1, 60000);
    std::int64_t timeout = 0;
    // Boost.JSON's parser stores an integer as uint64 only above 2^63-1, far past 60000, so -1 is
    // used to fail the range check. A double such as 5000.0 matches neither branch, leaves 0 and
    // so keeps the default of 10000 as well.
    if (v->is_int64()) timeout = v->get_int64();
    else if (v->is_uint64()) timeout = -1;
    if (timeout >= 1 && timeout <= 60000) c.timeout = timeout;
  }
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const ProcExporterCfg& c) {
  json::object o(jv.storage());
  o.emplace("file", c.file);
  o.emplace("parameters", json::value_from(c.parameters, jv.storage()));
  o.emplace("work_dir", c.work_dir);
  o.emplace("username", c.username);
  o.emplace("domain", c.domain);
  o.emplace("password", c.password);
  o.emplace("success_exit", c.success_exit);
  o.emplace("timeout", c.timeout);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const ProcCfg& c) {
  WriteFeatureDocument(jv, c.cfg, c.fwd, c.exp);
}

}  // namespace feature
