// The options dialog's settings and the update list without windows: flags only from JSON
// booleans, unknown keys kept on the way back; the rows from an update document, grouped and
// ordered newest first, and the details of the own version with and without a server of
// another version.

#include "Manager/shell/console_options.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "Manager/shell/version_check.h"

namespace {

namespace json = boost::json;

TEST(ConsoleOptionsTest, FlagsCountOnlyAsBooleansAndOtherKeysSurvive) {
  json::object settings = json::parse(R"({
      "check_updates": 0, "auto_connect_local": "false", "warn_version_mismatch": false,
      "long_date_fmt": "yyyy/MM/dd", "short_date_fmt": 5, "short_time_fmt": "HH:mm",
      "web_service_host": "updates.example", "ui": {"x": 1}})")
                               .as_object();
  // A key of the wrong type reads like a missing one: the 0 and the "false" both leave their flag
  // at its default of true, and the 5 leaves an empty format.
  console::ManagerOptions options = console::ReadManagerOptions(settings);
  EXPECT_TRUE(options.check_updates) << "a number is no flag";
  EXPECT_TRUE(options.auto_connect_local) << "a text is no flag";
  EXPECT_FALSE(options.warn_version_mismatch);
  EXPECT_EQ(options.long_date_fmt, "yyyy/MM/dd");
  EXPECT_EQ(options.short_date_fmt, "") << "a number is no format";
  EXPECT_EQ(options.long_time_fmt, "");
  EXPECT_EQ(options.short_time_fmt, "HH:mm");

  // An emptied format has to overwrite the stored "HH:mm", or the old format would come back at
  // the next read.
  options.short_time_fmt.clear();
  console::MergeManagerOptions(settings, options);
  // The merge writes all seven options, so the 0 becomes true, the 5 becomes "" and the absent
  // long_time_fmt appears. Object equality ignores key order, so a key added at the end does not
  // matter.
  EXPECT_EQ(settings, json::parse(R"({
      "check_updates": true, "auto_connect_local": true, "warn_version_mismatch": false,
      "long_date_fmt": "yyyy/MM/dd", "short_date_fmt": "", "short_time_fmt": "",
      "long_time_fmt": "", "web_service_host": "updates.example", "ui": {"x": 1}})"));

  const console::ManagerOptions defaults = console::ReadManagerOptions({});
  EXPECT_TRUE(defaults.auto_connect_local && defaults.check_updates &&
              defaults.warn_version_mismatch);
}

// Flattens each row to "group|version", so that one comparison checks grouping, order and row
// count together.
std::vector<std::string> Versions(const std::vector<console::UpdateRow>& rows) {
  std::vector<std::string> out;
  for (const console::UpdateRow& row : rows) out.push_back(row.group_text + "|" + row.version_text);
  return out;
}

TEST(ConsoleOptionsTest, UpdateRowsAreGroupedNewestFirst) {
  // The expected lists below contain the own version literally; a version bump stops here instead
  // of showing up as puzzling row differences.
  ASSERT_EQ(std::string(console::kManagerVersion), "7.0.2");
  const json::value document = json::parse(R"({
      "minor": {"7.0.5": {"changelog": "fixes"}, "7.0.3": {}, "7.1.1": {"changelog": 3}},
      "major": {"8.0": {"changelog": "new"}, "7.1": {}}})");
  // "7.1" from the major part and "7.1.1" from the minor part share group 7.1. Their keys are
  // 0x07010000 and 0x07010001, so 7.1.1 comes first. The own 7.0.2 gets a row although the
  // document does not list it.
  const std::vector<console::UpdateRow> rows = console::UpdateRowsOf(&document);
  EXPECT_EQ(Versions(rows),
            (std::vector<std::string>{"8.0|8.0.X", "7.1|7.1.1", "7.1|7.1.X", "7.0|7.0.5",
                                      "7.0|7.0.3", "7.0|7.0.2"}));
  // The status depends on where a row comes from: row 0 is from "major", row 1 from "minor", row 5
  // is the own version.
  EXPECT_EQ(rows[0].status_text, 12042u);
  EXPECT_EQ(rows[0].changelog, "new");
  EXPECT_EQ(rows[1].status_text, 12043u);
  EXPECT_EQ(rows[1].changelog, "") << "a change log that is no text is empty";
  EXPECT_EQ(rows[3].changelog, "fixes");
  EXPECT_TRUE(rows[5].installed);
  EXPECT_EQ(rows[5].status_text, 12045u);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_FALSE(rows[i].installed) << i;
}

TEST(ConsoleOptionsTest, MalformedDocumentsGiveOnlyTheOwnVersion) {
  // Covers members of the wrong type, a top level that is no object, and an object without either
  // member.
  for (const char* text : {R"({"major":[1],"minor":"7.1"})", "[]", "null", R"({})"}) {
    SCOPED_TRACE(text);
    const json::value document = json::parse(text);
    EXPECT_EQ(Versions(console::UpdateRowsOf(&document)),
              (std::vector<std::string>{"7.0|7.0.2"}));
  }
  EXPECT_EQ(Versions(console::UpdateRowsOf(nullptr)), (std::vector<std::string>{"7.0|7.0.2"}));
}

TEST(ConsoleOptionsTest, VersionPacking) {
  struct Case {
    const char* version;
    std::uint32_t key;
    const char* group;
  };
  // The group text is made from the packed key, not from the version text: 345 is 0x159, its upper
  // bit turns 12 (0x0C) into 13 (0x0D), and 0x59 is 89. A missing third number counts as 0, a
  // fourth is ignored.
  const Case cases[] = {
      {"7.0.2", 0x07000002u, "7.0"},
      {"7.1", 0x07010000u, "7.1"},
      // Only the first 8 characters count: "12.345.6" of "12.345.6789". A second number
      // above 255 spills into the first, as the packing ORs the shifted numbers.
      {"12.345.6789", (12u << 24) | (345u << 16) | 6u, "13.89"},
      {"7.x", 0u, "0.0"},
      {"7.0.2.9", 0x07000002u, "7.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const console::UpdateRow row = console::MakeUpdateRow(c.version, nullptr, true, false);
    EXPECT_EQ(row.version_key, console::VersionValue(c.version));
    EXPECT_EQ(row.version_key, c.key);
    EXPECT_EQ(row.group_key, c.key & 0xFFFF0000u);
    EXPECT_EQ(row.group_text, c.group);
    // The suffix goes on the full version text, even where the key used only part of it or came
    // out as 0.
    EXPECT_EQ(row.version_text, std::string(c.version) + ".X");
  }
}

TEST(ConsoleOptionsTest, DetailsNameAServerOfAnotherVersion) {
  const console::UpdateRow own = console::MakeUpdateRow("7.0.2", nullptr, false, true);
  const json::value log = json::parse(R"({"changelog":"line 1\nline 2"})");
  const console::UpdateRow other = console::MakeUpdateRow("7.1", &log, true, false);
  EXPECT_EQ(console::UpdateDetailsText(&own, ""), "Currently installed version (Manager).");
  EXPECT_EQ(console::UpdateDetailsText(&own, "7.0.2"), "Currently installed version (Manager).");
  EXPECT_EQ(console::UpdateDetailsText(&own, "7.1.4"),
            "Currently installed version (Manager).\r\n"
            "The Brindle server is running a different version: 7.1.4.");
  // Without a row the text is the same as for the own version.
  EXPECT_EQ(console::UpdateDetailsText(nullptr, "7.1.4"),
            "Currently installed version (Manager).\r\n"
            "The Brindle server is running a different version: 7.1.4.");
  // Another version's row shows just its change log, line ends unchanged and without the note
  // about the server.
  EXPECT_EQ(console::UpdateDetailsText(&other, "7.1.4"), "line 1\nline 2");
}

}  // namespace
