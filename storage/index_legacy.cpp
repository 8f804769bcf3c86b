/*
 * Converts an old index file into lists in memory and answers index queries from them. Open checks
 * the folder, opens the file, settles the time zone and calls LoadLegacyData, whose steps run in a
 * fixed order: parsers, built-in parsers, default parser, originators, groups. Later steps map
 * references against ids that earlier ones handed out. Queries take mutex_ and read the lists,
 * which are simply empty after Close; the settings getters need the open connection and fail
 * without it. Methods that only return a fixed answer touch no member and take no lock.
 */
#include "storage/index_legacy.h"

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "storage/blob_header.h"
#include "storage/detail_legacy.h"
#include "storage/index_v7.h"
#include "syslog/originator.h"

namespace strg {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::result;
using std::int64_t;
using std::string_view;

// A Parsers row with this Indx is not a parser: its Type column holds the reference to the default
// parser.
constexpr int64_t kPreviousDefaultRow = -10;
constexpr int64_t kBuiltinStandard = -1000;
constexpr int kSqliteNoMem = 12;  // what the old version answered for a missing record
constexpr int kSqliteNotADb = 26;

boost::system::error_code ReadOnly() { return errc::make_error_code(errc::read_only_file_system); }
boost::system::error_code NotFound() { return MakeSqliteError(kSqliteNoMem); }

}  // namespace

// Only forward-declared in the header, which therefore needs no SQLite wrapper types.
struct IndexLegacyImpl::Db {
  SqlitePtr db;
};

// Constructor and destructor are defined here because std::unique_ptr<Db> needs the complete Db to
// destroy it.
IndexLegacyImpl::IndexLegacyImpl() = default;

IndexLegacyImpl::~IndexLegacyImpl() { Close(); }

// Holds mutex_ for the whole load, so a query waits instead of seeing half-filled lists. IsOpen
// reads open_ without the lock, which is why the flag is raised last. `tz` may be null; it is used
// unless the file names a zone that can be found.
result<void> IndexLegacyImpl::Open(const fs::path& folder, const date::time_zone* tz) {
  std::lock_guard lk(mutex_);
  if (folder.empty()) {
    spdlog::error("[Main] {}", "Storage path is blank.");
    return errc::make_error_code(errc::invalid_argument);
  }
  if (!folder.is_absolute()) {
    spdlog::error("[Main] {}", "Storage path is relative (not absolute).");
    return errc::make_error_code(errc::invalid_argument);
  }
  folder_ = folder;
  const fs::path file = folder / kLegacyIndexFileName;
  std::error_code ec;
  // A failed status query counts as a missing file too, so both cases end in code 2.
  if (!fs::exists(fs::status(file, ec)) || ec) {
    spdlog::error("[Main] {}", "No legacy storage index in " + file.string());
    return errc::make_error_code(errc::no_such_file_or_directory);
  }
  // LoadLegacyData appends to the lists, so a second Open must start from empty ones. This also
  // closes the former connection.
  ClearLocked();
  auto opened = OpenLegacyIndexFile(file);
  if (!opened) {
    spdlog::error("[Main] {}", "Failed to open legacy storage: " + opened.error().message());
    return opened.error();
  }
  db_ = std::make_unique<Db>(Db{std::move(*opened)});

  // The caller's zone goes in first and stays when the file's setting is missing, empty or
  // unknown.
  tz_ = tz;
  tz_name_ = tz ? std::string(tz->name()) : std::string();
  if (auto name = ReadSetting(db_->db.get(), "timezone"); name && !name->empty()) {
    try {
      // locate_zone throws for an unknown name. The members are assigned after it, so the caller's
      // zone is still in place when the handler runs.
      const date::time_zone* zone = date::locate_zone(*name);
      tz_ = zone;
      tz_name_ = *name;
    } catch (const std::exception& e) {
      spdlog::warn("[Main] Legacy timezone '{}' is invalid ({}), using caller zone.", *name,
                   e.what());
    }
  }

  // A failed load has already added at least parser 1, so the lists are emptied again along with
  // the connection.
  if (auto loaded = LoadLegacyData(); !loaded) {
    ClearLocked();
    return loaded.error();
  }
  open_.exchange(true);
  return {};
}

// The caller must hold mutex_, which is not recursive. The folder and the time zone are kept, so
// GetStoragePath and GetTimeZone still answer with the last values after a Close.
void IndexLegacyImpl::ClearLocked() {
  parsers_.clear();
  parser_by_id_.clear();
  parser_ids_.clear();
  originators_.clear();
  groups_.clear();
  default_parser_ = 1;
  db_.reset();
  open_.store(false);
}

void IndexLegacyImpl::Close() {
  std::lock_guard lk(mutex_);
  ClearLocked();
}

// A table that is missing makes its SqlPrepare fail and its block is skipped, so a file with only
// some of the tables still loads. Originators is read twice: first for the built-in parsers it
// refers to, then for the records, once those parsers have ids.
result<void> IndexLegacyImpl::LoadLegacyData() {
  sqlite3* db = db_->db.get();
  bool any_table = false;
  std::optional<int64_t> default_ref;
  // Keeps three containers in step: parser_ids_ for the id checks, parsers_ for LoadParsers and
  // parser_by_id_ for the shared objects that LoadParser hands out.
  const auto add_parser = [this](Parser parser) {
    parser_ids_.insert(parser.id);
    parsers_.push_back(parser);
    parser_by_id_[parser.id] = std::make_shared<Parser>(std::move(parser));
  };

  if (auto select = SqlPrepare(db, "SELECT Indx,Type,Name,Regexp,Config FROM Parsers;")) {
    any_table = true;
    while (SqlStepCode(*select) == kSqliteRow) {
      const int64_t indx = select->ColumnInt64(0);
      if (indx == kPreviousDefaultRow) {
        default_ref = select->ColumnInt64(1);
        continue;
      }
      Parser parser;
      // A row the converter refuses gets no id, so a default reference to it ends in the fallback
      // further down.
      if (!ConvertLegacyParser(indx, select->ColumnInt64(1), select->ColumnText(2),
                               select->ColumnText(3), select->ColumnText(4), parser))
        continue;
      add_parser(std::move(parser));
    }
  }

  // Id 1 is what a new version-7 index calls its standard parser; originators map -1000 to it.
  if (!parser_ids_.contains(1)) {
    // Added only when the file has no parser 1 of its own. If it has one, that parser stays and a
    // default reference of -1000 means it.
    Parser standard;
    MaterializeLegacyBuiltinParsers(kBuiltinStandard, standard);
    // Id and name are set after the conversion so that these values win.
    standard.id = 1;
    standard.name = "Standard IETF/BSD format";
    add_parser(std::move(standard));
  }

  // The set drops repeated codes and sorts them, so the same file yields the same new ids at each
  // Open.
  std::set<int64_t> codes;
  const auto collect = [&codes](int64_t ref) {
    // -1000 is parser 1; the other built-ins get a parser of their own.
    const int64_t code = NormalizeLegacyParserId(ref);
    if (IsLegacyBuiltinParserId(code) && code != kBuiltinStandard) codes.insert(code);
  };
  if (auto select = SqlPrepare(db, "SELECT Parser FROM Originators;")) {
    any_table = true;
    while (SqlStepCode(*select) == kSqliteRow) collect(select->ColumnInt64(0));
  }
  // The default may name a built-in parser that no originator uses; it needs an id as well.
  if (default_ref) collect(*default_ref);

  BuiltinParserMap builtins;
  // parser_ids_ holds at least id 1 by now, so max_element here and min_element below have an
  // element to point to. With ids 1, 4 and 7 in the file, two built-in codes get 8 and 9.
  int64_t next_id = std::max<int64_t>(*std::max_element(parser_ids_.begin(), parser_ids_.end()), 1) + 1;
  for (const int64_t code : codes) {
    while (parser_ids_.contains(next_id)) ++next_id;
    Parser parser;
    // A code that cannot be turned into a parser uses up no id and gets no entry in `builtins`.
    if (!MaterializeLegacyBuiltinParsers(code, parser)) continue;
    parser.id = next_id;
    builtins[code] = next_id;
    add_parser(std::move(parser));
    ++next_id;
  }

  // At most 1, since id 1 is present by now.
  const int64_t smallest = *std::min_element(parser_ids_.begin(), parser_ids_.end());
  // With file parsers 1, 4 and 7 and one built-in code stored as 8, a reference of -1000 gives 1,
  // the built-in code gives 8 and 4 gives 4. A reference to the absent 5 gives 0 if there is a
  // parser 0, else 1.
  if (default_ref) {
    const int64_t ref = NormalizeLegacyParserId(*default_ref);
    if (ref == kBuiltinStandard) {
      default_parser_ = 1;
    } else if (auto it = builtins.find(ref); it != builtins.end()) {
      default_parser_ = it->second;
    } else if (ref > 0 && parser_ids_.contains(ref)) {
      default_parser_ = ref;
    } else {
      default_parser_ = parser_ids_.contains(0) ? 0 : 1;
    }
  } else {
    default_parser_ = parser_ids_.contains(0) ? 0 : smallest;
  }

  if (auto select =
          SqlPrepare(db, "SELECT Indx,Id,Name,Parser,Description,Enabled FROM Originators;")) {
    any_table = true;
    while (SqlStepCode(*select) == kSqliteRow) {
      Originator o;
      o.index = select->ColumnInt64(0);
      o.id = select->ColumnText(1);
      o.name = select->ColumnText(2);
      // Needs the final default_parser_, parser_ids_ and builtins, so this loop must stay after
      // the steps that fill them.
      o.parser = MapLegacyParserId(select->ColumnInt64(3), default_parser_, parser_ids_, builtins,
                                   /*first_kept_id=*/1);
      o.description = select->ColumnText(4);
      // Exactly 1 means enabled; 0, 2 or another number disables the originator.
      o.enabled = select->ColumnInt64(5) == 1;
      o.stamp = 1;
      originators_.push_back(std::move(o));
    }
  }

  if (auto select = SqlPrepare(db, "SELECT Indx,Name,Description,Originators FROM Groups;")) {
    any_table = true;
    while (SqlStepCode(*select) == kSqliteRow) {
      Group g;
      g.id = select->ColumnInt64(0);
      g.name = select->ColumnText(1);
      g.description = select->ColumnText(2);
      g.originators = ParseLegacyOriginatorList(select->ColumnText(3));
      groups_.push_back(std::move(g));
    }
  }

  // any_table is set by a successful prepare, not by a row. An index whose tables are empty
  // therefore opens, with the standard parser as its only one.
  if (!any_table) {
    spdlog::error(
        "[Main] {} does not look like a Brindle legacy index (no Parsers/Originators/Groups "
        "table).",
        folder_.string());
    return MakeSqliteError(kSqliteNotADb);
  }
  return {};
}

const date::time_zone* IndexLegacyImpl::GetTimeZone() {
  std::lock_guard lk(mutex_);
  return tz_;
}

fs::path IndexLegacyImpl::GetStoragePath() {
  std::lock_guard lk(mutex_);
  return folder_;
}

// ---- Groups ----

result<int64_t> IndexLegacyImpl::AddGroup(const Group&) { return ReadOnly(); }
result<void> IndexLegacyImpl::UpdateGroup(const Group&) { return ReadOnly(); }
result<void> IndexLegacyImpl::DeleteGroup(int64_t) { return ReadOnly(); }

// With known_counter 1 the vector is left untouched, so the caller must still hold its earlier
// copy; another value, such as -1, replaces the content. LoadParsers and LoadOriginators work the
// same way.
result<int64_t> IndexLegacyImpl::LoadGroups(int64_t known_counter, std::vector<Group>& groups) {
  std::lock_guard lk(mutex_);
  if (known_counter != 1) groups = groups_;
  return 1;
}

result<std::vector<std::string>> IndexLegacyImpl::EnumGroupNames() {
  std::lock_guard lk(mutex_);
  std::vector<std::string> names;
  for (const Group& g : groups_) names.push_back(g.name);
  return names;
}

// An unknown name gives an empty list, not an error. If two groups share a name, the first row
// wins.
result<std::vector<int64_t>> IndexLegacyImpl::GetGroupOriginators(string_view name) {
  std::lock_guard lk(mutex_);
  for (const Group& g : groups_) {
    if (g.name == name) return std::vector<int64_t>(g.originators.begin(), g.originators.end());
  }
  return std::vector<int64_t>{};
}

// ---- Parsers ----

result<int64_t> IndexLegacyImpl::AddParser(string_view, string_view) { return ReadOnly(); }
result<void> IndexLegacyImpl::UpdateParser(int64_t, string_view, string_view) { return ReadOnly(); }
result<void> IndexLegacyImpl::DeleteParser(int64_t) { return ReadOnly(); }

result<int64_t> IndexLegacyImpl::LoadParsers(int64_t known_counter, std::vector<Parser>& parsers) {
  std::lock_guard lk(mutex_);
  if (known_counter != 1) parsers = parsers_;
  return 1;
}

// The id is looked up before the stamp is compared, so an unknown id is an error even for a caller
// that passes a matching stamp. The pointer returned shares the stored object and keeps it alive
// after a Close.
result<std::shared_ptr<Parser>> IndexLegacyImpl::LoadParser(int64_t known_stamp, int64_t id) {
  std::lock_guard lk(mutex_);
  const auto it = parser_by_id_.find(id);
  if (it == parser_by_id_.end()) return NotFound();
  if (known_stamp == it->second->stamp) return std::shared_ptr<Parser>();
  return it->second;
}

result<std::map<int64_t, std::string>> IndexLegacyImpl::EnumParserNames() {
  std::lock_guard lk(mutex_);
  std::map<int64_t, std::string> names;
  for (const Parser& p : parsers_) names[p.id] = p.name;
  return names;
}

// Ignores the caller's counter and refills the map. It counts mapped parser ids, disabled
// originators included: parsers 1, 1 and 8 give {1: 2, 8: 1}. A parser without originators has no
// entry.
result<int64_t> IndexLegacyImpl::CountParserUse(int64_t, std::map<int64_t, std::int32_t>& use) {
  std::lock_guard lk(mutex_);
  use.clear();
  for (const Originator& o : originators_) ++use[o.parser];
  return 1;
}

// ---- Originators ----

result<int64_t> IndexLegacyImpl::AddOriginator(const Originator&) { return ReadOnly(); }
result<void> IndexLegacyImpl::UpdateOriginator(const Originator&) { return ReadOnly(); }
result<void> IndexLegacyImpl::SetOriginatorsParser(const std::vector<int64_t>&, int64_t) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::SetOriginatorsEnabled(const std::vector<int64_t>&, bool) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::SetOriginators(const std::vector<int64_t>&, std::optional<int64_t>,
                                             std::optional<bool>) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::DeleteOriginator(int64_t) { return ReadOnly(); }

result<int64_t> IndexLegacyImpl::LoadOriginators(int64_t known_counter,
                                                 std::vector<Originator>& originators) {
  std::lock_guard lk(mutex_);
  if (known_counter != 1) originators = originators_;
  return 1;
}

// Unlike LoadParser this builds a new object on each call, so the caller's copy is independent of
// the list. The description is not carried over.
result<std::shared_ptr<syslog::Originator>> IndexLegacyImpl::LoadOriginator(int64_t known_stamp,
                                                                            int64_t index) {
  std::lock_guard lk(mutex_);
  const auto it = std::find_if(originators_.begin(), originators_.end(),
                               [index](const Originator& o) { return o.index == index; });
  if (it == originators_.end()) return NotFound();
  if (known_stamp == it->stamp) return std::shared_ptr<syslog::Originator>();
  auto out = std::make_shared<syslog::Originator>();
  out->index = it->index;
  out->parser = it->parser;
  out->stamp = it->stamp;
  out->id = it->id;
  out->name = it->name;
  out->enabled = it->enabled;
  return out;
}

result<int64_t> IndexLegacyImpl::EnumOrigIdNames(int64_t, std::vector<OriginatorIdName>& names) {
  std::lock_guard lk(mutex_);
  names.clear();
  for (const Originator& o : originators_) names.push_back({o.index, o.id, o.name});
  return 1;
}

// Maps the originator's id text to its index, or to -1 when it is disabled. An enabled originator
// with index 5 gives 5, a disabled one -1, and an unknown one has no entry, so the caller can tell
// the three apart. With equal ids the later row wins.
result<int64_t> IndexLegacyImpl::LoadOriginatorIndexes(int64_t, OriginatorIndexMap& indexes) {
  std::lock_guard lk(mutex_);
  indexes.clear();
  for (const Originator& o : originators_) indexes[o.id] = o.enabled ? o.index : -1;
  return 1;
}

// ---- Named items and blobs: the old index has none ----

result<void> IndexLegacyImpl::AddNamedItem(string_view, string_view, string_view) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::UpdateNamedItem(string_view, string_view, string_view) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::DeleteNamedItem(string_view, string_view) { return ReadOnly(); }
result<std::string> IndexLegacyImpl::LoadNamedItem(string_view, string_view) { return NotFound(); }
// The list is cleared whatever counter the caller holds, so entries from another storage do not
// linger. EnumNamedBlobs does the same, while single lookups report a missing record.
result<int64_t> IndexLegacyImpl::LoadNamedItems(string_view, int64_t,
                                                std::vector<NamedItem>& items) {
  items.clear();
  return 1;
}
result<std::vector<std::string>> IndexLegacyImpl::EnumNamedItems(string_view) {
  return std::vector<std::string>{};
}

result<void> IndexLegacyImpl::AddNamedBlob(string_view, const BlobHeader&, string_view) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::EditNamedBlob(string_view, const BlobHeader&, string_view) {
  return ReadOnly();
}
result<void> IndexLegacyImpl::DeleteNamedBlob(string_view, string_view) { return ReadOnly(); }
result<std::vector<std::string>> IndexLegacyImpl::EnumNamedBlobNames(string_view) {
  return std::vector<std::string>{};
}
result<int64_t> IndexLegacyImpl::EnumNamedBlobs(string_view, int64_t,
                                                std::vector<BlobHeader>& headers) {
  headers.clear();
  return 1;
}
result<int64_t> IndexLegacyImpl::LoadNamedBlob(string_view, int64_t, string_view, std::string&) {
  return NotFound();
}

// ---- Settings and counters ----

result<void> IndexLegacyImpl::SetSetting(string_view, string_view) { return ReadOnly(); }

// The lock also keeps the shared connection from being closed during the read. For "TZ" the result
// is the file's own text, which differs from the zone in use when Open could not resolve it.
result<std::string> IndexLegacyImpl::GetSetting(string_view name) {
  std::lock_guard lk(mutex_);
  if (!db_) return errc::make_error_code(errc::invalid_argument);
  return ReadSetting(db_->db.get(), name == "TZ" ? string_view("timezone") : name);
}

result<void> IndexLegacyImpl::SetSettingInt(string_view, int64_t) { return ReadOnly(); }

result<int64_t> IndexLegacyImpl::GetSettingInt(string_view name) {
  std::lock_guard lk(mutex_);
  if (!db_) return errc::make_error_code(errc::invalid_argument);
  return ReadSettingInt(db_->db.get(), name);
}

// Equals the counter returned by the load methods, so a caller that polls sees no change, whatever
// the type.
result<int64_t> IndexLegacyImpl::GetChanges(string_view) { return 1; }

}  // namespace strg
