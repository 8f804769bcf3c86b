// The log tabs' model: which records are shown, how a remembered record maps to a row when the
// DEBUG switch hides it, the line of a record, and the saved file's bytes.

#include "Manager/TabLog/log_doc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time and tag are fixed, so records differ only in level and message.
logs::Record Rec(char level, std::string message) {
  return {level, "2026-12-13 04:03:12+01:00", "Main", std::move(message)};
}

// Levels I D T W D C: shown without DEBUG are records 0, 3 and 5.
CLogDoc MixedDoc() {
  CLogDoc doc;
  for (char level : {'I', 'D', 'T', 'W', 'D', 'C'})
    doc.m_records.push_back(Rec(level, std::string(1, level)));
  // m_visible holds indexes computed from m_records. Records pushed directly, as here, need this
  // call before the filtered rows match them.
  doc.UpdateVisible();
  return doc;
}

TEST(LogDoc, VisibleLeavesOutTraceAndDebug) {
  CLogDoc doc = MixedDoc();
  EXPECT_EQ(doc.m_visible, (std::vector<std::size_t>{0, 3, 5}));
  EXPECT_EQ(doc.RowCount(), 3u);
  EXPECT_EQ(doc.RecordOfRow(1), 3u);
  // The switch takes effect without another UpdateVisible: with it on, a row number is the record
  // number and m_visible is not consulted.
  doc.m_showAll = true;
  EXPECT_EQ(doc.RowCount(), 6u);
  EXPECT_EQ(doc.RecordOfRow(1), 1u);
}

TEST(LogDoc, RecordMapsToItsRowOrTheNextShownOne) {
  struct Case {
    const char* name;
    bool show_all;
    std::int64_t record;
    std::int64_t row;
  };
  // Record 1 is hidden and the next shown one is record 3, in row 1. Record 4 is followed by
  // record 5, in row 2. An index past the end is clamped to the last row, which is 2 of three rows
  // or 5 of six.
  const Case cases[] = {
      {"shown record", false, 3, 1},
      {"hidden debug goes to the next shown", false, 1, 1},
      {"hidden after the last shown goes to the last row", false, 4, 2},
      {"beyond the records: last row", false, 99, 2},
      {"all shown: the same index", true, 4, 4},
      {"all shown, beyond: last row", true, 99, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLogDoc doc = MixedDoc();
    doc.m_showAll = c.show_all;
    EXPECT_EQ(doc.RowOfRecord(c.record), c.row);
  }
}

TEST(LogDoc, ResetLeavesNoRowBehind) {
  CLogDoc doc = MixedDoc();
  doc.m_offset = 120;
  doc.Reset(1700000000);
  EXPECT_EQ(doc.m_timestamp, 1700000000);
  EXPECT_EQ(doc.m_offset, 0);
  EXPECT_TRUE(doc.m_records.empty());
  EXPECT_EQ(doc.RowCount(), 0u);
  // With no rows left there is nothing to clamp to, so -1 tells the caller that no row exists.
  EXPECT_EQ(doc.RowOfRecord(0), -1);
}

TEST(LogDoc, FormatRecordKeepsTheBlankInTheTime) {
  CLogDoc doc;
  logs::Record r;
  // The parsed line has a "T" between date and time, while the record holds a blank, and the blank
  // is what gets written back.
  ASSERT_TRUE(logs::ParseLine("W,2026-12-13T04:03:12+01:00,[Receiver] port 514 busy", r));
  doc.m_records.push_back(r);
  doc.m_records.push_back({'I', "2026-12-13 04:03:13+01:00", "", "no tag"});
  EXPECT_EQ(doc.FormatRecord(0), "W,2026-12-13 04:03:12+01:00,[Receiver] port 514 busy");
  EXPECT_EQ(doc.FormatRecord(1), "I,2026-12-13 04:03:13+01:00,[] no tag");
  // UpdateVisible was never called here, yet both records appear: the full text is built from
  // m_records, whatever is shown.
  EXPECT_EQ(doc.FormatAll(),
            "W,2026-12-13 04:03:12+01:00,[Receiver] port 514 busy\r\n"
            "I,2026-12-13 04:03:13+01:00,[] no tag\r\n");
}

TEST(LogDoc, Utf16LeHasNoByteOrderMarkAndPairsAboveTheBasicPlane) {
  // "é" is one unit, the emoji a surrogate pair; a stray byte becomes U+FFFD.
  EXPECT_EQ(logs::EncodeUtf16Le("A\xC3\xA9"), std::string("A\0\xE9\0", 4));
  // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00, each stored low byte first.
  // The explicit length is needed because the expected bytes contain a zero.
  EXPECT_EQ(logs::EncodeUtf16Le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(logs::EncodeUtf16Le("\xFF"), std::string("\xFD\xFF", 2));
  EXPECT_EQ(logs::EncodeUtf16Le(""), "");
}

class LogDocSaveTest : public brd_test::DataRootTest {};

TEST_F(LogDocSaveTest, SavedFileReadsBackThroughIconv) {
  CLogDoc doc = MixedDoc();
  const fs::path file = brd_test::ProgramDataDir() / "saved.log";
  ASSERT_TRUE(logs::SaveUtf16Le(file, doc.FormatAll()));
  // An independent decoder reads the file, so the encoder is not checked against itself.
  const auto text = brd_test::RunTool({"iconv", "-f", "UTF-16LE", "-t", "UTF-8", file.string()}, 10s);
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, doc.FormatAll());  // Trace and Debug lines too
  const auto head = brd_test::RunTool({"od", "-An", "-tx1", "-N4", file.string()}, 10s);
  EXPECT_EQ(head.out, " 49 00 2c 00\n");  // "I," with no byte order mark
}

TEST_F(LogDocSaveTest, SaveIntoAFileReportsTheError) {
  // A regular file used as a directory makes the open fail regardless of the user's rights.
  const fs::path regular = brd_test::ProgramDataDir() / "plain";
  brd_test::WriteText(regular, "x");
  auto saved = logs::SaveUtf16Le(regular / "saved.log", "I,x\r\n");
  // This must stop the test, since error() has a meaning only when the save failed.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::not_a_directory);
}

}  // namespace
