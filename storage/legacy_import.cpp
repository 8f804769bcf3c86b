/*
 * Copies time zone, parsers, default parser, originators and groups from a legacy index into a new
 * one. ImportLegacyIndex opens the old file read-only and hands both connections to RunImport,
 * which writes the time zone first and the rest in one transaction. The order matters: imported
 * parsers fill the set of used ids, built-in parsers then take free ids, the default is resolved
 * from both, and only then can an originator's parser be mapped. A row whose conversion or insert
 * fails is logged and skipped, while a failed BEGIN, COMMIT or setting write ends the import.
 */
#include "storage/legacy_import.h"

#include "storage/detail_legacy.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/json.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "storage/index_v7.h"
#include "storage/parser_json.h"
#include "storage/sqlite_handles.h"

namespace strg {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace pt = boost::property_tree;
using boost::system::result;

// In the old Parsers table the row with this Indx is not a parser: its Type column holds the id of
// the default parser. As an originator's parser value it means "use the default".
constexpr std::int64_t kPreviousDefaultRow = -10;
// The four built-in ids must stay contiguous, because IsLegacyBuiltinParserId and
// MaterializeLegacyBuiltinParsers test them as the range -1000 to -997.
constexpr std::int64_t kBuiltinStandard = -1000;
constexpr std::int64_t kBuiltinPlain = -999;
constexpr std::int64_t kBuiltinCef = -998;
constexpr std::int64_t kBuiltinFirewall = -997;
// Shared by converted "field-until" sections and the built-in CEF parser, so both cut the host
// name in the same way.
constexpr std::string_view kUntilHostParams = R"({"name":"HOSTNAME","until":" ","max_len":255})";

// OR IGNORE turns an id that already exists into "no row added" instead of an error, which
// InsertParser reports as false.
constexpr std::string_view kInsertParser =
    "INSERT OR IGNORE INTO Parsers(Id,Name,Parser,Changes) VALUES(?1,?2,?3,?4);";

std::string ParserText(const Parser& parser) {
  return json::serialize(json::value_from(parser));
}

// A reset alone keeps the old bindings, so they are cleared too and no value of the previous row
// can leak into the next. The result of sqlite3_reset only repeats the error of the last step,
// which the caller has already handled.
void ResetStmt(const Stmt& stmt) {
  sqlite3_reset(stmt.Get());
  sqlite3_clear_bindings(stmt.Get());
}

// Inserts one parser with `id`; true when a row was added. A step error is returned as its code
// so the caller can log it under its own wording.
result<bool> InsertParser(sqlite3* db, const Stmt& stmt, std::int64_t id, const Parser& parser) {
  ResetStmt(stmt);
  BindInt64(stmt, 1, id);
  BindText(stmt, 2, parser.name);
  BindText(stmt, 3, ParserText(parser));
  BindInt64(stmt, 4, 1);
  auto step = SqlStep(stmt);
  if (!step) return result<bool>(boost::system::in_place_error, step.error());
  // An insert dropped by OR IGNORE steps without error but changes 0 rows, so the count is what
  // tells the two outcomes apart.
  return sqlite3_changes(db) > 0;
}

// "ROLLBACK;" on every failure inside the transaction; its own result does not matter.
class Transaction {
 public:
  // Construct it only after BEGIN has succeeded; the destructor assumes there is a transaction to
  // roll back.
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    if (!done_) SqlExec(db_, "ROLLBACK;");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Call only after COMMIT has succeeded. A COMMIT that fails can leave the transaction open, and
  // the destructor must then still end it.
  void Done() { done_ = true; }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// A missing or invalid legacy zone keeps the one the new index was made with.
result<void> ImportTimeZone(sqlite3* legacy, sqlite3* db, std::string_view tz_name) {
  // An unreadable setting counts as a missing one; only a failed write to the new index is
  // returned as an error.
  auto old_name = ReadSetting(legacy, "timezone");
  if (!old_name || old_name->empty()) return {};
  // locate_zone throws for a name the time zone database lacks, so an unknown zone is caught here,
  // before it can reach the TZ setting.
  try {
    (void)date::locate_zone(*old_name);
  } catch (const std::exception& e) {
    spdlog::warn("[Main] Legacy timezone '{}' is invalid ({}), keeping '{}'.", *old_name,
                 e.what(), tz_name);
    return {};
  }
  if (auto written = WriteSetting(db, "TZ", *old_name); !written) return written;
  spdlog::info("[Main] Imported timezone from legacy index: {}", *old_name);
  return {};
}

// One member-list part: optional sign and digits from its start; anything after is ignored.
std::optional<std::int64_t> LeadingInteger(std::string_view part) {
  if (part.starts_with('+')) {
    part.remove_prefix(1);  // from_chars takes '-' but not '+'
    // Without this test "+-5" would lose its plus sign and be read as -5.
    if (part.starts_with('-')) return std::nullopt;
  }
  const char* first = part.data();
  const char* last = part.data() + part.size();
  std::int64_t value = 0;
  // ptr is left unused on purpose, as trailing text is allowed: "12abc" gives 12. Text without
  // leading digits and a number too large for 64 bits both set ec and give no value.
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::string_view Trim(std::string_view s) {
  // The cast is needed because isspace is undefined for negative values, which a plain char can
  // hold for non-ASCII bytes.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Yields the JSON integer list that the new Groups table stores, sorted and without duplicates:
// "3, 1,3,x" becomes "[1,3]" and an empty text becomes "[]".
std::string MemberListJson(std::string_view text) {
  return fmt::format("[{}]", fmt::join(ParseLegacyOriginatorList(text), ","));
}

// Falls back to id 1 whenever the old default has no counterpart in the new index. For example, a
// previous value of -1 normalizes to -999 and gives 8 if that built-in was stored as row 8; a
// previous value of 5 stays 5 only if parser 5 was imported.
std::int64_t ResolveDefault(std::optional<std::int64_t> previous, const ParserIdSet& used,
                            const BuiltinParserMap& builtins) {
  if (!previous) return 1;
  const std::int64_t p = NormalizeLegacyParserId(*previous);
  // The standard built-in is never materialized, since parser 1 of the new index takes its place.
  if (p == kBuiltinStandard) return 1;
  if (IsLegacyBuiltinParserId(p)) {
    const auto it = builtins.find(p);
    return it == builtins.end() ? 1 : it->second;
  }
  if (p < 1) return 1;
  return used.contains(p) ? p : 1;
}

result<void> RunImport(sqlite3* legacy, sqlite3* db, std::string_view tz_name) {
  // Runs before BEGIN, so the zone is committed on its own and a later rollback does not undo it.
  if (auto tz = ImportTimeZone(legacy, db, tz_name); !tz) return tz;

  if (const int rc = SqlExec(db, "BEGIN;"); rc != kSqliteOk) return MakeSqliteError(rc);
  Transaction transaction(db);

  // Starts with 1 because that id belongs to the new index's own parser, so a legacy parser 1 is
  // skipped below. It also means the set is never empty when its maximum is taken.
  ParserIdSet used{1};
  BuiltinParserMap builtins;
  std::optional<std::int64_t> previous_default;

  // Parsers of the old table, keeping their ids.
  {
    auto select = SqlPrepare(legacy, "SELECT Indx,Type,Name,Regexp,Config FROM Parsers;");
    if (!select) return select.error();
    auto insert = SqlPrepare(db, kInsertParser);
    if (!insert) return insert.error();
    while (SqlStepCode(*select) == kSqliteRow) {
      const std::int64_t indx = select->ColumnInt64(0);
      // Must be tested before the conversion, or the marker row would be imported as a parser.
      if (indx == kPreviousDefaultRow) {
        previous_default = select->ColumnInt64(1);
        continue;
      }
      if (used.contains(indx)) {
        spdlog::warn(
            "[Main] Skipping legacy parser Indx={} (id already exists); originators will use "
            "DefaultParser when remapped.",
            indx);
        continue;
      }
      Parser parser;
      if (!ConvertLegacyParser(indx, select->ColumnInt64(1), select->ColumnText(2),
                               select->ColumnText(3), select->ColumnText(4), parser)) {
        spdlog::warn("[Main] Skipping legacy parser Indx={} (conversion failed).", indx);
        continue;
      }
      auto inserted = InsertParser(db, *insert, indx, parser);
      if (!inserted) {
        spdlog::warn("[Main] Failed to insert legacy parser Indx={}: {}", indx,
                     inserted.error().message());
      } else if (*inserted) {
        // Only ids that really got a row are recorded. Originators of a skipped or failed parser
        // are therefore mapped to the default and not to a missing row.
        used.insert(indx);
      }
    }
  }

  // Built-in parsers the old originators or the old default still refer to.
  std::set<std::int64_t> builtins_in_use;
  // Ids are normalized before they are collected, so -1 and -999 lead to one materialized parser,
  // not two.
  const auto retain = [&builtins_in_use](std::int64_t id) {
    const std::int64_t n = NormalizeLegacyParserId(id);
    if (IsLegacyBuiltinParserId(n) && n != kBuiltinStandard) builtins_in_use.insert(n);
  };
  // A failed prepare is passed over here; the fuller query on the same table further down has its
  // own error check.
  if (auto select = SqlPrepare(legacy, "SELECT Parser FROM Originators;")) {
    while (SqlStepCode(*select) == kSqliteRow) retain(select->ColumnInt64(0));
  }
  // The default may name a built-in that no originator uses, and ResolveDefault can only find it
  // if it was materialized.
  if (previous_default) retain(*previous_default);

  {
    // The first free id lies above every id in use: {1,4,9} gives 10, and {1} alone gives 2.
    std::int64_t next_id =
        std::max<std::int64_t>(*std::max_element(used.begin(), used.end()) + 1, 2);
    auto insert = SqlPrepare(db, kInsertParser);
    if (!insert) return insert.error();
    // The set runs in ascending order, so with 10 as the first free id, plain text (-999) becomes
    // 10 and CEF (-998) becomes 11 when both are in use.
    for (const std::int64_t builtin : builtins_in_use) {
      while (used.contains(next_id)) ++next_id;
      Parser parser;
      if (!MaterializeLegacyBuiltinParsers(builtin, parser)) {
        spdlog::warn("[Main] Skipping built-in parser {} (conversion failed).", builtin);
        continue;
      }
      // Replaces the placeholder -1 set by MaterializeLegacyBuiltinParsers before the parser is
      // serialized.
      parser.id = next_id;
      auto inserted = InsertParser(db, *insert, next_id, parser);
      if (!inserted) {
        spdlog::warn("[Main] Failed to insert built-in parser {}: {}", builtin,
                     inserted.error().message());
      } else if (*inserted) {
        used.insert(next_id);
        // Written only after a successful insert; a built-in without an entry here resolves to 1
        // as the default and to the default for originators.
        builtins[builtin] = next_id;
        spdlog::info("[Main] Materialized built-in parser {} as Id={} ({}).", builtin, next_id,
                     parser.name);
        ++next_id;
      }
    }
  }

  // Needs both used and builtins complete, and must come before the originators, whose unmapped
  // parsers all receive this id.
  const std::int64_t resolved_default = ResolveDefault(previous_default, used, builtins);
  if (auto written = WriteSettingInt(db, "DefaultParser", resolved_default); !written) {
    return written.error();
  }
  spdlog::info("[Main] Legacy DefaultParser resolved to Id={}.", resolved_default);

  // Originators keep their indexes, so message files still point to the right originator.
  {
    auto select =
        SqlPrepare(legacy, "SELECT Indx,Id,Name,Parser,Description,Enabled FROM Originators;");
    if (!select) return select.error();
    auto insert = SqlPrepare(db,
                             "INSERT OR IGNORE INTO Originators(Indx,Id,Name,Parser,Description,"
                             "Enabled,Changes) VALUES(?1,?2,?3,?4,?5,?6,?7);");
    if (!insert) return insert.error();
    std::int64_t imported = 0;
    while (SqlStepCode(*select) == kSqliteRow) {
      const std::int64_t indx = select->ColumnInt64(0);
      ResetStmt(*insert);
      BindInt64(*insert, 1, indx);
      BindText(*insert, 2, select->ColumnText(1));
      BindText(*insert, 3, select->ColumnText(2));
      // The old parser id can't be copied as it is: it may name a built-in, the default marker or
      // a parser that was skipped.
      BindInt64(*insert, 4,
                MapLegacyParserId(select->ColumnInt64(3), resolved_default, used, builtins));
      BindText(*insert, 5, select->ColumnText(4));
      BindInt64(*insert, 6, select->ColumnInt64(5));
      BindInt64(*insert, 7, 1);
      auto step = SqlStep(*insert);
      if (!step) {
        spdlog::warn("[Main] Failed to insert legacy originator Indx={}: {}", indx,
                     step.error().message());
      } else if (sqlite3_changes(db) > 0) {
        ++imported;
      }
    }
    // Originators registered from now on must get indexes above the imported ones.
    SqlExec(db,
            "UPDATE sqlite_sequence SET seq=(SELECT IFNULL(MAX(Indx),0) FROM Originators) WHERE "
            "name='Originators';INSERT OR IGNORE INTO sqlite_sequence(name,seq) SELECT "
            "'Originators', IFNULL(MAX(Indx),0) FROM Originators;");
    spdlog::info("[Main] Imported {} originators from legacy index.", imported);
  }

  {
    auto select = SqlPrepare(legacy, "SELECT Indx,Name,Description,Originators FROM Groups;");
    if (!select) return select.error();
    auto insert = SqlPrepare(db,
                             "INSERT OR IGNORE INTO Groups(Id,Name,Description,Originators,"
                             "Changes) VALUES(?1,?2,?3,?4,?5);");
    if (!insert) return insert.error();
    std::int64_t imported = 0;
    while (SqlStepCode(*select) == kSqliteRow) {
      const std::int64_t indx = select->ColumnInt64(0);
      ResetStmt(*insert);
      BindInt64(*insert, 1, indx);
      BindText(*insert, 2, select->ColumnText(1));
      BindText(*insert, 3, select->ColumnText(2));
      // The old column is comma-separated text, while loading groups from the new index expects a
      // JSON list of integers.
      BindText(*insert, 4, MemberListJson(select->ColumnText(3)));
      BindInt64(*insert, 5, 1);
      auto step = SqlStep(*insert);
      if (!step) {
        spdlog::warn("[Main] Failed to insert legacy group Indx={}: {}", indx,
                     step.error().message());
      } else if (sqlite3_changes(db) > 0) {
        ++imported;
      }
    }
    spdlog::info("[Main] Imported {} groups from legacy index.", imported);
  }

  // On failure the return leaves the guard armed, so its destructor rolls back.
  if (const int rc = SqlExec(db, "COMMIT;"); rc != kSqliteOk) return MakeSqliteError(rc);
  transaction.Done();
  spdlog::info("[Main] Legacy storage index import completed.");
  return {};
}

}  // namespace

// Maps the short aliases -1 and -2 to the built-in ids -999 and -1000; any other value passes
// through unchanged, known or not.
std::int64_t NormalizeLegacyParserId(std::int64_t id) {
  if (id == -1) return kBuiltinPlain;
  if (id == -2) return kBuiltinStandard;
  return id;
}

// Accepts the aliases as well as the range, so callers may pass an id before or after normalizing.
bool IsLegacyBuiltinParserId(std::int64_t id) {
  return id == -1 || id == -2 || (id >= kBuiltinStandard && id <= kBuiltinFirewall);
}

// Two formats are handled. For a type other than 3 the name and regexp columns hold the whole
// parser; for type 3 the config column holds it as JSON. On false the output parser may be partly
// filled and must not be used.
bool ConvertLegacyParser(std::int64_t indx, std::int64_t type, std::string_view name,
                         std::string_view regexp, std::string_view config, Parser& parser) {
  parser = Parser{};
  parser.id = indx;
  parser.stamp = 1;
  if (type != 3) {
    if (!name.empty()) {
      parser.name = name;
    } else if (indx == 0) {
      parser.name = "Default Parser From 6.2";
      parser.description = "Migrated from Brindle 6.2";
    } else {
      parser.name = fmt::format("Imported parser {}", indx);
    }
    // These parsers have no section list of their own, so they get the standard header section,
    // and the regexp, if there is one, becomes the context extractor.
    parser.sections.push_back({"header-rfc", ""});
    if (!regexp.empty()) parser.context.extractor = regexp;
    return true;
  }

  if (config.empty()) return false;
  try {
    pt::ptree tree;
    std::istringstream in{std::string(config)};
    // Throws on malformed JSON; the handler below turns that into a skipped parser, so one bad row
    // doesn't stop the import.
    pt::read_json(in, tree);
    const auto found = tree.get_child_optional("parser");
    if (!found) return false;
    const pt::ptree& root = *found;
    parser.name = root.get<std::string>("name", std::string(name));
    parser.description = root.get<std::string>("description", "");
    parser.message_example = root.get<std::string>("message_example", "");
    if (const auto context = root.get_child_optional("context")) {
      parser.context.extractor = context->get<std::string>("extractor", "");
      if (const auto fields = context->get_child_optional("fields")) {
        // Elements of a JSON array have empty keys in a property tree, so the key is ignored and
        // only the child is read.
        for (const auto& [key, child] : *fields) {
          ContextCfg::Field field{child.get<std::string>("field", ""),
                                  child.get<std::string>("value", "")};
          if (!field.field.empty()) parser.context.fields.push_back(std::move(field));
        }
      }
    }
    if (const auto sections = root.get_child_optional("sections")) {
      for (const auto& [key, child] : *sections) {
        // Empty both when "type" is missing and when it isn't an integer; either way just this
        // section is dropped.
        const auto section_type = child.get_optional<int>("type");
        if (!section_type) continue;
        Parser::Section section;
        // The continue in the default case belongs to the for loop: an unknown type drops its
        // section but keeps the parser.
        switch (*section_type) {
          case 1: section.type = "header-rfc"; break;
          case 2: section.type = "field-timestamp-legacy"; break;
          case 3: section.type = "field-until"; break;
          case 4: section.type = "body-cef"; break;
          case 5: section.type = "body-name-value"; break;
          default: continue;
        }
        // For type 3 the section's own params are ignored in favour of the fixed host name rule;
        // the other types keep theirs as text.
        section.params = *section_type == 3 ? std::string(kUntilHostParams)
                                            : child.get<std::string>("params", "");
        parser.sections.push_back(std::move(section));
      }
    }
  } catch (const std::exception& e) {
    spdlog::warn("[Main] Failed to convert legacy parser {}: {}", indx, e.what());
    return false;
  }
  // Reached when the JSON has an empty "name"; a missing one has already been replaced by the
  // column's name, which may be empty too.
  if (parser.name.empty()) {
    parser.name = !name.empty() ? std::string(name) : fmt::format("Imported parser {}", indx);
  }
  return true;
}

bool MaterializeLegacyBuiltinParsers(std::int64_t builtin_id, Parser& parser) {
  const std::int64_t id = NormalizeLegacyParserId(builtin_id);
  // This range check is what lets the default case of the switch below stand for kBuiltinFirewall
  // alone.
  if (id < kBuiltinStandard || id > kBuiltinFirewall) return false;
  parser = Parser{};
  parser.id = -1;
  parser.stamp = 1;
  parser.description = "Migrated built-in parser from Brindle 6";
  switch (id) {
    case kBuiltinStandard:
      parser.name = "Standard IETF/BSD-syslog (RFC)";
      parser.sections.push_back({"header-rfc", ""});
      break;
    case kBuiltinPlain:
      parser.name = "Plain text (no parsing)";
      break;
    case kBuiltinCef:
      parser.name = "Common Event Format (CEF)";
      parser.sections.push_back({"field-timestamp-legacy", ""});
      parser.sections.push_back({"field-until", std::string(kUntilHostParams)});
      parser.sections.push_back({"body-cef", ""});
      break;
    default:
      parser.name = "Firewalls (Fortinet, Sophos, etc)";
      parser.sections.push_back({"body-name-value", ""});
      break;
  }
  return true;
}

// Empty and non-numeric parts are dropped and duplicates merge: "4, 7,,x,4" gives {4,7}.
std::set<std::int64_t> ParseLegacyOriginatorList(std::string_view text) {
  std::set<std::int64_t> members;
  while (true) {
    const std::size_t comma = text.find(',');
    // For the last part comma is npos, and substr then takes the whole remaining text.
    const std::string_view part = Trim(text.substr(0, comma));
    if (!part.empty()) {
      if (auto n = LeadingInteger(part)) members.insert(*n);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return members;
}

// Always gives a usable id. With a default of 4, used {1,4,6} and first_kept_id 2: -2 gives 1, -10
// gives 4, 6 stays 6, and both 1 and 5 give 4.
std::int64_t MapLegacyParserId(std::int64_t previous, std::int64_t resolved_default,
                               const ParserIdSet& used, const BuiltinParserMap& builtins,
                               std::int64_t first_kept_id) {
  if (previous == kBuiltinStandard || previous == -2) return 1;
  if (previous == kPreviousDefaultRow) return resolved_default;
  const std::int64_t p = previous == -1 ? kBuiltinPlain : previous;
  // Must come before the test for ids below 1, because built-in ids are negative and would all end
  // up at the default.
  if (const auto it = builtins.find(p); it != builtins.end()) return it->second;
  // Id 1 is always the new index's own parser: a legacy parser 1 was skipped, so its
  // originators take the default rather than a parser they never used.
  if (p < first_kept_id || p < 1) return resolved_default;
  return used.contains(p) ? p : resolved_default;
}

result<void> ImportLegacyIndex(sqlite3* db, const fs::path& legacy_index,
                               std::string_view tz_name) {
  spdlog::info("[Main] Importing legacy storage index: {}", legacy_index.string());
  auto legacy = OpenLegacyIndexFile(legacy_index);
  if (!legacy) return legacy.error();
  return RunImport(legacy->get(), db, tz_name);
}

result<SqlitePtr> OpenLegacyIndexFile(const fs::path& file) {
  sqlite3* raw = nullptr;
  // Without the create flag a missing file is an error and not a new empty database.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite usually returns a handle even when opening fails, so it gets its owner before rc is
  // tested.
  SqlitePtr db(raw);  // closed whatever the outcome
  if (rc != SQLITE_OK) return MakeSqliteError(rc);
  // A file from elsewhere: its schema may not run functions with side effects (triggers, views,
  // defaults), and defensive mode keeps SQL from corrupting the connection's view of it.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return db;
}

}  // namespace strg
