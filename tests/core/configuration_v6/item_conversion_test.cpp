#include "core/configuration_v6/item_conversion.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "options/layout_json.h"
#include "report/template_json.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using namespace core::v6;

using brd_test::J;

// A default report template as JSON: what the importers start from.
constexpr const char* kDefaultTemplate = R"({"name":"","description":"","context":{},
  "collector":{"cmd_pre":"","cmd_post":"","cmds":[],"dump_data":false},
  "output":{"body":"<html></html>","filename":"report.html"}})";

TEST(ConvertReportTemplateConfig, DumpDataAndContext) {
  struct Case {
    const char* previous;
    bool dump_data;
    const char* context;
  } cases[] = {
      {R"({"collector":{"debug_copy":"C:\\tmp\\copy.db"}})", true, "{}"},
      {R"({"collector":{"debug_copy":""}})", false, "{}"},
      {R"({"collector":{"debug_copy":true}})", false, "{}"},
      {R"({"output":{"dir":"x"},"context":{"extractor":"e"}})", false,
       R"({"extractor":"e","fields":[]})"},
      {R"({"context":"x"})", false, "{}"},
  };
  for (const Case& c : cases) {
    json::value current = J(kDefaultTemplate);
    ConvertReportTemplateConfig(current, J(c.previous));
    EXPECT_EQ(current.at("collector").at("dump_data"), json::value(c.dump_data)) << c.previous;
    EXPECT_EQ(current.at("context"), J(c.context)) << c.previous;
    // A template without commands gets an empty list; the output is the caller's.
    EXPECT_EQ(current.at("collector").at("cmds"), J("[]"));
    EXPECT_EQ(current.at("output"), J(kDefaultTemplate).at("output"));
  }
  json::value not_object = 5;
  ConvertReportTemplateConfig(not_object, J("{}"));
  EXPECT_EQ(json::serialize(not_object),
            R"({"collector":{"cmds":[],"dump_data":false},"context":{}})");
}

TEST(ConvertReportTemplateConfig, ReadsBackAsTheExpectedTemplate) {
  json::value current = J(kDefaultTemplate);
  ConvertReportTemplateConfig(current, J(R"j({"name":"Top hosts","description":"d",
    "collector":{"cmd_pre":"CREATE TABLE t(h)","cmd_post":"DELETE","debug_copy":"c.db",
                 "cmds":[{"filter":"f","cmd":"INSERT INTO t VALUES('{host}')"}]},
    "output":{"body":"<p>{{t}}</p>","filename":"top.html","dir":"C:\\reports"},
    "context":{"extractor":"(?<h>\\w+)","fields":[{"field":"x","value":"{h}"}]}})j"));
  const auto t = json::value_to<report::Template>(current);
  EXPECT_EQ(t.name, "Top hosts");
  EXPECT_EQ(t.description, "d");
  EXPECT_EQ(t.collector.cmd_pre, "CREATE TABLE t(h)");
  EXPECT_EQ(t.collector.cmd_post, "DELETE");
  ASSERT_EQ(t.collector.cmds.size(), 1u);
  EXPECT_EQ(t.collector.cmds[0].filter, "f");
  EXPECT_EQ(t.collector.cmds[0].cmd, "INSERT INTO t VALUES('{host}')");
  EXPECT_TRUE(t.collector.dump_data);
  EXPECT_EQ(t.output.body, "<p>{{t}}</p>");
  EXPECT_EQ(t.output.filename, "top.html");
  strg::ContextCfg context;
  context.extractor = "(?<h>\\w+)";
  context.fields = {{"x", "{h}"}};
  EXPECT_EQ(t.context, context);
}

TEST(ConvertViewLayoutConfig, ColumnsAndDetailsCases) {
  const char* current_text = R"({"version":"7","name":"old","fit_columns":false,
    "columns":[{"name":"keep"}],"details":{"style":"s"},"filter":{"group":"g"}})";
  struct Case {
    const char* previous;
    const char* columns;
    const char* details;
  } cases[] = {
      {"{}", R"([{"name":"keep"}])", "{}"},
      {R"({"columns":[]})", "[]", "{}"},
      {R"({"columns":[{}],"details":{"size":"200","parts":[{"name":"a","x":1},{"format":"f"}]}})",
       R"([{"resizable":true}])", R"({"size":200,"parts":[{"name":"a"},{"format":"f"}]})"},
      {R"({"details":"x"})", R"([{"name":"keep"}])", "{}"},
  };
  for (const Case& c : cases) {
    json::value current = J(current_text);
    ConvertViewLayoutConfig(current, J(c.previous));
    EXPECT_EQ(current.at("columns"), J(c.columns)) << c.previous;
    EXPECT_EQ(current.at("details"), J(c.details)) << c.previous;
    EXPECT_EQ(current.at("fit_columns"), json::value(true));
    EXPECT_EQ(current.at("filter"), J("{}"));
    EXPECT_EQ(current.at("context"), J("{}"));
    EXPECT_EQ(current.at("name"), J(R"("old")"));
  }
}

TEST(ConvertViewLayoutConfig, ReadsBackAsTheExpectedLayout) {
  json::value current = json::value_from(view::Layout{});
  ConvertViewLayoutConfig(current, J(R"({"name":"Firewall","description":"d","fit_columns":"false",
    "columns":[{"name":"Time","format":"{time}","width":"120","resizable":"false"},"x"],
    "colors":[{"name":"err","filter":"sev<3","color_front":"255","color_back":"16777215"}],
    "details":{"style":"b{}","size":"250","position":"2",
               "parts":[{"name":"Body","format":"<pre>{msg}</pre>","filter":"f"}]},
    "filter":{"min_severity":"1","max_severity":"4","complex":"a","groups":["fw"],
              "originators":["o1"]},
    "context":{"extractor":"e","fields":[{"field":"k","value":"v"}]}})"));
  view::Layout expected;
  expected.name = "Firewall";
  expected.description = "d";
  expected.fit_columns = true;
  expected.columns = {{"Time", "{time}", 120, true}};
  expected.colors = {{"err", "sev<3", 255, 16777215}};
  expected.details.style = "b{}";
  expected.details.size = 250;
  expected.details.position = 2;
  expected.details.parts = {{"Body", "<pre>{msg}</pre>", "f"}};
  expected.filter.min_severity = 1;
  expected.filter.max_severity = 4;
  expected.filter.filter = "a";
  expected.filter.group = "fw";
  expected.filter.originators = {"o1"};
  expected.context.extractor = "e";
  expected.context.fields = {{"k", "v"}};
  EXPECT_EQ(json::value_to<view::Layout>(current), expected);

  // Without details the reader supplies the default pane.
  json::value bare = json::value_from(view::Layout{});
  ConvertViewLayoutConfig(bare, J(R"({"name":"n"})"));
  view::Layout only_name;
  only_name.name = "n";
  EXPECT_EQ(json::value_to<view::Layout>(bare), only_name);
}

TEST(SplitKbHeader, HeaderAndSections) {
  struct Case {
    std::string_view text;
    std::string_view header;
    std::string_view sections;
  } cases[] = {
      {"#a\nx\n#b\n", "", "#a\nx\n#b\n"},
      {"Notes on hosts\n\r\n#web\nserver\n", "Notes on hosts", "#web\nserver\n"},
      {"free text\nno sections\n", "free text\nno sections\n", ""},
      {"a # inside\nb#\n", "a # inside\nb#\n", ""},
      {"h \t\r\n\n#s", "h", "#s"},
      {"\n#s", "", "#s"},
      {"x", "x", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string header = "stale", sections = "stale";
    SplitKbHeader(c.text, header, sections);
    EXPECT_EQ(header, c.header) << c.text;
    EXPECT_EQ(sections, c.sections) << c.text;
  }
}

}  // namespace
