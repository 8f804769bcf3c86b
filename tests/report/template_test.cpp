/*
 * Checks how report templates are read, at two levels. The reader tests turn JSON text straight
 * into a Template and expect missing or wrongly typed values to fall back to the defaults. The
 * load tests go through LoadTemplate, where a leading '#' in the name selects an installed file
 * and other names are looked up in the storage index. They need the files and index items in place
 * before the load, and compare either the template's name or the failure text.
 */
#include "report/template_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/core_common.h"
#include "storage/index.h"
#include "tests/support/data_root.h"
#include "tests/support/report_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using report::Template;

// json::parse throws on malformed text, which gtest reports as a failed test; only the conversion
// of well-formed JSON is under test here.
Template Read(std::string_view text) { return json::value_to<Template>(json::parse(text)); }

// Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
// closed by the end of the statement and can be read right after.
void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TemplateDefaults, DefaultPageIsThe124ByteCrLfText) {
  const Template t;
  // The eight lines hold 110 characters and the seven CR LF pairs between them add 14, which makes
  // 124. With bare LF it would be 117.
  EXPECT_EQ(t.output.body.size(), 124u);
  EXPECT_EQ(t.output.body,
            "<!doctype html>\r\n<html lang=en>\r\n<head>\r\n<meta charset=utf-8>\r\n"
            "<title>Syslog Report</title>\r\n</head>\r\n<body></body>\r\n</html>");
  EXPECT_EQ(t.output.filename, "report.html");
  EXPECT_TRUE(t.collector.cmds.empty());
  EXPECT_FALSE(t.collector.dump_data);
}

TEST(TemplateReader, Table) {
  // Expected bodies come from a default Template, so the table does not repeat the page text.
  const Template defaults;
  struct Case {
    const char* name;
    const char* json;
    std::string body;
    std::string filename;
    std::size_t cmds;
    bool dump;
  };
  // Each value falls back on its own: in the last case the numeric body gives the default page
  // while the filename "f" beside it is still read. For dump_data only the JSON value true counts;
  // 1 and "true" leave it off.
  const Case cases[] = {
      {"empty object", "{}", defaults.output.body, "report.html", 0, false},
      {"not an object", "[1,2]", defaults.output.body, "report.html", 0, false},
      {"only a filename", R"({"output":{"filename":"x.html"}})", defaults.output.body, "x.html",
       0, false},
      {"only a body", R"({"output":{"body":"B"}})", "B", "report.html", 0, false},
      {"output not an object", R"({"output":"B"})", defaults.output.body, "report.html", 0,
       false},
      {"dump_data as number", R"({"collector":{"dump_data":1}})", defaults.output.body,
       "report.html", 0, false},
      {"dump_data as text", R"({"collector":{"dump_data":"true"}})", defaults.output.body,
       "report.html", 0, false},
      {"dump_data true", R"({"collector":{"dump_data":true}})", defaults.output.body,
       "report.html", 0, true},
      {"cmds not an array", R"({"collector":{"cmds":{"cmd":"x"}}})", defaults.output.body,
       "report.html", 0, false},
      {"body of wrong type", R"({"version":"7","output":{"body":5,"filename":"f"}})",
       defaults.output.body, "f", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Template t = Read(c.json);
    EXPECT_EQ(t.output.body, c.body);
    EXPECT_EQ(t.output.filename, c.filename);
    EXPECT_EQ(t.collector.cmds.size(), c.cmds);
    EXPECT_EQ(t.collector.dump_data, c.dump);
    // No case sets cmd_pre, so it has to be empty throughout.
    EXPECT_TRUE(t.collector.cmd_pre.empty());
  }
}

TEST(TemplateReader, ReadsEveryKey) {
  // The js delimiter is needed because the extractor value contains )" and would end a plain raw
  // string there.
  const Template t = Read(R"js({
    "version": "7", "name": "N", "description": "D",
    "context": {"extractor": "(?<a>x)", "fields": [{"field": "f", "value": "v"}]},
    "collector": {"cmd_pre": "PRE", "cmd_post": "POST", "dump_data": true,
                  "cmds": [5, {"cmd": "INSERT 1"}, {"filter": "{SEVERITY_NUM} < 3", "cmd": "C"}]},
    "output": {"body": " body\r\n", "filename": "f-{GENERATED}.html"}})js");
  EXPECT_EQ(t.name, "N");
  EXPECT_EQ(t.description, "D");
  EXPECT_EQ(t.context.extractor, "(?<a>x)");
  ASSERT_EQ(t.context.fields.size(), 1u);
  EXPECT_EQ(t.context.fields[0].value, "v");
  EXPECT_EQ(t.collector.cmd_pre, "PRE");
  EXPECT_EQ(t.collector.cmd_post, "POST");
  EXPECT_TRUE(t.collector.dump_data);
  ASSERT_EQ(t.collector.cmds.size(), 3u);
  // A non-object element is an empty command, kept in its place.
  EXPECT_EQ(t.collector.cmds[0].filter, "");
  EXPECT_EQ(t.collector.cmds[0].cmd, "");
  EXPECT_EQ(t.collector.cmds[1].filter, "");
  EXPECT_EQ(t.collector.cmds[1].cmd, "INSERT 1");
  EXPECT_EQ(t.collector.cmds[2].filter, "{SEVERITY_NUM} < 3");
  // The raw literal holds \r\n as JSON escapes, which the parser turns into a real CR LF; the
  // leading space stays as well.
  EXPECT_EQ(t.output.body, " body\r\n");  // no trimming
  EXPECT_EQ(t.output.filename, "f-{GENERATED}.html");
}

// Gives each load test a storage of its own, whose index holds the stored templates, next to the
// installed template files.
class TemplateLoadTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // An optional, because the storage can only be built once the base SetUp has run.
    storage_.emplace(brd_test::DataDir() / "storage");
  }
  void TearDown() override {
    storage_.reset();
    DataRootTest::TearDown();
  }
  static fs::path Installed(const std::string& file) {
    return core::GetInstallDir() / "ReportTemplates" / file;
  }
  // The load outcome: the template's name, or the failure text.
  std::string Load(std::string_view name) {
    // The name goes in with its '#', both for loading and for the failure text; the expected texts
    // show it without.
    auto t = report::LoadTemplate(name, storage_->Index());
    return t ? "loaded " + t->name : report::LoadFailureText(t.error(), name);
  }
  std::optional<brd_test::ReportStorage> storage_;
};

TEST_F(TemplateLoadTest, InstalledAndStoredNames) {
  // Supplies the installed "daily" template that the "#daily" case loads; the test does not write
  // that one itself.
  brd_test::InstallShippedItems();
  // The file name itself starts with '#', so it is asked for as "##x": the first '#' selects the
  // installed files and the rest is the name.
  WriteFile(Installed("#x.report"), R"({"name":"hash x"})");
  // An empty file counts as a failed load, whereas the array and the number below are valid JSON
  // and count as failed parses. The reader alone would turn an array into a default template.
  WriteFile(Installed("empty.report"), "");
  WriteFile(Installed("array.report"), "[1]");
  WriteFile(Installed("number.report"), "42");
  // Lies one folder above the templates, exactly where "#../outside" points. The file exists and
  // is well formed, so the expected failure shows that such a name is refused, not merely missing.
  WriteFile(core::GetInstallDir() / "outside.report", R"({"name":"outside"})");
  auto& index = storage_->Index();
  // Shares its name with an installed template; "daily" and "#daily" must give different results.
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "daily", R"({"name":"stored daily"})"));
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "", R"({"name":"unnamed"})"));
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "bad", R"({"name":"x",})"));
  // Empty stored text is reported as a failed load, just like a name that is not in the index.
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "blank", ""));

  // The object adds one level to the arrays: 31 + 1 = 32 levels still parse, 32 + 1 = 33 do not.
  // The first has no "name" key, so it loads with an empty name.
  std::string deep_ok(31, '['), deep_bad(32, '[');
  deep_ok = R"({"a":)" + deep_ok + std::string(31, ']') + "}";
  deep_bad = R"({"a":)" + deep_bad + std::string(32, ']') + "}";
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "deep32", deep_ok));
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "deep33", deep_bad));
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "comment", "{} // note"));
  // The byte 0xff cannot occur in UTF-8, so the text must fail to parse instead of giving a
  // damaged name.
  ASSERT_TRUE(index.AddNamedItem("ReportTemplates", "utf8", "{\"name\":\"\xff\"}"));

  struct Case {
    const char* name;
    std::string out;
  };
  const Case cases[] = {
      {"#daily", "loaded Daily summary"},
      {"daily", "loaded stored daily"},
      {"", "loaded unnamed"},
      {"##x", "loaded hash x"},
      {"#empty", "Failed to load installed report template: empty"},
      {"#missing", "Failed to load installed report template: missing"},
      {"#", "Failed to load installed report template: "},
      {"#../outside", "Failed to load installed report template: ../outside"},
      {"#/etc/passwd", "Failed to load installed report template: /etc/passwd"},
      {"#array", "Failed to parse report template: array"},
      {"#number", "Failed to parse report template: number"},
      {"nope", "Failed to load report template: nope"},
      {"blank", "Failed to load report template: blank"},
      {"bad", "Failed to parse report template: bad"},
      {"deep32", "loaded "},
      {"deep33", "Failed to parse report template: deep33"},
      {"comment", "Failed to parse report template: comment"},
      {"utf8", "Failed to parse report template: utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.name), c.out);
  }
}

TEST_F(TemplateLoadTest, StoredNameFailsWhileTheIndexIsClosed) {
  // The item is there before the index closes, so the failure below comes from the closed index
  // and not from a missing name.
  ASSERT_TRUE(storage_->Index().AddNamedItem("ReportTemplates", "daily", "{}"));
  storage_->Index().Close();
  auto t = report::LoadTemplate("daily", storage_->Index());
  ASSERT_FALSE(t);
  // The error code tells this apart, though the text reads the same as for an unknown name.
  EXPECT_EQ(t.error(), report::TemplateErr::StoredUnreadable);
  EXPECT_EQ(report::LoadFailureText(t.error(), "daily"), "Failed to load report template: daily");
}

TEST_F(TemplateLoadTest, EmptyObjectLoadsTheDefaultOutputAndNoSql) {
  ASSERT_TRUE(storage_->Index().AddNamedItem("ReportTemplates", "plain", "{}"));
  auto t = report::LoadTemplate("plain", storage_->Index());
  ASSERT_TRUE(t);
  // The installed and stored routes both reject a top level that is not an object, but an empty
  // object is a full template made of defaults.
  EXPECT_EQ(t->output.body, Template::Output().body);
  EXPECT_EQ(t->output.filename, "report.html");
  EXPECT_TRUE(t->collector.cmd_pre.empty());
  EXPECT_TRUE(t->collector.cmd_post.empty());
  EXPECT_TRUE(t->collector.cmds.empty());
}

}  // namespace
