#pragma once
// Parser sections that read a message body: a CEF record, name=value pairs, CSV columns. They
// never stop the parser and never fail: text that does not fit is skipped. Only "body-cef"
// moves the cursor, and only over the CEF header.

#include "syslog/parser.h"

namespace syslog::parser {

// "body-cef": "CEF:0|" or "CEF:1|", six header fields ("deviceVendor" to "agentSeverity",
// raw, backslashes kept) and the extension's key=value pairs as fields named by their keys.
Parser::Section Sec_CEFBody();
// "body-name-value": name=value and name="quoted value" pairs as fields named by the names.
Parser::Section Sec_NameValueFields();
// "body-csv": comma-separated columns as fields "001", "002", ... (quotes and escapes removed).
Parser::Section Sec_ExtractCSV();

}  // namespace syslog::parser
