#include "features/feature_files_exporter_cfg_json.h"

#include <cstdint>

#include <boost/json.hpp>

#include "core/json_read.h"
#include "core/text.h"
#include "features/feature_document_json.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

namespace {

// Only a plain integer literal up to 2^63-1: a fraction, an exponent or a larger number is not.
// An unsigned value in that range counts too: it is what the writers below put in a document
// that is read back before it is ever serialized (an import on top of the editor's values).
bool ReadInt64(const json::object& o, std::string_view key, std::int64_t& out,
               std::int64_t high = INT64_MAX) {
  core::AskKey(key, core::KeyKind::kInteger, 0, high);
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return false;
  const auto n = core::json_read::IntegerOf(*v);
  if (!n || *n < 0 || *n > high) core::NoteWrongKey(key, core::KeyKind::kInteger, *v, 0, high);
  if (v->is_int64()) {
    out = v->get_int64();
    return true;
  }
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v->get_uint64());
    return true;
  }
  return false;
}

}  // namespace

FilesExporterCfg tag_invoke(json::value_to_tag<FilesExporterCfg>, const json::value& jv) {
  using core::json_read::ReadString;
  FilesExporterCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  std::string dir;
  ReadString(*o, "dir", dir);
  c.dir = dir;
  ReadString(*o, "subdir", c.subdir);
  ReadString(*o, "filename", c.filename);
  ReadString(*o, "header", c.header);
  ReadString(*o, "line_endings", c.line_endings);
  std::int64_t n = 0;
  if (ReadInt64(*o, "max_file_size", n)) c.max_file_size = static_cast<std::uint64_t>(n);
  if (ReadInt64(*o, "max_open_files", n, 65535))
    c.max_open_files = static_cast<std::uint16_t>(n);
  ReadInt64(*o, "idle_timeout", c.idle_timeout);
  if (const json::array* list = core::json_read::ArrayOf(*o, "formatters")) {
    core::ReadPlace place("formatters");
    c.formatters = ReadFmtParts(*list);
  }
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const FilesExporterCfg& c) {
  json::object o(jv.storage());
  o.emplace("dir", core::AnsiToUtf8(c.dir.native()));
  o.emplace("subdir", c.subdir);
  o.emplace("filename", c.filename);
  o.emplace("header", c.header);
  o.emplace("line_endings", c.line_endings);
  o.emplace("max_file_size", c.max_file_size);
  o.emplace("max_open_files", c.max_open_files);
  o.emplace("idle_timeout", c.idle_timeout);
  o.emplace("formatters", json::value_from(c.formatters, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const FilesCfg& c) {
  WriteFeatureDocument(jv, c.cfg, c.fwd, c.exp);
}

}  // namespace feature
