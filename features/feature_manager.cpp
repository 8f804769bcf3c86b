/*
 * Turns the files of the configuration folder into running features; one table ties each "kind" to
 * its exporter class, section reader and start check. ApplyLocked works in stages: it reads the
 * whole folder, stops what changed or vanished, then builds new maps that replace features_ and
 * applied_ at the end. applied_ holds the last applied text of each file, and dropping an id from
 * it forces a fresh configure. Apply and ChangeStopped both enter ApplyLocked with mutex_ held,
 * while the static document checks touch no member and need no lock.
 */
#include "features/feature_manager.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/json_read.h"
#include "features/feature_cfg_json.h"
#include "features/feature_email_cfg_json.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_http_cfg_json.h"
#include "features/feature_odbc_cfg_json.h"
#include "features/feature_proc_exporter_cfg_json.h"
#include "features/feature_syslog_cfg_json.h"
#include "features/exprt_email.h"
#include "features/exprt_files.h"
#include "features/exprt_http.h"
#include "features/exprt_odbc.h"
#include "features/exprt_program.h"
#include "features/exprt_syslog.h"
#include "features/feature.h"
#include "features/store/feature_state.h"
#include "storage/reader.h"

namespace feature {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

using Factory = std::shared_ptr<FeatureIntf> (*)(std::int64_t, const fs::path&, strg::Index&);

// Each instantiation is a plain function with the Factory signature, which lets the constexpr
// table below hold its address.
template <class E>
std::shared_ptr<FeatureIntf> Make(std::int64_t id, const fs::path& store, strg::Index& index) {
  return std::make_shared<Feature<strg::Reader, E>>(id, store, index);
}

// The reader an exporter of the kind reads its "exp" section with, the result unused.
template <class C>
void ReadExp(const json::value& exp) {
  (void)json::value_to<C>(exp);
}

// What the start of an exporter of the kind refuses of its "exp" section (its StartRefusalOf).
template <class E, class C>
std::optional<StartRefusal> StartRefusalOfExp(const json::value& exp, const Profiles& profiles) {
  const C cfg = json::value_to<C>(exp);
  // Picks the overload at compile time: an exporter whose check also takes the accounts gets them,
  // any other is asked with its configuration alone.
  if constexpr (requires { E::StartRefusalOf(cfg, profiles); })
    return E::StartRefusalOf(cfg, profiles);
  else
    return E::StartRefusalOf(cfg);
}

// Feature kinds ("kind" of a feature file, compared exactly), the class each one creates, the
// reader of its "exp" section and what its start refuses of it.
struct Kind {
  std::string_view kind;
  Factory make;
  void (*read_exp)(const json::value&);
  std::optional<StartRefusal> (*start_refusal)(const json::value&, const Profiles&);
};
// Searched from top to bottom by exact text; the row order is also the order in which KnownKind
// lists the kinds.
constexpr Kind kKinds[] = {
    {"WF", &Make<ExprtFiles>, &ReadExp<FilesExporterCfg>,
     &StartRefusalOfExp<ExprtFiles, FilesExporterCfg>},
    {"SE", &Make<ExprtEmail>, &ReadExp<EmailExporterCfg>,
     &StartRefusalOfExp<ExprtEmail, EmailExporterCfg>},
    {"EO", &Make<ExprtOdbc>, &ReadExp<OdbcExporterCfg>,
     &StartRefusalOfExp<ExprtOdbc, OdbcExporterCfg>},
    {"EC", &Make<ExprtProc>, &ReadExp<ProcExporterCfg>,
     &StartRefusalOfExp<ExprtProc, ProcExporterCfg>},
    {"SH", &Make<ExprtHttp>, &ReadExp<HttpExporterCfg>,
     &StartRefusalOfExp<ExprtHttp, HttpExporterCfg>},
    {"FS", &Make<ExprtSyslog>, &ReadExp<SyslogExporterCfg>,
     &StartRefusalOfExp<ExprtSyslog, SyslogExporterCfg>},
};

// A missing "kind", one that is not a string and a file that is not an object all give an empty
// text, which matches no row of kKinds.
std::string KindOf(const json::value& file) {
  const json::object* o = file.if_object();
  const json::value* kind = o != nullptr ? o->if_contains("kind") : nullptr;
  return kind != nullptr && kind->is_string() ? std::string(kind->get_string()) : std::string();
}

// Configure, with an exception counted as a failed start: it never escapes into the apply of
// the other features.
bool ConfigureSafely(FeatureIntf& feature, const json::value& file, const Profiles& profiles) {
  try {
    return feature.Configure(file, profiles);
  } catch (const std::exception& e) {
    spdlog::error("[Main] Failed to configure feature {}: {}", feature.Id(), e.what());
  } catch (...) {
    spdlog::error("[Main] Failed to configure feature {}.", feature.Id());
  }
  return false;
}

// One readable file of the folder during an apply. `active` and `value` are filled in only when
// `changed` is true; an unchanged file is never parsed, so test `changed` first.
struct FileEntry {
  std::int64_t id = 0;
  std::string text;
  bool changed = false;
  bool active = false;
  json::value value;
};

}  // namespace

// The start time is taken from the file clock so that SweepGoneStates can compare it directly with
// file write times.
Manager::Manager(strg::Index& index)
    : index_(index), started_(fs::file_time_type::clock::now()) {}

void Manager::RemoveGoneState(std::int64_t id, std::string_view why) {
  const fs::path state = core::GetFeatureStoreDir(false) / (std::to_string(id) + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(state, ec)) return;
  // Must come before the removal, since the held entries are read from the file that is about to
  // go.
  NameHeldUnreadLost(id, why, ReadHeldUnread(state));
  if (fs::remove(state, ec)) {
    spdlog::info("[Main] Removed the state file {} of feature {}, which has no configuration "
                 "file.",
                 state.string(), id);
  } else if (ec) {
    spdlog::error("[Main] Failed to remove the state file {} of feature {}: ({}) {}",
                  state.string(), id, ec.value(), ec.message());
  }
}

void Manager::SweepGoneStates(const std::vector<std::int64_t>& listed) {
  // Only files that were there when the server started: a feature being added writes its
  // state just before its configuration.
  std::error_code ec;
  // If the folder can't be opened, ec is set and the loop below doesn't run.
  fs::directory_iterator it(core::GetFeatureStoreDir(false), ec);
  std::vector<std::int64_t> gone;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    const std::int64_t id = IdOfFileName(path.filename().string());
    // RemoveGoneState rebuilds the name from the id, so only an exact match may pass: "007.json"
    // gives id 7 but is skipped, or "7.json" would be removed in its place.
    if (id <= 0 || path.filename() != std::to_string(id) + ".json") continue;
    if (std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(path, time_ec);
    // A file whose time can't be read is kept, as is one written at or after the start.
    if (time_ec || written >= started_) continue;
    gone.push_back(id);
  }
  // Removal waits until the listing is over, so the folder doesn't change under the iterator.
  for (const std::int64_t id : gone)
    RemoveGoneState(id, "is gone (its configuration file was removed while the server was "
                        "stopped)");
}

Manager::~Manager() { StopAll(); }

// Parses an optional sign and then digits up to the first other character: "12 mail.json" gives
// 12, "-5.json" gives -5 and "notes.json" gives 0. Callers skip results of 0 or less.
std::int64_t Manager::IdOfFileName(const std::string& file_name) {
  const std::string stem = fs::path(file_name).stem().string();
  std::size_t at = 0;
  bool negative = false;
  if (at < stem.size() && (stem[at] == '+' || stem[at] == '-')) negative = stem[at++] == '-';
  std::int64_t id = 0;
  for (; at < stem.size() && stem[at] >= '0' && stem[at] <= '9'; ++at) {
    const int digit = stem[at] - '0';
    // Tests before multiplying, so the sum can't overflow. With id 922337203685477580, a next
    // digit of 7 still fits and gives exactly the maximum, while 8 saturates.
    if (id > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      id = std::numeric_limits<std::int64_t>::max();  // saturates like the C library
      break;
    }
    id = id * 10 + digit;
  }
  return negative ? -id : id;
}

bool Manager::KnownKind(std::string_view kind, std::string* list) {
  bool known = false;
  for (const Kind& k : kKinds) {
    // The loop goes on after a match because `list` must receive every kind. The text is appended
    // to what `list` already holds.
    known = known || k.kind == kind;
    if (list != nullptr) {
      if (!list->empty()) *list += ", ";
      *list += k.kind;
    }
  }
  return known;
}

void Manager::ReadDocument(const json::value& file) {
  const json::object* o = file.if_object();
  if (o == nullptr) {
    core::NoteHere("is not a JSON object; a feature is one. It is " + core::ValueKindText(file) +
                   ".");
    return;
  }
  std::string version;
  // The value is dropped; the read serves only to have a wrong type noted.
  core::json_read::ReadString(*o, "version", version);
  (void)json::value_to<Cfg>(file);
  core::AskKey("exp", core::KeyKind::kObject);
  const json::value* exp = o->if_contains("exp");
  if (exp == nullptr) return;
  if (!exp->is_object()) {
    core::NoteWrongKey("exp", core::KeyKind::kObject, *exp);
    return;
  }
  const std::string kind = KindOf(file);
  // Opened after the checks on "exp" itself, so only what the section reader notes falls under
  // this place.
  core::ReadPlace place("exp");
  for (const Kind& k : kKinds)
    if (k.kind == kind) k.read_exp(*exp);
}

std::optional<StartRefusal> Manager::StartRefusalOf(const json::value& file,
                                                    const Profiles& profiles) {
  const Cfg cfg = json::value_to<Cfg>(file);
  if (!cfg.active || cfg.suspended) return std::nullopt;
  const json::object* o = file.if_object();
  const json::value* exp = o != nullptr ? o->if_contains("exp") : nullptr;
  // Stands in for a missing "exp", so the check judges the kind's default settings instead of
  // being skipped.
  const json::value none = json::object();
  const std::string kind = KindOf(file);
  for (const Kind& k : kKinds)
    if (k.kind == kind) return k.start_refusal(exp != nullptr ? *exp : none, profiles);
  return std::nullopt;
}

std::shared_ptr<FeatureIntf> Manager::Create(std::int64_t id, const json::value& file) {
  const std::string kind = KindOf(file);
  for (const Kind& k : kKinds)
    if (k.kind == kind) return k.make(id, core::GetFeatureStoreDir(true), index_);
  return nullptr;
}

boost::system::result<void> Manager::Apply(const Profiles& profiles) {
  std::lock_guard lock(mutex_);
  return ApplyLocked(profiles);
}

boost::system::result<void> Manager::ChangeStopped(
    std::int64_t id, const std::function<boost::system::result<void>()>& change, bool for_good) {
  std::lock_guard lock(mutex_);
  const auto running = features_.find(id);
  // The change still runs under the lock, so no apply can start the feature halfway through it.
  if (running == features_.end()) return change();
  if (for_good) {
    running->second.feature->StopForGood();
  } else {
    running->second.feature->Stop();
  }
  // Forgotten, so the apply below configures the feature again even when its file is the same.
  applied_.erase(id);
  // A failed change doesn't return early: the feature was stopped above and still has to be
  // configured again.
  boost::system::result<void> changed = change();
  // A copy, because ApplyLocked compares its argument with profiles_ and later assigns to it.
  // Being equal, it leaves features with unchanged files running.
  const Profiles profiles = profiles_;
  if (auto applied = ApplyLocked(profiles); !applied) {
    // The folder could not be listed: the feature stays stopped until the next Apply, which
    // configures it again (its text is forgotten).
    spdlog::error("[Main] Failed to update features: {}", applied.error().message());
  }
  return changed;
}

boost::system::result<void> Manager::ApplyLocked(const Profiles& profiles) {
  const fs::path& dir = core::GetFeatureConfigsDir(true);
  // Compared before profiles_ is replaced at the end. When the accounts differ, every file counts
  // as changed, even if its text is the same.
  const bool accounts_unchanged = profiles == profiles_;

  // Read the whole folder first: a listing that fails changes nothing.
  std::vector<FileEntry> entries;
  std::vector<std::int64_t> listed;  // every id with a file, read or not
  std::error_code list_ec;
  fs::directory_iterator it(dir, list_ec);
  for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
    const fs::path path = it->path();
    FileEntry entry;
    entry.id = IdOfFileName(path.filename().string());
    if (entry.id <= 0) continue;
    auto text = core::ReadFileData(path);
    // A file removed between the listing and the read is gone like one not listed.
    if (text || text.error() != boost::system::errc::no_such_file_or_directory)
      listed.push_back(entry.id);
    if (!text) {
      spdlog::error("[Main] Failed to read feature configuration: {}, Error: ({}) {}",
                    path.string(), text.error().value(), text.error().message());
      // Without an entry the id isn't recorded as applied by this file, so the next apply tries it
      // again. Being in `listed`, it is stopped but not for good.
      continue;
    }
    entry.text = std::move(*text);
    const auto applied = applied_.find(entry.id);
    if (accounts_unchanged && applied != applied_.end() && applied->second == entry.text) {
      entries.push_back(std::move(entry));
      continue;
    }
    boost::system::error_code ec;
    entry.value = json::parse(entry.text, ec);
    if (ec || !entry.value.is_object()) {
      const int code = ec ? ec.value() : 0;
      const std::string message = ec ? ec.message() : std::system_category().message(0);
      spdlog::error("[Main] Failed to parse feature configuration: {}, Error: ({}) {}",
                    path.string(), code, message);
      continue;
    }
    const json::value* active = entry.value.get_object().if_contains("active");
    // Only a JSON true counts; a missing key, 1 or "true" leaves the feature inactive.
    entry.active = active != nullptr && active->is_bool() && active->get_bool();
    entry.changed = true;
    entries.push_back(std::move(entry));
  }
  if (list_ec) {
    spdlog::error("[Main] Failed to list feature configurations: {}, Error: ({}) {}",
                  dir.string(), list_ec.value(), list_ec.message());
    return boost::system::error_code(list_ec.value(), boost::system::system_category());
  }

  // Reached only after a complete listing; a partial one would make existing features look gone
  // and cost them their state files.
  if (!swept_) {
    swept_ = true;
    SweepGoneStates(listed);
  }

  std::vector<std::int64_t> unchanged;
  for (const FileEntry& e : entries)
    if (!e.changed) unchanged.push_back(e.id);
  // All stops happen before the first configure below, and features_ keeps the stopped entries so
  // their objects can be used again.
  for (auto& [id, entry] : features_) {
    if (std::find(unchanged.begin(), unchanged.end(), id) != unchanged.end()) continue;
    // A feature whose file is gone (deleted) never goes on from its position; one whose file
    // changed, or could not be read this time, may.
    if (std::find(listed.begin(), listed.end(), id) == listed.end()) {
      entry.feature->StopForGood();
      // Its position is of no use now, and what a stop before kept as unread goes nowhere.
      RemoveGoneState(id, "is gone (its configuration file was removed)");
    } else {
      entry.feature->Stop();
    }
  }

  std::map<std::int64_t, Entry> features;
  std::map<std::int64_t, std::string> applied;
  for (FileEntry& e : entries) {
    // Recorded for inactive files too, so they aren't parsed again until their text or the
    // accounts change.
    applied[e.id] = e.text;
    if (!e.changed) {
      if (auto old = features_.find(e.id); old != features_.end()) {
        // Moved without a stop or configure, so the worker runs on undisturbed.
        features[e.id] = std::move(old->second);
        features_.erase(old);
      }
      continue;
    }
    if (!e.active) {
      // A running feature of an earlier file of the same id goes too.
      if (auto same = features.find(e.id); same != features.end()) {
        same->second.feature->Stop();
        features.erase(same);
      }
      continue;
    }
    Entry entry;
    if (auto old = features_.find(e.id); old != features_.end()) {
      entry = std::move(old->second);
      features_.erase(old);
    } else if (auto same = features.find(e.id); same != features.end()) {
      // Another file of the same id was applied just before: this one replaces it.
      entry = std::move(same->second);
      features.erase(same);
      entry.feature->Stop();
    }
    const std::string kind = KindOf(e.value);
    if (entry.feature && entry.kind != kind) entry = Entry();  // stopped above; a new class
    if (!entry.feature) entry = Entry{Create(e.id, e.value), kind};
    // An unknown kind is passed over, but its text stays in `applied`, so it isn't looked at again
    // until the file or the accounts change.
    if (!entry.feature) continue;
    if (ConfigureSafely(*entry.feature, e.value, profiles)) {
      features[e.id] = std::move(entry);
      continue;
    }
    e.value.get_object()["suspended"] = true;
    const std::string text = json::serialize(e.value);
    auto written = core::WriteFileData(dir / (std::to_string(e.id) + ".json"), text,
                                       core::WriteMode::Overwrite);
    if (!written) {
      spdlog::error("[Main] Failed to suspend feature. Error: ({}) {}", written.error().value(),
                    written.error().message());
      // The file on disk doesn't say suspended, so forgetting its text makes the next apply try
      // the start again.
      applied.erase(e.id);
      continue;
    }
    // Must equal what was just written, or the next apply would take this write-back for an edit
    // and restart the feature.
    applied[e.id] = text;
    // The second configure sees "suspended" set; when it succeeds the feature stays in the map and
    // so still appears in the status.
    if (ConfigureSafely(*entry.feature, e.value, profiles)) features[e.id] = std::move(entry);
  }

  features_ = std::move(features);  // what is left of the old map was stopped above
  applied_ = std::move(applied);
  profiles_ = profiles;
  return {};
}

void Manager::StopAll() {
  std::map<std::int64_t, Entry> features;
  {
    std::lock_guard lock(mutex_);
    // From here on other callers see no features, and the stops below, which join workers, don't
    // make them wait for the mutex.
    features.swap(features_);
    applied_.clear();
    profiles_ = Profiles();
  }
  for (auto& [id, entry] : features) entry.feature->Stop();
}

json::array Manager::StatusArray() {
  std::lock_guard lock(mutex_);
  json::array all;
  all.reserve(features_.size());
  for (auto& [id, entry] : features_) all.push_back(entry.feature->StatusJson(true));
  return all;
}

// StatusArray takes and releases the mutex itself, so the text is built outside the lock; locking
// here as well would deadlock.
std::string Manager::StatusJson() { return json::serialize(StatusArray()); }

}  // namespace feature
