// Named items, named blobs and custom names as the console reaches them: locally beside the real
// Brd7Server (stored rows changed behind the console's back with the sqlite3 shell), remotely
// through the real server's API, in a previous version's storage folder, with no connection at
// all (the installed items), and against a scripted peer for replies the real server never
// gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "core/text.h"
#include "storage/sqlite_stmt.h"
#include "syslog/enclosure.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/Manager/shell/dispatch_table.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/result_checks.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/two_programs.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using brd_test::ErrorOf;

const error_code kNoSuchProcess = errc::make_error_code(errc::no_such_process);
const error_code kIndexReadOnly = errc::make_error_code(errc::read_only_file_system);

// A missing stored item or blob: code 12 of a category named "SQLite Error", the console's own
// (an empty reply or value) or the server's (its error reply).
::testing::AssertionResult IsSqliteNotFound(const error_code& ec) {
  if (ec.value() == 12 && std::string_view(ec.category().name()) == "SQLite Error")
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ec.value() << " (" << ec.category().name() << "): " << ec.message();
}

// An error of the JSON parser: text that does not parse, the empty text included.
::testing::AssertionResult IsParseError(const error_code& ec) {
  if (ec == json::condition::parse_error) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ec.value() << " (" << ec.category().name() << "): " << ec.message();
}

// Sets (or, without a text, deletes) a Settings row through the sqlite3 shell, which waits while
// the server writes.
void WriteSettingRow(const fs::path& index_file, const std::string& name,
                     const std::optional<std::string>& value) {
  std::string sql = ".timeout 10000\n";
  if (value) {
    std::string quoted;
    for (char c : *value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sql += "INSERT OR REPLACE INTO Settings(Name,Value) VALUES('" + name + "','" + quoted + "');";
  } else {
    sql += "DELETE FROM Settings WHERE Name='" + name + "';";
  }
  const auto r = brd_test::RunSqlite(index_file, sql);
  ASSERT_EQ(r.exit_code, 0) << sql;
}

template <std::size_t N>
std::vector<std::string> Defaults(const std::array<std::string_view, N>& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// The stored custom names in the Settings row against what GetCustomNames returns and what the
// caches and the formatter show afterwards; a failure leaves the caches as the case before left
// them. The same rows in both modes: the server reads the row the shell wrote.
void RunCustomNamesTable(ManagerImpl& impl, const fs::path& index_file) {
  IStorageExtra& extra = impl;
  const IFormatter& formatter = impl;
  const auto severities = Defaults(syslog::DefaultSeverityNames());
  const auto facilities = Defaults(syslog::DefaultFacilityNames());
  std::vector<std::string> three = facilities;
  three[0] = "core";
  three[1] = "";
  three[2] = "edge \"gw\"";
  const std::vector<std::string> ten = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9"};
  const std::vector<std::string> first_eight(ten.begin(), ten.begin() + 8);

  struct Case {
    const char* name;
    const char* type;
    std::optional<std::string> stored;  // the row's text; none: no row
    error_code error;                   // kParse for any error of the JSON parser
    std::size_t returned;               // names returned on success
    std::vector<std::string> cache;     // the type's cache afterwards
  };
  const error_code kParse = json::error::syntax;
  const std::vector<Case> cases = {
      {"nothing stored, facilities", "Facilities", std::nullopt, {}, 0, facilities},
      {"nothing stored, severities", "Severities", std::nullopt, {}, 0, severities},
      {"an empty text", "Severities", std::string(), {}, 0, severities},
      {"three facilities", "Facilities", R"(["core","","edge \"gw\""])", {}, 3, three},
      {"ten severities", "Severities", json::serialize(json::value_from(ten)), {}, 10, first_eight},
      {"a JSON object", "Severities", R"({"0":"S0"})", kNoSuchProcess, 0, first_eight},
      {"a JSON text", "Facilities", R"("core")", kNoSuchProcess, 0, three},
      {"a number among names", "Severities", R"(["a",5])", json::error::not_string, 0, first_eight},
      {"not JSON", "Facilities", R"(["a")", kParse, 0, three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettingRow(index_file, c.type, c.stored);
    auto names = extra.GetCustomNames(c.type);
    if (c.error == kParse) {
      ASSERT_FALSE(names);
      EXPECT_TRUE(IsParseError(names.error()));
    } else if (c.error) {
      EXPECT_EQ(ErrorOf(names), c.error);
    } else {
      ASSERT_TRUE(names) << names.error().message();
      EXPECT_EQ(names->size(), c.returned);
    }
    const bool sev = std::string_view(c.type) == "Severities";
    EXPECT_EQ(sev ? impl.CustomSeverityNames() : impl.CustomFacilityNames(), c.cache);
    for (std::size_t i = 0; i < c.cache.size(); ++i) {
      const auto n = static_cast<std::int32_t>(i);
      EXPECT_EQ(sev ? formatter.GetSeverityName(n) : formatter.GetFacilityName(n), c.cache[i]) << i;
    }
    const auto past = static_cast<std::int32_t>(c.cache.size());
    EXPECT_EQ(sev ? formatter.GetSeverityName(past) : formatter.GetFacilityName(past), "");
  }
  EXPECT_EQ(formatter.GetSeverityName(7), "S7");
  EXPECT_EQ(formatter.GetFacilityName(23), facilities[23]);

  // What the console stores it reads back.
  ASSERT_TRUE(extra.SetCustomNames("Facilities", {"edge", "core"}));
  EXPECT_EQ(*extra.GetCustomNames("Facilities"), (std::vector<std::string>{"edge", "core"}));
  EXPECT_EQ(formatter.GetFacilityName(1), "core");

  impl.Detach();
  EXPECT_EQ(impl.CustomSeverityNames(), std::vector<std::string>(8));
  EXPECT_EQ(impl.CustomFacilityNames(), std::vector<std::string>(24));
  EXPECT_EQ(formatter.GetSeverityName(7), "");
  EXPECT_EQ(formatter.GetFacilityName(1), "");
}

// Stored names, whatever their UTF-8 byte order, listed in UTF-16 code-unit order: capitals
// first, and U+10000 (a surrogate pair) before U+E000.
const std::vector<std::string> kUnsortedNames = {"b", "B", "a", "\xEE\x80\x80", "\xF0\x90\x80\x80"};
const std::vector<std::string> kSortedNames = {"B", "a", "b", "\xF0\x90\x80\x80", "\xEE\x80\x80"};

// The names of `all` that are among kUnsortedNames, in the order listed (a fresh storage holds
// items of its own).
std::vector<std::string> OwnNames(const std::vector<std::string>& all) {
  std::vector<std::string> own;
  for (const std::string& n : all)
    if (std::find(kUnsortedNames.begin(), kUnsortedNames.end(), n) != kUnsortedNames.end())
      own.push_back(n);
  return own;
}

void ExpectNamesInCodeUnitOrder(ManagerImpl& impl) {
  IViewLayouts& layouts = impl;
  IViewPresets& presets = impl;
  IReportTemplates& templates = impl;
  for (const std::string& name : kUnsortedNames) {
    view::Layout layout;
    layout.name = name;
    ASSERT_TRUE(layouts.AddViewLayout(layout)) << name;
    view::Preset preset;
    preset.name = name;
    ASSERT_TRUE(presets.AddViewPreset(preset)) << name;
    report::Template t;
    t.name = name;
    ASSERT_TRUE(templates.AddReportTemplate(t)) << name;
  }
  auto layout_names = layouts.EnumViewLayoutNames();
  ASSERT_TRUE(layout_names) << layout_names.error().message();
  EXPECT_EQ(OwnNames(*layout_names), kSortedNames);
  auto preset_names = presets.EnumViewPresetNames();
  ASSERT_TRUE(preset_names) << preset_names.error().message();
  EXPECT_EQ(OwnNames(*preset_names), kSortedNames);
  EXPECT_TRUE(std::is_sorted(preset_names->begin(), preset_names->end(),
                             [](const std::string& a, const std::string& b) {
                               return core::Utf8ToWide(a) < core::Utf8ToWide(b);
                             }));
  auto template_names = templates.EnumReportTemplateNames();
  ASSERT_TRUE(template_names) << template_names.error().message();
  EXPECT_EQ(OwnNames(*template_names), kSortedNames);
}

// A name that is not stored, of every stored kind.
void ExpectMissingIsSqliteNotFound(ManagerImpl& impl) {
  EXPECT_TRUE(IsSqliteNotFound(static_cast<IViewLayouts&>(impl).LoadViewLayout("none").error()));
  EXPECT_TRUE(IsSqliteNotFound(static_cast<IViewPresets&>(impl).LoadViewPreset("none").error()));
  EXPECT_TRUE(
      IsSqliteNotFound(static_cast<IReportTemplates&>(impl).LoadReportTemplate("none").error()));
  for (const char* kind : {"FD", "FC", "FL"}) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(
        IsSqliteNotFound(static_cast<IStorageExtra&>(impl).LoadNamedBlob(kind, "none").error()));
  }
}

// A stored layout whose text is not JSON: the list leaves it out and keeps the others, loading it
// by name gives the parser's error. `add_raw` stores a text as it is.
void ExpectDamagedItemSkipped(
    ManagerImpl& impl, const std::function<void(const std::string&, const std::string&)>& add_raw) {
  IViewLayouts& layouts = impl;
  view::Layout good;
  good.name = "Good";
  good.description = "kept";
  ASSERT_TRUE(layouts.AddViewLayout(good));
  add_raw("Broken", R"({"name":"Broken","description":)");
  std::vector<view::Layout> list;
  auto counter = layouts.LoadViewLayouts(-1, list);
  ASSERT_TRUE(counter) << counter.error().message();
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& l) { return l.name == "Good"; }),
            1);
  EXPECT_EQ(
      std::count_if(list.begin(), list.end(), [](const auto& l) { return l.name == "Broken"; }), 0);
  auto broken = layouts.LoadViewLayout("Broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(IsParseError(broken.error()));
  EXPECT_EQ(layouts.LoadViewLayout("Good")->description, "kept");
}

// Local mode beside the real server.
using NamedItemsLocalTest = brd_test::ManagerLocalTest;

fs::path LocalIndexFile() { return brd_test::TwoPrograms::StorageDir() / "storage7.index"; }

TEST_F(NamedItemsLocalTest, CustomNamesOverTheDefaultNames) {
  RunCustomNamesTable(impl_, LocalIndexFile());
}

TEST_F(NamedItemsLocalTest, NamesAreListedInCodeUnitOrder) { ExpectNamesInCodeUnitOrder(impl_); }

TEST_F(NamedItemsLocalTest, AMissingNameIsSqliteError12) { ExpectMissingIsSqliteNotFound(impl_); }

TEST_F(NamedItemsLocalTest, ADamagedStoredItemIsLeftOutOfTheList) {
  ExpectDamagedItemSkipped(impl_, [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(impl_.StorageIndex().AddNamedItem("ViewLayouts", name, text));
  });
  // JSON that is not an object is left out locally too; by name it is a wrong kind.
  ASSERT_TRUE(impl_.StorageIndex().AddNamedItem("ViewLayouts", "Array", "[1,2]"));
  std::vector<view::Layout> list;
  ASSERT_TRUE(static_cast<IViewLayouts&>(impl_).LoadViewLayouts(-1, list));
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& l) { return l.name.empty(); }),
            0);
  EXPECT_TRUE(IsSqliteNotFound(static_cast<IViewLayouts&>(impl_).LoadViewLayout("Array").error()));
}

// Every named-item and named-blob operation shows the wait cursor while it runs, on the index as
// well as remotely, and takes it away again.
TEST_F(NamedItemsLocalTest, LocalCallsShowTheWaitCursor) {
  int depth = 0;
  int shown = 0;
  console::ShellHooks hooks;
  hooks.wait_cursor = [&](bool on) {
    depth += on ? 1 : -1;
    if (on) ++shown;
  };
  impl_.SetHooks(std::move(hooks));
  IViewLayouts& layouts = impl_;
  IStorageExtra& extra = impl_;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"LoadViewLayout", [&] { (void)layouts.LoadViewLayout("x"); }},
      {"EnumViewLayoutNames", [&] { (void)layouts.EnumViewLayoutNames(); }},
      {"LoadViewLayouts",
       [&] {
         std::vector<view::Layout> out;
         (void)layouts.LoadViewLayouts(-1, out);
       }},
      {"EnumInstalledViewLayoutNames", [&] { (void)layouts.EnumInstalledViewLayoutNames(); }},
      {"GetCustomNames", [&] { (void)extra.GetCustomNames("Severities"); }},
      {"EnumNamedBlobNames", [&] { (void)extra.EnumNamedBlobNames("FL"); }},
      {"EnumInstalledNamedBlobs", [&] { (void)extra.EnumInstalledNamedBlobs("FL"); }},
      {"DeleteNamedBlob", [&] { (void)extra.DeleteNamedBlob("FL", "x"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const int before = shown;
    call();
    EXPECT_GT(shown, before);
    EXPECT_EQ(depth, 0);
  }
}

// Remote mode against the real server object.
using NamedItemsRemoteTest = brd_test::ManagerRemoteTest;

TEST_F(NamedItemsRemoteTest, CustomNamesOverTheDefaultNames) {
  Attach("admin");
  RunCustomNamesTable(impl_, Server().StorageIndex().GetStoragePath() / "storage7.index");
}

TEST_F(NamedItemsRemoteTest, NamesAreListedInCodeUnitOrder) {
  Attach("admin");
  ExpectNamesInCodeUnitOrder(impl_);
}

TEST_F(NamedItemsRemoteTest, AMissingNameIsSqliteError12) {
  Attach("admin");
  ExpectMissingIsSqliteNotFound(impl_);
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote());
}

TEST_F(NamedItemsRemoteTest, ADamagedStoredItemIsLeftOutOfTheList) {
  Attach("admin");
  ExpectDamagedItemSkipped(impl_, [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(Server().StorageIndex().AddNamedItem("ViewLayouts", name, text));
  });
}

// The access queries only ask: a server that went away answers "no" without ending the session,
// which the next request does.
TEST_F(NamedItemsRemoteTest, AFailedAccessQueryIsNoAndKeepsTheSession) {
  Attach("admin");
  IStorageExtra& extra = impl_;
  EXPECT_TRUE(extra.GetCustomNamesAccess());
  EXPECT_TRUE(extra.GetNamedBlobAccess("FL"));
  int told = 0;
  console::ShellHooks hooks;
  hooks.session_lost = [&](const error_code&) { ++told; };
  impl_.SetHooks(std::move(hooks));
  server_.reset();
  EXPECT_FALSE(extra.GetCustomNamesAccess());
  EXPECT_FALSE(extra.GetNamedBlobAccess("FL"));
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote());
  auto names = extra.EnumNamedBlobNames("FL");
  ASSERT_FALSE(names);
  EXPECT_TRUE(IsConnectionError(names.error())) << names.error().message();
  EXPECT_EQ(told, 1);
}

// With no connection the installed items still come from this installation; everything else
// fails with 22.
class NamedItemsNoneTest : public brd_test::DataRootTest {};

TEST_F(NamedItemsNoneTest, InstalledItemsAreReadFromThisInstallation) {
  ManagerImpl impl;
  ASSERT_TRUE(static_cast<IManager&>(impl).IsDisconnected());
  // No Installation folder at all: empty lists, and no operation says "not in this mode".
  IViewLayouts& layouts = impl;
  IReportTemplates& templates = impl;
  IStorageExtra& extra = impl;
  EXPECT_TRUE(layouts.EnumInstalledViewLayoutNames()->empty());
  EXPECT_TRUE(extra.EnumInstalledNamedBlobs("FD")->empty());
  for (const auto& row : brd_test::DispatchRows()) {
    if (row.offline) { EXPECT_NE(row.call(impl), brd_test::kInvalid) << row.name; }
  }
  impl.Detach();  // a new session reads the folder again

  const fs::path install = core::GetInstallDir();
  brd_test::WriteText(install / "ViewLayouts" / "Errors.layout",
                      R"({"version":"7","description":"errors only"})");
  brd_test::WriteText(install / "ReportTemplates" / "Daily.report",
                      R"({"name":"Weekly","description":"every day"})");
  brd_test::WriteText(install / "ReportTemplates" / "Notes.txt", R"({"name":"Notes"})");
  brd_test::WriteText(install / "FL" / "blocked.fl",
                      "bad senders\r\n---\r\n10.0.0.1\r\n---\r\n10.0.0.2");
  EXPECT_EQ(*layouts.EnumInstalledViewLayoutNames(), std::vector<std::string>{"Errors"});
  EXPECT_EQ(layouts.LoadInstalledViewLayout("Errors")->description, "errors only");
  EXPECT_EQ(*templates.EnumInstalledReportTemplateNames(), std::vector<std::string>{"Daily"});
  auto daily = templates.LoadInstalledReportTemplate("Daily");
  ASSERT_TRUE(daily) << daily.error().message();
  EXPECT_EQ(daily->name, "Daily");
  EXPECT_EQ(daily->description, "every day");
  auto headers = extra.EnumInstalledNamedBlobs("FL");
  ASSERT_TRUE(headers) << headers.error().message();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].name, "blocked");
  EXPECT_EQ((*headers)[0].description, "bad senders");
  EXPECT_EQ((*headers)[0].count, -1);
  // Only the header goes: a separator line inside the content stays.
  EXPECT_EQ(*extra.LoadInstalledNamedBlob("FL", "blocked"), "10.0.0.1\r\n---\r\n10.0.0.2");
  EXPECT_EQ(extra.LoadInstalledNamedBlob("FL", "Blocked").error(), brd_test::kNoSuchFile);
  EXPECT_EQ(layouts.LoadInstalledViewLayout("Missing").error(), brd_test::kNoSuchFile);
  // The stored ones need a connection.
  EXPECT_EQ(extra.EnumNamedBlobNames("FL").error(), brd_test::kInvalid);
  EXPECT_EQ(layouts.LoadViewLayout("Errors").error(), brd_test::kInvalid);
}

// A previous version's storage folder holds no named items, blobs or custom names and takes no
// change.
TEST_F(NamedItemsNoneTest, APreviousVersionFolderHasNoneAndTakesNoChange) {
  const fs::path folder = brd_test::ProgramDataDir() / "old-storage";
  brd_test::MakeLegacyIndex(folder, "INSERT INTO Settings VALUES('timezone','UTC');");
  ManagerImpl impl;
  ASSERT_TRUE(impl.AttachStorageFolder(folder));
  IViewLayouts& layouts = impl;
  IReportTemplates& templates = impl;
  IStorageExtra& extra = impl;
  view::Layout layout;
  layout.name = "New";
  EXPECT_EQ(layouts.AddViewLayout(layout).error(), kIndexReadOnly);
  EXPECT_EQ(layouts.EditViewLayout(layout).error(), kIndexReadOnly);
  EXPECT_EQ(layouts.DeleteViewLayout("New").error(), kIndexReadOnly);
  strg::BlobHeader header;
  header.name = "New";
  EXPECT_EQ(extra.AddNamedBlob("FC", header, "x").error(), kIndexReadOnly);
  EXPECT_EQ(extra.EditNamedBlob("FC", header, "x").error(), kIndexReadOnly);
  EXPECT_EQ(extra.DeleteNamedBlob("FC", "New").error(), kIndexReadOnly);
  EXPECT_EQ(extra.SetCustomNames("Severities", {"x"}).error(), kIndexReadOnly);
  EXPECT_FALSE(extra.GetCustomNamesAccess());
  EXPECT_FALSE(extra.GetNamedBlobAccess("FC"));
  EXPECT_FALSE(layouts.GetViewLayoutAccess());

  EXPECT_TRUE(layouts.EnumViewLayoutNames()->empty());
  EXPECT_TRUE(templates.EnumReportTemplateNames()->empty());
  EXPECT_TRUE(extra.EnumNamedBlobNames("FC")->empty());
  std::vector<view::Layout> items;
  EXPECT_EQ(*layouts.LoadViewLayouts(-1, items), 1);
  EXPECT_TRUE(items.empty());
  std::vector<strg::BlobHeader> blobs;
  EXPECT_EQ(*extra.EnumNamedBlobs("FC", -1, blobs), 1);
  EXPECT_TRUE(blobs.empty());
  EXPECT_TRUE(IsSqliteNotFound(layouts.LoadViewLayout("New").error()));
  EXPECT_TRUE(IsSqliteNotFound(extra.LoadNamedBlob("FC", "New").error()));
  // No custom names: the defaults.
  EXPECT_TRUE(extra.GetCustomNames("Severities")->empty());
  EXPECT_EQ(static_cast<IFormatter&>(impl).GetSeverityName(0), "Emergency");
  impl.Detach();
}

// Replies the real server never gives, from a scripted peer.
using NamedItemsStubTest = brd_test::ManagerStubTest;

TEST_F(NamedItemsStubTest, RepliesThatFailAndRepliesThatAreRead) {
  IViewLayouts& layouts = impl_;
  IStorageExtra& extra = impl_;
  using Call = std::function<error_code()>;
  const Call load_layouts = [&] {
    std::vector<view::Layout> out;
    return ErrorOf(layouts.LoadViewLayouts(-1, out));
  };
  const Call layout_names = [&] { return ErrorOf(layouts.EnumViewLayoutNames()); };
  const Call load_layout = [&] { return ErrorOf(layouts.LoadViewLayout("x")); };
  const Call blob_list = [&] {
    std::vector<strg::BlobHeader> out;
    return ErrorOf(extra.EnumNamedBlobs("FL", -1, out));
  };
  const Call blob_names = [&] { return ErrorOf(extra.EnumNamedBlobNames("FL")); };
  const Call load_blob = [&] { return ErrorOf(extra.LoadNamedBlob("FL", "x")); };
  const Call installed_blobs = [&] { return ErrorOf(extra.EnumInstalledNamedBlobs("FL")); };
  const Call installed_blob = [&] { return ErrorOf(extra.LoadInstalledNamedBlob("FL", "x")); };
  const Call custom_names = [&] { return ErrorOf(extra.GetCustomNames("Facilities")); };
  const error_code kWrongKind = strg::MakeSqliteError(12);
  const error_code kParse = json::error::syntax;  // any error of the parser
  const error_code kOk;

  struct Case {
    const char* name;
    const Call* call;
    const char* body;
    error_code error;
  };
  const Case cases[] = {
      {"item list: empty body", &load_layouts, "", kWrongKind},
      {"item list: not an object", &load_layouts, "[]", kWrongKind},
      {"item list: not JSON", &load_layouts, "{", kParse},
      {"item list: \"items\" without \"ch\"", &load_layouts, R"({"items":[]})",
       json::error::not_found},
      {"item list: \"ch\" 2.5", &load_layouts, R"({"ch":2.5})", json::error::not_exact},
      {"item list: \"ch\" a text", &load_layouts, R"({"ch":"2"})", json::error::not_number},
      {"item list: \"ch\" 2.0 without \"items\"", &load_layouts, R"({"ch":2.0})", kOk},
      {"item names: empty body", &layout_names, "", kWrongKind},
      {"item names: not an array", &layout_names, R"({"a":1})", kWrongKind},
      {"item names: a number among names", &layout_names, R"(["a",1])", json::error::not_string},
      {"item: empty body", &load_layout, "", kWrongKind},
      {"item: not an object", &load_layout, "[1]", kWrongKind},
      {"item: not JSON", &load_layout, "{\"name\":", kParse},
      {"blob list: empty body", &blob_list, "", kParse},
      {"blob list: not an object", &blob_list, "[]", kWrongKind},
      {"blob list: without \"items\"", &blob_list, R"({"ch":1})", json::error::not_found},
      {"blob list: \"items\" not an array", &blob_list, R"({"ch":1,"items":{}})",
       json::error::not_array},
      {"blob list: \"items\" without \"ch\"", &blob_list, R"({"items":[]})",
       json::error::not_found},
      {"blob list: \"ch\" 2.5", &blob_list, R"({"items":[],"ch":2.5})", json::error::not_exact},
      {"blob list: \"ch\" 2.0", &blob_list, R"({"items":[],"ch":2.0})", kOk},
      {"blob names: empty body", &blob_names, "", kParse},
      {"blob names: not an array", &blob_names, "{}", kWrongKind},
      {"blob names: a number among names", &blob_names, R"(["a",2])", json::error::not_string},
      {"blob: empty body", &load_blob, "", kParse},
      {"blob: not a text", &load_blob, "5", kWrongKind},
      {"installed blobs: not an array", &installed_blobs, "{}", brd_test::kNoSuchFile},
      {"installed blob: not a text", &installed_blob, "{}", brd_test::kNoSuchFile},
      {"custom names: empty body", &custom_names, "", kOk},
      {"custom names: an object", &custom_names, "{}", kNoSuchProcess},
      {"custom names: a number among names", &custom_names, R"(["a",1])", json::error::not_string},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::RecorderReply reply;
    reply.body = c.body;
    recorder_.SetReplyScript({reply});
    const error_code ec = (*c.call)();
    if (c.error == kParse)
      EXPECT_TRUE(IsParseError(ec));
    else
      EXPECT_EQ(ec, c.error) << ec.message();
  }
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsRemote());
}

// What a good reply gives, and that a bad one leaves the caller's list alone.
TEST_F(NamedItemsStubTest, ListRepliesFillTheCallersList) {
  IViewLayouts& layouts = impl_;
  IStorageExtra& extra = impl_;
  brd_test::RecorderReply names;
  names.body = R"(["b","B","a"])";
  brd_test::RecorderReply blobs;
  blobs.body = R"({"ch":9223372036854775807,"items":[{"name":"x","description":"d","count":3}]})";
  brd_test::RecorderReply bad_blobs;
  bad_blobs.body = R"({"ch":1.5,"items":[{"name":"y"}]})";
  brd_test::RecorderReply counter_only;
  counter_only.body = R"({"ch":7})";
  recorder_.SetReplyScript({names, blobs, bad_blobs, counter_only});
  EXPECT_EQ(*layouts.EnumViewLayoutNames(), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(LastRequest().target, "/api/view-layout-names");
  std::vector<strg::BlobHeader> list;
  EXPECT_EQ(*extra.EnumNamedBlobs("FL", 4, list), INT64_MAX);
  EXPECT_EQ(LastRequest().target, "/api/fl-list?ch=4");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "x");
  EXPECT_EQ(list[0].count, 3);
  EXPECT_FALSE(extra.EnumNamedBlobs("FL", -1, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "x");
  std::vector<view::Layout> layouts_list;
  EXPECT_EQ(*layouts.LoadViewLayouts(-1, layouts_list), 7);
  EXPECT_EQ(LastRequest().target, "/api/view-layouts?ch=-1");
  EXPECT_TRUE(layouts_list.empty());
}

}  // namespace
