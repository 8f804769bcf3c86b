// The report history handlers end to end: curl against the real server, the report engine
// running the reports, and the sqlite3 shell changing reports.db behind the server's back.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
#include "tests/server/api_cases.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono;

using brd_test::kError22;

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
  // The server with the stored templates "small" and "other" that the requests below name: a
  // request for a template that does not exist is refused. The report engine is off: the rows
  // these tests write by hand would otherwise be run or expired under them.
  void StartWithTemplate() {
    StartApiServer("", R"(,"reports":{"active":false})");
    for (const char* name : {"small", "other"})
      ASSERT_TRUE(Server().StorageIndex().AddNamedItem(
          "ReportTemplates", name, std::string(R"({"name":")") + name + R"("})"));
  }
  // A type 1 request far in the future, so that the engine leaves it alone.
  static std::string Once(const std::string& at, const std::string& tmpl = "small") {
    return R"({"type":1,"template":")" + tmpl + R"(","at":")" + at + R"("})";
  }
};

TEST_F(ApiReportTest, SessionAndRights) {
  StartWithTemplate();
  const std::string observer = Login("observer");
  const std::string op = Login("operator");
  EXPECT_EQ(Call("", "GET", "/api/reports?ch=-1&days=0").status, 401);
  EXPECT_EQ(Call("", "POST", "/api/report", Once("2099-01-01T10:00:00")).status, 401);
  EXPECT_EQ(Call("", "GET", "/api/report-file?tm=1").status, 401);
  EXPECT_EQ(Call(observer, "POST", "/api/report", Once("2099-01-01T10:00:00")).status, 403);
  EXPECT_EQ(Call(observer, "PUT", "/api/report?tm=1", R"({"cancel":true})").status, 403);
  EXPECT_EQ(Call(observer, "DELETE", "/api/report?tm=1").status, 403);
  const brd_test::HttpResult no_file = Call(observer, "GET", "/api/report-file?tm=1");
  EXPECT_EQ(no_file.status, 404);
  EXPECT_EQ(brd_test::ApiErrorOf(no_file).code, 22) << no_file.body;
  EXPECT_NE(brd_test::ApiErrorOf(no_file).message.find("No report of the time 1"),
            std::string::npos)
      << no_file.body;
  const brd_test::HttpResult posted =
      Call(op, "POST", "/api/report", Once("2099-01-01T10:00:00"));
  EXPECT_EQ(posted.status, 200);
  EXPECT_GT(Tm(posted), 0) << posted.body;
}

// The report folder setting is left out of the "reports" section: the engine writes into the default folder, and the
// handlers must find the file there too.
TEST_F(ApiReportTest, ReportRunsAndItsFileIsServedAndDeleted) {
  StartApiServer("", R"(,"reports":{"refresh":1})");
  ASSERT_TRUE(Server().StorageIndex().AddNamedItem(
      "ReportTemplates", "small",
      R"({"name":"small","output":{"body":"<p>n={N} \"q\"</p>","filename":"small.html"}})"));
  const std::string sid = Login("operator");
  const brd_test::HttpResult posted = Call(sid, "POST", "/api/report", R"({"type":0,"template":"small"})");
  ASSERT_EQ(posted.status, 200);
  const std::int64_t tm = Tm(posted);
  ASSERT_GT(tm, 0) << posted.body;
  const std::string key = std::to_string(tm);

  // Poll the list as the console does until the engine has run the report.
  json::value list;
  std::int64_t ch = -1;
  const auto deadline = steady_clock::now() + seconds(60);
  for (;;) {
    const brd_test::HttpResult r = Call(sid, "GET", "/api/reports?ch=-2&days=0");
    ASSERT_EQ(r.status, 200) << r.body;
    list = json::parse(r.body);
    ch = list.at("ch").to_number<std::int64_t>();
    const json::array& records = list.at("records").as_array();
    ASSERT_EQ(records.size(), 1u);
    if (records[0].at("status") == 5) break;
    ASSERT_LT(steady_clock::now(), deadline) << r.body;
    std::this_thread::sleep_for(milliseconds(200));
  }
  const json::object& row = list.at("records").as_array()[0].as_object();
  EXPECT_EQ(row.at("timestamp").to_number<std::int64_t>(), tm);
  EXPECT_EQ(row.at("info"), "small.html");
  EXPECT_EQ(row.at("request").at("template"), "small");
  const fs::path file = fs::path(Sql("SELECT Info FROM Records;"));
  ASSERT_TRUE(fs::exists(file)) << file;

  // The same counter again: only the counter.
  EXPECT_EQ(Call(sid, "GET", "/api/reports?ch=" + std::to_string(ch) + "&days=0").body,
            R"({"ch":)" + std::to_string(ch) + "}");
  EXPECT_EQ(brd_test::Unmessaged(Call(sid, "GET", "/api/reports?ch=1").body, kError22), kError22);
  EXPECT_EQ(brd_test::Unmessaged(Call(sid, "GET", "/api/reports?days=0").body, kError22), kError22);

  const brd_test::HttpResult html = Call(sid, "GET", "/api/report-file?tm=" + key);
  EXPECT_EQ(html.status, 200);
  // An HTML page inside: no browser may take the reply for anything but its declared type.
  EXPECT_EQ(html.Header("X-Content-Type-Options").value_or("<none>"), "nosniff") << html.headers;
  EXPECT_EQ(json::parse(html.body), json::value(brd_test::ReadText(file)));
  EXPECT_NE(html.body.find("<p>n=0"), std::string::npos) << html.body;

  // Cancelling a finished report changes nothing.
  EXPECT_EQ(Call(sid, "PUT", "/api/report?tm=" + key, R"({"cancel":true})").status, 204);
  EXPECT_EQ(Sql("SELECT Status FROM Records;"), "5");

  // A file that cannot be deleted (another program holds its lock): the row stays and the
  // error is answered; a later DELETE, once the file is free, takes both.
  {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const brd_test::HttpResult kept = Call(sid, "DELETE", "/api/report?tm=" + key);
    ::close(fd);
    EXPECT_EQ(kept.status, 500) << kept.body;
    EXPECT_NE(brd_test::ApiErrorOf(kept).message.find("could not be deleted"),
              std::string::npos)
        << kept.body;
    EXPECT_EQ(Sql("SELECT count(*) FROM Records;"), "1");
    EXPECT_TRUE(fs::exists(file));
  }
  const brd_test::HttpResult deleted = Call(sid, "DELETE", "/api/report?tm=" + key);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path())) << "the emptied run folder stays";
  EXPECT_TRUE(fs::exists(core::GetDefaultReportsDir()));
  EXPECT_EQ(Sql("SELECT count(*) FROM Records;"), "0");
}

TEST_F(ApiReportTest, ListsRowsOfTheLastDays) {
  StartWithTemplate();
  const std::string sid = Login("observer");
  const std::int64_t now_ms =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t day = 86400000;
  // Finished rows three days and one day old, a failed one with its error, one in the future.
  Sql("INSERT INTO Records(Tm,Request,Status,Info) VALUES(" + std::to_string(now_ms - 3 * day) +
      ",'{}',5,'C:\\Reports\\weekly\\report.html'),(" + std::to_string(now_ms - day) +
      ",'{}',4,'Template not found: a/b'),(4070944800000,'{}',0,'');");
  auto timestamps = [&](const std::string& days) {
    const json::value v = json::parse(Call(sid, "GET", "/api/reports?ch=-2&days=" + days).body);
    std::string out;
    for (const json::value& r : v.at("records").as_array())
      out += std::to_string(r.at("status").to_number<int>()) + ":" +
             std::string(r.at("info").as_string()) + " ";
    return out;
  };
  EXPECT_EQ(timestamps("0"), "5:report.html 4:Template not found: a/b 0: ");
  EXPECT_EQ(timestamps("2"), "4:Template not found: a/b 0: ");
}

TEST_F(ApiReportTest, PutModifiesReschedulesAndCancels) {
  StartWithTemplate();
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

  EXPECT_EQ(brd_test::Unmessaged(Call(sid, "PUT", "/api/report?tm=" + tm2, R"({"cancel":false})").body, kError22), kError22);
  EXPECT_EQ(brd_test::Unmessaged(Call(sid, "PUT", "/api/report", Once("2099-02-01T10:00:00")).body, kError22), kError22);
  EXPECT_EQ(brd_test::Unmessaged(Call(sid, "PUT", "/api/report?tm", Once("2099-02-01T10:00:00")).body, kError22), kError22);
  EXPECT_EQ(brd_test::Unmessaged(Call(sid, "DELETE", "/api/report").body, kError22), kError22);

  // A reschedule whose insert fails keeps the old row.
  Sql("CREATE TRIGGER no_insert BEFORE INSERT ON Records BEGIN SELECT RAISE(ABORT,'no'); END;");
  const brd_test::HttpResult refused =
      Call(sid, "PUT", "/api/report?tm=" + tm2, Once("2099-03-01T10:00:00"));
  // The trigger's abort is a constraint of the table, as a name that exists is.
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.find("SQLite"), std::string::npos) << refused.body;
  EXPECT_EQ(Sql("SELECT Tm FROM Records ORDER BY Tm;"),
            std::to_string(first + 1) + "\n" + tm2);

  // A reschedule whose delete fails leaves the old row alone and adds no second one.
  Sql("DROP TRIGGER no_insert;"
      "CREATE TRIGGER keep BEFORE DELETE ON Records BEGIN SELECT RAISE(ABORT,'kept'); END;");
  EXPECT_EQ(Call(sid, "PUT", "/api/report?tm=" + tm2, Once("2099-03-01T10:00:00")).status, 409);
  EXPECT_EQ(Sql("SELECT Tm FROM Records ORDER BY Tm;"),
            std::to_string(first + 1) + "\n" + tm2);
}

// Bodies that cannot run as meant: an unknown type would be stored and never run as asked, an
// "at" that does not parse would read as 1970 and report over every stored message.
TEST_F(ApiReportTest, BodiesThatCannotRunAsMeantAreRefused) {
  StartWithTemplate();
  const std::string sid = Login("admin");
  const std::int64_t first = Tm(Call(sid, "POST", "/api/report", Once("2099-01-01T10:00:00")));
  ASSERT_GT(first, 0);
  struct Case {
    const char* name;
    const char* body;
    const char* message_part;
  };
  const Case cases[] = {
      {"type -1", R"({"type":-1,"template":"small","at":"2099-01-01T10:00:00"})", "type -1"},
      {"type 5", R"({"type":5,"template":"small","at":"2099-01-01T10:00:00"})", "type 5"},
      {"type 100", R"({"type":100,"template":"small","at":"2099-01-01T10:00:00"})", "type 100"},
      // Read by the request's reader first: the message names the member and what it takes.
      {"type in low 32 bits", R"({"type":4294967298,"template":"small"})",
       "field \"type\" of the body (/type): a whole number"},
      {"type as text", R"({"type":"1","template":"small","at":"2099-01-01T10:00:00"})",
       "field \"type\" of the body (/type): a whole number"},
      {"type with a fraction", R"({"type":1.0,"template":"small","at":"2099-01-01T10:00:00"})",
       "field \"type\" of the body (/type): a whole number"},
      {"at with a blank", R"({"type":1,"template":"small","at":"2099-01-01 10:00:00"})",
       "field \"at\" of the body (/at): a local time"},
      {"at as a number", R"({"type":0,"template":"small","at":17})",
       "field \"at\" of the body (/at): a text"},
      {"at past its month", R"({"type":1,"template":"small","at":"2099-02-30T10:00:00"})",
       "field \"at\" of the body (/at): a local time"},
      {"type 1 without at", R"({"type":1,"template":"small"})", "needs its time"},
      {"type 2 without at", R"({"type":2,"template":"small"})", "needs its time"},
      {"not an object", R"([1,2])", "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& method : {std::string("POST"), std::string("PUT")}) {
      const std::string target =
          method == "POST" ? "/api/report" : "/api/report?tm=" + std::to_string(first);
      const brd_test::HttpResult r = Call(sid, method, target, c.body);
      EXPECT_EQ(r.status, 400) << method;
      boost::system::error_code ec;
      const json::value reply = json::parse(r.body, ec);
      ASSERT_FALSE(ec) << r.body;
      EXPECT_EQ(reply.at("code"), 22) << r.body;
      EXPECT_NE(json::value_to<std::string>(reply.at("message")).find(c.message_part),
                std::string::npos)
          << r.body;
    }
  }
  EXPECT_EQ(Sql("SELECT Tm FROM Records;"), std::to_string(first));
  // Types 0, 3 and 4 need no "at".
  for (const char* body : {R"({"type":0,"template":"small"})",
                           R"({"type":3,"template":"small","day_of_week":2})",
                           R"({"type":4,"template":"small","day_of_month":31})"}) {
    SCOPED_TRACE(body);
    EXPECT_GT(Tm(Call(sid, "POST", "/api/report", body)), 0);
  }
}

TEST_F(ApiReportTest, InfoClimbingOutOfTheFolderIsRefused) {
  StartWithTemplate();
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

  // Not found, with the code 22 it always had.
  auto not_found = [&](const std::string& target) {
    const brd_test::HttpResult r = Call(sid, "GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(brd_test::ApiErrorOf(r).code, 22) << r.body;
  };
  not_found("/api/report-file?tm=" + key);
  EXPECT_EQ(Call(sid, "DELETE", "/api/report?tm=" + key).status, 204);
  EXPECT_EQ(Sql("SELECT count(*) FROM Records;"), "0");
  EXPECT_TRUE(fs::exists(outside));
  // No row at all: the file request fails the same way.
  not_found("/api/report-file?tm=" + key);
  const brd_test::HttpResult no_tm = Call(sid, "GET", "/api/report-file");
  EXPECT_EQ(no_tm.status, 400);
  EXPECT_EQ(brd_test::ApiErrorOf(no_tm).code, 22) << no_tm.body;
}

}  // namespace
