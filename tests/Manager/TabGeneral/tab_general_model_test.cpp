// The General tab's model over a page of its own: a small document built from the real page
// resource that applies the model's batches as the browser's script would, and counts every
// write that reaches it.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "Manager/TabGeneral/tab_general_model.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"
#include "tests/Manager/TabGeneral/status_page_dom.h"

namespace {

namespace json = boost::json;
using Kind = StatusPageOp::Kind;

using brd_test::FixedZoneFormatter;
using brd_test::PageDom;

class TabGeneralModelTest : public ::testing::Test {
 protected:
  // The reader and both clocks are lambdas over the fixture's own fields. A test therefore moves
  // time or changes the server's answer by plain assignment, and the model sees it at its next
  // call.
  TabGeneralModelTest()
      : page_(StatusPageHtml()),
        model_(zone_.f, [this] { return Read(); },
               {[this] { return steady_; }, [this] { return wall_; }}) {}

  // Stands in for the status query. It counts the call before it can fail, so reads_ includes
  // failed reads as well.
  boost::system::result<json::value> Read() {
    ++reads_;
    // Time passes inside the read, so a model that takes steady_ before and after it measures
    // exactly read_time_, for example 1234 ms. A failing read takes its time too.
    steady_ += read_time_;
    if (fail_) return boost::system::error_code(22, boost::system::generic_category());
    return status_;
  }

  // A running server's record at `t`, started `uptime` seconds before.
  static json::value Running(std::int64_t t, std::int64_t uptime, json::value r = nullptr) {
    // The start time is derived from the uptime: t 1700000000 with uptime 3600 gives s 1699996400.
    // There is no "p" key, which is what marks the record as running rather than stopped.
    json::object server{{"t", t}, {"s", t - uptime}, {"v", "7.0.2"}, {"g", "/srv/storage"},
                        {"a", "/srv/archive"}};
    // A null r leaves the key out altogether instead of storing a null, so the default stands for
    // a server that sent no remote-access record.
    if (!r.is_null()) server["r"] = r;
    return json::object{{"server", server}, {"collector", json::object()}};
  }

  // Completing the document also runs one refresh. A status_ set before Load is therefore on the
  // page afterwards, while one set later needs its own Refresh.
  void Load(int dpi = 96) {
    model_.OnDocumentComplete(page_, dpi);
  }

  FixedZoneFormatter zone_;
  PageDom page_;
  // The empty object has no server record, so a Load with this default writes the captions and no
  // server values.
  json::value status_ = json::object();
  bool fail_ = false;
  int reads_ = 0;
  // Moved only by Read, so durations in the tests are exact and do not depend on the machine's
  // speed.
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::milliseconds read_time_{0};
  // The wall clock dates a refresh and steady_ times it. They are separate so that a test can age
  // the page without changing the measured duration.
  std::int64_t wall_ = 1'700'000'000;
  CTabGeneralModel model_;
};

constexpr std::int64_t kT = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

TEST_F(TabGeneralModelTest, PageHoldsEveryElementOfTheCards) {
  const std::string_view html = StatusPageHtml();
  EXPECT_EQ(html.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string_view::npos);
  // Written for the engine the console embeds: standard flexbox only, no legacy modes.
  EXPECT_EQ(html.find("-ms-"), std::string_view::npos);
  EXPECT_EQ(html.find("X-UA-Compatible"), std::string_view::npos);
  EXPECT_NE(html.find("display: flex"), std::string_view::npos);
  // Every byte must be ASCII and every LF must follow a CR. The checks are ASSERTs, so a wrong
  // file stops at its first bad offset instead of reporting each one.
  for (std::size_t i = 0; i < html.size(); ++i) {
    // Plain char may be signed: without the cast a byte such as 0xE2 would compare as -30 and pass
    // as less than 0x80.
    ASSERT_LT(static_cast<unsigned char>(html[i]), 0x80u) << "not ASCII at " << i;
    if (html[i] == '\n') {
      // The test for i > 0 comes first because an LF as the very first byte has no predecessor to
      // look at.
      ASSERT_TRUE(i > 0 && html[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  const char* ids[] = {
      "server_title", "server_ver", "server_h1", "server_h2", "server_h3", "server_h6",
      "server_d1", "server_d2", "server_d3", "server_d6", "intf_title", "intf_h1", "intf_h2",
      "intf_h3", "intf_h4", "intf_h5", "no_intfs", "intf", "coll_title", "coll_ver", "coll_h1",
      "coll_h2", "coll_h3", "coll_d", "disc_title", "disc_h1", "disc_h2", "disc_h3",
      "no_discards", "disc_row2", "disc_row3", "disc_row4", "disc_row5", "disc_row6",
      "disc_row7", "disc_row8", "strg_title", "strg_location", "strg_header", "strg_h1",
      "strg_h2", "strg_h3", "strg_h4", "no_strg", "storage_row0", "storage_row7", "arch_title",
      "arch_location", "arch_header", "arch_h1", "arch_h2", "arch_h3", "arch_h4", "no_arch",
      "arch_d1", "arch_d2", "arch_d3", "arch_d4", "arch_err", "features_title", "feature_h0",
      "feature_h1", "feature_h2", "feature_h3", "feature_h4", "feature_h5", "no_features",
      "feature"};
  for (const char* id : ids) EXPECT_EQ(page_.elements.count(id), 1u) << id;
  // The cards' classes and the template rows' place: last in their table bodies.
  for (const char* cls : {"\"container main\"", "\"container\"", "\"container-row\"",
                          "\"container-blank wider\"", "\"container fill-card\"",
                          "\"container auto-card\"", "class=\"muted\""})
    EXPECT_NE(html.find(cls), std::string_view::npos) << cls;
  // The template rows are on the page, but no numbered copies exist until the model clones them.
  EXPECT_TRUE(page_.RowsAfter("intf").empty());
  EXPECT_TRUE(page_.RowsAfter("feature").empty());
  for (const char* colour : {"#d92d20", "#e08600", "#2563eb", "#16a34a", "#15803d", "#e7f6ec",
                             "#c4e8d1", "#b42318", "#fdecec", "#f4cfcc", "#1d4ed8", "#e8eefc",
                             "#c9d8f8", "#b76e00", "#fdf3e2", "#f3d9a6", "#6b7684", "#5b6573",
                             "#cbcfd4", "#1f2933", "#0f1a24", "#eef1f4", "#e4e8ee"})
    EXPECT_NE(html.find(colour), std::string_view::npos) << colour;
}

TEST_F(TabGeneralModelTest, DocumentCompleteSetsCaptionsAndBaseRowsOnce) {
  Load();
  EXPECT_EQ(page_.Text("server_title"), "Brindle Server");
  EXPECT_EQ(page_.Text("server_h1"), "Status (Uptime)");
  EXPECT_EQ(page_.Text("disc_h3"), "Since Collector Startup");
  EXPECT_EQ(page_.Text("feature_h5"), "Errors / Recoveries");
  EXPECT_EQ(page_.Text("arch_h4"), "Synced");
  // Captions go out as plain text, not markup, so a character such as "&" in one would be shown as
  // it is.
  EXPECT_FALSE(page_.elements.at("feature_h0").markup);
  // The base rows are the table bodies' nodes as loaded, the template included.
  EXPECT_EQ(model_.InterfaceBaseRows(), page_.CountChildren("intf"));
  EXPECT_EQ(model_.FeatureBaseRows(), page_.CountChildren("feature"));
  // The base count is what EnsureRowCount subtracts to learn how many cloned rows there are. It
  // must be taken before any row is cloned, or the clones would count as part of the base.
  EXPECT_GE(model_.InterfaceBaseRows(), 2);
  // An unknown id counts 0 children, the value EnsureRowCount takes to mean that there is no
  // template.
  EXPECT_EQ(model_.CountRows("no such id"), 0);
}

// SetElement compares with the cache and returns whether the value changed; the page itself is
// reached only by Flush.
TEST_F(TabGeneralModelTest, CacheWritesAChangedValueOnlyOnce) {
  Load();
  page_.ClearLog();
  EXPECT_TRUE(model_.SetElement(false, "coll_ver", "7.0.2"));
  // This is refused before any Flush has run, so the comparison is with the queued value and not
  // with what the page shows.
  EXPECT_FALSE(model_.SetElement(false, "coll_ver", "7.0.2"));
  // The empty text equals an id that was never written.
  EXPECT_FALSE(model_.SetElement(true, "no_intfs", ""));
  // An element that is not on the page keeps its value in the cache, not on the page.
  EXPECT_TRUE(model_.SetElement(false, "not_on_page", "x"));
  EXPECT_FALSE(model_.SetElement(false, "not_on_page", "x"));
  model_.Flush();
  // Two changes were accepted but one write arrives, since the page has no element for the second
  // id.
  EXPECT_EQ(page_.writes, 1);
  EXPECT_EQ(page_.elements.at("coll_ver").writes, 1);
  // Clearing is a change here because a value was written before. For an id never written, the
  // same empty text is not.
  EXPECT_TRUE(model_.SetElement(false, "coll_ver", ""));
  model_.Flush();
  EXPECT_EQ(page_.Text("coll_ver"), "");
}

TEST_F(TabGeneralModelTest, RowSetsShrinkFromTheTopAndRegrownRowsAreWrittenAgain) {
  Load();
  const std::int64_t base = model_.InterfaceBaseRows();
  // The wanted count leaves out the base rows: 5 means intf0 to intf4, whatever else the table
  // body holds.
  model_.EnsureRowCount("intf", 5, base);
  model_.Flush();
  EXPECT_EQ(page_.RowsAfter("intf"),
            (std::vector<std::string>{"intf0", "intf1", "intf2", "intf3", "intf4"}));
  for (int i = 0; i < 5; ++i) model_.SetElement(true, "intf" + std::to_string(i), "<td>row</td>");
  model_.Flush();

  page_.ClearLog();
  model_.EnsureRowCount("intf", 2, base);
  model_.Flush();
  // Rows go from the highest index down, so the remaining ones are always numbered from 0 without
  // a gap.
  EXPECT_EQ(page_.removed, (std::vector<std::string>{"intf4", "intf3", "intf2"}));
  EXPECT_EQ(page_.RowsAfter("intf"), (std::vector<std::string>{"intf0", "intf1"}));
  EXPECT_EQ(model_.RowCount("intf"), 2);

  // The kept rows keep their values; the regrown rows start empty and take the same value.
  model_.EnsureRowCount("intf", 4, base);
  EXPECT_FALSE(model_.SetElement(true, "intf1", "<td>row</td>"));
  // Removing a row must also drop its cached value. If "intf2" were still cached, this equal text
  // would be taken as unchanged and the new row would stay blank.
  EXPECT_TRUE(model_.SetElement(true, "intf2", "<td>row</td>"));
  EXPECT_TRUE(model_.SetElement(true, "intf3", "<td>row</td>"));
  // The clones and the texts for them travel in one batch, so their order matters: a text applied
  // before its row exists would be lost.
  model_.Flush();
  EXPECT_EQ(page_.RowsAfter("intf"),
            (std::vector<std::string>{"intf0", "intf1", "intf2", "intf3"}));
  EXPECT_EQ(page_.Text("intf3"), "<td>row</td>");

  // No template (base 0) or an unchanged count changes nothing.
  page_.ClearLog();
  model_.EnsureRowCount("intf", 4, base);
  // CountRows gives 0 for this id, so three rows are asked for without a template to clone, and no
  // op is queued.
  model_.EnsureRowCount("no_such_row", 3, model_.CountRows("no_such_row"));
  model_.Flush();
  EXPECT_TRUE(page_.ops.empty());
}

// Without a positive numeric "t" the whole record is ignored, even when its other fields are
// usable. The string "1700000000" is not converted.
TEST_F(TabGeneralModelTest, StatusWithoutServerTimeChangesNothing) {
  struct Case {
    const char* name;
    const char* status;
  };
  const Case cases[] = {
      {"no server record", R"({"collector":{"t":5}})"},
      {"no t", R"({"server":{"s":10,"v":"7.0.2","g":"/x"}})"},
      {"t 0", R"({"server":{"t":0,"s":10,"v":"7.0.2","g":"/x"}})"},
      {"t not a number", R"({"server":{"t":"1700000000","s":10,"g":"/x"}})"},
      {"not an object", R"([1,2,3])"},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = json::parse(c.status);
    page_.ClearLog();
    model_.Refresh();
    EXPECT_TRUE(page_.ops.empty());
    // The read itself succeeded, but it does not count as a refresh, so the pane would not claim
    // fresh values.
    EXPECT_EQ(model_.LastRefreshTime(), 0);
  }
}

TEST_F(TabGeneralModelTest, ServerCardStates) {
  Load();
  // Running for 3 days 4 hours and some minutes: two units.
  status_ = Running(kT, 3 * 86400 + 4 * 3600 + 5 * 60,
                    json::parse(R"({"a":1,"p":8005,"i":"","s":0})"));
  // The uptime is 273,900 seconds; the two largest units are shown, and the remaining 5 minutes
  // are dropped.
  model_.Refresh();
  EXPECT_EQ(page_.Text("server_h2"), "Server Time");
  EXPECT_EQ(page_.Text("server_ver"), "7.0.2");
  EXPECT_EQ(page_.Text("server_d1"),
            "<span class=\"badge badge-green\"><span class=\"green\">&#x2b24;</span> OK</span> "
            "(3 days 4 hours)");
  EXPECT_TRUE(page_.elements.at("server_d1").markup);
  EXPECT_EQ(page_.Text("server_d2"), "2023/11/14 22:13:20");
  EXPECT_EQ(page_.Text("server_d3"), "UTC");
  // The empty "i" is shown as any IPv4 address, and "s" 0 as Plain.
  EXPECT_EQ(page_.Text("server_d6"), "AnyIPv4(0.0.0.0):8005 (Plain)");
  EXPECT_EQ(page_.Text("strg_location"), ": /srv/storage");
  EXPECT_EQ(page_.Text("arch_location"), ": /srv/archive");

  // The same status again writes nothing at all.
  page_.ClearLog();
  model_.Refresh();
  EXPECT_TRUE(page_.ops.empty());

  // Stopped: the stop time, the red badge and dashes; the version stays.
  status_ = json::parse(R"({"server":{"t":1700000100,"p":1700000090,"v":"9.9","g":"","a":""}})");
  page_.ClearLog();
  model_.Refresh();
  EXPECT_EQ(page_.Text("server_h2"), "Stopped At");
  EXPECT_EQ(page_.elements.at("server_h2").writes, 2);  // the caption, then the state once
  EXPECT_EQ(page_.Text("server_d1"),
            "<span class=\"badge badge-red\"><span class=\"red\">&#x2b1b;</span> Stopped</span>");
  // The time shown is "p", not "t": 1700000090 is 90 seconds after 22:13:20, hence 22:14:50.
  EXPECT_EQ(page_.Text("server_d2"), "2023/11/14 22:14:50");
  EXPECT_EQ(page_.Text("server_d3"), "\xE2\x80\x94");
  EXPECT_EQ(page_.Text("server_d6"), "\xE2\x80\x94");
  EXPECT_TRUE(page_.elements.at("server_d6").markup);
  // This record carries "v" 9.9, yet the running server's version remains: a stopped record's
  // version is not taken over.
  EXPECT_EQ(page_.Text("server_ver"), "7.0.2");
  // An empty location leaves the title's caption alone.
  EXPECT_EQ(page_.Text("strg_location"), "");
  EXPECT_EQ(page_.Text("arch_location"), "");
  page_.ClearLog();
  model_.Refresh();
  EXPECT_TRUE(page_.ops.empty()) << "a stopped server's steady page is written again";

  // Neither "s" nor "p": only the two locations (and the column caption back to its own).
  status_ = json::parse(R"({"server":{"t":1700000200,"v":"1","g":"/new","a":"/arch"}})");
  page_.ClearLog();
  model_.Refresh();
  // A set of ids, because the check is about which elements are touched and not about how often or
  // in what order.
  std::set<std::string> written;
  for (const StatusPageOp& op : page_.ops) written.insert(op.id);
  EXPECT_EQ(written, (std::set<std::string>{"strg_location", "arch_location", "server_h2"}));
  // With no state in the record, the badge of the last known state is left standing.
  EXPECT_EQ(page_.Text("server_d1"),
            "<span class=\"badge badge-red\"><span class=\"red\">&#x2b1b;</span> Stopped</span>");

  // Running again without a remote-access record: the dash.
  status_ = Running(kT + 300, 59);
  model_.Refresh();
  EXPECT_EQ(page_.Text("server_d1"),
            "<span class=\"badge badge-green\"><span class=\"green\">&#x2b24;</span> OK</span> "
            "(59 sec)");
  // The earlier run had remote access, so the dash also shows that a missing "r" replaces old text
  // instead of keeping it.
  EXPECT_EQ(page_.Text("server_d6"), "\xE2\x80\x94");
}

TEST_F(TabGeneralModelTest, RemoteAccessTexts) {
  struct Case {
    const char* name;
    const char* r;
    const char* text;
  };
  // Only an object with a non-zero "a" is active. IPv6 addresses are put in brackets to keep their
  // colons apart from the port's. The any-address forms match the whole text, so "fe80::0123"
  // stays as it is although it contains "::0". The port keeps its low 16 bits: 73541 - 65536 =
  // 8005.
  const Case cases[] = {
      {"false is inactive", R"({"a":false,"p":8005,"i":"1.2.3.4"})", "Disabled"},
      {"missing a", R"({"p":8005})", "Disabled"},
      {"not an object", R"("on")", "Disabled"},
      {"empty address", R"({"a":1,"s":0,"p":8005,"i":""})", "AnyIPv4(0.0.0.0):8005 (Plain)"},
      {"any IPv4", R"({"a":1,"s":0,"p":8005,"i":"0.0.0.0"})", "AnyIPv4(0.0.0.0):8005 (Plain)"},
      {"any IPv6 secure", R"({"a":1,"s":1,"p":8005,"i":"::0"})",
       "[AnyIPv6(::0)]:8005 (Secure)"},
      {"short any IPv6", R"({"a":1,"s":1,"p":443,"i":"::"})", "[AnyIPv6(::0)]:443 (Secure)"},
      {"one address", R"({"a":1,"s":1,"p":8005,"i":"192.168.1.10"})",
       "192.168.1.10:8005 (Secure)"},
      {"IPv6 address with ::0 inside", R"({"a":1,"s":0,"p":80,"i":"fe80::0123"})",
       "[fe80::0123]:80 (Plain)"},
      {"port as a whole double", R"({"a":1.0,"s":0,"p":8005.0,"i":"10.0.0.1"})",
       "10.0.0.1:8005 (Plain)"},
      {"port beyond 16 bits", R"({"a":1,"s":0,"p":73541,"i":"10.0.0.1"})",
       "10.0.0.1:8005 (Plain)"},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly, without a Refresh, so the text is only queued until the Flush below.
    model_.UpdateRemoteAccess(json::parse(c.r));
    model_.Flush();
    EXPECT_EQ(page_.Text("server_d6"), c.text);
  }
}

TEST_F(TabGeneralModelTest, ZoomFollowsTheScreenDpi) {
  struct Case {
    int dpi;
    std::map<std::string, std::string> style;
  };
  // Zoom is dpi * 100 / 96, and a dpi of 0 or less counts as 96. Above 100% the body is narrowed
  // by the inverse so that the zoomed page still fits: 120 dpi gives 125% and 100 / 1.25 = 80%. At
  // 100% or less no width is set.
  const Case cases[] = {
      {96, {{"zoom", "100%"}}},
      {0, {{"zoom", "100%"}}},
      {-5, {{"zoom", "100%"}}},
      {72, {{"zoom", "75%"}}},
      {120, {{"zoom", "125%"}, {"width", "80.0000%"}, {"boxSizing", "border-box"}}},
      {144, {{"zoom", "150%"}, {"width", "66.6667%"}, {"boxSizing", "border-box"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // Each case gets a page of its own, since a width set by an earlier case would otherwise
    // remain in body_style.
    PageDom page(StatusPageHtml());
    model_.OnDocumentComplete(page, c.dpi);
    EXPECT_EQ(page.body_style, c.style);
    // The page dies at the end of this pass, so the model has to let go of it first.
    model_.Detach();
  }
}

TEST_F(TabGeneralModelTest, ReloadedDocumentShowsEveryValueAgain) {
  status_ = Running(kT, 3600, json::parse(R"({"a":0})"));
  Load();
  model_.EnsureRowCount("feature", 3, model_.FeatureBaseRows());
  model_.Flush();
  EXPECT_EQ(page_.Text("server_d6"), "Disabled");

  // The browser loads the page afresh: nothing of the old document is on it.
  PageDom reloaded(StatusPageHtml());
  // No Detach comes first and the status is the same as before. Values cached for the old page
  // must not suppress the writes to the new one, or it would stay empty.
  model_.OnDocumentComplete(reloaded, 96);
  EXPECT_EQ(reloaded.Text("server_title"), "Brindle Server");
  EXPECT_EQ(reloaded.Text("server_d6"), "Disabled");
  EXPECT_EQ(reloaded.Text("server_ver"), "7.0.2");
  // The cloned rows went with the old document, so the count starts again at 0 and the next call
  // clones feature0 anew.
  EXPECT_EQ(model_.RowCount("feature"), 0);
  model_.EnsureRowCount("feature", 1, model_.FeatureBaseRows());
  model_.Flush();
  EXPECT_EQ(reloaded.RowsAfter("feature"), std::vector<std::string>{"feature0"});
}

TEST_F(TabGeneralModelTest, NothingIsReadOrWrittenWithoutADocument) {
  status_ = Running(kT, 10);
  // Without a document the refresh ends before the reader is called, so no query is spent on
  // values that cannot be shown.
  model_.Refresh();
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(page_.batches, 0);
  // Before the first successful read there is no age to tell, so a dash takes its place.
  EXPECT_EQ(model_.UpdatedPaneText(kT), "Tab updated: \xE2\x80\x94 ago (0 ms)");
  Load();
  model_.Detach();
  page_.ClearLog();
  model_.Refresh();
  EXPECT_EQ(reads_, 1);  // the load's refresh only
  EXPECT_TRUE(page_.ops.empty());
}

TEST_F(TabGeneralModelTest, PaneTellsTheAgeOfTheLastSuccessfulRead) {
  EXPECT_EQ(CTabGeneralModel::TimeZonePaneText(zone_.f), "Time zone: UTC");
  status_ = Running(kT, 10);
  // Set before Load, because the refresh being timed is the one that Load runs.
  read_time_ = std::chrono::milliseconds(1234);
  Load();
  EXPECT_EQ(model_.LastRefreshMs(), 1234);
  EXPECT_EQ(model_.LastRefreshTime(), wall_);
  // The age is the time passed in minus LastRefreshTime, so the pane can be redrawn as time passes
  // without another read.
  EXPECT_EQ(model_.UpdatedPaneText(wall_ + 7), "Tab updated: 7 sec ago (1,234 ms)");
  // 10,861 seconds is 3 hours, 1 minute and 1 second; the pane tells only the largest unit.
  EXPECT_EQ(model_.UpdatedPaneText(wall_ + 3 * 3600 + 61), "Tab updated: 3 hours ago (1,234 ms)");

  // A failed read changes neither the page nor the pane: its values are as old as before.
  const std::int64_t shown_at = wall_;
  // Both the clock and the read time change before the failure, so either one leaking into the
  // pane would alter its text.
  wall_ += 30;
  fail_ = true;
  read_time_ = std::chrono::milliseconds(5000);
  page_.ClearLog();
  model_.Refresh();
  EXPECT_TRUE(page_.ops.empty());
  EXPECT_EQ(model_.LastRefreshTime(), shown_at);
  EXPECT_EQ(model_.UpdatedPaneText(wall_), "Tab updated: 30 sec ago (1,234 ms)");

  fail_ = false;
  read_time_ = std::chrono::milliseconds(45);
  model_.Refresh();
  // A success replaces both values together: the age starts again at 0 and the duration is the new
  // read's.
  EXPECT_EQ(model_.UpdatedPaneText(wall_), "Tab updated: 0 sec ago (45 ms)");
}

TEST_F(TabGeneralModelTest, TimesOutsideTheCalendarShowADash) {
  Load();
  // This still fits a signed 64-bit integer, so it passes as a valid number and is turned down
  // only when it is made into a date.
  status_ = json::parse(R"({"server":{"t":9000000000000000000,"s":1,"v":"x"}})");
  model_.Refresh();
  EXPECT_EQ(page_.Text("server_d2"), "\xE2\x80\x94");
  status_ = json::parse(R"({"server":{"t":5,"p":-9000000000000000000}})");
  model_.Refresh();
  EXPECT_EQ(page_.Text("server_d2"), "\xE2\x80\x94");
}

TEST(StatusPageScript, QuotesEveryIdAndValue) {
  const std::vector<StatusPageOp> ops = {
      {Kind::kText, "server_ver", "a\"b\\c\n</script><b>x</b>"},
      {Kind::kMarkup, "server_d1", "<span class=\"red\">\xE2\x80\x94</span>"},
      {Kind::kCloneRow, "intf", "intf0"},
      {Kind::kRemoveRow, "intf\"); alert(1); (\"", ""},
      {Kind::kBodyStyle, "zoom", "150%"},
  };
  // Each op becomes one call with its id and value as quoted strings. Quotes, backslashes and line
  // breaks are escaped, so no text can end its literal early and run as script.
  const std::string script = StatusPageScript(ops);
  EXPECT_NE(script.find(R"(t("server_ver","a\"b\\c\n</script><b>x</b>");)"), std::string::npos)
      << script;
  // The expected text stops before the dash, so the test does not fix how non-ASCII characters are
  // written.
  EXPECT_NE(script.find(R"(m("server_d1","<span class=\"red\">)"), std::string::npos);
  EXPECT_NE(script.find(R"(c("intf","intf0");)"), std::string::npos);
  // A removal passes the id alone and leaves out the op's empty value.
  EXPECT_NE(script.find(R"(r("intf\"); alert(1); (\"");)"), std::string::npos);
  EXPECT_NE(script.find(R"(s("zoom","150%");)"), std::string::npos);
  EXPECT_EQ(CountChildrenScript("a\"b").find("getElementById(\"a\\\"b\")") != std::string::npos,
            true);
}

TEST(StatusInteger, ReadsIntegralNumbersOnly) {
  struct Case {
    const char* json;
    std::int64_t value;
  };
  // A double counts when it is whole, so 5.0 is 5 but 5.5 is 0. Booleans and strings are not
  // converted. Numbers beyond the signed 64-bit range give 0 instead of wrapping, while its
  // largest value still passes.
  const Case cases[] = {{"5", 5},          {"-7", -7},      {"5.0", 5},   {"5.5", 0},
                        {"true", 0},       {"false", 0},    {"\"5\"", 0}, {"null", 0},
                        {"1e300", 0},      {"18446744073709551615", 0},
                        {"9223372036854775807", 9223372036854775807}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const json::value v = json::parse(c.json);
    EXPECT_EQ(StatusInteger(&v), c.value);
  }
  // A null pointer is what Boost.JSON's if_contains returns for a missing key, so a missing field
  // reads as 0.
  EXPECT_EQ(StatusInteger(nullptr), 0);
}

}  // namespace
