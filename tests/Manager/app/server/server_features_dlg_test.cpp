// The features list under Xvfb: remotely against the in-process server (the next name, a
// feature added by someone else, delete and its neighbour, an unknown kind, command 254, the
// read-only list of an Observer) and locally with the real Brd7Server and Brd7Collector (a
// files feature made from its template, resumed from now, suspended and resumed from a time
// before the messages it wrote, which it then writes again; the resume menus; a time picked on
// a machine east of UTC sent as UTC; a reload that fails).

#include "Manager/app/server/server_features_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/datectrl.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/timectrl.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <stdio.h>
#include <map>
#include <string>
#include <vector>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/server/feature_files_editor.h"
#include "Manager/app/server/server_feature_dlg.h"
#include "Manager/shell/feature_list_rules.h"
#include "core/core_common.h"
#include "server/feature_files.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/list_dialog_script.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_zone.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_cells.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::App;

// The list and the feature editors it opens, driven in place of a person; boxes answer OK.
struct FeatureListScript : brd_test::ListDialogScript<CServerFeaturesDlg, CServerFeatureDlgBase> {
  FeatureListScript() : ListDialogScript(wxID_OK) {}
};

std::vector<std::string> MenuTexts(wxMenu& menu) {
  std::vector<std::string> texts;
  for (wxMenuItem* item : menu.GetMenuItems())
    texts.push_back(item->IsSeparator() ? "-" : FromWx(item->GetItemLabelText()));
  return texts;
}

std::vector<std::string> RowNames(const CServerFeaturesDlg& list) {
  std::vector<std::string> names;
  for (std::int64_t id : list.DisplayOrder())
    for (const auto& record : list.Records())
      if (record->id == id) names.push_back(record->cfg.name);
  return names;
}

std::string SelectedName(const CServerFeaturesDlg& list) {
  const CServerFeatureRecord* record = list.SelectedRecord();
  return record != nullptr ? record->cfg.name : std::string();
}

fs::path StateFile(std::int64_t id) {
  return core::FeatureFile(core::GetFeatureStoreDir(false), id);
}

class ServerFeaturesDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  // Adds a feature through the API as the administrator; its id.
  std::int64_t AddByApi(const std::string& name, const std::string& kind, bool active = true) {
    if (admin_sid_.empty()) admin_sid_ = Login("admin");
    json::object doc{{"name", name}, {"kind", kind}, {"active", active}, {"suspended", true}};
    const auto reply = Call(admin_sid_, "POST", "/api/feature", json::serialize(doc));
    EXPECT_EQ(reply.status, 200) << reply.body;
    boost::system::error_code ec;
    const json::value id = json::parse(reply.body, ec);
    EXPECT_FALSE(ec) << reply.body;
    return !ec && id.is_object() ? id.at("id").to_number<std::int64_t>() : -1;
  }
  std::string admin_sid_;
};

TEST_F(ServerFeaturesDlgTest, ListGroupsRowsNamesTheNextFeatureAndFollowsOthersChanges) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  for (const char* name : {"Feature 2", "Feature 10", "Feature 007", "Feature 3a", "Features 9",
                           "Feature -4"})
    AddByApi(name, "WF");
  const std::int64_t inactive = AddByApi("Old", "SE", false);
  // A kind this console does not know, as a later version may store: the API refuses it, so
  // the stored file is changed as such a version would write it.
  const std::int64_t unknown = AddByApi("Odd", "WF");
  {
    const std::filesystem::path file =
        core::GetFeatureConfigsDir(false) / (std::to_string(unknown) + ".json");
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json::value doc = json::parse(text);
    doc.as_object()["kind"] = "ZZ";
    std::ofstream(file, std::ios::trunc) << json::serialize(doc);
  }

  FeatureListScript d;
  std::int32_t next = 0;
  std::vector<std::string> rows, rows_after_add, rows_after_delete;
  std::string title, open_text, type_of_unknown, selected_after_delete, selected_after_last;
  std::vector<std::string> add_menu, context_of_unknown;
  bool resume_enabled_inactive = false, suspend_enabled_inactive = true;
  d.on_list = [&](CServerFeaturesDlg& list) {
    title = FromWx(list.GetTitle());
    open_text = FromWx(list.OpenButton()->GetLabel());
    next = list.NextNumber();
    rows = RowNames(list);
    add_menu = MenuTexts(*list.MakeAddMenu());
    brd_test::ExpectListScreenshot(list, "server-features-list");

    // An unknown kind opens nothing and shows as "Unknown".
    list.SelectById(unknown);
    wxVariant type;
    list.List()->GetModel()->GetValue(type, list.List()->GetSelection(), 3);
    type_of_unknown = FromWx(type.GetString());
    const int editors = d.editors_shown;
    list.OnOpen();
    EXPECT_EQ(d.editors_shown, editors);
    context_of_unknown = MenuTexts(*list.MakeContextMenu());

    // Inactive and stored suspended: Resume, not Suspend.
    list.SelectById(inactive);
    resume_enabled_inactive = list.ResumeButton()->IsEnabled();
    suspend_enabled_inactive = list.SuspendButton()->IsEnabled();

    // Someone else adds a feature; the next action shows it, and the next number follows.
    AddByApi("Feature 40", "FS");
    list.SelectById(unknown);
    list.OnDelete();
    rows_after_add = RowNames(list);
    selected_after_delete = SelectedName(list);
    EXPECT_EQ(list.NextNumber(), 41);

    // The last row of the display: the row before it takes the selection.
    const std::vector<std::int64_t> order = list.DisplayOrder();
    list.SelectById(order.back());
    list.OnDelete();
    rows_after_delete = RowNames(list);
    selected_after_last = SelectedName(list);
  };
  App().Commands().Run(kCmdFeatures);
  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().message;

  EXPECT_EQ(title, "Server Features");
  EXPECT_EQ(open_text, "\u270E Configure...");
  EXPECT_EQ(next, 11);
  // Active ones by name, then the inactive group.
  EXPECT_EQ(rows, (std::vector<std::string>{"Feature -4", "Feature 007", "Feature 10",
                                            "Feature 2", "Feature 3a", "Features 9", "Odd",
                                            "Old"}));
  EXPECT_EQ(add_menu, (std::vector<std::string>{"Export to Files", "Export to DB (ODBC)",
                                                "Forward to Syslog Server", "Send Emails",
                                                "Send HTTP Requests", "Execute Program/Script"}));
  EXPECT_EQ(type_of_unknown, "Unknown");
  EXPECT_EQ(context_of_unknown,
            (std::vector<std::string>{"\u25B6 Resume", "-", "\u270E Configure...",
                                      "\u274C Delete"}));
  EXPECT_TRUE(resume_enabled_inactive);
  EXPECT_FALSE(suspend_enabled_inactive);
  ASSERT_EQ(d.Boxes().size(), 2u);
  EXPECT_EQ(d.Boxes()[0].message,
            "Are you sure you want to delete the items listed below?\n\nFeature: Odd");
  EXPECT_EQ(rows_after_add, (std::vector<std::string>{"Feature -4", "Feature 007", "Feature 10",
                                                      "Feature 2", "Feature 3a", "Feature 40",
                                                      "Features 9", "Old"}));
  EXPECT_EQ(selected_after_delete, "Old");
  EXPECT_EQ(rows_after_delete.size(), 7u);
  EXPECT_EQ(selected_after_last, "Features 9");
}

// At the size the list opens with, every kind's type name shows whole, the longest
// ("Execute Program/Script") as well.
TEST_F(ServerFeaturesDlgTest, TypesShowWholeAtTheOpeningSize) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::int64_t> ids;
  for (const char* kind : {"WF", "SE", "EO", "EC", "SH", "FS"}) ids.push_back(AddByApi(kind, kind));
  FeatureListScript d;
  std::vector<std::string> cut, types;
  d.on_list = [&](CServerFeaturesDlg& list) {
    brd_test::ExpectListScreenshot(list, "server-features-types");
    cut = brd_test::CutCells(*list.List(), 3);
    for (std::int64_t id : ids) {
      list.SelectById(id);
      wxVariant type;
      list.List()->GetModel()->GetValue(type, list.List()->GetSelection(), 3);
      types.push_back(FromWx(type.GetString()));
    }
  };
  ASSERT_TRUE(App().Commands().Run(kCmdFeatures));
  EXPECT_EQ(d.lists_shown, 1);
  EXPECT_NE(std::find(types.begin(), types.end(), "Execute Program/Script"), types.end());
  EXPECT_TRUE(cut.empty()) << "cut: " << testing::PrintToString(cut);
}

TEST_F(ServerFeaturesDlgTest, AnObserverSeesTheListReadOnly) {
  ConnectAs("observer");
  ASSERT_FALSE(HasFatalFailure());
  AddByApi("Feature 1", "WF");

  FeatureListScript d;
  std::string title, open_text, editor_title;
  bool add = true, remove = true, suspend = true, resume = true, apply = true;
  std::size_t rows_after_key = 0;
  std::vector<std::string> context;
  d.on_editor.push_back([&](CServerFeatureDlgBase& editor) {
    editor_title = FromWx(editor.GetTitle());
    apply = editor.ApplyButton().IsEnabled();
  });
  d.on_list = [&](CServerFeaturesDlg& list) {
    title = FromWx(list.GetTitle());
    open_text = FromWx(list.OpenButton()->GetLabel());
    list.SelectById(list.Records().front()->id);
    add = list.AddButton()->IsEnabled();
    remove = list.DeleteButton()->IsEnabled();
    suspend = list.SuspendButton()->IsEnabled();
    resume = list.ResumeButton()->IsEnabled();
    context = MenuTexts(*list.MakeContextMenu());
    list.List()->SetFocus();
    brd_test::PressDialogKey(list, WXK_DELETE);
    rows_after_key = list.Records().size();
    list.OnOpen();
  };
  CServerFeaturesDlg(nullptr).DoModal();
  EXPECT_EQ(title, "Server Features (Read Only)");
  EXPECT_EQ(open_text, "\U0001F441 View...");
  EXPECT_FALSE(add);
  EXPECT_FALSE(remove);
  EXPECT_FALSE(suspend);
  EXPECT_FALSE(resume);
  EXPECT_EQ(context, std::vector<std::string>{"\U0001F441 View..."});
  EXPECT_TRUE(d.Boxes().empty());
  EXPECT_EQ(rows_after_key, 1u);
  EXPECT_EQ(d.editors_shown, 1);
  EXPECT_EQ(editor_title, "Export to Files (Read Only)");
  EXPECT_FALSE(apply);
}

TEST_F(ServerFeaturesDlgTest, AnEmptyListShowsTheHintAndOffersOnlyAdd) {
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  FeatureListScript d;
  bool hint = false, add = false, open = true, remove = true, suspend = true, resume = true;
  std::int32_t next = 0;
  d.on_list = [&](CServerFeaturesDlg& list) {
    hint = list.ShowsEmptyHint();
    add = list.AddButton()->IsEnabled();
    open = list.OpenButton()->IsEnabled();
    remove = list.DeleteButton()->IsEnabled();
    suspend = list.SuspendButton()->IsEnabled();
    resume = list.ResumeButton()->IsEnabled();
    next = list.NextNumber();
    brd_test::ExpectListScreenshot(list, "server-features-empty");
  };
  CServerFeaturesDlg(nullptr).DoModal();
  EXPECT_TRUE(hint);
  EXPECT_TRUE(add);
  EXPECT_FALSE(open);
  EXPECT_FALSE(remove);
  EXPECT_FALSE(suspend);
  EXPECT_FALSE(resume);
  EXPECT_EQ(next, 1);
}

// Local mode, end to end: the template's files feature writes what `logger` sends through the
// real collector and server, and a resume from an earlier time writes the messages again.
TEST_F(ServerFeaturesDlgTest, FilesFeatureFromItsTemplateExportsAndReExports) {
  const std::uint16_t udp = brd_test::FreeLoopbackPort();
  ASSERT_NE(udp, 0);
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(udp)));
  programs.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  ASSERT_FALSE(HasFatalFailure());
  const fs::path out = brd_test::TestRoot() / "features-list-out";
  fs::remove_all(out);
  fs::create_directories(out);
  const auto exported_count = [&](const std::string& marker) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string text = brd_test::ReadText(it->path());
      for (std::size_t at = text.find(marker); at != std::string::npos;
           at = text.find(marker, at + 1))
        ++count;
    }
    return count;
  };

  FeatureListScript d;
  std::int64_t id = -1;
  std::string state_after_create, menu_before, menu_after;
  std::string state_file_kept, state_file_dropped;
  bool exported_once = false, exported_twice = false;
  const std::string marker = "wf-list-marker";
  d.on_editor.push_back([&](CServerFeatureDlgBase& editor) {
    auto& files = dynamic_cast<CFPGFwdFiles&>(editor.Editor());
    files.ExporterCategory()->FolderItem()->SetValueFromString(ToWx(out.string()));
    editor.OnOK();
  });
  std::string picked_from;
  d.on_other = [&](wxDialog& dialog) {
    auto* picker = dynamic_cast<CChooseDateTimeDlg*>(&dialog);
    if (picker == nullptr) return static_cast<int>(wxID_CANCEL);
    brd_test::WhenShown(*picker, [picker, &picked_from] {
      // An hour back: before every message of this test.
      const wxDateTime earlier = wxDateTime::Now() - wxTimeSpan::Hour();
      picker->DatePicker()->SetValue(earlier);
      picker->TimePicker()->SetValue(earlier);
      picker->OnOk();
      picked_from = picker->Result();
    });
    return static_cast<int>(wxID_NONE);
  };
  d.on_list = [&](CServerFeaturesDlg& list) {
    list.OnNewFeature("WF");
    ASSERT_NE(list.SelectedRecord(), nullptr);
    id = list.SelectedRecord()->id;
    wxVariant state;
    list.List()->GetModel()->GetValue(state, list.List()->GetSelection(), 1);
    state_after_create = FromWx(state.GetString());
    menu_before = std::to_string(list.MakeResumeMenu(id)->GetMenuItemCount());

    list.OnResumeCommand(3068);  // from now
    exported_once = brd_test::WaitUntil(
        [&] {
          brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(udp),
                             "-p", "user.notice", marker});
          return brd_test::WaitUntil([&] { return exported_count(marker) > 0; }, 3s);
        },
        90s);
    list.SetSuspended(true, std::nullopt);
    // The worker keeps its position once it has run.
    brd_test::WaitUntil([&] { return fs::exists(StateFile(id)); }, 20s);
    menu_after = std::to_string(list.MakeResumeMenu(id)->GetMenuItemCount());
    const std::size_t before = exported_count(marker);
    list.OnResumeCommand(3069);  // from a date and time
    exported_twice =
        brd_test::WaitUntil([&] { return exported_count(marker) >= 2 * before; }, 60s);
  };
  CServerFeaturesDlg(App().MainFrame()).DoModal();
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().title << ": "
                                  << d.failures.front().message;
  EXPECT_EQ(state_after_create, "\u231B Suspended");
  EXPECT_EQ(menu_before, "2");
  EXPECT_EQ(menu_after, "3");
  EXPECT_TRUE(exported_once) << programs.server->Output();
  EXPECT_FALSE(picked_from.empty());
  EXPECT_TRUE(exported_twice);
  const json::value stored = json::parse(brd_test::ReadText(
      core::FeatureFile(core::GetFeatureConfigsDir(false), id)));
  EXPECT_EQ(stored.at_pointer("/name"), json::value("Feature 1"));
  EXPECT_EQ(stored.at_pointer("/suspended"), json::value(false));
  EXPECT_EQ(stored.at_pointer("/exp/dir"), json::value(out.string()));
}

// What each resume command sends, seen in the state file; and a reload that fails ends the
// list with 8.
TEST_F(ServerFeaturesDlgTest, ResumeCommandsKeepOrDropThePositionAndAFailedReloadCloses) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  IServerFeatures& features = App().GetInterface<IServerFeatures>();
  // Inactive: the server never runs it, so only the list changes its stored flag.
  json::value doc = console::NewFeatureTemplate("SH", "Feature 1");
  doc.as_object()["active"] = false;
  auto id = features.AddFeature(doc);
  ASSERT_TRUE(id);
  const fs::path state = StateFile(*id);
  fs::create_directories(state.parent_path());
  const auto jq_state = [&] {
    auto r = brd_test::RunTool({"jq", "-c", "has(\"ll\")", state.string()}, 10s);
    return r.out.substr(0, r.out.find('\n'));
  };

  FeatureListScript d;
  std::string kept, dropped;
  int code_seen = 0;
  bool suspended_before_failure = true;
  d.on_list = [&](CServerFeaturesDlg& list) {
    list.SelectById(*id);
    brd_test::WriteText(state, R"({"ll":1740817799999999,"fit":5})");
    list.OnResumeCommand(3067);  // from the suspension time: no "from"
    kept = jq_state();
    list.SetSuspended(true, std::nullopt);
    brd_test::WriteText(state, R"({"ll":1740817799999999,"fit":5})");
    list.OnResumeCommand(3068);  // from now: an empty "from"
    dropped = jq_state();
    suspended_before_failure = list.SelectedRecord() != nullptr &&
                               list.SelectedRecord()->cfg.suspended;
    // The feature folder becomes a file: the next reload fails and closes the list.
    const fs::path folder = core::GetFeatureConfigsDir(false);
    // Swapped in one step: a watcher that recreates a missing folder finds the file there.
    const fs::path file = brd_test::TestRoot() / "not-a-folder";
    std::ofstream(file) << "not a folder";
    EXPECT_EQ(renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_TRUE(fs::is_regular_file(folder));
    list.SetSuspended(true, std::nullopt);
    code_seen = list.IsModal() ? 0 : 1;
  };
  const int code = CServerFeaturesDlg(nullptr).DoModal();
  EXPECT_EQ(kept, "true");
  EXPECT_EQ(dropped, "false");
  EXPECT_FALSE(suspended_before_failure);
  EXPECT_EQ(code_seen, 1);
  EXPECT_EQ(code, CServerFeaturesDlg::kLoadFailed);
  ASSERT_FALSE(d.failures.empty());
  EXPECT_EQ(d.failures.back().title, "Unable to Load Features");
}

// "From Date/Time" on a machine in Berlin in summer (UTC+2): the time picked in the dialog is
// sent as UTC, which the state file's position (the microsecond before it) shows.
TEST_F(ServerFeaturesDlgTest, ResumeFromAPickedLocalTimeSendsItsUtc) {
  brd_test::ScopedTimeZone zone("Europe/Berlin");
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  IServerFeatures& features = App().GetInterface<IServerFeatures>();
  json::value doc = console::NewFeatureTemplate("SH", "Feature 1");
  doc.as_object()["active"] = false;  // never run: the state file keeps what the resume wrote
  auto id = features.AddFeature(doc);
  ASSERT_TRUE(id);
  const fs::path state = StateFile(*id);

  FeatureListScript d;
  std::string picked;
  d.on_other = [&](wxDialog& dialog) {
    auto* picker = dynamic_cast<CChooseDateTimeDlg*>(&dialog);
    if (picker == nullptr) return static_cast<int>(wxID_CANCEL);
    brd_test::WhenShown(*picker, [picker, &picked] {
      const wxDateTime local(1, wxDateTime::Jul, 2026, 14, 30, 5);
      picker->DatePicker()->SetValue(local);
      picker->TimePicker()->SetValue(local);
      picker->OnOk();
      picked = picker->Result();
    });
    return static_cast<int>(wxID_NONE);
  };
  std::string position;
  d.on_list = [&](CServerFeaturesDlg& list) {
    list.SelectById(*id);
    list.OnResumeCommand(console::kCmdResumeFromDateTime);
    auto r = brd_test::RunTool({"jq", "-c", ".ll", state.string()}, 10s);
    position = r.out.substr(0, r.out.find('\n'));
  };
  CServerFeaturesDlg(App().MainFrame()).DoModal();
  EXPECT_TRUE(d.failures.empty()) << d.failures.front().title << ": "
                                  << d.failures.front().message;
  EXPECT_EQ(picked, "2026-07-01T14:30:05");
  const auto utc = std::chrono::sys_days{std::chrono::year{2026} / 7 / 1} + 12h + 30min + 5s;
  const std::int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(utc.time_since_epoch()).count();
  EXPECT_EQ(position, std::to_string(micros - 1));
}

TEST_F(ServerFeaturesDlgTest, AListThatCannotBeLoadedIsNotShown) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const fs::path folder = core::GetFeatureConfigsDir(true);
  const fs::path file = brd_test::TestRoot() / "not-a-folder";
  std::ofstream(file) << "not a folder";
  ASSERT_EQ(renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE), 0);
  FeatureListScript d;
  EXPECT_EQ(CServerFeaturesDlg(App().MainFrame()).DoModal(), CServerFeaturesDlg::kLoadFailed);
  EXPECT_EQ(d.lists_shown, 0);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].title, "Unable to Load Features");
}

}  // namespace
