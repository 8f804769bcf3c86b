/*
 * Checks the JSON body of a write by running the program's own record readers over it and throwing
 * the values away; what counts is the notes left behind. BodyReaderOf picks a function from a
 * constant table by resource and verb, and ReadBody runs it. ReadBody's ReadNotes is not passed to
 * the reader, so NoteHere, NoteKey and the read helpers depend on it being alive while the reader
 * runs. Open ReadPlace objects supply the path of a note, so their scope must match the nesting of
 * the JSON.
 */
#include "server/body_readers.h"

#include <array>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/json.hpp>

#include "collector/collector_config_check.h"
#include "core/json_read.h"
#include "core/log_cleanup.h"
#include "email/smtp_profile_json.h"
#include "features/feature_manager.h"
#include "features/http_endpoint_json.h"
#include "features/profiles.h"
#include "options/layout_json.h"
#include "options/preset_json.h"
#include "options/request_json.h"
#include "options/tab_json.h"
#include "report/engine_cfg_json.h"
#include "report/report_request_json.h"
#include "report/template_json.h"
#include "server/server_cfg_json.h"
#include "storage/blob_header_json.h"
#include "storage/context_cfg_json.h"
#include "storage/group_json.h"
#include "storage/originator_json.h"
#include "storage/parser_json.h"
#include "storage/supervisor_config.h"
#include "storage/supervisor_config_json.h"
#include "syslog/parser_compiler.h"
#include "users_db/user_json.h"
#include "web_ui/server_config.h"

namespace core {

namespace json = boost::json;
using json_read::ReadBool;
using json_read::ReadInteger;
using json_read::ReadIntegerIn;
using json_read::ReadRecord;
using json_read::ReadString;

namespace {

// The body as an object; noted when it is none.
const json::object* BodyObject(const json::value& body) {
  // The text starts with a verb because NoteMessage puts "The body " in front of a note whose
  // pointer is empty.
  if (!body.is_object()) NoteHere("is not a JSON object; it is " + ValueKindText(body) + ".");
  // Null for a non-object, so a caller must test it before going on. Otherwise it points into
  // `body` and lives only as long as `body` does.
  return body.if_object();
}

// A record the program reads with its own reader, as a whole body.
template <class T>
void ReadWhole(const json::value& body) {
  // The converted record is dropped; the conversion runs for the notes its reader leaves. An
  // exception from it ends in ReadBody.
  if (BodyObject(body) != nullptr) (void)json::value_to<T>(body);
}

// Sections are read one after another without stopping at a problem, so one pass can gather notes
// from several of them.
void ReadServerConfig(const json::value& body) {
  const json::object* root = BodyObject(body);
  if (root == nullptr) return;
  // One scratch string serves both keys, as neither value is used afterwards.
  std::string text;
  ReadString(*root, "version", text);
  ReadString(*root, "timezone", text);
  ServerCfg server;
  ReadRecord(*root, "server", server);
  ui::ServerConfig ui;
  ReadRecord(*root, "ui", ui);
  (void)ReadLoggingLimits(body, {}, nullptr);
  if (const json::object* storage = json_read::ObjectOf(*root, "storage")) {
    // From here to the end of the block, notes and asked keys belong under "storage".
    ReadPlace place("storage");
    // The lookup below is a plain Boost.JSON one that records nothing, so the key is announced by
    // hand to appear among the keys ReadBody returns.
    AskKey("supervisor", KeyKind::kObject);
    if (const json::value* v = storage->if_contains("supervisor")) {
      // Only an object reaches the supervisor reader. A missing key passes silently, while any
      // other type, null included, is noted.
      if (v->is_object()) {
        // Opened in this branch only: the other branch names the key itself, and a place opened
        // there too would put "supervisor" in the path twice.
        ReadPlace supervisor("supervisor");
        (void)strg::ReadSupervisorConfig(*v, nullptr);
      } else {
        // Noted from within "storage", so the path is /storage/supervisor.
        NoteWrongKey("supervisor", KeyKind::kObject, *v);
      }
    }
  }
  report::EngineCfg reports;
  ReadRecord(*root, "reports", reports);
  (void)feature::LoadProfiles(body);
}

void ReadCollectorConfig(const json::value& body) { ReadCollectorConfigDocument(body); }

void ReadStorageLimits(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  // Whole numbers, 24.0 too (as the handler has always taken them), within the limits.
  for (const auto& [key, high] : {std::pair{"keep_hours", strg::kMaxKeepHours},
                                  std::pair{"keep_gb", strg::kMaxKeepGb}}) {
    // Starts at the lowest accepted value, so an n that was never written does not fail the lower
    // bound below.
    std::uint32_t n = 1;
    const json::value* v = o->if_contains(key);
    if (json_read::ReadNumberExact(*o, key, n, nullptr, json_read::WholeFraction::kTaken) ||
        v == nullptr || !v->is_number())
      continue;
    // Both ends are allowed: 1 and `high` pass, 0 and `high` + 1 are noted. The note carries the
    // same two bounds.
    if (n < 1 || n > high) NoteWrongKey(key, KeyKind::kInteger, *v, 1, high);
  }
}

void ReadCollectorState(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  bool running = false;
  ReadBool(*o, "running", running);
  std::string startup;
  ReadString(*o, "startup", startup);
  // The words are compared only when a string was sent. Without that test a body that leaves
  // "startup" out would be noted, since the empty default is neither word. The comparison is
  // exact, so "Auto" is noted.
  if (const json::value* v = o->if_contains("startup");
      v != nullptr && v->is_string() && startup != "auto" && startup != "manual")
    NoteKey("startup", "\"auto\" or \"manual\" is required.");
}

void ReadSecret(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  std::string text;
  // Each pass overwrites the same string; the contents are not looked at here.
  for (const char* key : {"name", "description", "value"}) ReadString(*o, key, text);
}

void ReadCertificate(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  std::string text;
  for (const char* key : {"name", "cert", "key"}) ReadString(*o, key, text);
  bool ca = false;
  ReadBool(*o, "ca", ca);
}

// Serves three table rows: "user" for POST and PUT, and "self" for PUT. A key added here is
// therefore read for all of them.
void ReadAccount(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  users::User user;
  ReadRecord(*o, "user", user);
  std::string text;
  // Both passwords stand beside "user" in the body, not inside it.
  ReadString(*o, "password", text);
  ReadString(*o, "old_password", text);
}

void ReadOriginators(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  std::vector<std::int64_t> indexes;
  // The list and the two settings after it are read independently; nothing here checks that the
  // indexes or the parser exist.
  json_read::ReadPlainList(*o, "originators", indexes);
  bool enabled = false;
  ReadBool(*o, "enabled", enabled);
  std::int64_t parser = 0;
  ReadInteger(*o, "parser", parser);
}

void ReadDefaultParser(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  // A whole number, 1.0 too (as the handler has always taken it); its range is the handler's.
  std::int64_t id = 0;
  (void)json_read::ReadNumberExact(*o, "id", id, nullptr, json_read::WholeFraction::kTaken);
}

// A parser as the viewer compiles it: a section it would leave out is noted at its "type".
void NoteUnusableSections(const strg::Parser& parser) {
  // Together with the index place below, this gives paths such as /sections/2/type for the third
  // section. A caller that holds its own place gets it in front: /parser/sections/2/type.
  ReadPlace place("sections");
  for (std::size_t i = 0; i < parser.sections.size(); ++i) {
    if (syslog::IsUsableSection(parser.sections[i])) continue;
    // Lives for one turn of the loop, so the next index replaces this one instead of nesting under
    // it.
    ReadPlace at(i);
    NoteKey("type",
            "a section type the parser knows, with the parameters it needs, is required "
            "(\"header-rfc\", \"skip-until\" with \"until\", ...); this section would be "
            "left out.");
  }
}

void ReadParser(const json::value& body) {
  if (BodyObject(body) == nullptr) return;
  // Unlike in ReadWhole the record is kept, because the two checks below examine the parser as its
  // reader built it.
  const auto parser = json::value_to<strg::Parser>(body);
  NoteUnusableSections(parser);
  // Stored, it would leave its senders' messages unparsed. (A parse test may try one: it
  // stores nothing.)
  if (syslog::HasNothingToParse(parser))
    NoteKey("sections",
            "at least one section is required (\"header-rfc\", ...), or a context "
            "\"extractor\": a parser with neither parses nothing.");
}

void ReadParseMessage(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  strg::Parser parser;
  ReadRecord(*o, "parser", parser);
  // The sections are checked only if a parser object was sent; otherwise `parser` is just the
  // default one and has nothing to report.
  if (const json::value* v = o->if_contains("parser"); v != nullptr && v->is_object()) {
    // Needed because ReadRecord's own place does not reach this later check; it keeps the section
    // notes under "parser".
    ReadPlace place("parser");
    NoteUnusableSections(parser);
  }
  std::string text;
  ReadString(*o, "msg", text);
  ReadString(*o, "format", text);
}

void ReadExtractFields(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  std::string text;
  // The extractor and the format are read as strings only; neither is compiled here.
  for (const char* key : {"extractor", "msg", "format"}) ReadString(*o, key, text);
}

void ReadFeature(const json::value& body) {
  // The feature reader gets the whole body, and only once it is known to be an object.
  if (BodyObject(body) != nullptr) feature::Manager::ReadDocument(body);
}

void ReadFeatureState(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  bool suspended = false;
  ReadBool(*o, "suspended", suspended);
  std::string from;
  // Read as a string; its content is not examined here.
  ReadString(*o, "from", from);
}

void ReadBlob(const json::value& body) {
  if (BodyObject(body) == nullptr) return;
  (void)json::value_to<strg::BlobHeader>(body);
  std::string content;
  // get_object requires an object, which the BodyObject test at the top has established. The
  // content sits in the same object as the header's keys.
  ReadString(body.get_object(), "content", content);
}

void ReadFormatMessage(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  strg::ContextCfg context;
  ReadRecord(*o, "context", context);
  std::int64_t id = 0;
  ReadInteger(*o, "id", id);
  std::vector<view::Layout::DetailsPart> parts;
  // Each element is read as a DetailsPart; the filters and formats inside are not compiled at this
  // point.
  json_read::ReadRecordList(*o, "parts", parts);
}

void ReadReport(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  // A change of a report is a cancel, or a whole new request.
  if (const json::value* cancel = o->if_contains("cancel")) {
    // Shows false both for a sent false and for a value that could not be read. The is_bool test
    // below separates them, so {"cancel": false} gets the "true is required" note and {"cancel":
    // "x"} does not.
    bool value = false;
    ReadBool(*o, "cancel", value);
    if (cancel->is_bool() && !value) NoteKey("cancel", "true is required (or no \"cancel\").");
    // Once "cancel" is present, whatever its value, the body is not read as a report request.
    return;
  }
  (void)json::value_to<report::Request>(body);
}

void ReadTestEmail(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  std::string to;
  ReadString(*o, "to", to);
  SmtpProfile account;
  // The account comes from the body itself, read with the same kind of record reader as a stored
  // one.
  ReadRecord(*o, "account", account);
}

void ReadTestHttpRequest(const json::value& body) {
  const json::object* o = BodyObject(body);
  if (o == nullptr) return;
  HttpEndpoint endpoint;
  // "endpoint" is a nested record, while "resource" and "body" are strings beside it.
  ReadRecord(*o, "endpoint", endpoint);
  std::string text;
  ReadString(*o, "resource", text);
  ReadString(*o, "body", text);
}

constexpr ApiVerb kPost = ApiVerb::kPost;
constexpr ApiVerb kPut = ApiVerb::kPut;

// Each pair of resource and verb occurs once, so the order of rows does not affect the lookup. A
// resource that takes both verbs needs two rows, even when they share a reader.
constexpr BodyReaderRow kReaders[] = {
    {"collector-config", kPut, &ReadCollectorConfig},
    {"server-config", kPut, &ReadServerConfig},
    {"storage-limits", kPut, &ReadStorageLimits},
    {"secret", kPost, &ReadSecret},
    {"certificate", kPost, &ReadCertificate},
    {"collector-state", kPut, &ReadCollectorState},
    {"user", kPost, &ReadAccount},
    {"user", kPut, &ReadAccount},
    {"self", kPut, &ReadAccount},
    {"group", kPost, &ReadWhole<strg::Group>},
    {"group", kPut, &ReadWhole<strg::Group>},
    {"originator", kPost, &ReadWhole<strg::Originator>},
    {"originator", kPut, &ReadWhole<strg::Originator>},
    {"originators", kPut, &ReadOriginators},
    {"parser", kPost, &ReadParser},
    {"parser", kPut, &ReadParser},
    {"default-parser", kPut, &ReadDefaultParser},
    {"parse-message", kPost, &ReadParseMessage},
    {"feature", kPut, &ReadFeature},
    {"feature", kPost, &ReadFeature},
    {"feature-state", kPut, &ReadFeatureState},
    {"view-layout", kPost, &ReadWhole<view::Layout>},
    {"view-layout", kPut, &ReadWhole<view::Layout>},
    {"report-template", kPost, &ReadWhole<report::Template>},
    {"report-template", kPut, &ReadWhole<report::Template>},
    {"view-preset", kPost, &ReadWhole<view::Preset>},
    {"view-preset", kPut, &ReadWhole<view::Preset>},
    {"read-messages", kPost, &ReadWhole<view::Request>},
    {"format-message", kPost, &ReadFormatMessage},
    {"extract-fields", kPost, &ReadExtractFields},
    {"viewer-tab", kPost, &ReadWhole<view::Tab>},
    {"viewer-tab", kPut, &ReadWhole<view::Tab>},
    {"last-view-request", kPut, &ReadWhole<view::Tab>},
    {"report", kPost, &ReadReport},
    {"report", kPut, &ReadReport},
    {"fd", kPost, &ReadBlob},
    {"fd", kPut, &ReadBlob},
    {"fl", kPost, &ReadBlob},
    {"fl", kPut, &ReadBlob},
    {"fc", kPost, &ReadBlob},
    {"fc", kPut, &ReadBlob},
    {"send-test-email", kPost, &ReadTestEmail},
    {"send-test-http-request", kPost, &ReadTestHttpRequest},
};

}  // namespace

// The span refers to a constant array that exists for the whole run, so callers may keep it.
std::span<const BodyReaderRow> BodyReaderTable() { return kReaders; }

BodyReader BodyReaderOf(std::string_view resource, ApiVerb verb) {
  // The table has no kPutReply rows; without this step such a write would find no reader.
  if (verb == ApiVerb::kPutReply) verb = ApiVerb::kPut;
  for (const BodyReaderRow& row : kReaders)
    if (row.resource == resource && row.verb == verb) return row.read;
  // Callers must test for this before ReadBody, which calls the pointer unchecked.
  return nullptr;
}

BodyReading ReadBody(BodyReader read, const json::value& body) {
  // Declared outside the try block so that it is still there when the handler adds its note, and
  // so that notes made before an exception are kept.
  ReadNotes notes;
  try {
    // If this throws, the reader's ReadPlace objects are destroyed before the handler runs, so the
    // handler's note no longer carries the nested path.
    read(body);
  } catch (const std::exception& e) {
    // A reader that gives up on a value (an exit code past the 64-bit range) refuses it.
    NoteHere(std::string("cannot be read: ") + e.what());
  }
  return {notes.Notes(), notes.Keys()};
}

std::string NoteMessage(const ReadNote& note) {
  // An empty pointer means the body itself. For an array sent as the body this gives "The body is
  // not a JSON object; it is ...".
  if (note.pointer.empty()) return "The body " + note.why;
  return "Missing or unusable field \"" + PointerAsPath(note.pointer) + "\" of the body (" +
         note.pointer + "): " + note.why;
}

}  // namespace core
