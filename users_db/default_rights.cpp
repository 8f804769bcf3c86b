/*
 * Holds the default rights of the built-in roles and brings the users database file into a usable
 * state at start. One table gives a verb mask per resource and role, and the role lists are built
 * from its columns on first use. PrepareUsersDb decides whether the file is kept, replaced or
 * created, fills a new one with the roles, and finally lets EnsureDefaultRoleRights bring an older
 * one up to date. Changes to the rights run inside a transaction, and the stored version is
 * written after the rights it vouches for.
 */
#include "users_db/default_rights.h"

#include <sqlite3.h>

#include <array>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/sqlite_stmt.h"
#include "users_db/users_database.h"

namespace users {
namespace {

using boost::system::error_code;
using boost::system::result;

// Mask bits: boost.beast's http::verb value n is bit n.
constexpr std::uint64_t kDelete = 2;
// Masks are combined with a bitwise or: kGet | kPut is 4 + 32 = 36, and all four verbs together
// give 54.
constexpr std::uint64_t kGet = 4;
constexpr std::uint64_t kPost = 16;
constexpr std::uint64_t kPut = 32;

// One row per resource, one mask per role; 0 means that the role gets no verb there. The array
// below has a fixed size that must change with its rows: too small does not compile, while too
// large leaves trailing rows whose resource is null.
struct DefaultRow {
  const char* resource;
  std::uint64_t admin;
  std::uint64_t op;
  std::uint64_t observer;
};

// The Admin column grants exactly the verbs that have a handler on the resource.
constexpr std::array<DefaultRow, 84> kDefaultRows{{
    {"general", kGet, kGet, kGet},
    {"status", kGet, kGet, kGet},
    {"support-data", kGet, kGet, kGet},
    {"collector-config", kGet | kPut, kGet, kGet},
    {"tls-fingerprints-allowed", kGet | kPut, kGet, kGet},
    {"tls-fingerprints-known", kGet | kDelete, kGet, kGet},
    {"tls-names-allowed", kGet | kPut, kGet, kGet},
    {"tls-names-known", kGet | kDelete, kGet, kGet},
    {"server-config", kGet | kPut, kGet | kPut, kGet},
    {"storage-dir", kGet | kPut, kGet, kGet},
    {"storage-limits", kGet | kPut, kGet, kGet},
    {"email-accounts", kGet, kGet, kGet},
    {"http-endpoints", kGet, kGet, kGet},
    {"secret", kPost | kDelete, kPost, 0},
    {"secrets", kGet, kGet, kGet},
    {"certificate", kGet | kPost | kDelete, kGet | kPost, kGet},
    {"certificates", kGet, kGet, kGet},
    {"collector-state", kGet | kPut, kGet, kGet},
    {"collector-logs", kGet, kGet, kGet},
    {"collector-log", kGet, kGet, kGet},
    {"server-logs", kGet, kGet, kGet},
    {"server-log", kGet, kGet, kGet},
    {"users", kGet, 0, 0},
    {"users-exist", kGet, kGet, kGet},
    {"user", kPost | kPut | kDelete, 0, 0},
    {"self", kGet | kPut, kGet | kPut, kGet | kPut},
    {"groups", kGet, kGet, kGet},
    {"group", kPost | kPut | kDelete, kPost | kPut | kDelete, 0},
    {"group-names", kGet, kGet, kGet},
    {"originators", kGet | kPut, kGet | kPut, kGet},
    {"originator", kPost | kPut | kDelete, kPost | kPut | kDelete, 0},
    {"parsers", kGet, kGet, kGet},
    {"parser", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"parser-names", kGet, kGet, kGet},
    {"default-parser", kGet | kPut, kGet | kPut, kGet},
    {"parsers-in-use", kGet, kGet, kGet},
    {"installed-parsers", kGet, kGet, kGet},
    {"parse-message", kPost, kPost, kPost},
    {"feature", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"features", kGet, kGet, kGet},
    {"feature-state", kGet | kPut, kGet | kPut, kGet},
    {"view-layouts", kGet, kGet, kGet},
    {"view-layout", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"view-layout-names", kGet, kGet, kGet},
    {"installed-view-layouts", kGet, kGet, kGet},
    {"report-templates", kGet, kGet, kGet},
    {"report-template", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"report-template-names", kGet, kGet, kGet},
    {"installed-report-templates", kGet, kGet, kGet},
    {"view-presets", kGet, kGet, kGet},
    {"view-preset", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"view-preset-names", kGet, kGet, kGet},
    {"custom-names", kGet | kPut, kGet | kPut, kGet},
    {"storage-files", kGet, kGet, kGet},
    {"count-messages", kPost, kPost, kPost},
    {"count-messages2", kPost, kPost, kPost},
    {"read-messages", kPost, kPost, kPost},
    {"format-message", kPost, kPost, kPost},
    {"extract-fields", kPost, kPost, kPost},
    {"viewer-tabs", kGet, kGet, kGet},
    {"viewer-tab", kPost | kPut | kDelete, kPost | kPut | kDelete, kPost | kPut | kDelete},
    {"last-view-request", kGet | kPut, kGet | kPut, kGet | kPut},
    {"reports", kGet, kGet, kGet},
    {"report", kPost | kPut | kDelete, kPost | kPut | kDelete, 0},
    {"report-file", kGet, kGet, kGet},
    {"fd", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"fd-list", kGet, kGet, kGet},
    {"installed-fd", kGet, kGet, kGet},
    {"installed-fd-list", kGet, kGet, kGet},
    {"fd-names", kGet, kGet, kGet},
    {"fc", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"fc-list", kGet, kGet, kGet},
    {"installed-fc", kGet, kGet, kGet},
    {"installed-fc-list", kGet, kGet, kGet},
    {"fc-names", kGet, kGet, kGet},
    {"fl", kGet | kPost | kPut | kDelete, kGet | kPost | kPut | kDelete, kGet},
    {"fl-list", kGet, kGet, kGet},
    {"installed-fl", kGet, kGet, kGet},
    {"installed-fl-list", kGet, kGet, kGet},
    {"fl-names", kGet, kGet, kGet},
    {"send-test-email", kPost, kPost, 0},
    {"send-test-http-request", kPost, kPost, 0},
    {"test-result", kGet, kGet, 0},
    {"preference", kGet | kPut, kGet | kPut, kGet | kPut},
}};

// The member pointer picks the role's column, so all three lists come from the same loop and keep
// the table's order. Rows with a mask of 0 are included, not skipped.
RightsList MakeList(std::uint64_t DefaultRow::*column) {
  RightsList list;
  list.reserve(kDefaultRows.size());
  for (const DefaultRow& row : kDefaultRows) list.emplace_back(row.resource, row.*column);
  return list;
}

// Holds a function instead of a list because the lists are built at run time on the first call,
// while this table is a compile-time constant.
struct Role {
  const char* name;
  const RightsList& (*rights)();
};
constexpr Role kRoles[] = {
    {"Admin", &AdminRights}, {"Operator", &OperatorRights}, {"Observer", &ObserverRights}};

error_code SqliteCode(int code) { return strg::MakeSqliteError(code); }

// What the first read of "AllowedVersion" found.
enum class VersionProbe { Present, ProvenMissing, Unreadable };

bool HasSettingsTable(Database& db) {
  auto stmt = strg::SqlPrepare(
      db.Handle(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name='Settings';");
  if (!stmt) return true;  // unknown counts as present: no proof
  // A row means that the table exists, and a finished statement without a row means that it does
  // not. A failed step counts as present, just like a failed prepare, because a wrong "missing"
  // would let the file be deleted.
  auto step = strg::SqlStep(*stmt);
  return !step || *step == SQLITE_ROW;
}

// Sorts a failed read into proof that the file is of no usable version, or a failure that
// says nothing about the version (the file must then stay, with its accounts).
VersionProbe ClassifyVersionRead(Database& db, const error_code& ec) {
  namespace errc = boost::system::errc;
  // Taken as proof that no usable version is stored, with no look at the schema.
  if (ec == errc::make_error_code(errc::invalid_argument)) return VersionProbe::ProvenMissing;
  // The numeric value can be read as an SQLite code only within this category; the same number
  // means something else in another one.
  if (ec.category() == strg::SqliteErrCat()) {
    // Extended result codes keep the primary code in their low byte. SQLITE_IOERR_READ is 266, and
    // 266 & 0xFF = 10, which is SQLITE_IOERR and therefore ends up as Unreadable.
    const int primary = ec.value() & 0xFF;
    if (primary == SQLITE_NOTFOUND || primary == SQLITE_NOTADB) return VersionProbe::ProvenMissing;
    // SQLITE_ERROR covers "no such table" and much else: only a schema without the table counts.
    if (primary == SQLITE_ERROR && !HasSettingsTable(db)) return VersionProbe::ProvenMissing;
  }
  // The cautious default: a locked file or a read error, for instance, must not cost the user
  // accounts.
  return VersionProbe::Unreadable;
}

}  // namespace

// Built once on the first call, and the initialization is thread-safe. The reference stays valid
// until the program exits. The other two role functions work the same way.
const RightsList& AdminRights() {
  static const RightsList list = MakeList(&DefaultRow::admin);
  return list;
}

const RightsList& OperatorRights() {
  static const RightsList list = MakeList(&DefaultRow::op);
  return list;
}

const RightsList& ObserverRights() {
  static const RightsList list = MakeList(&DefaultRow::observer);
  return list;
}

// Clears the rights before adding them, and opens no transaction itself. It has to run inside
// RunInTransaction, otherwise a failure halfway would leave the roles with some or none of their
// rights.
result<void> CreateDefaultRoles(Database& db) {
  if (auto cleared = db.ClearRights(); !cleared) return cleared.error();
  for (const Role& role : kRoles) {
    const RightsList rights = role.rights();
    if (auto added = db.AddRoleRights(role.name, rights); !added) return added.error();
  }
  return {};
}

// Goes through each role and resource and stops at the first error. Meant to run inside a
// transaction, so that such a stop undoes the pairs already handled.
result<void> AddMissingRoleRights(Database& db) {
  for (const Role& role : kRoles) {
    for (const auto& [resource, mask] : role.rights()) {
      if (auto ensured = db.EnsureRoleRight(role.name, resource, mask); !ensured) {
        return ensured.error();
      }
    }
  }
  // The version comes last and in the same transaction: once it is stored, later starts skip this
  // step, so it must not be there without the rights.
  return db.SetSetting(kAllowedVersionSetting, std::to_string(kAllowedVersion));
}

// Runs the body between BEGIN and COMMIT and returns the body's own error after a rollback. The
// body must not call this function again on the same database, as SQLite refuses a BEGIN inside an
// open transaction.
result<void> RunInTransaction(Database& db, const std::function<result<void>()>& body) {
  sqlite3* handle = db.Handle();
  if (handle == nullptr) {
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
  if (const int code = strg::SqlExec(handle, "BEGIN;"); code != SQLITE_OK) {
    return SqliteCode(code);
  }
  // The result of the rollback is ignored, so the caller learns the reason for the failure and not
  // a follow-up error.
  result<void> outcome = body();
  if (!outcome) {
    (void)strg::SqlExec(handle, "ROLLBACK;");
    return outcome;
  }
  if (const int code = strg::SqlExec(handle, "COMMIT;"); code != SQLITE_OK) {
    // A COMMIT that gave up keeps the transaction open; nothing of it may stay half-done.
    if (sqlite3_get_autocommit(handle) == 0) (void)strg::SqlExec(handle, "ROLLBACK;");
    return SqliteCode(code);
  }
  return {};
}

result<void> EnsureDefaultRoleRights(const std::filesystem::path& path) {
  Database db;
  if (auto opened = db.Open(path, true); !opened) return opened.error();
  // Creating the table first means that the version read below does not fail merely because the
  // table is absent.
  if (const int code = strg::SqlExec(
          db.Handle(), "CREATE TABLE IF NOT EXISTS Settings( Name TEXT PRIMARY KEY, Value TEXT);");
      code != SQLITE_OK) {
    return SqliteCode(code);
  }
  auto version = db.GetSettingInt(kAllowedVersionSetting);
  if (!version) return version.error();
  // A file with an equal or newer version is left alone. So a row added to the table reaches
  // existing databases only if kAllowedVersion is raised as well; without that, just newly created
  // files get it.
  if (*version >= kAllowedVersion) return {};
  return RunInTransaction(db, [&db] { return AddMissingRoleRights(db); });
}

// Returns true only if the file exists, has a version and went through the rights update. Each
// failure is logged here and returned as false.
bool PrepareUsersDb(const std::filesystem::path& path) {
  std::error_code status_ec;
  // Does not follow symbolic links, so a dangling link counts as an existing file and is opened
  // rather than treated as a missing database.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, status_ec);
  // A missing file is the normal first start. Other errors, such as a denied directory, must stop
  // here, or the file would be taken for missing and a new one created.
  if (status_ec && status_ec != std::errc::no_such_file_or_directory) {
    core::LogError1("[Main] Failed to open users database: {}", status_ec.message());
    return false;
  }
  bool create = !std::filesystem::exists(status);

  if (!create) {
    VersionProbe probe = VersionProbe::Present;
    error_code read_error;
    {
      Database db;
      if (auto opened = db.Open(path, true); !opened) {
        core::LogError1("[Main] Failed to open users database: {}",
                        core::ErrorMessage(opened.error()));
        return false;
      }
      if (auto version = db.GetSettingInt(kAllowedVersionSetting); !version) {
        read_error = version.error();
        // Has to be called while the database is still open, since it may query the schema to
        // settle a plain SQLITE_ERROR.
        probe = ClassifyVersionRead(db, read_error);
      }
    }  // closed before the file may go
    if (probe == VersionProbe::Unreadable) {
      core::LogError1("[Main] Failed to read users database version: {}",
                      core::ErrorMessage(read_error));
      return false;
    }
    // The only path that deletes an existing file, and it needs proof. Setting create afterwards
    // sends it through the same steps as a first start.
    if (probe == VersionProbe::ProvenMissing) {
      core::LogWarningLine("[Main] Users database has no AllowedVersion; replacing it.");
      if (auto removed = core::DeleteFileWithRetry(path); !removed) {
        core::LogError1("[Main] Failed to remove users database: {}",
                        core::ErrorMessage(removed.error()));
        return false;
      }
      create = true;
    }
  }

  if (create) {
    if (auto created = Database::Create(path); !created) {
      core::LogError1("[Main] Failed to create users database: {}",
                      core::ErrorMessage(created.error()));
      return false;
    }
    Database db;
    if (auto opened = db.Open(path, true); !opened) {
      core::LogError1("[Main] Failed to open new users database: {}",
                      core::ErrorMessage(opened.error()));
      return false;
    }
    // Clearing and adding the rights take effect together or not at all.
    if (auto roles = RunInTransaction(db, [&db] { return CreateDefaultRoles(db); }); !roles) {
      core::LogError1("[Main] Failed to initialize default user roles: {}",
                      core::ErrorMessage(roles.error()));
      return false;
    }
    // Written only after the roles are committed, so a new file that carries the version also has
    // its default rights.
    if (auto set = db.SetSetting(kAllowedVersionSetting, std::to_string(kAllowedVersion)); !set) {
      core::LogError1("[Main] Failed to initialize users database settings: {}",
                      core::ErrorMessage(set.error()));
      return false;
    }
  }

  // Runs for new and existing files alike. The handle used for creation is closed by now, and for
  // a new file the version already matches, so the call returns without changing rights.
  if (auto ensured = EnsureDefaultRoleRights(path); !ensured) {
    core::LogError1("[Main] Failed to ensure default role permissions: {}",
                    core::ErrorMessage(ensured.error()));
    return false;
  }
  return true;
}

}  // namespace users
