// The report history handlers end to end: curl against the real server, the report engine
// running the reports, and the sqlite3 shell changing reports.db behind the server's back.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "server/server.h"
#include "storage/index.h"
#include "tests/server/server_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono;

constexpr char kError22[] = R"({"code":22,"category":"generic"})";

class ApiReportTest : public brd_test::ApiServerTest {
 protected:
  static fs::path Db() { return brd_test::DataDir() / "reports" / "reports.db"; }
  static std::string Sql(const std::string& script) {
    const brd_test::ToolResult r = brd_test::RunSqlite(Db(), ".timeout 5000\n" + script);
    EXPECT_EQ(r.exit_code, 0) << script;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The "tm" of a reply {"tm":n}; -1 when the reply is not one.
  static std::int64_t Tm(const brd_test::HttpResult& r) {
    boost::system::error_code ec;
    const json::value v = json::parse(r.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("tm") || v.as_object().size() != 1)
      return -1;
    return v.at("tm").to_number<std::int64_t>();
  }
  // A type 1 request far in the future, so that the engine leaves it alone.
  static std::string Once(const std::string& at, const std::string& tmpl = "small") {
    return R"({"type":1,"template":")" + tmpl + R"(","at":")" + at + R"("})";
  }
};

TEST_F(ApiReportTest, SessionAndRights) {
  StartApiServer();
  const std::string observer = Login("observer");
  const std::string op = Login("operator");
  EXPECT_EQ(Call("", "GET", "/api/reports?ch=-1&days=0").status, 401);
  EXPECT_EQ(Call("", "POST", "/api/report", Once("2099-01-01T10:00:00")).status, 401);
  EXPECT_EQ(Call("", "GET", "/api/report-file?tm=1").status, 401);
  EXPECT_EQ(Call(observer, "POST", "/api/report", Once("2099-01-01T10:00:00")).status, 403);
  EXPECT_EQ(Call(observer, "PUT", "/api/report?tm=1", R"({"cancel":true})").status, 403);
  EXPECT_EQ(Call(observer, "DELETE", "/api/report?tm=1").status, 403);
  EXPECT_EQ(Call(observer, "GET", "/api/report-file?tm=1").body, kError22);
  const brd_test::HttpResult posted =
      Call(op, "POST", "/api/report", Once("2099-01-01T10:00:00"));
  EXPECT_EQ(posted.status, 200);
  EXPECT_GT(Tm(posted), 0) << posted.body;
}

TEST_F(ApiReportTest, PutModifiesReschedulesAndCancels) {
  StartApiServer();
  const std::string sid = Login("admin");
  const std::int64_t first = Tm(Call(sid, "POST", "/api/report", Once("2099-01-01T10:00:00")));
  ASSERT_GT(first, 0);
  // The same time again takes the next free millisecond.
  EXPECT_EQ(Tm(Call(sid, "POST", "/api/report", Once("2099-01-01T10:00:00"))), first + 1);
  const std::string tm = std::to_string(first);

  // The same run time changes the row in place.
  const brd_test::HttpResult same =
      Call(sid, "PUT", "/api/report?tm=" + tm, Once("2099-01-01T10:00:00", "other"));
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, R"({"tm":)" + tm + "}");
  EXPECT_EQ(Sql("SELECT json_extract(Request,'$.template') FROM Records WHERE Tm=" + tm + ";"),
            "other");

  // Another run time moves the row to a new key.
  const brd_test::HttpResult moved =
      Call(sid, "PUT", "/api/report?tm=" + tm, Once("2099-02-01T10:00:00"));
  EXPECT_EQ(moved.status, 200);
  const std::int64_t second = Tm(moved);
  EXPECT_GT(second, first);
  EXPECT_EQ(Sql("SELECT Tm FROM Records ORDER BY Tm;"),
            std::to_string(first + 1) + "\n" + std::to_string(second));

  // Cancel turns only a scheduled row into a cancelled one.
  const std::string tm2 = std::to_string(second);
  const brd_test::HttpResult cancel = Call(sid, "PUT", "/api/report?tm=" + tm2, R"({"cancel":true})");
  EXPECT_EQ(cancel.status, 204);
  EXPECT_EQ(cancel.body, "");
  EXPECT_EQ(Sql("SELECT Status FROM Records WHERE Tm=" + tm2 + ";"), "3");
  Sql("UPDATE Records SET Status=5 WHERE Tm=" + tm2 + ";");
  EXPECT_EQ(Call(sid, "PUT", "/api/report?tm=" + tm2, R"({"cancel":true})").status, 204);
  EXPECT_EQ(Sql("SELECT Status FROM Records WHERE Tm=" + tm2 + ";"), "5");

  EXPECT_EQ(Call(sid, "PUT", "/api/report?tm=" + tm2, R"({"cancel":false})").body, kError22);
  EXPECT_EQ(Call(sid, "PUT", "/api/report", Once("2099-02-01T10:00:00")).body, kError22);
  EXPECT_EQ(Call(sid, "PUT", "/api/report?tm", Once("2099-02-01T10:00:00")).body, kError22);
  EXPECT_EQ(Call(sid, "DELETE", "/api/report").body, kError22);

  // A reschedule whose insert fails keeps the old row.
  Sql("CREATE TRIGGER no_insert BEFORE INSERT ON Records BEGIN SELECT RAISE(ABORT,'no'); END;");
  const brd_test::HttpResult refused =
      Call(sid, "PUT", "/api/report?tm=" + tm2, Once("2099-03-01T10:00:00"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("SQLite"), std::string::npos) << refused.body;
  EXPECT_EQ(Sql("SELECT Tm FROM Records ORDER BY Tm;"),
            std::to_string(first + 1) + "\n" + tm2);
}

TEST_F(ApiReportTest, InfoClimbingOutOfTheFolderIsRefused) {
  StartApiServer();
  const std::string sid = Login("admin");
  const std::int64_t tm = Tm(Call(sid, "POST", "/api/report", Once("2099-01-01T10:00:00")));
  ASSERT_GT(tm, 0);
  const fs::path outside = brd_test::TestRoot() / "outside.html";
  brd_test::WriteText(outside, "<p>not a report</p>");
  const fs::path base = fs::weakly_canonical(core::GetDefaultReportsDir());
  const fs::path climbing = base / fs::weakly_canonical(outside).lexically_relative(base);
  ASSERT_TRUE(fs::exists(climbing)) << climbing;
  const std::string key = std::to_string(tm);
  Sql("UPDATE Records SET Status=5, Info='" + climbing.string() + "' WHERE Tm=" + key + ";");

  EXPECT_EQ(Call(sid, "GET", "/api/report-file?tm=" + key).body, kError22);
  EXPECT_EQ(Call(sid, "DELETE", "/api/report?tm=" + key).status, 204);
  EXPECT_EQ(Sql("SELECT count(*) FROM Records;"), "0");
  EXPECT_TRUE(fs::exists(outside));
  // No row at all: the file request fails the same way.
  EXPECT_EQ(Call(sid, "GET", "/api/report-file?tm=" + key).body, kError22);
  EXPECT_EQ(Call(sid, "GET", "/api/report-file").body, kError22);
}

}  // namespace
