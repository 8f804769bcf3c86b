// What the collector settings dialog does with an imported file, without its window.

#include "Manager/Settings/collector_config_file.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;

TEST(CollectorImport, KindOfTheFile) {
  struct Case {
    const char* text;
    CollectorImportKind kind;
  } cases[] = {
      {R"({"version":"7","collector":{}})", CollectorImportKind::kCurrent},
      {R"({"version":"7","collector":{},"core":{}})", CollectorImportKind::kCurrent},
      {R"({"version":7,"collector":{},"core":{}})", CollectorImportKind::kPrevious},
      {R"({"version":"7","core":{}})", CollectorImportKind::kPrevious},
      {R"({"core":null})", CollectorImportKind::kPrevious},
      {R"({"version":7,"collector":{}})", CollectorImportKind::kIgnored},
      {R"({"version":"7 ","collector":{}})", CollectorImportKind::kIgnored},
      {R"({"version":"7"})", CollectorImportKind::kIgnored},
      {R"([{"version":"7","collector":{}}])", CollectorImportKind::kIgnored},
      {R"("7")", CollectorImportKind::kIgnored},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyCollectorImport(json::parse(c.text)), c.kind) << c.text;
}

TEST(CollectorImport, PreviousVersionIsWrittenIntoTheCurrentDocument) {
  const json::value converted = ConvertCollectorImport(
      json::parse(R"({"version":"7","queue":{"max_size":1000,"warn_level":75},"kept":1})"),
      json::parse(R"({"core":{"max_severity_level":"5"},"queue":{"max_size":"40000"}})"));
  EXPECT_EQ(converted.at_pointer("/queue/max_size"), 40000);
  EXPECT_EQ(converted.at_pointer("/queue/warn_level"), 75);
  EXPECT_EQ(converted.at_pointer("/collector/max_severity_level"), 5);
  EXPECT_EQ(converted.at("kept"), 1);
}

}  // namespace
