#pragma once
// Parser sections that read a syslog header, skip text or cut a field from the front of the
// cursor. Every section reads the message part (the cursor), sets the fields it recognised and
// consumes what it read; malformed text makes it stop quietly with what it has set. A section
// returns false only to stop the sections after it ("skip-until" with a string, "field-until").

#include <string_view>

#include "syslog/parser.h"

namespace syslog::parser {

// "header-rfc": an RFC 5424 header ("1 " then TIMESTAMP, HOSTNAME, APPNAME, PROCID, MSGID and
// structured data) or else a legacy one (timestamp, HOSTNAME, TAG as APPNAME[PROCID]).
Parser::Section Sec_RfcHeader();
// "header-rfc-sd": RFC 5424 structured data; each parameter becomes the field "SD-ID:name" and
// the complete elements as received the field "SD" (the RFC 5424 branch of "header-rfc" too).
Parser::Section Sec_RfcSD();
// "field-timestamp-legacy": a legacy timestamp into "TIMESTAMP" (empty when there is none).
Parser::Section Sec_FieldTimestampLegacy();

// "skip-symbols" / "skip-spaces": one character skips its longest run; a longer string is
// skipped once when the cursor starts with it. `symbols` must not be empty.
Parser::Section Sec_SkipSymbols(std::string_view symbols);
// "skip-until": one character moves the cursor onto its first occurrence (or empties it); a
// longer string is consumed through its first occurrence, and its absence stops the parser.
// `until` must not be empty.
Parser::Section Sec_SkipUntil(std::string_view until);
// "field-until": the bytes before the first `until` become field `name`, and both are
// consumed; no occurrence within `max_len` (0 or less: no limit) stops the parser. For one
// character the value may have `max_len` bytes, for a longer string `max_len` - 1.
// `until` and `name` must not be empty.
Parser::Section Sec_FieldUntil(std::string_view until, std::string_view name, int max_len);

}  // namespace syslog::parser
