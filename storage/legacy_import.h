#pragma once
// Import of a previous-version storage.index into a new storage7.index: its time zone,
// parsers, originators (keeping their indexes) and groups.

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "storage/parser.h"

struct sqlite3;

namespace strg {

// Parser ids of the new index taken so far, and built-in legacy id -> id of the parser made for
// it in the new index.
using ParserIdSet = std::unordered_set<std::int64_t>;
using BuiltinParserMap = std::unordered_map<std::int64_t, std::int64_t>;

// The old short ids of the built-in parsers: -1 is plain text (-999), -2 the standard one
// (-1000); every other id is returned unchanged.
std::int64_t NormalizeLegacyParserId(std::int64_t id);
// True for -1, -2 and -1000 to -997.
bool IsLegacyBuiltinParserId(std::int64_t id);

// Turns one row of the old Parsers table into `parser` (id = indx, change stamp 1). Type 3 rows
// carry their definition as JSON text in `config`; every other type is the standard header
// plus `regexp` as the extractor. False when the row cannot become a parser.
bool ConvertLegacyParser(std::int64_t indx, std::int64_t type, std::string_view name,
                         std::string_view regexp, std::string_view config, Parser& parser);

// Fills `parser` with the definition that stands for a built-in parser of the old version
// (id -1: the caller picks the real one). False for any id outside the built-ins.
bool MaterializeLegacyBuiltinParsers(std::int64_t builtin_id, Parser& parser);

// The parser id an imported originator gets for its old parser id `previous`, given the
// resolved default parser id, the ids taken in the new index and the materialised built-ins.
// Ids below `first_kept_id` take the default: an import keeps none of 0 and 1 (id 1 is the new
// index's own parser); a read-only view of the old index keeps a legacy parser 1 (pass 1).
std::int64_t MapLegacyParserId(std::int64_t previous, std::int64_t resolved_default,
                               const ParserIdSet& used, const BuiltinParserMap& builtins,
                               std::int64_t first_kept_id = 2);

// The originator indexes of an old Groups row's member list: comma-separated, each piece
// trimmed; a piece that does not start with an integer is skipped.
std::set<std::int64_t> ParseLegacyOriginatorList(std::string_view text);

// Copies the content of the previous-version index at `legacy_index` into the new index open
// on `db`, in one transaction (the "TZ" setting aside, which is written before it). The legacy
// file is opened read-only and left as it is. A missing table or column, or a failed BEGIN,
// COMMIT or setting write, fails the whole import with its SQLite error; single rows that
// cannot be converted or inserted are logged and skipped. `tz_name` is the time zone the new
// index was made with, kept when the legacy one is invalid.
boost::system::result<void> ImportLegacyIndex(sqlite3* db,
                                              const std::filesystem::path& legacy_index,
                                              std::string_view tz_name);

}  // namespace strg
