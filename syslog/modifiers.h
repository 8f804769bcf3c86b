#pragma once
// Template modifiers: the functions that turn a field's value into the text a destination needs
// (HTML, CSV, JSON, SQL, URL, file name, command line), plus case conversion, cutting, defaults,
// dictionary look-ups and regular-expression extraction. A modifier never fails: input it cannot
// handle comes back unchanged or empty. The escapers work byte by byte on UTF-8 and return their
// input without copying when it needs no escaping.

#include "core/regex_engine.h"

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace syslog {
class Enclosure;
}

namespace syslog::printer {

// A modifier takes the value (by value: it may reuse the storage) and the depth of the reference
// that applies it; only template-valued dictionary entries use the depth, to bound nesting.
using Modifier = std::function<std::string(std::string value, int depth)>;
using ModChain = boost::container::small_vector<Modifier, 2>;

// Runs the chain in order; the empty chain returns the value. Under a RenderLimit (the
// printer always has one) every result is charged to it, and a breach ends the chain.
std::string ApplyChain(const ModChain& chain, std::string value, int depth);

// Keyword modifiers ("UPPER", "lower", "EscSQL", ...), each a plain function.
using KeywordFunc = std::string (*)(std::string);
// The function of a keyword (exact, case-sensitive), or null.
KeywordFunc FindKeyword(std::string_view keyword);
// Every keyword FindKeyword knows.
std::span<const std::pair<std::string_view, KeywordFunc>> Keywords();

std::string Upper(std::string text);
std::string Lower(std::string text);
std::string EscSQL(std::string text);
// EscSQL for SQLite literals, which have no backslash escape: "'" becomes "''" and 0x00 "\0";
// a backslash stays one backslash.
std::string EscSQLite(std::string text);
std::string EscCSV(std::string text);
std::string EscCSV2(std::string text);
std::string EscURL(std::string text);
std::string EscHTML(std::string text);
std::string EscJSON(std::string text);
std::string EscDBLQ(std::string text);
std::string EscFNAME(std::string text);
std::string EscCMD(std::string text);

// Cutting by byte positions, from a token holding "#" (N#M, N#, #N): the whole characters
// within the byte range; a character the range cuts through is left out.
Modifier Substring(std::string_view token);
// The first N bytes, N being the token's leading digits (at most 5), less the start of a
// character that does not fit whole.
Modifier LimitLength(std::string_view token);
// The value, or `text` when the value is empty.
Modifier DefaultValue(std::string text);
// The identity.
Modifier NullFunc();
// The concatenated capture groups of the expression's first match in the value; empty text when
// it does not match.
Modifier RegexGroups(std::shared_ptr<const core::Regex> re);
// Dictionary look-up by exact value: the entry's text, else the default entry, else empty.
Modifier KB(std::string name, Enclosure& enclosure);
// The dictionary entry for the value (else the default entry) rendered as a template for the
// enclosure's current message, nested one level below the reference that applies it.
Modifier KBX(std::string name, Enclosure& enclosure);

}  // namespace syslog::printer
