// Service log lines as the console's log tabs read them: a table of forms, and the day log of
// the real Brd7Server.

#include "Manager/common/log_line.h"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/log_reader.h"
#include "core/text.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A line is fixed by position up to its tag: the level at byte 0, a comma at 1, 25 bytes of time
// from 2 with the "T" at 12, a comma at 27, and the bracketed tag from 28. A blank and at least
// one byte of message must follow the closing bracket, so the shortest good line has 28 + 4 = 32
// bytes.
TEST(ParseLine, Table) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    // The expected fields have defaults, so a row for a refused line can stop after ok.
    char level = 0;
    std::string time{}, tag{}, message{};
  };
  const std::string head = "I,2024-01-05T13:07:09+01:00,";
  // The tag ends at the first closing bracket, so "x] y" stays whole in the message. In the UTF-8
  // row the stray byte 0xff becomes one U+FFFD and the line is still accepted.
  const Case cases[] = {
      {"tag and message", head + "[Main] Server started successfully.", true, 'I',
       "2024-01-05 13:07:09+01:00", "Main", "Server started successfully."},
      {"empty tag", head + "[] text", true, 'I', "2024-01-05 13:07:09+01:00", "", "text"},
      {"tag with a blank", "W,2024-01-05T13:07:09-05:30,[Send Emails] x] y", true, 'W',
       "2024-01-05 13:07:09-05:30", "Send Emails", "x] y"},
      {"UTF-8 message", head + "[Storage] gr\xc3\xbc\xc3\x9f \xff", true, 'I',
       "2024-01-05 13:07:09+01:00", "Storage", "gr\u00fc\u00df \ufffd"},
      {"shortest line", head + "[] x", true, 'I', "2024-01-05 13:07:09+01:00", "", "x"},
      {"no tag", head + "Server started.", false},
      {"nothing after the tag", head + "[Main] ", false},
      {"tag not closed", head + "[Main message", false},
      {"bracket without blank", head + "[Main]x", false},
      {"exactly 27 bytes", "I,2024-01-05T13:07:09+01:00", false},
      {"28 bytes", head, false},
      {"no T at 12", "I,2024-01-05 13:07:09+01:00,[Main] x", false},
      {"no comma at 1", "I;2024-01-05T13:07:09+01:00,[Main] x", false},
      {"no comma at 27", "I,2024-01-05T13:07:09+01:000[Main] x", false},
      {"30 bytes", head + "[]", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs::Record r;
    // A wrong verdict ends the whole test here, so the fields of a record that was not filled are
    // never compared.
    ASSERT_EQ(logs::ParseLine(c.line, r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.time, c.time);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ParseLine, BadBytesInTheTimeNeverMoveOrBreakIt) {
  // Multi-byte junk in the date shortens the decoded text; the blank stays where the "T" was.
  logs::Record r;
  // Positions count bytes, not characters: 2 bytes of prefix, three euro signs of 3 bytes each and
  // the "-" put the "T" at 2 + 9 + 1 = 12, where the parser looks for it.
  ASSERT_TRUE(logs::ParseLine("E,\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac-T13:07:09+01:00,[A] b", r));
  EXPECT_EQ(r.time, "\u20ac\u20ac\u20ac- 13:07:09+01:00");
}

class ServerLogTest : public brd_test::DataRootTest {};

TEST_F(ServerLogTest, ParsesTheDayLogOfTheRealServer) {
  brd_test::ConsoleRun run(BRD_SERVER_PROGRAM, brd_test::TestRoot() / "run.out",
                           brd_test::ConsoleRun::Input::DevNull);
  ASSERT_TRUE(run.Started());
  // The signal has to wait for this message, because the log is later expected to hold both the
  // start and the stop of the server.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        return run.Output().find("[Main] Server started successfully.") != std::string::npos;
      },
      60s))
      << run.Output();
  ASSERT_TRUE(run.Signal(SIGTERM));
  // The logs are read only after the process has ended, when no line can still be half written.
  ASSERT_EQ(run.WaitExit(60s), 0) << run.Output();

  const fs::path logs = brd_test::DataDir() / "server" / "logs";
  std::vector<std::string> lines;
  // Directory order is unspecified, which does no harm here: the checks below look at each line by
  // itself.
  for (const auto& e : fs::directory_iterator(logs))
    if (e.path().extension() == ".log") core::SplitLines(brd_test::ReadText(e.path()), lines);
  ASSERT_FALSE(lines.empty());

  std::size_t parsed = 0;
  bool started = false, stopped = false;
  for (const std::string& line : lines) {
    logs::Record r;
    if (!logs::ParseLine(line, r)) {
      // A refused line is recorded and skipped, so one run reports every such line.
      ADD_FAILURE() << "a line of the server's own log does not parse: " << line;
      continue;
    }
    ++parsed;
    SCOPED_TRACE(line);
    EXPECT_NE(std::string_view("TDIWEC").find(r.level), std::string_view::npos);
    // The size must be asserted before the reads by index below, which would be out of range on a
    // shorter text.
    ASSERT_EQ(r.time.size(), 25u);
    EXPECT_EQ(r.time[10], ' ');
    // The date starts at byte 2 of the raw line, behind the level and its comma.
    EXPECT_EQ(r.time.substr(0, 10), line.substr(2, 10));
    EXPECT_FALSE(r.message.empty());
    // The flags gather over all lines. The start message is compared whole, the stop message only
    // as a part of the text.
    started |= r.tag == "Main" && r.message == "Server started successfully.";
    stopped |= r.tag == "Main" && r.message.find("Server stopped.") != std::string::npos;
  }
  EXPECT_EQ(parsed, lines.size());
  EXPECT_TRUE(started);
  EXPECT_TRUE(stopped);
}

}  // namespace
