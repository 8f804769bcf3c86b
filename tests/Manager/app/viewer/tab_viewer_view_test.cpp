// The viewer tab's message grid hosted in a plain window: a page of 10,000 of 12,000 messages
// read from a storage folder written by the collector's own writer, the selection carried
// across a reload, the filter row, the copies read back from the clipboard (JSON lines that jq
// accepts; remotely the same text as the server's own "format-message" reply), the report
// entry enabled for one row only, a load error, and a picture of the grid.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "Manager/TabViewer/grid_copy.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/dialogs/progress_dlg.h"
#include "Manager/app/dialogs/report_filter_cells.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/shell/manager_impl.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

constexpr std::int64_t kViewerSecond = 1'000'000;

// A tab over the whole storage with a message and a severity column.
view::Tab ViewerTab() {
  view::Tab tab;
  tab.name = "All";
  tab.range.type = 4;
  tab.layout.columns = {{"Message", "{MESSAGE}", 300}, {"Severity", "{SEVERITY_NUM}", 80}};
  return tab;
}

// A plain window hosting the view, as the viewer frame does.
struct ViewerHost {
  explicit ViewerHost(view::Tab& tab) {
    frame = new wxFrame(nullptr, wxID_ANY, "Viewer grid test", wxDefaultPosition,
                        wxSize(800, 500));
    view = new CTabViewerView(frame, tab);
    frame->Show();
  }
  ~ViewerHost() { frame->Destroy(); }
  wxFrame* frame = nullptr;
  CTabViewerView* view = nullptr;
};

// Selects the display rows as the user does, with the grid's notification.
void SelectViewerRows(CTabViewerView& view, const std::vector<unsigned>& rows) {
  wxDataViewCtrl& grid = view.Grid();
  grid.UnselectAll();
  auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
  for (unsigned row : rows) grid.Select(model->GetItem(row));
  if (!rows.empty()) grid.SetCurrentItem(model->GetItem(rows.front()));
  wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, &grid, wxDataViewItem());
  grid.ProcessWindowEvent(changed);
}

using brd_test::ClipboardText;

// The progress dialog runs as it would for the user; any other dialog is answered OK.
std::function<int(wxDialog&)> LetProgressRun() {
  return [](wxDialog& dialog) {
    return dynamic_cast<CProgressDlg*>(&dialog) != nullptr ? static_cast<int>(wxID_NONE)
                                                           : static_cast<int>(wxID_OK);
  };
}

class LocalViewerTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    brd_test::RegisterPlainTabs();
    brd_test::WriteSettings(R"({"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    App().Openers().parser_issue = {};
    App().Session().Detach();
    App().ExitInstance();
    DataRootTest::TearDown();
  }
  // A storage folder of `count` messages a second apart, opened for viewing.
  void OpenStorageWith(int count) {
    const fs::path folder = brd_test::ProgramDataDir() / "viewed";
    fs::create_directories(folder);
    ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
    // Rows are shown only for originators the index knows.
    std::int64_t origin = -1;
    {
      strg::Index index;
      ASSERT_TRUE(index.Open(folder, date::locate_zone("Etc/UTC")));
      origin = brd_test::AddOriginator(index, "10.0.0.1", brd_test::AddParser(index, "p", ""),
                                       true);
      ASSERT_GE(origin, 0);
    }
    t0_ = brd_test::UtcMicros(2026, 12, 1, 10, 0);
    std::vector<strg::Message> messages;
    messages.reserve(count);
    for (int k = 0; k < count; ++k)
      messages.push_back(brd_test::StoredMessage(t0_ + k * kViewerSecond, origin,
                                                 "message \"" + std::to_string(k) + "\" text"));
    brd_test::WriteMessages(folder, messages);
    brd_test::DialogAnswerer answers;  // the read-only notice
    App().OpenStorageFolder(folder);
    ASSERT_TRUE(App().GetInterface<IManager>().IsStorageFolder());
  }
  std::int64_t t0_ = 0;
};

TEST_F(LocalViewerTest, APageOf10000KeepsItsSelectionAndCopiesJsonLines) {
  OpenStorageWith(12000);
  view::Tab tab = ViewerTab();
  ViewerHost host(tab);
  CTabViewerView& view = *host.view;
  EXPECT_EQ(view.EmptyText(), "Click \"\xE2\x86\xBB Refresh\" to load messages.");
  view.ResetPages();
  {
    brd_test::DialogAnswerer answers(LetProgressRun());
    ASSERT_TRUE(view.Reload(true));
    for (const auto& shown : answers.ShownDialogs())
      EXPECT_EQ(shown.type, typeid(CProgressDlg).name()) << shown.title;
  }
  ASSERT_EQ(view.ShownRows(), 10000u);
  EXPECT_EQ(view.Page().Rows().front().i, t0_);
  EXPECT_EQ(view.Page().Rows().back().i, t0_ + 9999 * kViewerSecond);
  EXPECT_EQ(view.Page().Rows()[3].c,
            (std::vector<std::string>{"message \"3\" text", "6"}));
  EXPECT_EQ(view.EmptyText(), "");
  EXPECT_GE(view.LastLoadTime(), 1);

  // The selection and the focus survive a reload of the page.
  std::vector<std::int64_t> focused;
  view.m_sendToFrame = [&](int message, long wparam, std::int64_t id) {
    EXPECT_EQ(message, 2024);
    EXPECT_EQ(wparam, 1000);
    focused.push_back(id);
  };
  SelectViewerRows(view, {10, 11, 12, 13, 14});
  EXPECT_EQ(view.SelectedRowCount(), 5u);
  ASSERT_FALSE(focused.empty());
  EXPECT_EQ(focused.back(), t0_ + 10 * kViewerSecond);
  {
    brd_test::DialogAnswerer answers(LetProgressRun());
    ASSERT_TRUE(view.Reload(true));
  }
  EXPECT_EQ(view.SelectedRowCount(), 5u);
  std::set<std::int64_t> want;
  for (int k = 10; k < 15; ++k) want.insert(t0_ + k * kViewerSecond);
  EXPECT_EQ(view.Page().SelectedIds(), want);
  EXPECT_EQ(view.Page().FocusedId(), t0_ + 10 * kViewerSecond);

  // Five rows as JSON: five lines, each a JSON object jq reads.
  view.RunMenuCommand(CTabViewerView::kCmdCopyJson);
  const std::string copied = ClipboardText();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < copied.size();) {
    const std::size_t end = copied.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(copied.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 5u) << copied;
  const auto jq = brd_test::RunTool({"jq", "-c", ".MESSAGE"}, std::chrono::seconds(20), copied);
  EXPECT_EQ(jq.exit_code, 0) << copied;
  EXPECT_EQ(jq.out,
            "\"message \\\"10\\\" text\"\n\"message \\\"11\\\" text\"\n\"message \\\"12\\\" "
            "text\"\n\"message \\\"13\\\" text\"\n\"message \\\"14\\\" text\"\n");

  // CSV: the captions, then the quoted cells.
  SelectViewerRows(view, {3});
  view.RunMenuCommand(CTabViewerView::kCmdCopyCsv);
  EXPECT_EQ(ClipboardText(), "Message,Severity\r\n\"message \"\"3\"\" text\",\"6\"\r\n");
  view.RunMenuCommand(CTabViewerView::kCmdCopyText);
  EXPECT_EQ(ClipboardText(), "<14>message \"3\" text\r\n");
}

TEST_F(LocalViewerTest, ReportEntryNeedsOneRowAndFilterRowNarrowsTheRows) {
  OpenStorageWith(40);
  view::Tab tab = ViewerTab();
  tab.ascending = false;
  ViewerHost host(tab);
  CTabViewerView& view = *host.view;
  view.ResetPages();
  ASSERT_TRUE(view.Reload(true));
  ASSERT_EQ(view.ShownRows(), 40u);
  // The newest message on top.
  auto* model = static_cast<wxDataViewVirtualListModel*>(view.Grid().GetModel());
  wxVariant top;
  model->GetValueByRow(top, 0, 0);
  EXPECT_EQ(top.GetString(), "message \"39\" text");

  // The console registers the report dialog at its start; without it the entry stays grey.
  EXPECT_TRUE(static_cast<bool>(App().Openers().parser_issue));
  App().Openers().parser_issue = {};
  SelectViewerRows(view, {0});
  EXPECT_FALSE(view.BuildContextMenu()->IsEnabled(CTabViewerView::kCmdReportParserIssue));
  std::vector<json::object> reports;
  App().Openers().parser_issue = [&](wxWindow* owner, const json::object& payload) {
    EXPECT_EQ(owner, &view);
    reports.push_back(payload);
  };
  struct Case {
    std::vector<unsigned> rows;
    bool enabled;
  };
  for (const Case& c : {Case{{}, false}, Case{{1, 2}, false}, Case{{2}, true}}) {
    SCOPED_TRACE(c.rows.size());
    SelectViewerRows(view, c.rows);
    const auto menu = view.BuildContextMenu();
    EXPECT_EQ(menu->IsEnabled(CTabViewerView::kCmdReportParserIssue), c.enabled);
    EXPECT_TRUE(menu->IsEnabled(CTabViewerView::kCmdCopyCsv));
  }
  view.RunMenuCommand(CTabViewerView::kCmdReportParserIssue);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::serialize(reports[0].at("columns")),
            R"({"Message":"message \"37\" text","Severity":"6"})");
  EXPECT_EQ(reports[0].at("msg").at("MESSAGE"), "message \"37\" text");
  EXPECT_EQ(reports[0].at("version"), "7.0.2");
  EXPECT_FALSE(reports[0].at("msg").as_object().contains("parser_id"));

  // The filter row: a text in the message column's cell narrows the rows as one types; case
  // matters; hiding the row shows all again.
  view.ShowFilterRow(true);
  ASSERT_EQ(view.FilterCells().size(), 2u);
  view.FilterCells()[0]->SetValue("\"3");
  EXPECT_EQ(view.ShownRows(), 11u);  // 3 and 30 to 39
  view.FilterCells()[0]->SetValue("MESSAGE");
  EXPECT_EQ(view.ShownRows(), 0u);
  EXPECT_EQ(view.EmptyText(), "No visible messages.");
  view.FilterCells()[0]->SetValue("\"3");
  view.ShowFilterRow(false);
  EXPECT_EQ(view.ShownRows(), 40u);

  // A column the user made wider goes into the tab's layout once the mouse button is up; the
  // last column fills the rest and keeps its stored width.
  ASSERT_EQ(tab.layout.columns[0].width, 300u);
  view.Grid().GetColumn(0)->SetWidth(222);
  {
    bool saved = false;
    wxGUIEventLoop loop;
    brd_test::WhenTrue([&] { return tab.layout.columns[0].width != 300; },
                       [&](bool ok) {
                         saved = ok;
                         loop.ScheduleExit();
                       },
                       brd_test::kUserStepLimitMs);
    loop.Run();
    EXPECT_TRUE(saved) << "the width was not noticed";
  }
  EXPECT_EQ(tab.layout.columns[0].width, 222u);
  EXPECT_EQ(tab.layout.columns[1].width, 80u);

  // Find is not case-sensitive and goes down from the focused row.
  SelectViewerRows(view, {0});
  view.FindRow(false, LowerForFind("MESSAGE \"1"), -1);
  EXPECT_EQ(view.Page().FocusedId(), t0_ + 19 * kViewerSecond);
  brd_test::DialogAnswerer answers;
  view.FindRow(false, "no such text", -1);
  EXPECT_EQ(answers.CountBoxes("Could not find a message that matches the criteria."), 1);
}

TEST_F(LocalViewerTest, PictureOfTheGrid) {
  OpenStorageWith(60);
  view::Tab tab = ViewerTab();
  tab.layout.colors = {{"errors", "{MESSAGE} CONTAINS \"5\"", 0x0000C0, 0xE0E0FF}};
  ViewerHost host(tab);
  {
    fs::path empty;
    wxGUIEventLoop loop;
    brd_test::WhenDrawn(*host.frame, "tab_viewer_view_empty", [&](const fs::path& f) {
      empty = f;
      loop.ScheduleExit();
    });
    loop.Run();
    ASSERT_FALSE(empty.empty()) << "every capture was blank";
  }
  host.view->ResetPages();
  ASSERT_TRUE(host.view->Reload(true));
  host.view->ShowFilterRow(true);
  SelectViewerRows(*host.view, {2});
  fs::path file;
  wxGUIEventLoop loop;
  brd_test::WhenDrawn(*host.frame, "tab_viewer_view", [&](const fs::path& f) {
    file = f;
    loop.ScheduleExit();
  });
  loop.Run();
  ASSERT_FALSE(file.empty()) << "every capture was blank";
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(file)));
}

TEST_F(LocalViewerTest, ALoadWithoutAStorageShowsTheReadError) {
  view::Tab tab = ViewerTab();
  ViewerHost host(tab);
  host.view->ResetPages();
  brd_test::DialogAnswerer answers;
  EXPECT_FALSE(host.view->Reload(true));
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].type, typeid(CErrMessageDlg).name());
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Unable to Load Messages");
  EXPECT_EQ(host.view->ShownRows(), 0u);
}

class RemoteViewerTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    brd_test::RegisterPlainTabs();
    brd_test::WriteSettings(R"({"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    App().Session().Detach();
    App().ExitInstance();
    ApiServerTest::TearDown();
  }
  void Connect() {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = "observer";
    props.password = Password("observer");
    auto once = std::make_shared<bool>(false);
    brd_test::DialogAnswerer connect([props, once](wxDialog& dialog) {
      auto* dlg = dynamic_cast<CConnectRemoteDlg*>(&dialog);
      if (dlg == nullptr || *once) return static_cast<int>(wxID_CANCEL);
      *once = true;
      dlg->SetProps(props);
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
    ASSERT_TRUE(App().GetInterface<IManager>().IsRemote());
  }
};

TEST_F(RemoteViewerTest, CopiesEqualTheServersFormatMessageReplies) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  const std::int64_t parser = brd_test::AddParser(index, "kv", R"(u=(?<user>\w+))");
  const std::int64_t origin = brd_test::AddOriginator(index, "10.0.0.1", parser, true);
  const std::int64_t t0 = brd_test::UtcMicros(2026, 12, 1, 10, 0);
  std::vector<strg::Message> messages;
  for (int k = 0; k < 8; ++k)
    messages.push_back(brd_test::StoredMessage(t0 + k * kViewerSecond, origin,
                                               "login u=user" + std::to_string(k) + " \"q\""));
  brd_test::WriteMessages(index.GetStoragePath(), messages);
  Connect();

  view::Tab tab = ViewerTab();
  ViewerHost host(tab);
  host.view->ResetPages();
  ASSERT_TRUE(host.view->Reload(true));
  ASSERT_EQ(host.view->ShownRows(), 8u);
  SelectViewerRows(*host.view, {1, 2, 3, 4, 5});

  const std::string sid = Login("observer");
  for (const auto& [command, format] :
       {std::pair{CTabViewerView::kCmdCopyJson, kJsonCopyTemplate},
        std::pair{CTabViewerView::kCmdCopyText, kTextCopyTemplate}}) {
    SCOPED_TRACE(command);
    std::string want;
    for (int k = 1; k <= 5; ++k) {
      const json::object body{
          {"id", t0 + k * kViewerSecond},
          {"parts", json::array{json::object{{"name", ""}, {"format", format}, {"filter", ""}}}}};
      const auto reply = Call(sid, "POST", "/api/format-message", json::serialize(body));
      ASSERT_EQ(reply.status, 200) << reply.body;
      want += json::value_to<std::string>(json::parse(reply.body));
    }
    host.view->RunMenuCommand(command);
    EXPECT_EQ(ClipboardText(), want);
  }
  // The parsed copy carries the parser's fields.
  host.view->RunMenuCommand(CTabViewerView::kCmdCopyJson);
  const json::value first = json::parse(ClipboardText().substr(0, ClipboardText().find("\r\n")));
  EXPECT_EQ(first.at("user"), "user1");

  // The report finds the message's parser by its id.
  std::vector<json::object> reports;
  App().Openers().parser_issue = [&](wxWindow*, const json::object& payload) {
    reports.push_back(payload);
  };
  SelectViewerRows(*host.view, {0});
  host.view->RunMenuCommand(CTabViewerView::kCmdReportParserIssue);
  App().Openers().parser_issue = {};
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].at("parser").is_object()) << json::serialize(reports[0]);
  EXPECT_EQ(reports[0].at("parser").at("name"), "kv");
  EXPECT_EQ(reports[0].at("msg").at("user"), "user0");

}

TEST_F(RemoteViewerTest, ATimedRefreshAppendsNewMessagesAndAutoscrollSelectsTheNewest) {
  StartApiServer();
  strg::Index& index = Server().StorageIndex();
  const std::int64_t origin =
      brd_test::AddOriginator(index, "10.0.0.1", brd_test::AddParser(index, "p", ""), true);
  const std::int64_t t0 = brd_test::UtcMicros(2026, 12, 1, 10, 0);
  auto write = [&](int from, int to) {
    std::vector<strg::Message> messages;
    for (int k = from; k < to; ++k)
      messages.push_back(
          brd_test::StoredMessage(t0 + k * kViewerSecond, origin, "m" + std::to_string(k)));
    brd_test::WriteMessages(index.GetStoragePath(), messages);
  };
  write(0, 6);
  Connect();

  view::Tab tab = ViewerTab();
  ViewerHost host(tab);
  CTabViewerView& view = *host.view;
  std::vector<std::int64_t> focused;
  view.m_sendToFrame = [&](int, long, std::int64_t id) { focused.push_back(id); };
  view.ResetPages();
  ASSERT_TRUE(view.Reload(true));
  ASSERT_EQ(view.ShownRows(), 6u);
  SelectViewerRows(view, {1, 2});

  // Without autoscroll the selection stays where it was.
  write(6, 8);
  ASSERT_TRUE(view.Reload(false));
  EXPECT_EQ(view.ShownRows(), 8u);
  EXPECT_EQ(view.Page().SelectedIds(),
            (std::set<std::int64_t>{t0 + kViewerSecond, t0 + 2 * kViewerSecond}));
  // Nothing new: the page and the selection stay as they are.
  ASSERT_TRUE(view.Reload(false));
  EXPECT_EQ(view.ShownRows(), 8u);
  EXPECT_EQ(view.SelectedRowCount(), 2u);

  // With autoscroll the newest message alone is selected and focused, and the frame hears it.
  tab.autoscroll = true;
  write(8, 10);
  focused.clear();
  ASSERT_TRUE(view.Reload(false));
  EXPECT_EQ(view.ShownRows(), 10u);
  EXPECT_EQ(view.Page().SelectedIds(), std::set<std::int64_t>{t0 + 9 * kViewerSecond});
  EXPECT_EQ(view.SelectedRowCount(), 1u);
  EXPECT_EQ(view.Page().FocusedId(), t0 + 9 * kViewerSecond);
  EXPECT_EQ(focused, std::vector<std::int64_t>{t0 + 9 * kViewerSecond});

  // The server goes away: the session's own handling tells the user, the grid says nothing
  // more and keeps its rows.
  server_.reset();
  brd_test::DialogAnswerer answers;
  EXPECT_FALSE(view.Reload(true));
  for (const auto& shown : answers.ShownDialogs())
    EXPECT_NE(shown.title, "Unable to Load Messages");
  EXPECT_EQ(view.ShownRows(), 10u);
}

}  // namespace
