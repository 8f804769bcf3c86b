// The report template list's and editor's rules without their windows: the names offered for a
// new template and a copy, the row limit, and what an imported file becomes.

#include "Manager/shell/report_template_rules.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "report/template_json.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"

namespace {

TEST(ReportTemplateRulesTest, NewNamesCountCanonicalStoredNumbersOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    const char* expected;
  };
  // Only digits in their plain form count, and the answer is the highest such number plus one: 3
  // gives 4, while 07 would have given 8 had its leading zero been accepted. A sign, a trailing
  // letter or space, or nothing after the prefix rules a name out, and the prefix must match in
  // case and spacing.
  const Case cases[] = {
      {"none", {}, "Report Template 1"},
      {"3 and 07", {"Report Template 3", "Report Template 07"}, "Report Template 4"},
      {"not canonical",
       {"Report Template +2", "Report Template 3a", "Report Template ", "Report Template -1",
        "Report Template 1 "},
       "Report Template 1"},
      {"other prefix", {"report template 9", "Report Template9"}, "Report Template 1"},
      {"largest", {"Report Template 2147483647"}, "Report Template 2147483647"},
      {"past 32 bits", {"Report Template 2147483648"}, "Report Template 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // NextReportTemplateNumber stops at 2147483647 instead of overflowing, so at that point the
    // name offered is one already stored. 2147483648 does not fit 32 bits and is ignored like any
    // other text, which brings the number back to 1.
    EXPECT_EQ(console::NewReportTemplateName(console::NextReportTemplateNumber(c.stored)),
              c.expected);
  }
}

TEST(ReportTemplateRulesTest, CopyNamesCountEveryRowGiven) {
  struct Case {
    const char* source;
    std::vector<std::string> names;  // installed rows included
    const char* expected;
  };
  // The copy number follows the highest one in use and gaps stay open: with "Daily copy 5" present
  // the next is 6, not 2. The source need not be among the names, and its whole text is the
  // prefix, so copying "Daily copy 1" starts a count of its own.
  const Case cases[] = {
      {"Daily", {"Daily"}, "Daily copy 1"},
      {"Daily", {"Daily", "Daily copy 1"}, "Daily copy 2"},
      {"Daily", {"Daily", "Daily copy 01", "Daily copy 5"}, "Daily copy 6"},
      {"Daily", {"Daily copy 2147483647"}, "Daily copy 2147483647"},
      {"Daily copy 1", {"Daily copy 1"}, "Daily copy 1 copy 1"},
  };
  for (const Case& c : cases) {
    // The expected name labels the case because several cases share the source "Daily".
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(console::CopyReportTemplateName(c.source, c.names), c.expected);
  }
}

TEST(ReportTemplateRulesTest, CreateNewStopsPastTwoHundredRows) {
  EXPECT_TRUE(console::MayCreateReportTemplate(0));
  // The argument is the number of rows before the new one is added, so 200 still passes and the
  // list can reach 201.
  EXPECT_TRUE(console::MayCreateReportTemplate(200));
  EXPECT_FALSE(console::MayCreateReportTemplate(201));
}

TEST(ReportTemplateRulesTest, MergeKeepsInstalledRowsAndUpdatesStoredOnesInPlace) {
  console::ReportTemplateRows rows;
  // Rows are held by unique_ptr, so the returned pointer stays good when the vector grows or its
  // elements shift; it ends only when the row itself is erased.
  const auto add = [&rows](std::int32_t type, const std::string& name) {
    auto row = std::make_unique<console::ReportTemplateRow>();
    row->type = type;
    row->report_template.name = name;
    rows.push_back(std::move(row));
    return rows.back().get();
  };
  add(console::ReportTemplateRow::kInstalled, "Report Template 9");
  const console::ReportTemplateRow* kept = add(console::ReportTemplateRow::kStored, "Daily");
  add(console::ReportTemplateRow::kStored, "Gone");
  report::Template daily;
  daily.name = "Daily";
  daily.description = "new text";
  report::Template third;
  third.name = "Report Template 3";

  // The result is the next free number among the stored templates: "Report Template 3" gives 4.
  // The installed "Report Template 9" is not counted, or this would be 10.
  EXPECT_EQ(console::MergeStoredTemplates(rows, {daily, third}), 4);
  // "Gone" is missing from the stored list and loses its row, "Daily" is updated and the third
  // template is appended: 3 - 1 + 1 = 3 rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->type, console::ReportTemplateRow::kInstalled);
  // The same object must survive the merge, not an equal copy, because pointers to a row may be
  // held across a reload.
  EXPECT_EQ(rows[1].get(), kept);
  EXPECT_EQ(kept->report_template.description, "new text");
  EXPECT_EQ(rows[2]->report_template.name, "Report Template 3");
  EXPECT_EQ(console::ReportTemplateRowNames(rows),
            (std::vector<std::string>{"Report Template 9", "Daily", "Report Template 3"}));

  // An empty stored list removes every stored row, leaves the installed one and starts the numbers
  // at 1 again.
  EXPECT_EQ(console::MergeStoredTemplates(rows, {}), 1) << "installed names raised the number";
  EXPECT_EQ(rows.size(), 1u);
}

TEST(ReportTemplateRulesTest, PlaceholderListsOfferTheirFields) {
  // Sizes and positions are pinned, so adding a placeholder or moving one means changing these
  // numbers as well.
  EXPECT_EQ(console::ReportInitPlaceholders().size(), 7u);
  EXPECT_EQ(console::ReportFinalPlaceholders().size(), 10u);
  EXPECT_EQ(console::ReportFilenamePlaceholders(),
            (std::vector<std::string>{"{GENERATED}", "{GENERATED|%Y-%m-%d %H:%M:%S}"}));
  EXPECT_EQ(console::ReportBodyPlaceholders().back(), "{SAMPLING_INTERVAL}");
  EXPECT_EQ(console::ReportFinalPlaceholders()[7], "{GENERATED|%Y-%m-%d %H:%M:%S}");
}

class ReportTemplateImportTest : public brd_test::DataRootTest {
 protected:
  // All calls use the same path, so a test must read one file before it writes the next.
  std::filesystem::path Write(const std::string& text) {
    const std::filesystem::path file = brd_test::TestRoot() / "import" / "t.report";
    brd_test::WriteText(file, text);
    return file;
  }
};

TEST_F(ReportTemplateImportTest, PreviousVersionFilesAreConvertedOntoTheDefaults) {
  struct Case {
    const char* name;
    const char* text;
    bool dump_data;
  };
  // Either key alone marks a file as the older form. The presence of debug_copy also turns
  // dump_data on, while output/dir leaves it off; in both cases the name is kept and the body and
  // file name come from the defaults.
  const Case cases[] = {
      {"debug_copy only", R"({"name":"Old","collector":{"debug_copy":"c.db"}})", true},
      {"output/dir only", R"({"name":"Old","output":{"dir":"C:\\reports"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = console::ReadReportTemplateImport(Write(c.text));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->name, "Old");
    EXPECT_EQ(read->collector.dump_data, c.dump_data);
    EXPECT_EQ(read->output.body, report::Template::Output::kDefaultBody);
    EXPECT_EQ(read->output.filename, "report.html");
  }
}

TEST_F(ReportTemplateImportTest, CurrentFileKeepsTheDefaultsOfMissingKeys) {
  auto read = console::ReadReportTemplateImport(
      Write(R"({"name":"Now","collector":{"cmds":[{"filter":"","cmd":"INSERT"}]}})"));
  ASSERT_TRUE(read) << read.error().message();
  report::Template expected;
  expected.name = "Now";
  expected.collector.cmds = {{"", "INSERT"}};
  // Comparing the whole template with a default one that has just the name and command set proves
  // that no missing key ends up empty or zero.
  EXPECT_EQ(*read, expected);
}

TEST_F(ReportTemplateImportTest, RefusedFilesSayWhy) {
  // Valid JSON of the wrong shape gets an error code of its own, separate from a parse failure.
  auto array = console::ReadReportTemplateImport(Write(R"([{"name":"x"}])"));
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), console::TemplateImportErr::NotAnObject);

  std::string big = R"({"description":")";
  // The opening text is 16 bytes and the closing quote and brace are 2, so limit + 1 - 16 - 2
  // fillers make the file exactly one byte too long.
  big.append(console::kMaxReportTemplateImportBytes + 1 - big.size() - 2, 'x');
  big += "\"}";
  ASSERT_EQ(big.size(), console::kMaxReportTemplateImportBytes + 1);
  auto too_large = console::ReadReportTemplateImport(Write(big));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().value(), 27);

  // The byte removed is the last "x", just before the closing quote and brace, so the text stays
  // valid JSON and only its length changes.
  big.erase(big.size() - 3, 1);  // exactly the limit reads
  EXPECT_TRUE(console::ReadReportTemplateImport(Write(big)));

  // Text that breaks off and a file that does not exist must both come back as errors; which error
  // is left open.
  auto broken = console::ReadReportTemplateImport(Write("{\"name\":"));
  EXPECT_FALSE(broken);
  auto missing = console::ReadReportTemplateImport(brd_test::TestRoot() / "none.report");
  EXPECT_FALSE(missing);
}

TEST_F(ReportTemplateImportTest, ExportTextIsCompactAndReadsBackEqual) {
  report::Template t;
  t.name = "Daily \xC3\xA9";
  t.collector.cmd_pre = "CREATE TABLE t(x)";
  t.collector.cmds = {{"SEVERITY < 3", "INSERT INTO t VALUES('{MESSAGE}')"}, {"", "X"}};
  // The export is read back through the import, so the pair must agree on the escaping of the
  // non-ASCII name and the quoted SQL, and on the order of the commands.
  const std::string text = console::ReportTemplateExportText(t);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto read = console::ReadReportTemplateImport(Write(text));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, t);
}

}  // namespace
