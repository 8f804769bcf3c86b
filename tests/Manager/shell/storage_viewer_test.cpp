// Pages of stored messages and their details: the replies of the server as the console reads
// them, and messages sent by logger into the real collector, read page by page from this
// machine's storage and through the real server's API with the same rows.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/storage_viewer_impl.h"
#include "Manager/TabViewer/tab_viewer_page.h"
#include "core/core_common.h"
#include "storage/index_schema.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/report_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/result_checks.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using boost::system::error_code;
using brd_test::TwoPrograms;
using strg::GridMessage;

using brd_test::kInvalid;

GridMessage Row(std::int64_t i, std::vector<std::string> c = {}, std::uint32_t f = 0,
                std::uint32_t b = 0xFFFFFF) {
  GridMessage m;
  m.i = i;
  m.f = f;
  m.b = b;
  m.c = std::move(c);
  return m;
}

TEST(ReadMessagesReply, Table) {
  struct Case {
    const char* name;
    const char* reply;
    bool ok;
    std::int64_t tm;   // when ok
    error_code error;  // when not
    std::vector<GridMessage> rows;
  };
  const Case cases[] = {
      {"range searched, no rows", R"({"tm":1700000000000000,"msgs":[]})", true, 1700000000000000,
       {}, {}},
      {"rows and the time reached",
       R"({"tm":9,"msgs":[{"i":5,"c":["a"]},{"i":9,"c":["b"],"f":255}]})", true, 9, {},
       {Row(5, {"a"}), Row(9, {"b"}, 255)}},
      {"members in any order", R"({"msgs":[{"i":1}],"tm":4})", true, 4, {}, {Row(1)}},
      {"whole double time", R"({"tm":4.0,"msgs":[]})", true, 4, {}, {}},
      // The rows of a reply without "tm" are appended all the same, then it fails.
      {"no tm: rows kept, then the error", R"({"msgs":[{"i":5}]})", false, 0,
       json::error::not_found, {Row(5)}},
      {"tm as text", R"({"tm":"4","msgs":[{"i":5}]})", false, 0, json::error::not_number,
       {Row(5)}},
      {"tm with fraction", R"({"tm":4.5})", false, 0, json::error::not_exact, {}},
      {"not an object", R"([{"i":5}])", false, 0, json::error::not_object, {}},
      {"msgs of another kind", R"({"tm":3,"msgs":{"i":5}})", true, 3, {}, {}},
      {"a number among the cells", R"({"tm":3,"msgs":[{"i":2,"c":["a",1]}]})", true, 3, {},
       {Row(2)}},
      {"text colour -1", R"({"tm":3,"msgs":[{"i":2,"f":-1,"b":0}]})", true, 3, {},
       {Row(2, {}, 0, 0)}},
      {"a row that is no object", R"({"tm":3,"msgs":[7]})", true, 3, {}, {GridMessage{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are appended to what the caller has.
    std::vector<GridMessage> rows{Row(-9)};
    const auto got = console::ReadMessagesReply(json::parse(c.reply), rows);
    ASSERT_EQ(bool(got), c.ok) << (got ? std::to_string(*got) : got.error().message());
    if (c.ok)
      EXPECT_EQ(*got, c.tm);
    else
      EXPECT_EQ(got.error(), c.error) << got.error().message();
    std::vector<GridMessage> want{Row(-9)};
    want.insert(want.end(), c.rows.begin(), c.rows.end());
    EXPECT_TRUE(rows == want);
  }
}

TEST(FormatMessageReply, Table) {
  const auto html = console::FormatMessageReply(json::parse(R"("<p>a &amp; b</p>")"));
  ASSERT_TRUE(html);
  EXPECT_EQ(*html, "<p>a &amp; b</p>");
  const auto empty = console::FormatMessageReply(json::parse(R"("")"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  for (const char* reply : {R"({"html":"<p/>"})", "null", "5", R"(["<p/>"])"}) {
    SCOPED_TRACE(reply);
    const auto got = console::FormatMessageReply(json::parse(reply));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), json::error::not_string);
    EXPECT_EQ(got.error().message(), "value is not a string");
  }
}

class StorageViewerModes : public brd_test::DataRootTest {};

// A storage folder opened for viewing is read with the server's own reader.
TEST_F(StorageViewerModes, StorageFolderReadsLocallyAndNoConnectionFails) {
  const fs::path folder = brd_test::ProgramDataDir() / "viewed";
  fs::create_directories(folder);
  ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
  ManagerImpl impl;
  IStorageViewer& viewer = impl;
  std::vector<GridMessage> rows;
  view::Request request;
  request.max_msgs = 10;
  request.from = 0;
  request.until = 1700000000000000;
  EXPECT_EQ(viewer.ReadMessages(request, rows).error(), kInvalid);
  EXPECT_EQ(viewer.FormatMessageDetails(1, {}, {}).error(), kInvalid);
  ASSERT_TRUE(impl.AttachStorageFolder(folder));
  auto tm = viewer.ReadMessages(request, rows);
  ASSERT_TRUE(tm) << tm.error().message();
  EXPECT_EQ(*tm, request.until);
  EXPECT_TRUE(rows.empty());
  auto html = viewer.FormatMessageDetails(1, {}, {});
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_EQ(*html, "");
  impl.Detach();
}

// The real Brd7Server (with its API on) and Brd7Collector on one data folder; logger sends the
// messages.
class StorageViewerEndToEndTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    local_.Detach();
    remote_.Detach();
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  void StartPrograms() {
    ui_port_ = brd_test::FreeLoopbackPort();
    brd_test::WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
                        R"({"version":"7","ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
                            std::to_string(ui_port_) + "}}");
    programs_.StartServer();
    if (HasFatalFailure()) return;
    {
      users::Database db;
      ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
      ASSERT_TRUE(db.AddUser({"admin", "admin", "Admin"}, "admin-pw"));
    }
    syslog_port_ = brd_test::FreeLoopbackPort();
    programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(syslog_port_)));
    programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(syslog_port_));
  }

  bool Send(const std::string& text) {
    return brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                              std::to_string(syslog_port_), "-p", "user.notice", text})
               .exit_code == 0;
  }

  // Reads the range page by page, each call continuing from the time it returned + 1, as the
  // viewer does, until the range is searched or nothing more is committed; `calls` counts the
  // calls.
  static std::vector<GridMessage> ReadPages(IStorageViewer& viewer, view::Request request,
                                            std::uint32_t page, int& calls) {
    std::vector<GridMessage> rows;
    for (calls = 1; calls < 1000; ++calls) {
      request.max_msgs = page;
      const std::size_t before = rows.size();
      auto tm = viewer.ReadMessages(request, rows);
      EXPECT_TRUE(tm) << tm.error().message();
      if (!tm) break;
      EXPECT_LE(rows.size() - before, page);
      if (*tm == request.until) break;
      // Caught up with what is committed: a range that ends near the present answers the time
      // just before "from" until the collector has committed more.
      if (*tm == request.from - 1) break;
      EXPECT_GE(*tm, request.from);
      request.from = *tm + 1;
    }
    return rows;
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::uint16_t ui_port_ = 0;
  std::uint16_t syslog_port_ = 0;
  ManagerImpl local_;
  ManagerImpl remote_;
};

TEST_F(StorageViewerEndToEndTest, LoggerMessagesReadPageByPageLocallyAndRemotely) {
  StartPrograms();
  if (HasFatalFailure()) return;
  constexpr int kCount = 7;
  for (int n = 0; n < kCount; ++n) {
    ASSERT_TRUE(Send("page-marker-" + std::to_string(n)));
    // One at a time: each is stored before the next is sent, so the order is known.
    ASSERT_TRUE(TwoPrograms::WaitText("page-marker-" + std::to_string(n)))
        << programs_.collector->Output();
  }
  ASSERT_TRUE(Send("other text"));
  ASSERT_TRUE(TwoPrograms::WaitText("other text"));

  (void)local_.AttachLocal();
  ASSERT_TRUE(static_cast<IManager&>(local_).IsStorageOpen());
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = ui_port_;
  props.username = "admin";
  props.password = "admin-pw";
  auto attached = remote_.AttachRemote(props);
  ASSERT_TRUE(attached) << attached.error().message() << "\n" << programs_.server->Output();

  view::Request request;
  request.from = 0;
  request.until = std::chrono::duration_cast<std::chrono::microseconds>(
                      (std::chrono::system_clock::now() + 1h).time_since_epoch())
                      .count();
  request.filter.filter = R"({MESSAGE} CONTAINS "page-marker")";
  view::Layout::Column text;
  text.name = "Text";
  text.format = "{MESSAGE}";
  request.columns = {text};
  view::Layout::Color third;
  third.filter = R"({MESSAGE} CONTAINS "marker-3")";
  third.color_front = 0x0000FF;
  third.color_back = 0x00FFFF;
  request.colors = {third};

  int local_calls = 0;
  int remote_calls = 0;
  const auto local_rows = ReadPages(local_, request, 2, local_calls);
  const auto remote_rows = ReadPages(remote_, request, 2, remote_calls);
  ASSERT_EQ(local_rows.size(), std::size_t{kCount});
  EXPECT_TRUE(local_rows == remote_rows);
  EXPECT_GE(local_calls, 4);  // at most two messages examined per call
  EXPECT_EQ(local_calls, remote_calls);
  for (int n = 0; n < kCount; ++n) {
    SCOPED_TRACE(n);
    const GridMessage& row = local_rows[n];
    ASSERT_EQ(row.c.size(), 1u);
    EXPECT_NE(row.c[0].find("page-marker-" + std::to_string(n)), std::string::npos) << row.c[0];
    if (n > 0) {
      EXPECT_GT(row.i, local_rows[n - 1].i);
    }
    EXPECT_EQ(row.f, n == 3 ? 0x0000FFu : 0u);
    EXPECT_EQ(row.b, n == 3 ? 0x00FFFFu : 0xFFFFFFu);
  }

  // One page of everything, starting after the last row seen: nothing more.
  view::Request rest = request;
  rest.from = local_rows.back().i + 1;
  rest.max_msgs = 100;
  for (IStorageViewer* viewer : {static_cast<IStorageViewer*>(&local_),
                                 static_cast<IStorageViewer*>(&remote_)}) {
    std::vector<GridMessage> none;
    auto tm = viewer->ReadMessages(rest, none);
    ASSERT_TRUE(tm) << tm.error().message();
    // The range ends in the future: it is searched up to the newest committed message (the
    // "other text" after the markers), never to its end.
    EXPECT_LT(*tm, rest.until);
    EXPECT_GT(*tm, local_rows.back().i);
    EXPECT_TRUE(none.empty());
  }

  view::Layout::DetailsPart part;
  part.name = "text";
  part.format = "<p>{MESSAGE|EscHTML}</p>";
  auto local_html = static_cast<IStorageViewer&>(local_).FormatMessageDetails(
      local_rows[3].i, {}, {part});
  auto remote_html = static_cast<IStorageViewer&>(remote_).FormatMessageDetails(
      local_rows[3].i, {}, {part});
  ASSERT_TRUE(local_html) << local_html.error().message();
  ASSERT_TRUE(remote_html) << remote_html.error().message();
  EXPECT_EQ(*local_html, *remote_html);
  EXPECT_NE(local_html->find("page-marker-3"), std::string::npos) << *local_html;
  EXPECT_EQ(local_html->rfind("<p>", 0), 0u) << *local_html;
}

// The installed "Logins" layout over messages of several facilities sent by logger: a tab with
// it lists only auth and authpriv messages, read on this machine, through the API and from the
// storage folder opened for viewing, as the tab's page reads them.
TEST_F(StorageViewerEndToEndTest, TheLoginsLayoutShowsOnlyAuthAndAuthprivInEveryMode) {
  brd_test::InstallShippedItems();
  StartPrograms();
  if (HasFatalFailure()) return;
  const char* facilities[] = {"auth.info", "cron.info", "authpriv.notice", "user.notice",
                              "daemon.err"};
  for (const char* facility : facilities) {
    const std::string text = std::string("login-marker ") + facility;
    ASSERT_EQ(brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                                 std::to_string(syslog_port_), "-p", facility, text})
                  .exit_code,
              0);
    ASSERT_TRUE(TwoPrograms::WaitText(text)) << programs_.collector->Output();
  }

  (void)local_.AttachLocal();
  ASSERT_TRUE(static_cast<IManager&>(local_).IsStorageOpen());
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = ui_port_;
  props.username = "admin";
  props.password = "admin-pw";
  auto attached = remote_.AttachRemote(props);
  ASSERT_TRUE(attached) << attached.error().message() << "\n" << programs_.server->Output();
  auto storage = static_cast<IServer&>(local_).GetStorageDir();
  ASSERT_TRUE(storage) << storage.error().message();
  ManagerImpl folder;
  ASSERT_TRUE(folder.AttachStorageFolder(*storage));

  struct Mode {
    const char* name;
    ManagerImpl& manager;
  };
  const Mode modes[] = {{"local", local_}, {"remote", remote_}, {"storage folder", folder}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    auto layout = static_cast<IViewLayouts&>(mode.manager).LoadInstalledViewLayout("Logins");
    ASSERT_TRUE(layout) << layout.error().message();
    ASSERT_EQ(layout->filter.filter, "{FACILITY_NUM} = 4 or {FACILITY_NUM} = 10");
    const auto message = std::find_if(layout->columns.begin(), layout->columns.end(),
                                      [](const auto& c) { return c.name == "Message"; });
    ASSERT_NE(message, layout->columns.end());
    view::Tab tab;
    tab.layout = *layout;
    tab.range.type = 4;
    tab.filter.filter = R"({MESSAGE} CONTAINS "login-marker")";
    CTabViewerPage page(mode.manager);
    ASSERT_TRUE(page.ResetPages(tab, nullptr));
    auto loaded = page.LoadData(tab, true, [](const CTabViewerPage::Worker& worker) {
      Progress progress;
      while (worker(progress)) {
      }
    });
    ASSERT_TRUE(loaded) << loaded.error().message();
    std::vector<std::string> texts;
    const auto column = static_cast<std::size_t>(message - layout->columns.begin());
    for (const GridMessage& row : page.Rows())
      texts.push_back(column < row.c.size() ? row.c[column] : "");
    EXPECT_EQ(texts, (std::vector<std::string>{"login-marker auth.info",
                                               "login-marker authpriv.notice"}));
  }
  folder.Detach();
}

}  // namespace
