// The cards below the server card, drawn from status records the test writes, over the page
// of status_page_dom.h: listeners, collector state and discards, storage counts, archive and
// features, with the texts and markup the page shows.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/TabGeneral/tab_general_model.h"
#include "Manager/common/formatter.h"
#include "tests/Manager/TabGeneral/status_page_dom.h"

namespace {

namespace json = boost::json;

// Drives the general tab's model from JSON status records to page text. A test puts a record into
// status_, mostly through Show, and calls Refresh; the model fetches the record through its
// callback and sends batches of operations to the page, whose elements are then compared as exact
// strings. Text reads what an element holds now, while Written searches the log of operations.
// kNow serves both as the time of the records and as the start of the console's clock wall_, so
// each age in the expected texts can be worked out from it.
constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
// The em dash as UTF-8, for cells written as plain text. Cells written as markup use the entity
// &mdash; instead, so the two are not interchangeable in the expected strings.
const std::string kDash = "\xE2\x80\x94";
const std::string kGreen = status_sign::kGreenCircle;
const std::string kRedSquare = status_sign::kRedSquare;
const std::string kRedWarn = status_sign::kRedWarning;
const std::string kOrangeWarn = status_sign::kOrangeWarning;

// Holds one model with its page, clock and current status. The constructor runs the
// document-complete step, so each test starts from a page the model has already seen, with an
// empty status object.
class StatusCardsTest : public ::testing::Test {
 protected:
  // Both callbacks capture this and read status_ and wall_ at the time of the call, not now. A
  // test can therefore change either field and needs just a Refresh to have it drawn.
  StatusCardsTest()
      : page_(StatusPageHtml()),
        model_(zone_.f, [this] { return boost::system::result<json::value>(status_); },
               {{}, [this] { return wall_; }}) {
    // The position in the list is the severity number, so storage_row6 is labelled Informational.
    zone_.f.SetSeverityNames({"Emergency", "Alert", "Critical", "Error", "Warning", "Notice",
                              "Informational", "Debug"});
    model_.OnDocumentComplete(page_, 96);
  }

  // A status with a running server at kNow and `collector` as the collector's record; `more`
  // adds members to the server record.
  void Show(const std::string& collector, const std::string& more = "") {
    // The text is pasted together unchecked: collector must be a complete JSON value, and more
    // must begin with a comma because it follows the member "s" inside the server record. A slip
    // makes json::parse throw, which fails the test.
    status_ = json::parse(R"({"server":{"t":)" + std::to_string(kNow) + R"(,"s":)" +
                          std::to_string(kNow - 100) + more + R"(},"collector":)" + collector +
                          "}");
    model_.Refresh();
  }
  // A running collector's record at kNow with these members added.
  static std::string Collecting(const std::string& members) {
    // The start lies 3725 seconds back, that is 1 hour, 2 minutes and 5 seconds, which the state
    // row shows as "1 hour 2 min". The comma is added just for non-empty members, so an empty
    // argument still gives valid JSON.
    return R"({"t":)" + std::to_string(kNow) + R"(,"s":)" + std::to_string(kNow - 3725) +
           R"(,"v":"7.0.2")" + (members.empty() ? "" : "," + members) + "}";
  }
  // PageDom looks the id up with at(), which throws for an element that is neither in the page
  // resource nor a cloned row. Ids that exist only inside written markup need Written instead.
  const std::string& Text(const std::string& id) { return page_.Text(id); }
  // The last value the model wrote into `id` (an element the page's own markup made).
  std::string Written(const std::string& id) {
    // Searches backwards for the newest write. PageDom does not parse markup it is given, so a
    // span such as arch_em has no element there, but the operation is logged before the lookup.
    // ClearLog empties this log, so older writes are no longer found after it.
    for (auto it = page_.ops.rbegin(); it != page_.ops.rend(); ++it)
      if (it->id == id && (it->kind == StatusPageOp::Kind::kText ||
                           it->kind == StatusPageOp::Kind::kMarkup))
        return it->value;
    return "<never written>";
  }

  // The model is declared last on purpose: members are built in this order and destroyed in
  // reverse, so the formatter, page, status and clock exist for as long as the model can use them.
  brd_test::FixedZoneFormatter zone_;
  brd_test::PageDom page_;
  json::value status_ = json::object();
  std::int64_t wall_ = kNow;
  CTabGeneralModel model_;
};

// ---- collector card ----

TEST_F(StatusCardsTest, BufferUsageTurnsRedAtTheWarningLevel) {
  struct Case {
    const char* q;
    std::string usage;
  };
  // The percentage is size times 100 over capacity, cut down, and it warns from the level upwards:
  // 75 at level 75 is red, but 2 of 3 is 66, not 67, and stays plain. A missing level counts as 0,
  // so even 0% warns. In the last case the product would overflow 64 bits, and the result stays at
  // the largest integer.
  const Case cases[] = {
      {R"({"ms":100000,"sz":85000,"wl":75})",
       "<span class=\"red\">" + kRedWarn + "85% of 100,000</span>"},
      {R"({"ms":100000,"sz":42000,"wl":75})", "<span class=\"\">42% of 100,000</span>"},
      {R"({"ms":100000,"sz":75000,"wl":75})",
       "<span class=\"red\">" + kRedWarn + "75% of 100,000</span>"},
      {R"({"ms":3,"sz":2,"wl":67})", "<span class=\"\">66% of 3</span>"},
      // No capacity: 0%; no warning level: every usage warns.
      {R"({"sz":5,"wl":75})", "<span class=\"\">0% of 0</span>"},
      {R"({"ms":100000,"sz":0})", "<span class=\"red\">" + kRedWarn + "0% of 100,000</span>"},
      {R"({"ms":1,"sz":9223372036854775807,"wl":200})",
       "<span class=\"red\">" + kRedWarn + "9223372036854775807% of 1</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    // The listener is needed: without one the state row would say Not Collecting and show no
    // usage.
    Show(Collecting(R"("i":[{"n":"UDP/127.0.0.1/514","a":1}],"q":)" + std::string(c.q)));
    EXPECT_EQ(Text("coll_d"),
              "<td><span class=\"badge badge-green\">" + kGreen +
                  "Collecting</span></td><td>1 hour 2 min</td><td class=\"ar\">" + c.usage +
                  "</td>");
    EXPECT_EQ(Text("coll_h2"), "Uptime");
    EXPECT_EQ(Text("coll_h3"), "Buffer Usage");
    EXPECT_EQ(Text("coll_ver"), "7.0.2");
  }
}

TEST_F(StatusCardsTest, CollectorStates) {
  const std::string not_collecting =
      "<td><span class=\"badge badge-red\">" + kRedWarn + "Not Collecting</span></td>";
  // Running without listeners: the reason in the state row and in the interfaces card.
  Show(Collecting(R"("q":{"ms":10,"sz":1,"wl":50})"));
  EXPECT_EQ(Text("coll_d"), not_collecting +
                                "<td colspan=\"2\">No network interfaces in the collector "
                                "configuration.</td>");
  // The reason cell spans two columns, so the second caption changes to Reason and the third is
  // emptied.
  EXPECT_EQ(Text("coll_h2"), "Reason");
  EXPECT_EQ(Text("coll_h3"), "");
  EXPECT_EQ(Text("no_intfs"),
            "<td colspan=\"6\">No network interfaces in the collector configuration.</td>");
  // An empty list must give the same message as a missing one.
  Show(Collecting(R"("i":[])"));
  EXPECT_EQ(Text("no_intfs"),
            "<td colspan=\"6\">No network interfaces in the collector configuration.</td>");

  // The collector's own error text, escaped: it may come over the network.
  Show(Collecting(R"("i":[{"n":"UDP/127.0.0.1/514"}],"x":{"e":"disk <b>full</b> & \"gone\""})"));
  EXPECT_EQ(Text("coll_d"),
            not_collecting +
                "<td colspan=\"2\">disk &lt;b&gt;full&lt;/b&gt; &amp; &quot;gone&quot;</td>");
  // A listener exists, so the interfaces card has no message of its own even though the collector
  // reports an error.
  EXPECT_EQ(Text("no_intfs"), "");

  // Stopped: the stop time and a dash; the version goes, the last listeners stay listed.
  Show(R"({"t":1700000000,"p":1699999990,"v":"7.0.2","i":[{"n":"UDP/127.0.0.1/514","mr":4}]})");
  // The stop time "p" is ten seconds before kNow, hence 22:13:10.
  EXPECT_EQ(Text("coll_d"), "<td><span class=\"badge badge-red\">" + kRedSquare +
                                "Stopped</span></td><td>2023/11/14 22:13:10</td>"
                                "<td class=\"ar\">&mdash;</td>");
  EXPECT_EQ(Text("coll_h2"), "Stopped At");
  EXPECT_EQ(Text("coll_h3"), "Buffer Usage");
  EXPECT_EQ(Text("coll_ver"), "");
  EXPECT_EQ(page_.RowsAfter("intf"), std::vector<std::string>{"intf0"});
  EXPECT_NE(Text("intf0").find("UDP/127.0.0.1/514"), std::string::npos);
  EXPECT_EQ(Text("no_intfs"), "<td colspan=\"6\" class=\"nw\">Syslog Collector is stopped.</td>");
  EXPECT_EQ(Text("no_discards"),
            "<td colspan=\"3\" class=\"nw\">Syslog Collector is stopped.</td>");

  // Neither "s" nor "p" but listeners: the state row keeps what it showed.
  Show(R"({"t":1700000000,"v":"7.0.3","i":[{"n":"UDP/127.0.0.1/514"}]})");
  // This depends on the step before it: the row still says Stopped from the previous record, while
  // the version is already taken from the new one.
  EXPECT_NE(Text("coll_d").find("Stopped"), std::string::npos);
  EXPECT_EQ(Text("coll_ver"), "7.0.3");

  // No record at all: the start hint; the captions stay.
  for (const char* none : {"{}", "null", "[1]"}) {
    // An empty object, null and an array are all treated as no record, and the listener rows kept
    // after a normal stop are now removed.
    SCOPED_TRACE(none);
    Show(none);
    EXPECT_EQ(Text("coll_d"), "<td colspan=\"3\">" + kRedSquare +
                                  "Syslog Collector is stopped.<br>To start: Collector (Main "
                                  "Toolbar) -> Start Syslog Collector</td>");
    EXPECT_EQ(Text("coll_h2"), "Stopped At");
    EXPECT_TRUE(page_.RowsAfter("intf").empty());
  }
  // A status without a collector member is the same.
  status_ = json::parse(R"({"server":{"t":1700000000,"s":1}})");
  model_.Refresh();
  EXPECT_EQ(Text("no_strg"), "<td colspan=\"4\" class=\"nw\">Syslog Collector is stopped.</td>");
}

TEST_F(StatusCardsTest, DiscardSignsFollowTheAgeAgainstTheRecordsTime) {
  // The console's clock is far off: ages count from the record's "t".
  wall_ = kNow + 10 * 86400;
  struct Case {
    std::int64_t age;
    std::string sign;
    std::string shown;
  };
  // Below 3600 seconds the sign is red, from there up to 86399 it is orange, and from a full day
  // on there is none. A time later than the record gives a negative age, which is shown as it is
  // and counts as recent. Measured by the console's clock, each of these would be about ten days
  // old and carry no sign.
  const Case cases[] = {
      {0, kRedWarn, "0 sec"},         {3599, kRedWarn, "59 min"},
      {3600, kOrangeWarn, "1 hour"},  {86399, kOrangeWarn, "23 hours"},
      {86400, "", "1 day"},           {-5, kRedWarn, "-5 sec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    Show(Collecting(R"("i":[{"n":"UDP/127.0.0.1/514"}],"d":{"s":12345,"st":)" +
                    std::to_string(kNow - c.age) + "}"));
    EXPECT_EQ(Text("disc_row3"), "<td>Filtered (severity)</td><td>" + c.sign + c.shown +
                                     " ago</td><td class=\"ar\">12,345</td>");
    EXPECT_EQ(Text("no_discards"), "");
  }
}

TEST_F(StatusCardsTest, DiscardRowsForEachReason) {
  // Each reason has a counter and a time whose key ends in t: "c" with "ct", "u" with "ut" and so
  // on. Buffer overflow is the exception, since it comes from "dr" and "ld" in the queue record
  // "q".
  Show(Collecting(
      R"("i":[{"n":"UDP/127.0.0.1/514"}],)"
      R"("d":{"c":1,"ct":1699999999,"u":2,"ut":1699990000,"d":3,"dt":1,"i":4,"it":1699999000,)"
      R"("x":5,"xt":1699999990},"q":{"dr":6,"ld":1699999940})"));
  EXPECT_EQ(Text("disc_row2"),
            "<td>Filtered (content)</td><td>" + kRedWarn + "1 sec ago</td><td class=\"ar\">1</td>");
  // There is no "s" counter in this record, so the severity row between two filled ones stays
  // empty.
  EXPECT_EQ(Text("disc_row3"), "");
  // The age is 10,000 seconds, or 2 hours 46 minutes, and just the largest unit is shown.
  EXPECT_EQ(Text("disc_row4"), "<td>Unknown originator</td><td>" + kOrangeWarn +
                                   "2 hours ago</td><td class=\"ar\">2</td>");
  // A time of 1 leaves 1,699,999,999 seconds, which is 19675 whole days.
  EXPECT_EQ(Text("disc_row5"),
            "<td>Inactive originator</td><td>19675 days ago</td><td class=\"ar\">3</td>");
  EXPECT_EQ(Text("disc_row6"),
            "<td>No originator ID</td><td>" + kRedWarn + "16 min ago</td><td class=\"ar\">4</td>");
  EXPECT_EQ(Text("disc_row7"),
            "<td>Storage failure</td><td>" + kRedWarn + "10 sec ago</td><td class=\"ar\">5</td>");
  EXPECT_EQ(Text("disc_row8"),
            "<td>Buffer overflow</td><td>" + kRedWarn + "1 min ago</td><td class=\"ar\">6</td>");
  EXPECT_EQ(Text("no_discards"), "");

  // Nothing discarded: the message row.
  Show(Collecting(R"("i":[{"n":"UDP/127.0.0.1/514"}],"d":{},"q":{"dr":0})"));
  EXPECT_EQ(Text("no_discards"),
            "<td colspan=\"3\" class=\"nw\">No discarded syslog messages.</td>");
  for (const char* row : {"disc_row2", "disc_row4", "disc_row8"}) EXPECT_EQ(Text(row), "") << row;

  // A collector that stops empties the rows, as the storage card does.
  Show(Collecting(R"("i":[{"n":"UDP/127.0.0.1/514"}],"d":{"c":9,"ct":1699999999})"));
  // Makes sure the row is filled first. The step before had emptied it, so without this check the
  // emptiness after the stop would prove nothing.
  EXPECT_NE(Text("disc_row2"), "");
  Show(R"({"t":1700000000,"p":1700000000})");
  EXPECT_EQ(Text("disc_row2"), "");
  EXPECT_EQ(Text("no_discards"),
            "<td colspan=\"3\" class=\"nw\">Syslog Collector is stopped.</td>");
}

// ---- interfaces card ----

TEST_F(StatusCardsTest, ListenerRows) {
  const std::int64_t l = kNow - 3725;  // 1 hour 2 min before the console's clock
  // Covers the forms a listener can take: both IPv4 and IPv6 wildcards, a zero last-message time,
  // connection counts for TCP and TLS, an error, and a name too short to hold a protocol.
  Show(Collecting(
      R"("i":[{"n":"UDP/0.0.0.0/514","a":1,"mr":1234567,"or":2048,"l":)" + std::to_string(l) +
      R"(},{"n":"UDP/::/514","a":1,"l":0},)"
      R"({"n":"TCP/0.0.0.0/1468","a":1,"cc":3,"mc":25,"mr":2,"or":100,"l":)" +
      std::to_string(kNow) + R"(},)"
      R"({"n":"TLS/10.0.0.0/6514","cc":0,"mc":0},)"
      R"({"n":"UDP/127.0.0.1/514","e":"Address already in use"},)"
      R"({"n":"UDP/::0/515"},{"n":"UD"}])"));
  EXPECT_EQ(page_.RowsAfter("intf"), (std::vector<std::string>{"intf0", "intf1", "intf2", "intf3",
                                                                "intf4", "intf5", "intf6"}));
  EXPECT_EQ(Text("no_intfs"), "");
  EXPECT_EQ(Text("intf0"), "<td colspan=\"2\">" + kGreen +
                               "UDP/AnyIPv4(0.0.0.0)/514</td><td>&mdash;</td>"
                               "<td class=\"ar\">2,048 bytes</td><td class=\"ar\">1,234,567</td>"
                               "<td class=\"ar\">1 hour 2 min ago</td>");
  // A last-message time of 0 means none yet and gives a dash instead of an age. UDP has no
  // connections, so that cell is a dash too, whereas TCP shows current and allowed connections as
  // 3 / 25.
  EXPECT_EQ(Text("intf1"), "<td colspan=\"2\">" + kGreen +
                               "UDP/Any_IPv6(::)/514</td><td>&mdash;</td>"
                               "<td class=\"ar\">0 bytes</td><td class=\"ar\">0</td>"
                               "<td class=\"ar\">&mdash;</td>");
  EXPECT_EQ(Text("intf2"), "<td colspan=\"2\">" + kGreen +
                               "TCP/AnyIPv4(0.0.0.0)/1468</td><td>3 / 25</td>"
                               "<td class=\"ar\">100 bytes</td><td class=\"ar\">2</td>"
                               "<td class=\"ar\">0 sec ago</td>");
  // Only the whole address is a wildcard.
  EXPECT_NE(Text("intf3").find("TLS/10.0.0.0/6514</td><td>0 / 0</td>"), std::string::npos);
  // A listener with an error gives up its four number cells to the error text.
  EXPECT_EQ(Text("intf4"), "<td colspan=\"2\" class=\"red\">" + kRedSquare +
                               "UDP/127.0.0.1/514</td><td colspan=\"4\" class=\"red\">Address "
                               "already in use</td>");
  EXPECT_NE(Text("intf5").find("UDP/AnyIPv6(::0)/515"), std::string::npos);
  // A name of two characters is no UDP listener.
  EXPECT_NE(Text("intf6").find("UD</td><td>0 / 0</td>"), std::string::npos);

  // The age follows the console's clock between records.
  wall_ += 60;
  // The record is unchanged and just wall_ moved by 60 seconds: 3725 becomes 3785, or 1 hour 3
  // minutes. Discard ages differ here, as they count from the record's own time.
  model_.Refresh();
  EXPECT_NE(Text("intf0").find("1 hour 3 min ago"), std::string::npos);
}

TEST_F(StatusCardsTest, ListenerNamesAndErrorsAreEscaped) {
  Show(Collecting(R"("i":[{"n":"UDP/<img src=x onerror=alert(1)>/514"},)"
                  R"({"n":"TCP/1.2.3.4/1","e":"<script>alert('x')</script> & more"}])"));
  EXPECT_EQ(Text("intf0").find("<img"), std::string::npos);
  // The absence of the raw tag alone could also mean that the name was dropped, so the escaped
  // form is looked for as well.
  EXPECT_NE(Text("intf0").find("UDP/&lt;img src=x onerror=alert(1)&gt;/514"), std::string::npos);
  EXPECT_NE(Text("intf1").find(
                "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more</td>"),
            std::string::npos);
}

TEST_F(StatusCardsTest, ListenerRowsShrinkFromTheTop) {
  // Gives each listener its own port, starting at 600, so that a row's text tells which listener
  // it shows.
  const auto listeners = [](int n) {
    std::string list;
    for (int i = 0; i < n; ++i)
      list += (i ? "," : "") + std::string(R"({"n":"UDP/127.0.0.1/)") + std::to_string(600 + i) +
              "\"}";
    return Collecting(R"("i":[)" + list + "]");
  };
  Show(listeners(5));
  EXPECT_EQ(page_.RowsAfter("intf").size(), 5u);
  page_.ClearLog();
  Show(listeners(2));
  // Rows go from the highest index down, which leaves intf0 and intf1 in place with their
  // numbering unbroken.
  EXPECT_EQ(page_.removed, (std::vector<std::string>{"intf4", "intf3", "intf2"}));
  // ClearLog does not reset an element's own counter, so 1 is the write from the first Show and
  // proves that the second added none.
  EXPECT_EQ(page_.RowsAfter("intf"), (std::vector<std::string>{"intf0", "intf1"}));
  // The two kept rows did not change: nothing written into them.
  EXPECT_EQ(page_.elements.at("intf0").writes, 1);
  Show(listeners(3));
  // This listener has the same text as the intf2 removed before. A model still remembering that
  // text would skip the write and leave the freshly cloned row without it.
  EXPECT_NE(Text("intf2").find("UDP/127.0.0.1/602"), std::string::npos);
}

// ---- storage card ----

TEST_F(StatusCardsTest, StorageRowsPerSeverity) {
  // The arrays are indexed by severity and become the three number columns in the order h, p, t.
  // Seven entries are enough, as the missing eighth counts as 0, and the 99s in the ninth and
  // tenth places must not turn up anywhere.
  Show(Collecting(R"("i":[{"n":"UDP/127.0.0.1/514"}],"w":{"h":[0,0,0,0,0,0,1200],)"
                  R"("p":[0,0,0,0,0,0,0,0,99,99],"t":[0,0,0,0,0,0,5000000]})"));
  for (int i = 0; i < 8; ++i) {
    if (i != 6) { EXPECT_EQ(Text("storage_row" + std::to_string(i)), "") << i; }
  }
  // One non-zero number is enough to show the row, and its zero column is printed as 0. A severity
  // with zeros in all three arrays has an empty row.
  EXPECT_EQ(Text("storage_row6"),
            "<td>Informational</td><td class=\"ar\">1,200</td><td class=\"ar\">0</td>"
            "<td class=\"ar\">5,000,000</td>");
  EXPECT_EQ(Text("no_strg"), "");

  // Longer arrays are cut after eight; a member that is no array counts as zeros.
  Show(Collecting(R"("w":{"h":[1,0,0,0,0,0,0,0,7],"p":"x","t":[1.0,null,"3"]})"));
  // The text "x" in place of an array gives 0 in the second column, and the double 1.0 is accepted
  // as the integer 1.
  EXPECT_EQ(Text("storage_row0"),
            "<td>Emergency</td><td class=\"ar\">1</td><td class=\"ar\">0</td>"
            "<td class=\"ar\">1</td>");
  EXPECT_EQ(Text("storage_row6"), "");

  Show(Collecting(R"("w":{"h":[0,0,0,0,0,0,0,0],"p":[],"t":[0,0,0,0,0,0,0,0]})"));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Text("storage_row" + std::to_string(i)), "") << i;
  EXPECT_EQ(Text("no_strg"),
            "<td colspan=\"4\" class=\"nw\">No new syslog messages since the collector "
            "started.</td>");

  Show(Collecting(R"("w":{"h":[5,5,5,5,5,5,5,5]})"));
  EXPECT_NE(Text("storage_row7"), "");
  // The stopped record still carries the counts, yet the rows are emptied: the state of the
  // collector decides, not the presence of data.
  Show(R"({"t":1700000000,"p":1700000000,"w":{"h":[5,5,5,5,5,5,5,5]}})");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Text("storage_row" + std::to_string(i)), "") << i;
  EXPECT_EQ(Text("no_strg"), "<td colspan=\"4\" class=\"nw\">Syslog Collector is stopped.</td>");
}

TEST_F(StatusCardsTest, CustomSeverityNamesAreEscaped) {
  // The names are changed after the document was completed, so this also needs the model to ask
  // the formatter at each drawing rather than keep the names from the start.
  zone_.f.SetSeverityNames({"<i>E</i>", "A", "C", "E", "W", "N", "I", "D"});
  Show(Collecting(R"("w":{"t":[1]})"));
  // rfind with position 0 can match just at the beginning, so this is a starts-with test.
  EXPECT_EQ(Text("storage_row0").rfind("<td>&lt;i&gt;E&lt;/i&gt;</td>", 0), 0u)
      << Text("storage_row0");
}

// ---- archive card ----

TEST_F(StatusCardsTest, ArchiveCells) {
  // The expected times come from the formatter itself, so the test checks which moment goes into
  // which cell and does not repeat the short formats.
  const std::string short_l =
      zone_.f.FormatShortDateZ(kNow - 3600) + " " + zone_.f.FormatShortTimeZ(kNow - 3600);
  const std::string short_n =
      zone_.f.FormatShortDateZ(kNow + 3600) + " " + zone_.f.FormatShortTimeZ(kNow + 3600);
  struct Case {
    const char* name;
    std::string u;
    std::vector<std::string> cells;  // arch_d1 … arch_d4
  };
  const std::string l = std::to_string(kNow - 3600);
  const std::string n = std::to_string(kNow + 3600);
  // Without a usable last time "l" all four cells are dashes, whatever the other members say; the
  // smallest integer and a string count as unusable. With "l" present, a negative duration gives a
  // dash for that cell alone, and 0 gives "less than a second". A non-zero "s" switches the last
  // cell from "Up to date" to the two sizes.
  const Case cases[] = {
      {"never synchronised", R"({"e":1,"d":-1,"s":0,"a":0})", {kDash, kDash, kDash, kDash}},
      {"up to date", R"({"e":1,"l":)" + l + R"(,"n":)" + n + R"(,"d":125,"s":0,"a":0})",
       {short_l, short_n, "2 min 5 sec", "Up to date"}},
      {"d 0", R"({"e":1,"l":)" + l + R"(,"n":)" + n + R"(,"d":0})",
       {short_l, short_n, "less than a second", "Up to date"}},
      {"running", R"({"e":1,"l":)" + l + R"(,"n":-9223372036854775808,"d":0,"s":20480,"a":1024})",
       {short_l, kDash, "less than a second", "20 KB \xE2\x86\x92 1,024 bytes"}},
      {"d -1", R"({"e":1,"l":)" + l + R"(,"d":-1})", {short_l, kDash, kDash, "Up to date"}},
      {"l the smallest integer",
       R"({"e":1,"l":-9223372036854775808,"d":5,"s":0,"a":0})", {kDash, kDash, kDash, kDash}},
      {"l of another kind", R"({"e":1,"l":"yesterday","d":5})", {kDash, kDash, kDash, kDash}},
      {"e as a whole double", R"({"e":1.0})", {kDash, kDash, kDash, kDash}},
      // The storage supervisor writes the flag as a JSON boolean.
      {"e as true", R"({"e":true,"l":)" + l + R"(,"n":)" + n + R"(,"d":125,"s":0,"a":0})",
       {short_l, short_n, "2 min 5 sec", "Up to date"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Show(Collecting(""), R"(,"u":)" + c.u);
    EXPECT_EQ(Text("no_arch"), "");
    EXPECT_EQ(Text("arch_d1"), c.cells[0]);
    EXPECT_EQ(Text("arch_d2"), c.cells[1]);
    EXPECT_EQ(Text("arch_d3"), c.cells[2]);
    EXPECT_EQ(Text("arch_d4"), c.cells[3]);
    // The state is written as plain text, not markup, which is why the expected arrow and dash are
    // characters and not entities.
    EXPECT_FALSE(page_.elements.at("arch_d4").markup);
  }

  // Disabled: the message row and empty cells, whichever way the flag is written.
  for (const char* e : {"0", "false", "2", "\"1\"", "null"}) {
    SCOPED_TRACE(e);
    Show(Collecting(""), R"(,"u":{"l":1,"d":5,"e":)" + std::string(e) + "}");
    EXPECT_EQ(Text("no_arch"),
              "<td colspan=\"4\" class=\"nw\">Storage archive is disabled.</td>");
    // The record still has "l" and "d", so the cells must be cleared because of the flag and not
    // for lack of data.
    for (const char* id : {"arch_d1", "arch_d2", "arch_d3", "arch_d4"})
      EXPECT_EQ(Text(id), "") << id;
  }

  // No archive record: nothing is written.
  page_.ClearLog();
  Show(Collecting(""));
  for (const StatusPageOp& op : page_.ops) EXPECT_NE(op.id.rfind("arch", 0), 0u) << op.id;
}

TEST_F(StatusCardsTest, ArchiveErrorRowShowsTheTextLiterally) {
  const std::string u = R"(,"u":{"e":1,"l":1699990000,"d":3,"x":"<b>disk</b> full"})";
  Show(Collecting(""), u);
  // The row is markup with an empty span, and the error follows as a separate text write into that
  // span. Tags in the message are therefore shown as characters and not interpreted.
  EXPECT_EQ(Text("arch_err"),
            "<td colspan=\"4\" class=\"red no-border left-pad\"><span "
            "style=\"font-weight:bold;position:relative; top:-0.4em;\">&#x21b3</span> Last error: "
            "<span id=\"arch_em\"></span></td>");
  EXPECT_EQ(Written("arch_em"), "<b>disk</b> full");
  // Counts the logged text writes to the span; a markup write would not count, so the 1 expected
  // below also fixes the kind of operation.
  const auto text_writes = [&] {
    int n = 0;
    for (const StatusPageOp& op : page_.ops)
      n += op.id == "arch_em" && op.kind == StatusPageOp::Kind::kText;
    return n;
  };
  EXPECT_EQ(text_writes(), 1);

  // The error goes when the server reports none.
  page_.ClearLog();
  Show(Collecting(""), R"(,"u":{"e":1,"l":1699990000,"d":3,"x":""})");
  EXPECT_EQ(Text("arch_err"), "");
  // A new error shows in the row made anew.
  Show(Collecting(""), R"(,"u":{"e":1,"l":1699990000,"d":3,"x":"again"})");
  // Emptying arch_err removed the span with it, so the model has to write both the row and its
  // text again.
  EXPECT_EQ(Written("arch_em"), "again");
  EXPECT_NE(Text("arch_err"), "");
}

TEST_F(StatusCardsTest, StoppedServerEmptiesArchiveAndFeatures) {
  Show(Collecting(""), R"(,"u":{"e":1,"l":1699990000,"x":"bad"},"f":[{"n":"a"},{"n":"b"}])");
  // Each feature takes two rows, one for its state and one for its error, so two features give
  // four.
  EXPECT_EQ(page_.RowsAfter("feature").size(), 4u);
  // The stopped server still reports an enabled archive, but the message about the stop takes
  // precedence over it.
  status_ = json::parse(R"({"server":{"t":1700000000,"p":1699999999,"u":{"e":1,"l":5}},
                            "collector":{}})");
  model_.Refresh();
  EXPECT_EQ(Text("no_arch"), "<td colspan=\"4\" class=\"nw\">Syslog Server is stopped.</td>");
  for (const char* id : {"arch_d1", "arch_d2", "arch_d3", "arch_d4", "arch_err"})
    EXPECT_EQ(Text(id), "") << id;
  EXPECT_EQ(Text("no_features"), "<td colspan=\"6\" class=\"nw\">Syslog Server is stopped.</td>");
  EXPECT_TRUE(page_.RowsAfter("feature").empty());
}

// ---- features card ----

TEST_F(StatusCardsTest, FeatureStatesAndCounters) {
  // The features are listed out of order on purpose. "ok" has 3 errors of 3 allowed and no failure
  // time, so it still counts as processing, while "failing" has 4 of 3 and a failure time 300
  // seconds back.
  const std::string f = R"(,"f":[)"
      R"({"n":"ok","k":"WF","s":false,"c":1234,"lc":1699999000,"e":3,"r":3,"et":0,)"
      R"("el":1699990000,"nt":0,"em":""},)"
      R"({"n":"failing","k":"SE","c":0,"lc":0,"e":4,"r":3,"et":1699999700,"el":1699999990,)"
      R"("nt":1700000060,"em":"connect <refused>"},)"
      R"({"n":"paused","k":"EC","s":true,"e":0,"r":0},)"
      R"({"n":"broken","k":"XX","s":true,"e":1,"r":0,"em":"no such file"},)"
      R"({"n":"no retry","k":"FS","e":2,"r":1,"et":1699999999}])";
  Show(Collecting(""), f);
  ASSERT_EQ(page_.RowsAfter("feature").size(), 10u);
  EXPECT_EQ(Text("no_features"), "");
  // Sorted: broken, failing, no retry, ok, paused.
  const std::string arrow =
      "<td colspan=\"6\" class=\"red no-border left-pad\"><span "
      "style=\"font-weight:bold;position:relative; top:-0.4em;\">&#x21b3</span> ";
  // Row 2i shows the state of the feature at sorted position i and row 2i + 1 its error. This one
  // has an unknown kind and is suspended with an error, which gives a red badge instead of the
  // blue one of a plain pause.
  EXPECT_EQ(Text("feature0"),
            "<td><span class=\"badge badge-red\">" + std::string(status_sign::kRedHourglass) +
                "Suspended</span></td><td id=\"feature-0-name\"></td><td>Unknown</td>"
                "<td>&mdash;</td><td class=\"ar\">0</td><td class=\"ar\">&mdash;</td>");
  // There is no error time "el" in this record, hence the dash in the brackets.
  EXPECT_EQ(Text("feature1"),
            arrow + "Initialization failed [&mdash;]: <span id=\"feature-0-error\"></span></td>");
  // The failure time is 300 seconds before kNow and the next try 60 seconds after it, which gives
  // "5 min ago" and "retry in 1 min".
  EXPECT_EQ(Text("feature2"),
            "<td><span class=\"badge badge-red\">" + kRedWarn +
                "Failed 5 min ago</span></td><td id=\"feature-1-name\"></td><td>Send Emails</td>"
                "<td>&mdash;</td><td class=\"ar\">0</td>"
                "<td class=\"ar red\">4 / 3 (retry in 1 min)</td>");
  EXPECT_EQ(Text("feature3"), arrow + "Last error [2023/11/14 22:13:10]: <span "
                                      "id=\"feature-1-error\"></span></td>");
  EXPECT_EQ(Written("feature-1-error"), "connect <refused>");
  // Failing without a planned retry: no suffix.
  EXPECT_NE(Text("feature4").find("<td class=\"ar red\">2 / 1</td>"), std::string::npos);
  // Without an error time or text the second row still exists but is empty, so the numbering of
  // the rows after it does not shift.
  EXPECT_EQ(Text("feature5"), "");
  EXPECT_EQ(Text("feature6"),
            "<td><span class=\"badge badge-green\">" + kGreen +
                "Processing</span></td><td id=\"feature-3-name\"></td><td>Export to Files</td>"
                "<td>2023/11/14 21:56:40</td><td class=\"ar\">1,234</td>"
                "<td class=\"ar\">3 / 3</td>");
  // An old error of a feature that recovered still shows.
  EXPECT_EQ(Text("feature7"), arrow + "Last error [2023/11/14 19:26:40]: <span "
                                      "id=\"feature-3-error\"></span></td>");
  // The error text is empty, but it was written: an untouched span would give "<never written>"
  // here.
  EXPECT_EQ(Written("feature-3-error"), "");
  EXPECT_EQ(Text("feature8"),
            "<td><span class=\"badge badge-blue\">" + std::string(status_sign::kBlueHourglass) +
                "Suspended</span></td><td id=\"feature-4-name\"></td><td>Execute Program/Script"
                "</td><td>&mdash;</td><td class=\"ar\">0</td><td class=\"ar\">&mdash;</td>");
  EXPECT_EQ(Text("feature9"), "");
  for (const auto& [i, name] : std::vector<std::pair<int, std::string>>{
           {0, "broken"}, {1, "failing"}, {2, "no retry"}, {3, "ok"}, {4, "paused"}})
    EXPECT_EQ(Written("feature-" + std::to_string(i) + "-name"), name);

  // Every refresh writes the names again, and nothing else when nothing changed.
  page_.ClearLog();
  model_.Refresh();
  for (const StatusPageOp& op : page_.ops)
    EXPECT_TRUE(op.id.find("-name") != std::string::npos ||
                op.id.find("-error") != std::string::npos)
        << op.id;
  // The log was cleared before the refresh, so finding the name shows that it was written again
  // although no row had changed.
  EXPECT_EQ(Written("feature-2-name"), "no retry");

  // Fewer features: the rows go; none at all: the message.
  Show(Collecting(""), R"(,"f":[{"n":"only"}])");
  EXPECT_EQ(page_.RowsAfter("feature"), (std::vector<std::string>{"feature0", "feature1"}));
  Show(Collecting(""), R"(,"f":[])");
  EXPECT_TRUE(page_.RowsAfter("feature").empty());
  EXPECT_EQ(Text("no_features"),
            "<td colspan=\"6\" class=\"nw\">No active or suspended features (disabled features "
            "are hidden).</td>");
  // An object where an array is expected is treated like an empty list.
  Show(Collecting(""), R"(,"f":{"n":"x"})");
  EXPECT_NE(Text("no_features"), "");
}

TEST_F(StatusCardsTest, FeaturesSortByUtf16CodeUnitsAndShowNamesAsText) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> sorted;
  };
  // Upper case sorts before lower case, a shorter name before a longer one that starts with it,
  // and "&" (0x26) before "<" (0x3C).
  const Case cases[] = {
      {"case", {"beta", "Alpha", "alpha"}, {"Alpha", "alpha", "beta"}},
      {"prefix first", {"ab", "a", "abc"}, {"a", "ab", "abc"}},
      // U+1D49C is two surrogates (0xD835 …), which come before U+FF21 in code-unit order.
      {"beyond the BMP",
       {"\xEF\xBC\xA1", "\xF0\x9D\x92\x9C"},
       {"\xF0\x9D\x92\x9C", "\xEF\xBC\xA1"}},
      {"markup", {"<b>x</b>", "&amp;"}, {"&amp;", "<b>x</b>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::array f;
    // Building the array with the JSON library takes care of quoting, so a name can hold any
    // characters.
    for (const std::string& n : c.names) f.push_back(json::object{{"n", n}, {"k", "WF"}});
    Show(Collecting(""), R"(,"f":)" + json::serialize(f));
    for (std::size_t i = 0; i < c.sorted.size(); ++i) {
      EXPECT_EQ(Written("feature-" + std::to_string(i) + "-name"), c.sorted[i]) << i;
      const StatusPageOp* op = nullptr;
      // Runs through the whole log and keeps the last match, because operations of earlier cases
      // are still in it.
      for (const StatusPageOp& o : page_.ops)
        if (o.id == "feature-" + std::to_string(i) + "-name") op = &o;
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->kind, StatusPageOp::Kind::kText);
      // The row's own markup must not contain the name, which goes in separately as text; the
      // factor 2 skips the error rows.
      EXPECT_EQ(Text("feature" + std::to_string(2 * i)).find("<b>"), std::string::npos);
    }
  }
}

}  // namespace
