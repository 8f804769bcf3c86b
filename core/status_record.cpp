/*
 * Builds both records from one JSON object: HistoryObject fills the common members and the full
 * record adds the storage members before serialising. Boost.JSON objects keep insertion order, so
 * the order of these assignments is the order in the output.
 */
#include "core/status_record.h"

#include <boost/json.hpp>

#include "core/text.h"

namespace core {
namespace {

namespace json = boost::json;

// A part's status text as a JSON value of the expected kind; anything else becomes the empty
// value of that kind.
json::value Embedded(std::string_view text, json::kind kind) {
  // With an error code, malformed text does not throw. Empty text is a parse error too, and valid
  // JSON of another kind, such as {} for the features, also gives the empty value.
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (!ec && v.kind() == kind) return v;
  if (kind == json::kind::array) return json::array();
  return json::object();
}

json::object HistoryObject(const StatusRecordValues& values) {
  json::object o;
  o["t"] = values.time;
  o["c"] = values.config_time;
  o["v"] = AnsiToUtf8(values.version);
  o["f"] = Embedded(values.features, json::kind::array);
  o["r"] = Embedded(values.web_server, json::kind::object);
  o["u"] = Embedded(values.supervisor, json::kind::object);
  o["e"] = values.report_engine_running ? 1 : 0;
  if (values.stop_time != 0) {
    o["p"] = values.stop_time;
  } else {
    o["s"] = values.start_time;
  }
  return o;
}

}  // namespace

std::string FormatHistoryRecord(const StatusRecordValues& values) {
  return json::serialize(HistoryObject(values));
}

std::string FormatFullStatusRecord(const StatusRecordValues& values,
                                   const StatusStorageValues& storage) {
  json::object o = HistoryObject(values);
  o["z"] = AnsiToUtf8(storage.time_zone);
  o["g"] = AnsiToUtf8(storage.storage_dir);
  o["o"] = storage.storage_open;
  o["a"] = AnsiToUtf8(storage.archive_location);
  return json::serialize(o);
}

}  // namespace core
