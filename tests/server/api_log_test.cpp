// The log lists, log tails and support archive over real HTTP, with files appearing and growing
// the way the services and a shell write them.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "server/api_admin.h"
#include "server/server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::HttpResult;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::WriteText;

constexpr std::int64_t kWeight = 10'000'000'000;

json::value ParseBody(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text.substr(0, 200);
  return v;
}

// Appends with a shell's ">>": opened, written and closed by another process.
void ShellAppend(const fs::path& file, const std::string& printf_format) {
  ASSERT_EQ(RunTool({"sh", "-c", "printf \"$1\" >> \"$2\"", "sh", printf_format, file.string()},
                    10s)
                .exit_code,
            0);
}

class ApiLogTest : public brd_test::ApiServerTest {
 protected:
  HttpResult Get(const std::string& target) {
    if (sid_.empty()) sid_ = Login("observer");
    return Call(sid_, "GET", target);
  }
  json::value GetJson(const std::string& target) {
    HttpResult r = Get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    return ParseBody(r.body);
  }
  static fs::path CollectorLogs() { return brd_test::DataDir() / "collector" / "logs"; }
  static fs::path ServerLogs() { return brd_test::DataDir() / "server" / "logs"; }
  std::string sid_;
};

TEST_F(ApiLogTest, CollectorListFollowsNamesNotGrowth) {
  StartApiServer();
  const std::int64_t a = 1700000000, b = 1700003600;
  WriteText(CollectorLogs() / (std::to_string(b) + ".log"), "I,b\r\n");
  WriteText(CollectorLogs() / (std::to_string(a) + ".log"), "I,a\r\n");
  for (const char* other : {"17000x.log", "0.log", "-5.log", "1700000001.txt", "12 .log"})
    WriteText(CollectorLogs() / other, "x\r\n");
  fs::create_directories(CollectorLogs() / "1700000002.log");  // a folder

  json::value v = GetJson("/api/collector-logs?ch=0");
  const std::int64_t ch = b + 2 * kWeight;
  EXPECT_EQ(v, ParseBody(R"({"ch":)" + std::to_string(ch) + R"(,"timestamps":[)" +
                     std::to_string(a) + "," + std::to_string(b) + "]}"));
  // Unchanged: the same counter and no list.
  EXPECT_EQ(GetJson("/api/collector-logs?ch=" + std::to_string(ch)),
            ParseBody(R"({"ch":)" + std::to_string(ch) + R"(,"timestamps":[]})"));

  // Growth changes nothing.
  ShellAppend(CollectorLogs() / (std::to_string(a) + ".log"), "I,more\\r\\n");
  EXPECT_EQ(GetJson("/api/collector-logs?ch=" + std::to_string(ch)).at("ch"), ch);

  // A new start's file moves the counter at once; so does a removal.
  const std::int64_t c = 1700007200;
  ShellAppend(CollectorLogs() / (std::to_string(c) + ".log"), "I,c\\r\\n");
  v = GetJson("/api/collector-logs?ch=" + std::to_string(ch));
  EXPECT_EQ(v.at("ch"), c + 3 * kWeight);
  EXPECT_EQ(v.at("timestamps").as_array().size(), 3u);
  fs::remove(CollectorLogs() / (std::to_string(b) + ".log"));
  v = GetJson("/api/collector-logs?ch=" + std::to_string(c + 3 * kWeight));
  EXPECT_EQ(v.at("ch"), c + 2 * kWeight);
  EXPECT_EQ(v.at("timestamps"), ParseBody("[" + std::to_string(a) + "," + std::to_string(c) + "]"));

  // The folder removed: the listing says so and does not make it again; made again: seen.
  fs::remove_all(CollectorLogs());
  const HttpResult missing = Get("/api/collector-logs?ch=1");
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_FALSE(brd_test::ApiErrorOf(missing).message.empty()) << missing.body;
  EXPECT_EQ(brd_test::ApiErrorOf(missing).code, ENOENT) << missing.body;
  EXPECT_EQ(brd_test::ApiErrorOf(missing).category, "system") << missing.body;
  EXPECT_FALSE(fs::exists(CollectorLogs())) << "listing made the folder";
  WriteText(CollectorLogs() / "42.log", "");
  EXPECT_EQ(GetJson("/api/collector-logs?ch=0").at("timestamps"), ParseBody("[42]"));
}

TEST_F(ApiLogTest, ServerListReadsDayNames) {
  StartApiServer();
  WriteText(ServerLogs() / "2024-01-15.log", "x\r\n");
  WriteText(ServerLogs() / "2024-01-15.txt", "x\r\n");
  WriteText(ServerLogs() / "2024-01-1x.log", "x\r\n");
  WriteText(ServerLogs() / "20240115.log", "x\r\n");
  json::value v = GetJson("/api/server-logs?ch=0");
  const json::array& days = v.at("timestamps").as_array();
  // Today's file of the running server is there too.
  EXPECT_EQ(std::count(days.begin(), days.end(), json::value(20240115)), 2);
  EXPECT_EQ(std::count(days.begin(), days.end(), json::value(2024011)), 1) << "shortened";
  EXPECT_EQ(v.at("ch").as_int64(), days.back().as_int64() + kWeight * std::int64_t(days.size()));
}

TEST_F(ApiLogTest, QueryValues) {
  StartApiServer();
  WriteText(CollectorLogs() / "4102444800.log", "I,one\r\n\r\nI,two\r\n");
  struct Case {
    const char* name;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"no ch", "/api/collector-logs", 400},
      {"ch without =", "/api/collector-logs?ch", 400},
      {"negative ch", "/api/collector-logs?ch=-1", 400},
      {"ch not a number reads 0", "/api/collector-logs?ch=abc", 200},
      {"server list without ch", "/api/server-logs?x=1", 400},
      {"no timestamp", "/api/collector-log?offset=0", 400},
      {"timestamp 0", "/api/collector-log?timestamp=0", 400},
      {"negative timestamp", "/api/collector-log?timestamp=-7", 400},
      {"negative offset", "/api/collector-log?timestamp=4102444800&offset=-1", 400},
      {"no offset", "/api/collector-log?timestamp=4102444800", 200},
      {"offset without =", "/api/collector-log?timestamp=4102444800&offset", 200},
      {"server log, no timestamp", "/api/server-log", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(brd_test::Unmessaged(r.body, R"({"code":22,"category":"generic"})"), R"({"code":22,"category":"generic"})");
    }
  }
  // Empty lines never appear.
  EXPECT_EQ(GetJson("/api/collector-log?timestamp=4102444800"),
            ParseBody(R"({"offset":15,"records":["I,one","I,two"]})"));
  // A number without a file: not found, with the read error's code and a message.
  for (const char* target :
       {"/api/collector-log?timestamp=4102444801", "/api/server-log?timestamp=19991231"}) {
    SCOPED_TRACE(target);
    HttpResult r = Get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(brd_test::ApiErrorOf(r).code, 2) << r.body;
    EXPECT_NE(brd_test::ApiErrorOf(r).message.find(std::string(target).substr(5)),
              std::string::npos)
        << r.body;
  }
}

TEST_F(ApiLogTest, TailFollowsAGrowingFile) {
  StartApiServer();
  const fs::path file = ServerLogs() / "2024-02-29.log";
  WriteText(file, "");
  ShellAppend(file, "I,first\\r\\nI,sec");
  json::value v = GetJson("/api/server-log?timestamp=20240229&offset=0");
  EXPECT_EQ(v.at("records"), ParseBody(R"(["I,first"])"));
  const std::int64_t offset = v.at("offset").as_int64();
  EXPECT_EQ(offset, 8) << "at the last line end";

  // Nothing complete yet: no records, the same offset.
  v = GetJson("/api/server-log?timestamp=20240229&offset=" + std::to_string(offset));
  EXPECT_EQ(v, ParseBody(R"({"offset":8,"records":[]})"));
  ShellAppend(file, "ond\\r\\nI,third\\r\\n");
  v = GetJson("/api/server-log?timestamp=20240229&offset=" + std::to_string(offset));
  EXPECT_EQ(v.at("records"), ParseBody(R"(["I,second","I,third"])"));
  // Past the end: nothing, the same offset.
  v = GetJson("/api/server-log?timestamp=20240229&offset=1000");
  EXPECT_EQ(v, ParseBody(R"({"offset":1000,"records":[]})"));
}

TEST_F(ApiLogTest, TailLinesWithStrayBytesStayJson) {
  StartApiServer();
  const fs::path file = CollectorLogs() / "1700000000.log";
  WriteText(file, "I,2023-11-14T22:13:20+00:00,[Receiver] from \xFF\xFE host\r\nI,next\r\n");
  const json::value v = GetJson("/api/collector-log?timestamp=1700000000&offset=0");
  ASSERT_TRUE(v.is_object());
  // Each stray byte as U+FFFD: the reply stays JSON and the client moves on.
  EXPECT_EQ(v.at("records"), (json::array{"I,2023-11-14T22:13:20+00:00,[Receiver] from "
                                          "\xEF\xBF\xBD\xEF\xBF\xBD host",
                                          "I,next"}));
  EXPECT_EQ(v.at("offset"), fs::file_size(file) - 1);
}

TEST_F(ApiLogTest, TailRepliesStayBounded) {
  StartApiServer();
  constexpr std::size_t kLimit = 4u << 20;
  // 5 MiB of 1000-byte lines, then one line longer than a reply may be.
  std::string text;
  std::size_t lines = 0;
  while (text.size() < 5u << 20) {
    std::string line = "I," + std::to_string(lines++);
    line.resize(998, 'x');
    text += line + "\r\n";
  }
  const std::string long_line = "L" + std::string(kLimit + 100, 'y');
  text += long_line + "\r\nI,end\r\n";
  WriteText(CollectorLogs() / "99.log", text);

  std::vector<std::string> got;
  std::int64_t offset = 0;
  for (int request = 0; request < 10; ++request) {
    HttpResult r = Get("/api/collector-log?timestamp=99&offset=" + std::to_string(offset));
    ASSERT_EQ(r.status, 200);
    json::value v = ParseBody(r.body);
    const std::int64_t next = v.at("offset").as_int64();
    EXPECT_LE(static_cast<std::size_t>(next - offset), kLimit);
    if (next == offset) break;
    offset = next;
    for (const json::value& line : v.at("records").as_array())
      got.emplace_back(line.as_string());
  }
  EXPECT_EQ(offset, static_cast<std::int64_t>(text.size() - 1));
  ASSERT_GE(got.size(), lines + 2);
  for (std::size_t i = 0; i < lines; ++i) ASSERT_EQ(got[i].substr(0, 2), "I,") << i;
  // The long line comes cut at the reply size, its rest in the next reply.
  EXPECT_EQ(got[lines] + got[lines + 1], long_line);
  EXPECT_EQ(got.back(), "I,end");
}

TEST_F(ApiLogTest, SupportDataThroughCurl) {
  // The storage inside the data folder, so its databases and hour files are walked too.
  const fs::path storage = brd_test::DataDir() / "storage" / "data";
  WriteText(brd_test::StorageConfigPath(),
            json::serialize(json::object{{"dir", storage.string()}}));
  StartApiServer();
  ASSERT_TRUE(fs::exists(storage / "storage7.index"));
  WriteText(storage / "2024" / "0101" / "00.swd", "hour file");
  WriteText(storage / "storage7.index-wal", "side file");
  WriteText(brd_test::DataDir() / "collector" / "config" / "collector.config.json",
            R"({"db":{"password":"hunter2","conn":"DSN=x;UID=u;PWD=s3cret;Server=h"},)"
            R"("smtp_pwd":"%mail%","list":[{"Password":"{brace;d}"}]})");
  WriteText(brd_test::DataDir() / "collector" / "tls-clients" / "a_1" / "client.pem",
            "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  WriteText(brd_test::DataDir() / "features" / "store" / "x.secret", "secret");
  WriteText(brd_test::DataDir() / "features" / "configs" / "f.json", "{\"a\":1}");

  const fs::path work = brd_test::ProgramDataDir() / "out";
  fs::create_directories(work);
  const std::string sid = Login("observer");
  const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/api/support-data";
  ASSERT_EQ(RunTool({"curl", "-sS", "-f", "-b", "sid=" + sid, "-o", (work / "s.b64").string(),
                     url},
                    60s)
                .exit_code,
            0);
  auto decoded = RunTool({"base64", "-d", (work / "s.b64").string()}, 30s);
  ASSERT_EQ(decoded.exit_code, 0);
  WriteText(work / "s.zip", decoded.out);
  auto listing = RunTool({"unzip", "-l", (work / "s.zip").string()}, 30s);
  ASSERT_EQ(listing.exit_code, 0) << listing.out;
  for (const char* want : {"storage/data/storage7.index", "server/config/server.config.json",
                           "collector/config/collector.config.json",
                           "features/configs/f.json", "storage/config/storage.config.json"})
    EXPECT_NE(listing.out.find(want), std::string::npos) << want << "\n" << listing.out;
  for (const char* absent : {".swd", "-wal", "-shm", "client.pem", ".secret", "temp/"})
    EXPECT_EQ(listing.out.find(absent), std::string::npos) << absent << "\n" << listing.out;

  // The index copy is a whole database.
  ASSERT_EQ(RunTool({"unzip", "-o", "-q", (work / "s.zip").string(), "-d",
                     (work / "x").string()},
                    30s)
                .exit_code,
            0);
  auto check = RunTool({"sqlite3", (work / "x" / "storage" / "data" / "storage7.index").string(),
                        "PRAGMA integrity_check;"},
                       30s);
  EXPECT_EQ(check.out, "ok\n");

  // Literal passwords are masked, secret references kept.
  const std::string collector =
      ReadText(work / "x" / "collector" / "config" / "collector.config.json");
  for (const char* secret : {"hunter2", "s3cret", "brace"})
    EXPECT_EQ(collector.find(secret), std::string::npos) << collector;
  EXPECT_NE(collector.find(R"("password":"********")"), std::string::npos) << collector;
  EXPECT_NE(collector.find("DSN=x;UID=u;PWD=********;Server=h"), std::string::npos) << collector;
  EXPECT_NE(collector.find(R"("smtp_pwd":"%mail%")"), std::string::npos) << collector;

  // Nothing of the collection stays behind.
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(brd_test::DataDir() / "temp")) {
    ++left;
    ADD_FAILURE() << "left in temp: " << e.path();
  }
  EXPECT_EQ(left, 0u);
}

// A group member flips a name in a data folder between a plain file and a link to the API's
// private key, as fast as it can, while support archives are made: no archive holds the key,
// none fails, and a name found to be a link when it was opened is named in the archive's list
// of skipped files.
TEST_F(ApiLogTest, SupportDataUnderASwappingMemberHoldsNoKeyAndNeverFails) {
  const fs::path key = core::GetCertificatesDir(true) / "web.pem";
  WriteText(key, "-----BEGIN PRIVATE KEY-----\nKEYBYTES-0123\n-----END PRIVATE KEY-----\n");
  const fs::path member = brd_test::DataDir() / "server" / "race.bin";
  const fs::path flip = brd_test::ProgramDataDir() / "flip";
  fs::create_directories(flip);
  fs::create_directories(member.parent_path());
  WriteText(member, "plain bytes");
  std::atomic<bool> stop{false};
  std::atomic<unsigned> flips{0};
  std::thread flipper([&] {
    std::error_code ec;
    while (!stop) {
      WriteText(flip / "plain", "plain bytes");
      fs::rename(flip / "plain", member, ec);
      fs::remove(flip / "link", ec);
      fs::create_symlink(key, flip / "link", ec);
      fs::rename(flip / "link", member, ec);
      ++flips;
    }
  });
  const fs::path work = brd_test::ProgramDataDir() / "archives";
  fs::create_directories(work);
  unsigned failed = 0, with_key = 0, plain = 0, named = 0;
  for (int i = 0; i < 100; ++i) {
    const fs::path zip = work / (std::to_string(i) + ".zip");
    if (!core::CollectSupportData(zip)) {
      ++failed;
      continue;
    }
    const auto content = RunTool({"unzip", "-p", zip.string()}, 30s);
    const auto skipped = RunTool({"unzip", "-p", zip.string(), "support-data-skipped.txt"}, 30s);
    with_key += content.out.find("KEYBYTES") != std::string::npos;
    plain += content.out.find("plain bytes") != std::string::npos;
    named += skipped.out.find("server/race.bin: it is a link now") != std::string::npos;
    fs::remove(zip);
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(with_key, 0u);
  EXPECT_GT(flips.load(), 0u);
  // The name is a plain file, a link that was seen at listing (left out) or one found when
  // opened (named): all three happen, in proportions the machine decides.
  std::printf("race.bin: %u archives with the plain file, %u naming it skipped\n", plain, named);
}

TEST(MaskConfigPasswords, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"key ending in password", R"({"smtp_password":"p"})", R"({"smtp_password":"********"})"},
      {"key ending in pwd, any case", R"({"dbPWD":"p"})", R"({"dbPWD":"********"})"},
      {"reference kept", R"({"password":"%name%"})", R"({"password":"%name%"})"},
      {"empty kept", R"({"password":""})", R"({"password":""})"},
      {"number masked", R"({"pwd":1234})", R"({"pwd":"********"})"},
      {"nested in arrays", R"([{"a":[{"password":"p"}]}])", R"([{"a":[{"password":"********"}]}])"},
      {"connection string", R"({"c":"DSN=a; Password = x ;UID=b"})",
       R"({"c":"DSN=a; Password =********;UID=b"})"},
      {"braced value", R"({"c":"PWD={a;}}b};UID=u"})", R"({"c":"PWD=********;UID=u"})"},
      {"reference in a connection string", R"({"c":"PWD=%db%;UID=u"})",
       R"({"c":"PWD=%db%;UID=u"})"},
      {"other keys untouched", R"({"passwords_file":"f","user":"pwd=x"})",
       R"({"passwords_file":"f","user":"pwd=********"})"},
      {"every header value",
       R"({"headers":"X-Trace: 1\r\nAuthorization: Bearer t\nbare line"})",
       R"({"headers":"X-Trace: ********\r\nAuthorization: ********\nbare line"})"},
      {"header holding a reference", R"({"headers":"X-Api-Key: %key%"})",
       R"({"headers":"X-Api-Key: %key%"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto masked = core::MaskConfigPasswords(c.in);
    ASSERT_TRUE(masked);
    EXPECT_EQ(*masked, c.out);
  }
  EXPECT_FALSE(core::MaskConfigPasswords("{\"password\":"));
}

}  // namespace
