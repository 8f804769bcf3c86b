// The feature editors' rules without a display: which syslog forwarder rows show, the stream
// mode both ways, the range fallbacks of a save, the fixed parts of every written document
// (the editor's kind, "fwd", the workarounds), the load decision and the import of a
// previous-version forwarder, and the expansion state shared by the editors of one run.

#include "Manager/Settings/feature_editor_rules.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "features/feature_syslog_cfg_json.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using brd_test::J;

// Checks the rules behind the feature editors as plain functions. A stored syslog exporter becomes
// editor rows, the rows become an exporter again, and that is written with the common settings as
// a document; out-of-range values are replaced on the way. Formatters travel beside the rows as a
// separate argument. Further tests cover the decision to apply, keep or import a loaded document,
// and the category expansion state, which is shared by the whole process and therefore reset
// around its test.
TEST(SyslogEditorRules, VisibilityTable) {
  struct Case {
    const char* name;
    std::int32_t protocol;
    std::int32_t format_type;
    bool verify;
    sets::SyslogVisibility expected;  // stream, tls, templates, ca
  };
  // Protocol 1 is UDP, 2 is TCP and 3 is TLS. The stream row shows for 2 and 3, the TLS rows for
  // 3, and the templates for format type 0 under any protocol. The CA row needs both TLS and
  // verify, so a verify flag left on under UDP or TCP shows nothing.
  const Case cases[] = {
      {"udp as received", 1, 3, false, {false, false, false, false}},
      {"udp verify set but no tls", 1, 3, true, {false, false, false, false}},
      {"udp custom", 1, 0, false, {false, false, true, false}},
      {"tcp rfc5424", 2, 1, false, {true, false, false, false}},
      {"tcp verify ignored", 2, 2, true, {true, false, false, false}},
      {"tls without verify", 3, 3, false, {true, true, false, false}},
      {"tls with verify", 3, 3, true, {true, true, false, true}},
      {"tls custom verify", 3, 0, true, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sets::SyslogVisibility v = sets::ComputeSyslogVisibility(c.protocol, c.format_type,
                                                                   c.verify);
    EXPECT_EQ(v.stream, c.expected.stream);
    EXPECT_EQ(v.tls, c.expected.tls);
    EXPECT_EQ(v.templates, c.expected.templates);
    EXPECT_EQ(v.ca, c.expected.ca);
  }
}

TEST(SyslogEditorRules, StreamModeShownAndSaved) {
  struct Case {
    const char* name;
    bool octet_count;
    std::string separator;
    std::int32_t mode;
    bool saved_octet_count;
    std::string saved_separator;
  };
  // Octet counting wins over the separator, which is then saved empty. Otherwise only an exact CR
  // LF or LF is recognised; a tab, an empty text or LF CR shows as NUL and is saved as an empty
  // separator, so the tab is not kept.
  const Case cases[] = {
      {"octet counting, separator ignored", true, "\n", sets::kStreamOctetCount, true, ""},
      {"CR LF", false, "\r\n", sets::kStreamCrLf, false, "\r\n"},
      {"LF", false, "\n", sets::kStreamLf, false, "\n"},
      {"NUL", false, std::string(1, '\0'), sets::kStreamNul, false, ""},
      {"tab", false, "\t", sets::kStreamNul, false, ""},
      {"empty", false, "", sets::kStreamNul, false, ""},
      {"LF CR is not CR LF", false, "\n\r", sets::kStreamNul, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t mode = sets::StreamModeOf(c.octet_count, c.separator);
    EXPECT_EQ(mode, c.mode);
    // Both outputs start with wrong values, so ApplyStreamMode must set each of them, including
    // clearing the old separator.
    bool octet_count = !c.saved_octet_count;
    std::string separator = "left over";
    sets::ApplyStreamMode(mode, octet_count, separator);
    EXPECT_EQ(octet_count, c.saved_octet_count);
    EXPECT_EQ(separator, c.saved_separator);
  }
}

TEST(SyslogEditorRules, SaveFallsBackToDefaultsOutOfRange) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so each case carries its own
    // edit and its own check.
    void (*edit)(sets::SyslogRows&);
    void (*check)(const feature::SyslogExporterCfg&);
  };
  // Each limit is tried from outside and at an allowed value. Ports 0 and 70000 become 514 while
  // 65535 stays; format type 4 becomes 3 while 0 stays, since 0 is a real choice and not an unset
  // value.
  const Case cases[] = {
      {"port 70000", [](sets::SyslogRows& r) { r.port = 70000; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.port, 514); }},
      {"port 0", [](sets::SyslogRows& r) { r.port = 0; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.port, 514); }},
      {"port 65535 kept", [](sets::SyslogRows& r) { r.port = 65535; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.port, 65535); }},
      {"format type 4", [](sets::SyslogRows& r) { r.format_type = 4; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.format_type, 3); }},
      {"format type 0 kept", [](sets::SyslogRows& r) { r.format_type = 0; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.format_type, 0); }},
      {"protocol 0", [](sets::SyslogRows& r) { r.protocol = 0; },
       [](const feature::SyslogExporterCfg& e) {
         // The protocol row is a number and the record holds an enumerator, so a number without a
         // match must become a defined one, here Udp.
         EXPECT_EQ(e.protocol, feature::SyslogProtocol::Udp);
       }},
      {"protocol TLS kept", [](sets::SyslogRows& r) { r.protocol = 3; },
       [](const feature::SyslogExporterCfg& e) {
         EXPECT_EQ(e.protocol, feature::SyslogProtocol::Tls);
       }},
      {"TLS version 9", [](sets::SyslogRows& r) { r.tls_version = 9; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.tls.version, 12); }},
      {"TLS version 13 kept", [](sets::SyslogRows& r) { r.tls_version = 13; },
       [](const feature::SyslogExporterCfg& e) { EXPECT_EQ(e.tls.version, 13); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh rows for each case keep one bad value from hiding the effect of another.
    sets::SyslogRows rows;
    rows.server = "10.0.0.5";
    c.edit(rows);
    const feature::SyslogExporterCfg exp = sets::SyslogExporterOf(rows, {});
    c.check(exp);
    EXPECT_TRUE(exp.tls.default_workarounds);
    // A fallback replaces the bad field alone; the server entered beside it stays.
    EXPECT_EQ(exp.server, "10.0.0.5");
  }
}

TEST(SyslogEditorRules, StoredValuesShownWithTheirFallbacks) {
  struct Case {
    const char* name;
    const char* exp;
    std::int32_t port;
    std::int32_t timeout;
  };
  // Time-outs of zero or less, or missing, show as 2000. A row holds 32 bits, so 9000000000 is
  // capped at 2147483647; plain truncation would show 410065408. Ports outside the range, or
  // missing, show as 514.
  const Case cases[] = {
      {"time-out -1", R"({"port":514,"tls":{"timeout":-1}})", 514, 2000},
      {"time-out 0", R"({"port":514,"tls":{"timeout":0}})", 514, 2000},
      {"time-out missing", R"({"port":514,"tls":{}})", 514, 2000},
      {"time-out 5000 kept", R"({"port":6514,"tls":{"timeout":5000}})", 6514, 5000},
      {"time-out beyond a row", R"({"tls":{"timeout":9000000000}})", 514,
       std::numeric_limits<std::int32_t>::max()},
      {"port 70000", R"({"port":70000})", 514, 2000},
      {"port -1", R"({"port":-1})", 514, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto exp = json::value_to<feature::SyslogExporterCfg>(J(c.exp));
    const sets::SyslogRows rows = sets::SyslogRowsOf(exp);
    EXPECT_EQ(rows.port, c.port);
    EXPECT_EQ(rows.timeout, c.timeout);
    // What is shown is what is saved again.
    const feature::SyslogExporterCfg saved = sets::SyslogExporterOf(rows, exp.formatters);
    EXPECT_EQ(saved.port, c.port);
    // Opening and saving therefore changes such a record even without an edit: a stored -1 is
    // written back as 2000.
    EXPECT_EQ(saved.tls.timeout, c.timeout);
  }
}

TEST(SyslogEditorRules, RowsRoundTripAStoredRecord) {
  // The stored workarounds flag is false on purpose, as it is the one value expected to differ
  // after the trip.
  const auto exp = json::value_to<feature::SyslogExporterCfg>(J(R"({
      "format_type":0,"formatters":[{"filter":"{SEVERITY} < 3","format":"a"},{"format":"b"}],
      "protocol":"TLS","port":6514,"server":"logs.example.net","local_ip":"10.1.1.1",
      "octet_count":false,"separator":"\r\n",
      "tls":{"version":13,"default_workarounds":false,"verify_peer":true,
             "ca_certificate":"corp-ca","certificate":"client","private_key_pwd":"%key%",
             "timeout":15000}})"));
  feature::SyslogExporterCfg expected = exp;
  expected.tls.default_workarounds = true;  // no row: always written on
  // The formatters come from the second argument; passing an empty list here would lose both
  // templates.
  EXPECT_EQ(sets::SyslogExporterOf(sets::SyslogRowsOf(exp), exp.formatters), expected);
}

TEST(SyslogEditorRules, WrittenDocumentHasTheEditorsFixedParts) {
  sets::FeatureCommonValues values;
  values.name = "to central";
  values.active = true;
  values.suspended = true;
  const feature::Cfg cfg = sets::MakeFeatureCfg(sets::kSyslogKind, values);
  feature::SyslogExporterCfg stored;
  stored.server = "10.0.0.1";
  // A stored false must not reach the written document, which is checked for true below.
  stored.tls.default_workarounds = false;
  const feature::SyslogExporterCfg exp = sets::SyslogExporterOf(sets::SyslogRowsOf(stored), {});
  const json::value doc = sets::WriteSyslogDocument(cfg, exp);
  // The literal is used instead of kSyslogKind, so a change to the constant that would alter
  // written documents is caught here.
  EXPECT_EQ(doc.at("kind"), "FS");
  EXPECT_EQ(doc.at("suspended"), true);
  EXPECT_EQ(doc.at("active"), true);
  // Nothing in this test sets these values or the intervals below; they must be supplied while the
  // record is built and written.
  EXPECT_EQ(doc.at("fwd"), J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(doc.at("exp").at("tls").at("default_workarounds"), true);
  EXPECT_EQ(cfg.poll_interval_ms, 2000);
  EXPECT_EQ(cfg.first_retry_delay_ms, 1000);
  EXPECT_EQ(cfg.later_retry_delay_ms, 10000);
  EXPECT_EQ(cfg.read_pass_limit_ms, 1000);
  EXPECT_EQ(cfg.originator_refresh_ms, 5000);
}

TEST(FeatureEditorRules, LoadDecisionTable) {
  struct Case {
    const char* name;
    const char* document;
    const char* loaded_kind;
    // An empty key stands for an editor without a previous format, so no import is offered and the
    // document is kept out.
    const char* previous_key;
    sets::FeatureLoadAction expected;
  };
  // A matching kind is applied at once, even when a previous-format object lies beside it. Without
  // a kind, the user is asked only if the previous key holds an object; a string under that key,
  // or an array as the document, leaves the editor unchanged.
  const Case cases[] = {
      {"same kind", R"({"kind":"FS"})", "FS", "syslog_sender", sets::FeatureLoadAction::kApply},
      {"same kind with a previous object", R"({"kind":"FS","syslog_sender":{}})", "FS",
       "syslog_sender", sets::FeatureLoadAction::kApply},
      {"other kind", R"({"kind":"SH"})", "SH", "syslog_sender", sets::FeatureLoadAction::kKeep},
      {"previous object", R"({"syslog_sender":{"server":"h"}})", "", "syslog_sender",
       sets::FeatureLoadAction::kAskImport},
      {"previous key not an object", R"({"syslog_sender":"h"})", "", "syslog_sender",
       sets::FeatureLoadAction::kKeep},
      {"kind without a previous key", R"({"destination_files":{}})", "", "",
       sets::FeatureLoadAction::kKeep},
      {"not an object", "[1,2]", "", "syslog_sender", sets::FeatureLoadAction::kKeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sets::DecideFeatureLoad(J(c.document), c.loaded_kind, "FS", c.previous_key),
              c.expected);
  }
}

TEST(FeatureEditorRules, PreviousForwarderImportedIntoTheCurrentDocument) {
  sets::FeatureCommonValues values;
  values.name = "kept unless replaced";
  values.description = "mine";
  // The current document gives the import its base: it supplies the kind and any field the older
  // file does not have.
  json::value current = sets::WriteSyslogDocument(sets::MakeFeatureCfg("FS", values), {});
  const feature::SyslogCfg imported = sets::ImportPreviousSyslog(current, J(R"({
      "name":"old forwarder","active":"true",
      "syslog_sender":{"server":"10.9.9.9","port":"1514","protocol":"TCP",
                       "octet_count":"false","separator":"\n"},
      "syslog_composer":{"type":"rfc","fix_origin":"true"}})"));
  EXPECT_EQ(imported.cfg.kind, "FS");
  EXPECT_EQ(imported.cfg.name, "old forwarder");
  // The older file has no description, so the current one stays, while the name it does have
  // replaces the current name.
  EXPECT_EQ(imported.cfg.description, "mine");
  EXPECT_EQ(imported.exp.server, "10.9.9.9");
  EXPECT_EQ(imported.exp.port, 1514);
  EXPECT_EQ(imported.exp.protocol, feature::SyslogProtocol::Tcp);
  EXPECT_FALSE(imported.exp.octet_count);
  EXPECT_EQ(imported.exp.separator, "\n");
  // The older format has no such number: composer type "rfc" together with fix_origin "true" maps
  // to format type 2.
  EXPECT_EQ(imported.exp.format_type, 2);
}

TEST(FeatureEditorRules, ExpansionStateOfTheLastEditorClosed) {
  // The state outlives a single test, so it is emptied first; an empty list means that no editor
  // has been closed yet.
  sets::SaveTrackedExpansion({});
  EXPECT_TRUE(sets::TrackedCategoryStartsExpanded(0)) << "first editor of the run";
  // The list is indexed by category. Category 0 is now collapsed, while category 1 has no entry
  // and falls back to expanded.
  sets::SaveTrackedExpansion({false});
  EXPECT_FALSE(sets::TrackedCategoryStartsExpanded(0));
  EXPECT_TRUE(sets::TrackedCategoryStartsExpanded(1)) << "no entry: expanded";
  sets::SaveTrackedExpansion({true});
  EXPECT_TRUE(sets::TrackedCategoryStartsExpanded(0));
  // Leaves the state empty again, so tests that run later in the same process start as a first
  // editor would.
  sets::SaveTrackedExpansion({});
}

}  // namespace
