// What the collector settings dialog does with an imported file, without its window.

#include "Manager/Settings/collector_config_file.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;

// Covers the two steps of importing a collector settings file: classifying the parsed JSON, then
// converting a previous-format file into the current document. A file is current when its version
// is the string "7" and it has a collector key, even if core is present too. Failing that, a core
// key makes it previous, even when its value is null. Anything else is ignored, including a
// numeric version, "7 " with a trailing blank, or a valid object wrapped in an array.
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
  // The first argument is the current document and the second the imported one, whose numbers are
  // strings. Imported values replace matching ones as numbers, so "40000" becomes 40000, and what
  // the import lacks stays, such as warn_level 75.
  const json::value converted = ConvertCollectorImport(
      json::parse(R"({"version":"7","queue":{"max_size":1000,"warn_level":75},"kept":1})"),
      json::parse(R"({"core":{"max_severity_level":"5"},"queue":{"max_size":"40000"}})"));
  EXPECT_EQ(converted.at_pointer("/queue/max_size"), 40000);
  EXPECT_EQ(converted.at_pointer("/queue/warn_level"), 75);
  // The severity moves from the core section to the collector section.
  EXPECT_EQ(converted.at_pointer("/collector/max_severity_level"), 5);
  EXPECT_EQ(converted.at("kept"), 1);
}

TEST(CollectorImport, PreviousKeyPasswordsAreNotImported) {
  // The previous key password field holds the identifier of a password enciphered for the old
  // computer.
  const json::value converted = ConvertCollectorImport(
      json::parse(R"({"version":"7","network":[{"type":"tls","tls":{"private_key_pwd":"%k%"}}]})"),
      json::parse(R"({"core":{},"network":{"interfaces":[
          {"type":"tls","port":"6514","tls":{"key_file_pwd":"3f2a1b4c-0000-4000-8000-000000000003",
                                           "min_protocol":"3"}},
          {"type":"udp","port":"514"}]}})"));
  // The imported interfaces replace the current list; appending them would give three entries.
  ASSERT_EQ(converted.at("network").as_array().size(), 2u);
  EXPECT_EQ(converted.at_pointer("/network/0/port"), 6514);
  EXPECT_EQ(converted.at_pointer("/network/0/tls/min_protocol"), 3);
  // The key must be absent altogether: neither the imported identifier nor the current document's
  // "%k%" may end up on the replaced interface.
  EXPECT_FALSE(converted.at_pointer("/network/0/tls").as_object().contains("private_key_pwd"));
}

}  // namespace
