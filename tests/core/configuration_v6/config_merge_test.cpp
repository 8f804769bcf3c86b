/*
 * Folds a previous JSON configuration, whose numbers and booleans are mostly text, into a current
 * one and compares the result with the expected JSON. The merge functions change their first
 * argument in place and read the second, so each case starts from a fresh current document.
 * ValuesNotCarriedOver looks at the previous document alone and returns JSON pointers to settings
 * the merge has no place for. Comparisons with == ignore the order of object members; where order
 * matters, the test compares serialized text.
 */
#include "core/configuration_v6/config_merge.h"
#include "tests/support/json_text.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;
using namespace core::v6;

using brd_test::J;

// Members of the previous "core" land in the current "collector", some under the same name and
// "create_originators" one level deeper. The current max_config_backups stays 3 although the
// previous one is "5". A missing list acts in two ways: blocked_words is emptied, while
// dynamic_originators keeps its entry. "6x" gives 6 from its leading digits, and remove_bom is not
// written because "1" is neither "true" nor "false".
TEST(MergeCollectorConfig, SectionsByTheirRulesKeepingOtherMembers) {
  json::value current = J(R"({"version":"7","logging":{"level":2},
    "collector":{"status":{"x":1},"max_config_backups":3,"blocked_words":["a"],
                 "originators":{"dynamic_originators":[{"regexp":"keep"}]}},
    "queue":{"max_size":10},"network":[{"type":"udp","port":514}]})");
  const json::value previous = J(R"({
    "core":{"max_config_backups":5,"net_thread_count":"4","default_priority":"13",
            "max_severity_level":"6x","create_originators":"true","permitted_words":["p"]},
    "queue":{"max_size":"1000","warn_level":"80"},
    "preprocessor":{"utf8":"false","remove_bom":"1","locale":"de_DE"}})");
  MergeCollectorConfig(current, previous);
  EXPECT_EQ(current, J(R"({"version":"7","logging":{"level":2},
    "collector":{"status":{"x":1},"max_config_backups":3,"blocked_words":[],
                 "originators":{"dynamic_originators":[{"regexp":"keep"}],"create_originators":true},
                 "net_thread_count":4,"default_priority":13,"max_severity_level":6,
                 "permitted_words":["p"]},
    "queue":{"max_size":1000,"warn_level":80},
    "preprocessor":{"utf8":false,"locale":"de_DE"},
    "network":[{"type":"udp","port":514}]})"));
}

// The previous interfaces replace the whole current list, so ports 1 and 2 disappear. Of the six
// entries, "UDP", the plain string and the one without a type are skipped, which leaves three. The
// members taken depend on the type: disconnect_oldest is carried for tcp but not for udp.
TEST(MergeCollectorConfig, ListenersRebuiltFromLowerCaseTypes) {
  json::value current = J(R"({"network":[{"type":"tcp","port":1},{"type":"udp","port":2}]})");
  const json::value previous = J(R"({"core":{"dynamic_originators":[{"addr_min":"1.1.1.1"}]},
    "network":{"interfaces":[
      {"type":"udp","addr":"0.0.0.0","port":"514","max_msg_len":"8192","socket_buffer_size":"65536",
       "max_session_history":"7","disconnect_oldest":"true"},
      {"type":"UDP","port":"515"},
      "not an object",
      {"port":"516"},
      {"type":"tcp","port":"1514","disconnect_inactive_sec":"60","disconnect_oldest":"false",
       "max_concurrent_sessions":"100","detect_octet_count":"true","separate_by_cr_lf":"true"},
      {"type":"tls","port":"6514","tls":{"min_protocol":"3","default_workarounds":"true",
       "key_file_pwd":"pw","client_auth":"1","client_validation":"0","refresh_interval":"60",
       "timeout":"30","fingerprints_file":"fp.txt"}}]}})");
  MergeCollectorConfig(current, previous);
  // Serialized text makes the member order part of the check, which == on the values would not do.
  EXPECT_EQ(json::serialize(current.at("network")), json::serialize(J(R"([
    {"type":"udp","addr":"0.0.0.0","port":514,"max_msg_len":8192,"socket_buffer_size":65536,
     "max_session_history":7},
    {"type":"tcp","port":1514,"disconnect_inactive_sec":60,"disconnect_oldest":false,
     "max_concurrent_sessions":100,"detect_octet_count":true,"separate_by_cr_lf":true},
    {"type":"tls","port":6514,"tls":{"min_protocol":3,"default_workarounds":true,
     "private_key_pwd":"pw","client_auth":1,"allow_self_signed":true,"match_client_ip_san":false,
     "refresh_interval":60,"timeout":30}}])")));
  EXPECT_EQ(current.at("collector").at("originators").at("dynamic_originators"),
            J(R"([{"addr_min":"1.1.1.1"}])"));
  // The index 5 counts positions in the previous list; the same listener is at index 2 after the
  // merge. Skipped entries and the udp disconnect_oldest are not reported.
  EXPECT_EQ(ValuesNotCarriedOver(previous),
            std::vector<std::string>{"/network/interfaces/5/tls/fingerprints_file"});
}

// Only a value that reads as the number zero turns allow_self_signed on. "00x" counts, since its
// leading digits give 0, and here a JSON number 0 is accepted beside text. "x", the boolean false
// and a missing member give no number, so the flag is written as false instead of being left out.
TEST(MergeCollectorConfig, ClientValidationZeroAllowsSelfSigned) {
  struct Case {
    const char* tls;  // the previous listener's "tls"
    bool allow_self_signed;
  } cases[] = {
      {R"({"client_validation":"0"})", true}, {R"({"client_validation":0})", true},
      {R"({"client_validation":"00x"})", true}, {R"({"client_validation":"1"})", false},
      {R"({"client_validation":"2"})", false}, {R"({"client_validation":"x"})", false},
      {R"({"client_validation":false})", false}, {"{}", false},
  };
  for (const Case& c : cases) {
    json::value current = json::object{};
    json::object listener{{"type", "tls"}, {"tls", J(c.tls)}};
    MergeCollectorConfig(current, json::object{{"network", json::object{{"interfaces",
                                                 json::array{listener}}}}});
    EXPECT_EQ(current.at("network").at(0).at("tls"),
              json::value(json::object{{"allow_self_signed", c.allow_self_signed},
                                       {"match_client_ip_san", false}}))
        << c.tls;
  }
}

// The current list is replaced only when the previous "interfaces" is an array. An empty array
// therefore clears the list, while a missing or non-array value leaves it alone. A missing
// "network" is created, but one that is already an object is not overwritten.
TEST(MergeCollectorConfig, ListenerListCases) {
  struct Case {
    const char* previous;
    const char* current;
    const char* network;  // the current "network" after the merge
  } cases[] = {
      {"{}", R"({"network":[{"type":"udp"}]})", R"([{"type":"udp"}])"},
      {R"({"network":{"interfaces":"x"}})", R"({"network":[{"type":"udp"}]})", R"([{"type":"udp"}])"},
      {R"({"network":{"interfaces":[]}})", R"({"network":[{"type":"udp"}]})", "[]"},
      {R"({"network":{"interfaces":[{"type":"udp"}]}})", "{}", R"([{"type":"udp"}])"},
      {R"({"network":{"interfaces":[{"type":"udp"}]}})", R"({"network":{"a":1}})", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    json::value current = J(c.current);
    MergeCollectorConfig(current, J(c.previous));
    EXPECT_EQ(current.at("network"), J(c.network)) << c.previous << " onto " << c.current;
  }
}

// Retention is given in days and stored in hours: "30" becomes 30 * 24 = 720. A JSON number or
// text that does not start with digits leaves the current 5 in place, and "active" must be exactly
// "true" or "false", so "0" changes nothing. Other members are renamed on the way, such as
// "destination" to "location".
TEST(MergeServerConfig, ArchiveSettings) {
  struct Case {
    const char* archiver;
    const char* archive;  // "/storage/supervisor/archive" after the merge
  } cases[] = {
      {R"({"retention":"30"})", R"({"keep_period":720,"enable":true})"},
      {R"({"retention":30})", R"({"keep_period":5,"enable":true})"},
      {R"({"retention":"d30"})", R"({"keep_period":5,"enable":true})"},
      {R"({"active":"false"})", R"({"keep_period":5,"enable":false})"},
      {R"({"active":"0"})", R"({"keep_period":5,"enable":true})"},
      {R"({"destination":"/mnt/a","work_folder":"/tmp/w","password":"s"})",
       R"({"keep_period":5,"enable":true,"location":"/mnt/a","work_dir":"/tmp/w","password":"s"})"},
  };
  for (const Case& c : cases) {
    json::value current = J(R"({"storage":{"supervisor":{"archive":{"keep_period":5,"enable":true}}}})");
    MergeServerConfig(current, json::object{{"archiver", J(c.archiver)}});
    EXPECT_EQ(current.at("storage").at("supervisor").at("archive"), J(c.archive)) << c.archiver;
  }
}

// An array of profiles replaces the accounts as a whole and is not matched by name, so a, b and c
// all go even when only two profiles arrive. The non-object "x" is dropped, an empty array clears
// the accounts, and a missing one keeps them.
TEST(MergeServerConfig, SmtpProfilesReplaceAccounts) {
  const char* three = R"({"web":1,"email_accounts":[{"name":"a"},{"name":"b"},{"name":"c"}]})";
  struct Case {
    const char* previous;
    const char* accounts;
  } cases[] = {
      {R"({"smtp_profiles":[{"name":"p1","starttls":"true","port":"465"},"x",{"name":"p2"}]})",
       R"([{"name":"p1","port":465,"starttls":true},{"name":"p2"}])"},
      {R"({"smtp_profiles":[]})", "[]"},
      {"{}", R"([{"name":"a"},{"name":"b"},{"name":"c"}])"},
  };
  for (const Case& c : cases) {
    json::value current = J(three);
    MergeServerConfig(current, J(c.previous));
    EXPECT_EQ(current.at("email_accounts"), J(c.accounts)) << c.previous;
    EXPECT_EQ(current.at("web"), J("1"));
  }
  // A setting without a target must not leave empty parent objects behind, so the document stays
  // {}. It is reported by ValuesNotCarriedOver instead.
  json::value fresh = json::object{};
  MergeServerConfig(fresh, J(R"({"storage":{"time_of_day":"120"}})"));
  EXPECT_EQ(fresh, J("{}"));
  EXPECT_EQ(ValuesNotCarriedOver(J(R"({"storage":{"time_of_day":"120"}})")),
            std::vector<std::string>{"/storage/time_of_day"});
}

}  // namespace
