#pragma once
// The reader of every written body of the management API: for each POST and PUT whose body is
// a JSON object, the readers the program applies that file or row with (the server's and the
// collector's configuration readers, the feature reader with its kind's exporter reader, the
// storage index's record readers, the viewer and report readers). The web server runs the
// reader of a write under a ReadNotes before its handler, and refuses it at the first note: a
// key of another JSON type, a value out of range, a list element of the wrong shape. Keys no
// reader asks for pass (a newer client may send more). Any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "core/read_notes.h"
#include "server/api_table.h"

namespace core {

using BodyReader = void (*)(const boost::json::value& body);

struct BodyReaderRow {
  std::string_view resource;
  ApiVerb verb;  // kPost or kPut (a PUT with a reply is kPut here)
  BodyReader read;
};

// Every row, in the resource table's order.
std::span<const BodyReaderRow> BodyReaderTable();

// The reader of a write; nullptr for a write whose body is not an object (a text, a list of
// hours, the client's own JSON) or that has none.
BodyReader BodyReaderOf(std::string_view resource, ApiVerb verb);

// Reads `body` with `read` under a ReadNotes: the notes, and every key the readers asked for.
struct BodyReading {
  std::vector<ReadNote> notes;
  std::vector<KeyAsked> keys;
};
BodyReading ReadBody(BodyReader read, const boost::json::value& body);

// The refusal's message of a note: "Missing or unusable field \"network[0].port\" of the body
// (/network/0/port): WHY", or "The body WHY" for the body itself.
std::string NoteMessage(const ReadNote& note);

}  // namespace core
