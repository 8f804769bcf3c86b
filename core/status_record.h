#pragma once
// The status records of the server: the history record (one line of the run's history file)
// and the full record (the whole server.status.json), members in this order:
//   {"t":T,"c":C,"v":"7.0.2","f":[...],"r":{...},"u":{...},"e":0|1,"s":S | "p":P}
// and the full record goes on with ,"z":"ZONE","g":"STORAGE","o":true|false,"a":"ARCHIVE"}.
// Both are serialised as JSON documents, so a zone or folder name with quotes, backslashes
// or control characters still gives a valid record, and readers get the same names back.

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

struct StatusRecordValues {
  std::int64_t time = 0;         // "t": the record's time, whole seconds since 1970
  std::int64_t config_time = 0;  // "c": last configuration apply, 0 before the first
  std::string_view version;      // "v"
  // JSON texts inserted as values: "f" an array (the features), "r" an object (the web
  // server), "u" an object (the storage supervisor). A text that is not JSON of that kind
  // becomes [] or {} so one faulty part cannot spoil the record.
  std::string_view features = "[]";
  std::string_view web_server = "{}";
  std::string_view supervisor = "{}";
  bool report_engine_running = false;  // "e": 1 or 0
  std::int64_t start_time = 0;         // "s", written while stop_time is 0
  std::int64_t stop_time = 0;          // "p" instead of "s" once set
};

struct StatusStorageValues {
  std::string_view time_zone;    // "z": name of the effective zone
  std::string_view storage_dir;  // "g": the storage folder, empty before the first open
  bool storage_open = false;     // "o"
  // "a": the archive location while archiving is enabled, else empty.
  std::string_view archive_location;
};

// The history record, without line end. Texts that are not well-formed UTF-8 have their bad
// sequences replaced by U+FFFD.
std::string FormatHistoryRecord(const StatusRecordValues& values);

// The full record, without line end.
std::string FormatFullStatusRecord(const StatusRecordValues& values,
                                   const StatusStorageValues& storage);

}  // namespace core
