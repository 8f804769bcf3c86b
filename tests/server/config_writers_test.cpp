// The writers of the configuration records that the console edits: every record written with
// every field away from its default reads back equal through the services' readers (the text
// goes through serialize and parse, as it does on its way to a service), and every written
// document has its keys in the order the readers look them up.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "collector/collector_config.h"
#include "collector/core_collector_config_json.h"
#include "collector/dynamic_extractors_config_json.h"
#include "core/status_cfg_json.h"
#include "email/smtp_profile_json.h"
#include "features/feature_cfg_json.h"
#include "features/feature_email_cfg_json.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_forwarder_cfg_json.h"
#include "features/feature_http_cfg_json.h"
#include "features/feature_odbc_cfg_json.h"
#include "features/feature_proc_exporter_cfg_json.h"
#include "features/feature_syslog_cfg_json.h"
#include "features/http_endpoint_json.h"
#include "features/multipart_formatter_json.h"
#include "report/engine_cfg_json.h"
#include "report/template_json.h"
#include "server/server_cfg_json.h"
#include "storage/supervisor_config_json.h"
#include "syslog/preprocessor/preprocessor_config_json.h"
#include "syslog/receiver/receiver_config_json.h"
#include "tests/support/json_text.h"
#include "web_ui/server_config.h"

namespace {

namespace json = boost::json;

// What a service gets: the written value as text, parsed again.
template <class T>
json::value Reparsed(const T& x) {
  // Parsing the text again matters, because it settles the number kinds anew and checks the UTF-8:
  // a writer that let a broken byte through makes parse throw here, which comparing the written
  // value directly would not show.
  return json::parse(json::serialize(json::value_from(x)));
}

// Handles both kinds of reader behind one call. A reader that reports errors through a result adds
// a test failure carrying the JSON text; one read through value_to throws instead, and the
// exception leaves the calling test.
template <class T>
T ReadBack(const json::value& jv) {
  // True when a tag_invoke overload for try_value_to can be called for T. The choice is made at
  // compile time, so the branch not taken is never instantiated for that T.
  if constexpr (requires { tag_invoke(json::try_value_to_tag<T>(), jv); }) {
    auto r = json::try_value_to<T>(jv);
    EXPECT_TRUE(r.has_value()) << json::serialize(jv);
    // On a failed read the caller still gets a default T, since a function that returns a value
    // cannot use the ASSERT macros. RoundTrips then compares that default with the sample, so the
    // row fails as well as the EXPECT above.
    return r ? *r : T{};
  } else {
    return json::value_to<T>(jv);
  }
}

// Shared by the feature samples, through SampleCommon, and by SampleTemplate, so a change here
// alters the expected data of both. Both lists hold an entry because an empty list would leave the
// writers of their elements unused.
strg::ContextCfg SampleContext() {
  strg::ContextCfg c;
  c.extractor = "(?<app>\\w+)";
  c.extractor_msg = "app1 says hello";
  c.fields = {{.field = "app", .value = "{app}"}};
  c.collections = {{.name = "c", .collection = "hosts", .selector = "{HOST}"}};
  return c;
}

// Fills the part that the features have in common; the caller gives only the kind. The
// whole_feature check compares this part separately from fwd and exp.
feature::Cfg SampleCommon(const char* kind) {
  feature::Cfg c;
  // Text outside ASCII has to pass through as UTF-8, while the CR LF in the description below has
  // to be escaped by serialize and restored by parse.
  c.name = "Feature ü";
  c.description = "line 1\r\nline 2";
  c.kind = kind;
  c.context = SampleContext();
  c.filter.min_severity = 1;
  c.filter.max_severity = 4;
  c.filter.group = "g";
  c.filter.originators = {"o1", "o2"};
  // The inner quotes must be escaped in the JSON text; unescaped they would end the string early
  // and the parse would fail.
  c.filter.filter = "{HOST} == \"a\"";
  c.active = false;
  c.suspended = false;
  return c;
}

// The three numbers differ from one another and from the defaults 5, 30 and 600 that WrittenValues
// spells out, so a dropped key or two swapped keys change the result.
feature::ForwarderCfg SampleFwd() { return {.heartbeat = 7, .retry_after = 45, .pause_after = 900}; }

feature::EmailCfg SampleEmail() {
  feature::EmailCfg c{.cfg = SampleCommon("SE"), .fwd = SampleFwd(), .exp = {}};
  c.exp.emailer = "account";
  c.exp.to = "a@example.org; b@example.org";
  c.exp.consolidated_subject = "{N} alerts";
  c.exp.between_emails = 120;
  c.exp.alerts_per_email = 3;
  // Two alerts are needed: KeyOrderTable looks at /exp/alerts/1, which is the second one. Its
  // empty filter also has to come back as an empty string.
  c.exp.alerts = {{"first", "{SEVERITY} < 3", "s1", "b1"}, {"second", "", "s2", "b2\n"}};
  return c;
}

feature::FilesCfg SampleFiles() {
  feature::FilesCfg c{.cfg = SampleCommon("WF"), .fwd = SampleFwd(), .exp = {}};
  // WrittenValues compares the written dir with this same text, so the two literals have to be
  // changed together.
  c.exp.dir = "/var/tmp/out \xF0\x9F\x93\x81";  // a character outside the BMP
  c.exp.subdir = "{HOST}";
  c.exp.filename = "{DATE}.log";
  c.exp.header = "# header\n";
  // KeyOrderTable reads the keys of a part at /exp/formatters/0, so the list must not become
  // empty.
  c.exp.formatters = {{"", "{MESSAGE}"}, {"{SEVERITY} == 0", "!"}};
  c.exp.line_endings = "\n";
  // This is 2^63 - 1, the largest value the parser still stores as a signed 64-bit integer. One
  // more would come back as an unsigned one, so the row covers the upper end of the signed range.
  c.exp.max_file_size = 9223372036854775807ull;
  c.exp.max_open_files = 65535;
  // Zero must be written and read as a value of its own; a reader that took it for a missing key
  // would put the default in its place.
  c.exp.idle_timeout = 0;
  return c;
}

feature::OdbcCfg SampleOdbc() {
  feature::OdbcCfg c{.cfg = SampleCommon("EO"), .fwd = SampleFwd(), .exp = {}};
  c.exp.commands = {{"", "INSERT INTO t VALUES ('{MESSAGE}')"}};
  // WrittenValues expects this string letter for letter, with the part between the percent signs
  // left unexpanded by the writer.
  c.exp.connection_string = "DSN=x;PWD=%EXAMPLE%";
  c.exp.per_transaction = 0;
  return c;
}

feature::HttpCfg SampleHttp() {
  feature::HttpCfg c{.cfg = SampleCommon("SH"), .fwd = SampleFwd(), .exp = {}};
  c.exp.endpoint = "hook";
  c.exp.resource = "/api/send-message/{SEVERITY_NUM}?h={HOST}";
  // The second part is the one KeyOrderTable reaches with /exp/body/1. The quotes and braces
  // inside the first format test that text looking like JSON stays a plain string.
  c.exp.body = {{"", "{\"m\":\"{MESSAGE}\"}"}, {"{SEVERITY} < 3", ",urgent"}};
  return c;
}

feature::ProcCfg SampleProc() {
  feature::ProcCfg c{.cfg = SampleCommon("EC"), .fwd = SampleFwd(), .exp = {}};
  c.exp.file = "/usr/local/bin/on-alert";
  // Two parameters are needed for the pointer /exp/parameters/1 in KeyOrderTable. The leading
  // space in the second one is part of the value and must survive.
  c.exp.parameters = {{"", "--host {HOST}"}, {"{SEVERITY} < 3", " --urgent"}};
  c.exp.work_dir = "/var/tmp";
  c.exp.username = "CORP\\runner";
  c.exp.password = "%RUNPW%";
  // The field is text, not a number, so the spaces around the 0 have to come back too; a writer or
  // reader that trimmed them would fail the row.
  c.exp.success_exit = " 0 ";
  c.exp.timeout = 10000;
  return c;
}

feature::SyslogCfg SampleSyslog() {
  feature::SyslogCfg c{.cfg = SampleCommon("FS"), .fwd = SampleFwd(), .exp = {}};
  c.exp.format_type = 0;
  c.exp.formatters = {{"{SEVERITY} < 3", "<{PRIORITY}>{MESSAGE}"}};
  // WrittenValues relies on this choice to see the word TLS written; it covers TCP and UDP with
  // records of its own.
  c.exp.protocol = feature::SyslogProtocol::Tls;
  c.exp.port = 6514;
  c.exp.server = "logs.example.org";
  c.exp.local_ip = "10.0.0.2";
  c.exp.octet_count = false;
  c.exp.separator = "\n";
  c.exp.tls.version = 13;
  c.exp.tls.default_workarounds = false;
  c.exp.tls.verify_peer = true;
  c.exp.tls.ca_certificate = "ca";
  c.exp.tls.certificate = "client";
  c.exp.tls.private_key_pwd = "%KEY_PASSWORD%";
  c.exp.tls.timeout = 5000;
  return c;
}

core::CollectorConfig SampleCollector() {
  core::CollectorConfig c;
  c.max_config_backups = 1000;
  c.net_thread_count = 1;
  c.bind_retry_interval = 0;
  c.dir_watch_poll_interval = 3600;
  // This record also has a row of its own in ReadBackTable. The three values differ, so mixing up
  // any two keys shows.
  c.status = {.history_interval = 10000, .update_interval = 100, .history_max_files = 1};
  c.default_priority = 0;
  c.max_severity_level = 3;
  c.blocked_words = {"spam", "noise"};
  c.permitted_words = {"keep"};
  c.regexp_filter = "^x+$";
  c.regexp_accept = false;
  c.originators.create_originators = false;
  // Both rules are used by position: ReadBackTable round-trips the first alone, and KeyOrderTable
  // looks up the second at /originators/dynamic_originators/1. In each rule the two flags are
  // opposite, so a writer that swapped them would be caught.
  c.originators.dynamic_originators = {
      {"10.0.0.1", "10.0.0.9", "(?<name>\\w+)", 5, true, false},
      {"::1", "::1", "", 0, false, true}};
  c.resolve_ip_addresses = false;
  return c;
}

// The interfaces are written as one flat array: UDP at 0 and 1, TCP at 2, TLS at 3. KeyOrderTable
// addresses entries by these indexes, so adding or removing an interface here means changing its
// pointers.
syslog::SyslogReceiverConfig SampleNetwork() {
  syslog::SyslogReceiverConfig c;
  syslog::UdpIntfConfig u;
  u.addr = "127.0.0.1";
  u.port = 1514;
  u.max_msg_len = 3;
  u.max_session_history = 1;
  u.socket_buffer_size = 0;
  c.udp = {u, u};
  // The two UDP entries are otherwise equal, so the address is what shows whether their order was
  // kept.
  c.udp[1].addr = "::1";
  syslog::TcpIntfConfig t;
  t.addr = "0.0.0.0";
  t.port = 1601;
  t.max_msg_len = 65515;
  t.max_session_history = 65535;
  t.socket_buffer_size = 268435455;
  t.disconnect_inactive_sec = 30;
  t.max_concurrent_sessions = 59999;
  t.disconnect_oldest = false;
  t.detect_octet_count = false;
  t.separate_by_cr_lf = false;
  c.tcp = {t};
  syslog::TlsIntfConfig s;
  // Assigning through a reference to the base copies only what StreamIntfConfig holds and leaves
  // the tls member alone. The port is set after the copy, so 6514 stands whatever the copy brought
  // in.
  static_cast<syslog::StreamIntfConfig&>(s) = t;
  s.port = 6514;
  s.tls = {.min_protocol = 4,
           .default_workarounds = false,
           .certificate = "server",
           .private_key_pwd = "%KEY_PWD%",
           .client_auth = 2,
           .allow_self_signed = true,
           .ca_certificate = "ca",
           .match_client_ip_san = true,
           .match_client_name = true,
           .refresh_interval = 60,
           .timeout = 9000};
  c.tls = {s};
  return c;
}

core::ServerCfg SampleServer() {
  core::ServerCfg c;
  c.max_config_backups = 0;
  c.timezone = "Europe/Tallinn";
  c.status = {.history_interval = 1, .update_interval = 10000, .history_max_files = 1000};
  c.reports_dir = "/srv/reports";
  c.send_errors = true;
  c.send_errors_account = "ops";
  c.send_errors_to = "ops@example.org";
  c.send_reports = true;
  c.send_reports_account = "rep";
  c.send_reports_to = "rep@example.org";
  // A negative number checks that the sign is kept; a writer or reader going through an unsigned
  // type would not give back -5.
  c.send_reports_at = -5;
  c.dir_watch_poll_interval = 1;
  return c;
}

ui::ServerConfig SampleUi() {
  ui::ServerConfig c;
  c.active = true;
  c.port = 65535;
  c.https = true;
  c.local_ip = "";
  c.thread_number = 10;
  c.timeout = 100;
  c.agent_name = "agent";
  // The nested record also has its own row in ReadBackTable, which tells a fault in its writer
  // from one in the writer around it.
  c.tls_config = {.version = 13, .certificate = "web", .private_key_pwd = "%WEB%", .timeout = 1};
  return c;
}

strg::SupervisorConfig SampleSupervisor() {
  strg::SupervisorConfig c;
  // The reference is essential: with a copy the values below would be lost, c would be returned
  // with a default archive, and the row would compare little more than defaults.
  strg::ArchiveConfig& a = c.archive;
  a.enable = true;
  a.location = "/srv/archive";
  a.work_dir = "/srv/work";
  a.keep_period = 876000;
  a.at_minute = 59;
  a.sync_every = 24;
  a.password = "%ZIP%";
  a.cmd = "copy {ARCHIVE_DIR}";
  a.cmd_timeout = 86400;
  a.cmd_username = "bob";
  a.cmd_domain = "CORP";
  a.cmd_password = "secret";
  a.cmd_work_dir = "{ARCHIVE_DIR}";
  return c;
}

report::EngineCfg SampleEngine() {
  // These values stay clear of the defaults fixed in WrittenValues, for example 9 against 1 for
  // max_sim_tasks and 86400 against 5 for refresh.
  return {.active = false,
          .max_sim_tasks = 9,
          .out_dir = "/srv/out",
          .keep_records = 14398560,
          .refresh = 86400,
          .include_dirs = {"/a", "/b"}};
}

report::Template SampleTemplate() {
  report::Template t;
  t.name = "Top hosts";
  t.description = "d";
  t.context = SampleContext();
  t.collector.cmd_pre = "CREATE TABLE h(x);\r\n";
  t.collector.cmd_post = "DELETE FROM h;";
  // KeyOrderTable takes the first command, at /collector/cmds/0, to check the keys filter and cmd;
  // a default template has no commands to look at.
  t.collector.cmds = {{"", "INSERT INTO h VALUES('{HOST}')"}, {"{SEVERITY} < 2", "SELECT 1"}};
  t.collector.dump_data = true;
  // An empty body has to come back empty; a reader that filled in some other text for it would
  // fail the comparison.
  t.output.body = "";
  t.output.filename = "{GENERATED}.html";
  return t;
}

SmtpProfile SampleSmtp() {
  // Designated initializers must follow the order in which the members are declared, which is not
  // the order of the written keys: timeout stands before port here but is written after secure.
  return {.name = "acc",
          .server = "smtp.example.org",
          .login = "me",
          .password = "%SMTP%",
          .from = "Me <me@example.org>",
          .timeout = 1,
          .port = 465,
          .starttls = false,
          .secure = false,
          .verify_peer = false};
}

HttpEndpoint SampleEndpoint() {
  // Here too the member order differs from the key order: request_type is declared before
  // content_type but written after it, as KeyOrderTable expects.
  return {.name = "hook",
          .server = "https://example.org/x",
          .request_type = "PUT",
          .content_type = "text/plain",
          .user_agent = "ua",
          .headers = "X-A: 1",
          .authentication = 2,
          .username = "u",
          .password = "%HOOK%"};
}

// Each sample must differ from the default record, field by field: the table below compares
// whole records, so a field a writer forgets comes back as its default and fails the row.
template <class T>
::testing::AssertionResult RoundTrips(const T& x) {
  // The parsed document is kept so that a failure can print it. A key absent or wrong in that
  // output points to the writer; a correct output points to the reader.
  const json::value text = Reparsed(x);
  const T back = ReadBack<T>(text);
  if (back == x) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "read back differs from " << json::serialize(text);
}

TEST(ConfigWriters, ReadBackTable) {
  // Each row works on a different type, so the type is hidden behind a function without arguments
  // and one loop can run them all.
  struct Case {
    const char* name;
    std::function<::testing::AssertionResult()> run;
  };
  // Checks a feature in three steps, as its record is laid out: the common fields sit at the top
  // level of the document, and fwd and exp are objects below it. The first part that differs is
  // named in the failure.
  const auto whole_feature = [](const auto& c) -> ::testing::AssertionResult {
    using Exp = std::decay_t<decltype(c.exp)>;
    const json::value doc = Reparsed(c);
    // This refers into doc, which therefore has to stay alive until the last comparison. A missing
    // fwd or exp makes at() throw.
    const json::object& o = doc.as_object();
    if (json::value_to<feature::Cfg>(doc) != c.cfg) return ::testing::AssertionFailure() << "cfg";
    if (json::value_to<feature::ForwarderCfg>(o.at("fwd")) != c.fwd)
      return ::testing::AssertionFailure() << "fwd";
    if (json::value_to<Exp>(o.at("exp")) != c.exp) return ::testing::AssertionFailure() << "exp";
    return ::testing::AssertionSuccess();
  };
  // Parts come with rows of their own besides the records that contain them, so a failing nested
  // record can be told from a failing outer one. Rows that call whole_feature capture it by
  // reference, which is fine because the loop runs in the same scope.
  const Case cases[] = {
      {"feature::ForwarderCfg", [] { return RoundTrips(SampleFwd()); }},
      {"FmtPart", [] { return RoundTrips(FmtPart{"{SEVERITY} < 3", "{MESSAGE}\n"}); }},
      {"feature::EmailExporterCfg", [] { return RoundTrips(SampleEmail().exp); }},
      {"feature::FilesExporterCfg", [] { return RoundTrips(SampleFiles().exp); }},
      {"feature::OdbcExporterCfg", [] { return RoundTrips(SampleOdbc().exp); }},
      {"feature::HttpExporterCfg", [] { return RoundTrips(SampleHttp().exp); }},
      {"feature::EmailCfg", [&] { return whole_feature(SampleEmail()); }},
      {"feature::FilesCfg", [&] { return whole_feature(SampleFiles()); }},
      {"feature::OdbcCfg", [&] { return whole_feature(SampleOdbc()); }},
      {"feature::HttpCfg", [&] { return whole_feature(SampleHttp()); }},
      {"feature::ProcExporterCfg", [] { return RoundTrips(SampleProc().exp); }},
      {"feature::ProcCfg", [&] { return whole_feature(SampleProc()); }},
      {"feature::TlsClientCfg", [] { return RoundTrips(SampleSyslog().exp.tls); }},
      {"feature::SyslogExporterCfg", [] { return RoundTrips(SampleSyslog().exp); }},
      {"feature::SyslogCfg", [&] { return whole_feature(SampleSyslog()); }},
      {"report::Template", [] { return RoundTrips(SampleTemplate()); }},
      {"core::StatusCfg", [] { return RoundTrips(SampleCollector().status); }},
      {"core::DynamicOriginatorCfg",
       [] { return RoundTrips(SampleCollector().originators.dynamic_originators[0]); }},
      {"core::DynamicOriginatorsCfg", [] { return RoundTrips(SampleCollector().originators); }},
      {"core::CollectorConfig", [] { return RoundTrips(SampleCollector()); }},
      {"syslog::PreprocessorConfig",
       [] {
         return RoundTrips(syslog::PreprocessorConfig{.utf8 = false,
                                                      .remove_bom = false,
                                                      .remove_trailing_symbols = false,
                                                      .locale = "ru_RU.CP1251"});
       }},
      {"syslog::SyslogReceiverConfig", [] { return RoundTrips(SampleNetwork()); }},
      {"report::EngineCfg", [] { return RoundTrips(SampleEngine()); }},
      {"core::ServerCfg", [] { return RoundTrips(SampleServer()); }},
      {"ui::TlsConfig", [] { return RoundTrips(SampleUi().tls_config); }},
      {"ui::ServerConfig", [] { return RoundTrips(SampleUi()); }},
      {"strg::SupervisorConfig", [] { return RoundTrips(SampleSupervisor()); }},
      {"SmtpProfile", [] { return RoundTrips(SampleSmtp()); }},
      {"HttpEndpoint", [] { return RoundTrips(SampleEndpoint()); }},
  };
  for (const Case& c : cases) {
    // The trace adds the row name to failures inside this pass, including the one raised in
    // ReadBack. EXPECT lets the later rows run after a mismatch; an exception from a reader ends
    // the test.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.run());
  }
}

// The keys of the object at `pointer`, comma-joined, in document order.
std::string KeysAt(const json::value& doc, std::string_view pointer) {
  std::error_code ec;
  // An empty pointer stands for the document itself, which is how the rows with "" check top-level
  // keys. On a path that does not exist the result is null, so the error code needs no look of its
  // own.
  const json::value* v = doc.find_pointer(pointer, ec);
  // The text in angle brackets cannot equal a list of keys, so a wrong pointer fails the row and
  // names itself in the message.
  if (v == nullptr || !v->is_object()) return "<no object at " + std::string(pointer) + ">";
  std::string out;
  // A boost::json object iterates in insertion order, so the result shows the order in which the
  // writer added the keys. For /fwd it gives "heartbeat,retry_after,pause_after".
  for (const auto& kv : v->get_object()) {
    if (!out.empty()) out += ',';
    out += kv.key();
  }
  return out;
}

TEST(ConfigWriters, KeyOrderTable) {
  // The six feature kinds share this top-level order, so a new common key is added here once.
  const std::string feature_keys =
      "version,name,description,active,suspended,kind,context,filter,fwd,exp";
  // The tail that TCP and TLS entries have in common. UDP entries end with max_session_history
  // alone, so their row spells out its keys.
  const std::string stream_keys =
      "max_session_history,disconnect_inactive_sec,disconnect_oldest,max_concurrent_sessions,"
      "detect_octet_count,separate_by_cr_lf";
  // The row owns its document, so the pointer KeysAt obtains stays valid. The keys are a
  // std::string because some rows join a literal with stream_keys.
  struct Case {
    const char* name;
    json::value doc;
    const char* pointer;
    std::string keys;
  };
  // Default records are enough for objects that are always written. Rows whose pointer steps into
  // an array use a sample, since the lists of a default record are empty and the pointer would
  // find nothing.
  const Case cases[] = {
      {"e-mail feature", json::value_from(feature::EmailCfg{}), "", feature_keys},
      {"files feature", json::value_from(feature::FilesCfg{}), "", feature_keys},
      {"ODBC feature", json::value_from(feature::OdbcCfg{}), "", feature_keys},
      {"HTTP feature", json::value_from(feature::HttpCfg{}), "", feature_keys},
      {"syslog feature", json::value_from(feature::SyslogCfg{}), "", feature_keys},
      {"fwd", json::value_from(feature::EmailCfg{}), "/fwd", "heartbeat,retry_after,pause_after"},
      {"e-mail exp", json::value_from(SampleEmail()), "/exp",
       "emailer,consolidated_subject,to,between_emails,alerts_per_email,alerts"},
      {"alert", json::value_from(SampleEmail()), "/exp/alerts/1", "name,filter,subject,body"},
      {"files exp", json::value_from(feature::FilesCfg{}), "/exp",
       "dir,subdir,filename,header,line_endings,max_file_size,max_open_files,idle_timeout,"
       "formatters"},
      {"output part", json::value_from(SampleFiles()), "/exp/formatters/0", "filter,format"},
      {"ODBC exp", json::value_from(feature::OdbcCfg{}), "/exp",
       "connection_string,per_transaction,commands"},
      {"HTTP exp", json::value_from(feature::HttpCfg{}), "/exp", "endpoint,resource,body"},
      {"HTTP body part", json::value_from(SampleHttp()), "/exp/body/1", "filter,format"},
      {"program feature", json::value_from(feature::ProcCfg{}), "", feature_keys},
      {"program exp", json::value_from(feature::ProcCfg{}), "/exp",
       "file,parameters,work_dir,username,domain,password,success_exit,timeout"},
      {"program parameter", json::value_from(SampleProc()), "/exp/parameters/1", "filter,format"},
      {"syslog exp", json::value_from(feature::SyslogCfg{}), "/exp",
       "format_type,formatters,protocol,port,server,local_ip,octet_count,separator,tls"},
      {"syslog tls", json::value_from(feature::SyslogCfg{}), "/exp/tls",
       "version,default_workarounds,verify_peer,ca_certificate,certificate,private_key_pwd,"
       "timeout"},
      {"template", json::value_from(report::Template{}), "",
       "version,name,description,context,collector,output"},
      {"template collector", json::value_from(report::Template{}), "/collector",
       "cmd_pre,cmd_post,cmds,dump_data"},
      {"template command", json::value_from(SampleTemplate()), "/collector/cmds/0", "filter,cmd"},
      {"template output", json::value_from(report::Template{}), "/output", "body,filename"},
      {"/collector", json::value_from(core::CollectorConfig{}), "",
       "max_config_backups,net_thread_count,bind_retry_interval,dir_watch_poll_interval,status,"
       "default_priority,max_severity_level,blocked_words,permitted_words,regexp_filter,"
       "regexp_accept,resolve_ip_addresses,originators"},
      {"/collector/status", json::value_from(core::CollectorConfig{}), "/status",
       "history_interval,update_interval,history_max_files"},
      {"/collector/originators", json::value_from(core::CollectorConfig{}), "/originators",
       "create_originators,dynamic_originators"},
      {"originator rule", json::value_from(SampleCollector()), "/originators/dynamic_originators/1",
       "addr_min,addr_max,regexp,type,discard_if_unable_to_extract,create_originators"},
      {"/preprocessor", json::value_from(syslog::PreprocessorConfig{}), "",
       "utf8,remove_bom,remove_trailing_symbols,locale"},
      {"/network udp", json::value_from(SampleNetwork()), "/0",
       "type,addr,port,max_msg_len,socket_buffer_size,max_session_history"},
      {"/network tcp", json::value_from(SampleNetwork()), "/2",
       "type,addr,port,max_msg_len,socket_buffer_size," + stream_keys},
      {"/network tls", json::value_from(SampleNetwork()), "/3",
       "type,tls,addr,port,max_msg_len,socket_buffer_size," + stream_keys},
      {"/network tls options", json::value_from(SampleNetwork()), "/3/tls",
       "min_protocol,default_workarounds,certificate,private_key_pwd,client_auth,"
       "allow_self_signed,ca_certificate,match_client_ip_san,match_client_name,refresh_interval,"
       "timeout"},
      {"/reports", json::value_from(report::EngineCfg{}), "",
       "active,max_sim_tasks,out_dir,keep_records,refresh,include_dirs,max_report_data_mb,"
       "report_data_memory_mb"},
      {"/server", json::value_from(core::ServerCfg{}), "",
       "max_config_backups,timezone,status,reports_dir,send_errors,send_errors_account,"
       "send_errors_to,send_reports,send_reports_account,send_reports_to,send_reports_at,"
       "dir_watch_poll_interval"},
      {"/ui", json::value_from(ui::ServerConfig{}), "",
       "active,port,https,local_ip,thread_number,timeout,agent_name,tls_config"},
      {"/ui/tls_config", json::value_from(ui::ServerConfig{}), "/tls_config",
       "version,certificate,private_key_pwd,timeout"},
      {"/storage/supervisor", json::value_from(strg::SupervisorConfig{}), "", "archive"},
      {"/storage/supervisor/archive", json::value_from(strg::SupervisorConfig{}), "/archive",
       "enable,location,work_dir,keep_period,at_minute,sync_every,password,cmd,cmd_timeout,"
       "cmd_username,cmd_domain,cmd_password,cmd_work_dir"},
      {"e-mail account", json::value_from(SmtpProfile{}), "",
       "name,server,login,password,from,port,starttls,secure,timeout,verify_peer"},
      {"HTTP endpoint", json::value_from(HttpEndpoint{}), "",
       "name,server,content_type,request_type,user_agent,headers,authentication,username,"
       "password"},
  };
  // Collects a copy of every document so that the outside tool gets one text, a single array,
  // instead of being called for each row.
  json::array all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeysAt(c.doc, c.pointer), c.keys);
    all.push_back(c.doc);
  }
  // One outside parser run over every written document.
  EXPECT_TRUE(brd_test::AcceptedByJsonTool(json::serialize(all)));
}

// Values the Parts single out: defaults and empty values are written, never left out.
TEST(ConfigWriters, WrittenValues) {
  const json::value email = json::value_from(feature::EmailCfg{});
  // The version is a string: a JSON value compares equal only to its own kind, apart from
  // integers, so a written number 7 would fail here.
  EXPECT_EQ(email.at("version"), "7");
  // Comparing with an empty array tells [] from null, and at() throws if the key was left out
  // altogether.
  EXPECT_EQ(email.at("exp").at("alerts"), json::array());
  // Comparing the serialized text fixes key order, values and the absence of extra keys at once.
  EXPECT_EQ(json::serialize(json::value_from(feature::HttpCfg{}).at("exp")),
            R"({"endpoint":"","resource":"","body":[]})");
  EXPECT_EQ(json::serialize(json::value_from(feature::HttpCfg{}).at("fwd")),
            R"({"heartbeat":5,"retry_after":30,"pause_after":600})");
  // The raw string pieces are joined by the compiler into one text. This is also the place where
  // the defaults of the record are fixed, so changing one in the struct means changing it here.
  EXPECT_EQ(json::serialize(json::value_from(report::EngineCfg{})),
            R"({"active":true,"max_sim_tasks":1,"out_dir":"","keep_records":43200,)"
            R"("refresh":5,"include_dirs":[],"max_report_data_mb":1024,)"
            R"("report_data_memory_mb":64})");
  report::Template empty_body;
  empty_body.output.body = "";
  const json::value tpl = json::value_from(empty_body);
  EXPECT_EQ(tpl.at("version"), "7");
  EXPECT_EQ(tpl.at("collector").at("cmds"), json::array());
  EXPECT_EQ(tpl.at("output").at("body"), "");
  EXPECT_EQ(json::value_from(core::CollectorConfig{}).at("blocked_words"), json::array());
  // The receiver configuration is an array at the top level, so with no interfaces it must be []
  // and neither null nor an empty object.
  EXPECT_EQ(json::value_from(syslog::SyslogReceiverConfig{}), json::array());
  core::CollectorConfig col;
  col.net_thread_count = 255;
  col.default_priority = 0;
  const json::value cj = json::value_from(col);
  // Integers compare by value whether stored as signed or unsigned, so the check does not depend
  // on the member's type. 255 would also show a byte-sized value written as a negative number or a
  // character.
  EXPECT_EQ(cj.at("net_thread_count"), 255);
  EXPECT_EQ(cj.at("default_priority"), 0);
  EXPECT_EQ(json::value_from(SmtpProfile{}).at("password"), "");
  EXPECT_EQ(json::value_from(SampleOdbc()).at("exp").at("connection_string"),
            "DSN=x;PWD=%EXAMPLE%");

  // The protocol is written as the reader's word; the key password as held, never resolved.
  const json::value syslog = json::value_from(SampleSyslog().exp);
  EXPECT_EQ(syslog.at("protocol"), "TLS");
  EXPECT_EQ(syslog.at("tls").at("private_key_pwd"), "%KEY_PASSWORD%");
  // With TLS above and the default UDP below, this record adds the remaining word tested here,
  // TCP.
  feature::SyslogExporterCfg tcp;
  tcp.protocol = feature::SyslogProtocol::Tcp;
  EXPECT_EQ(json::value_from(tcp).at("protocol"), "TCP");
  EXPECT_EQ(json::value_from(feature::SyslogExporterCfg{}).at("protocol"), "UDP");

  // A folder name that is not UTF-8 is written with U+FFFD in its place.
  feature::FilesExporterCfg bad;
  // The literal is split because a hex escape takes in every hex digit that follows: b is one, so
  // "\xFFb" would be read as a single value too large for a char.
  bad.dir = "/tmp/a\xFF" "b";
  // The three bytes are U+FFFD in UTF-8. One bad byte becomes one replacement, and the letters on
  // both sides stay.
  EXPECT_EQ(json::value_from(bad).at("dir"), "/tmp/a\xEF\xBF\xBD" "b");
  // The counterpart: a valid four-byte character must pass unchanged, so the replacement may not
  // simply hit every byte outside ASCII.
  EXPECT_EQ(json::value_from(SampleFiles().exp).at("dir"), "/var/tmp/out \xF0\x9F\x93\x81");
}

}  // namespace
