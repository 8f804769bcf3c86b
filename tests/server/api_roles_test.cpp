// What each role may reach through the configuration and feature resources, over real HTTP
// against the server object: fields naming programs, commands, paths, run-as accounts and
// credentials are the Administrator's; every other role reads credentials masked.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/secrets.h"
#include "tests/support/api_server.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/json_text.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::HttpResult;
using brd_test::ReadText;
using brd_test::SetAtPointer;

// The expected strings in the masking tests spell these eight asterisks out again, so a change
// here has to be made in those literals as well.
constexpr char kMask[] = "********";

// Malformed text is recorded as a non-fatal failure together with the text itself, and a null
// value comes back instead of an exception. A later Pointer() lookup in that null gives
// "<missing>", so the test goes on and reports its other mismatches too.
json::value Parse(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

// The result is JSON text, not the bare value: a string keeps its quotes ("\"WF\"") and a number
// has none ("22"), so a comparison checks the type as well. The unquoted "<missing>" cannot be
// mistaken for a stored string with the same letters, which would come back quoted.
std::string Pointer(const json::value& doc, std::string_view pointer) {
  boost::system::error_code ec;
  const json::value* v = doc.find_pointer(pointer, ec);
  return v ? json::serialize(*v) : std::string("<missing>");
}

// Tests read this file straight from disk, past the HTTP layer, to see what was really stored and
// not the masked view a role is given.
fs::path ServerConfigFile() { return core::GetServerConfigDir(false) / "server.config.json"; }

// The configuration an Administrator wrote: an archive command run as another account, report
// folders, a TLS key password, an e-mail account and an HTTP endpoint that hold credentials.
constexpr char kAdminSections[] = R"(,
  "server":{"reports_dir":"/srv/reports"},
  "reports":{"out_dir":"/srv/out","include_dirs":["/srv/inc"]},
  "storage":{"supervisor":{"archive":{"enable":false,"location":"/srv/archive",
    "work_dir":"/srv/work","password":"zip-pass","cmd":"/usr/bin/true","cmd_username":"backup",
    "cmd_domain":"","cmd_password":"run-pass","cmd_work_dir":"/srv"}}},
  "email_accounts":[{"name":"mail","server":"smtp.example.test","port":587,"login":"bob",
    "password":"%smtppw%","from":"a@example.test"}],
  "http_endpoints":[{"name":"hook","server":"http://127.0.0.1:9/","authentication":1,
    "username":"u","password":"%apipw%","headers":"X-Trace: 1\nAuthorization: Bearer tok-123",
    "content_type":"text/plain"}])";

// Each test gets a fresh fixture with its own server start and three logged-in sessions, so a test
// can switch roles from one request to the next without logging in again.
class ApiRolesTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // kAdminSections begins with a comma and holds bare members without an enclosing object, so it
    // is valid JSON only when placed after another member of an object.
    StartApiServer("", kAdminSections);
    // A fatal assertion inside a helper leaves only that helper. Without this check SetUp would go
    // on to log in to a server that did not start.
    if (HasFatalFailure()) return;
    for (const char* user : {"admin", "operator", "observer"}) sids_[user] = Login(user);
  }
  HttpResult As(const std::string& user, const std::string& method, const std::string& target,
                std::optional<std::string> body = std::nullopt) {
    // The lookup inserts an empty session id for a name that SetUp did not log in, so a misspelled
    // user shows up as an unexpected status and not as a lookup error.
    return Call(sids_[user], method, target, std::move(body));
  }
  std::map<std::string, std::string> sids_;
};

// A 403 of a refused field: the body names the field, and says why.
void ExpectFieldRefused(const HttpResult& r, std::string_view field) {
  // The status is checked without stopping, so a wrong status still lets the body be examined. The
  // object check below does stop, but it ends this helper and not the calling test.
  EXPECT_EQ(r.status, 403) << r.body;
  json::value v = Parse(r.body);
  ASSERT_TRUE(v.is_object()) << r.body;
  // The expected name goes through the serializer as well, because Pointer() returns the quoted
  // form. The bare field text would not match.
  EXPECT_EQ(Pointer(v, "/field"), json::serialize(json::value(field))) << r.body;
  EXPECT_NE(Pointer(v, "/message"), "<missing>");
}

// For each case the stored document is changed at one place and sent by three roles in turn: the
// Operator is refused with the field named, the Observer is refused, and the Administrator
// succeeds. The last step proves that the value itself is acceptable, so the refusals come from
// the role and not from a malformed document.
TEST_F(ApiRolesTest, ServerConfigFieldsOnlyAnAdministratorMaySet) {
  // The pointer and the refused field differ when a whole object is set. The new endpoint is
  // placed at /http_endpoints/1, but the refusal names its /http_endpoints/1/password. Replacing
  // the archive object with just "enable" is refused at the location that disappears.
  struct Case {
    const char* name;
    std::string pointer;   // the field changed
    json::value value;     // its new value
    std::string refused;   // the field the refusal names
  };
  // Cases on /http_endpoints/0/headers repeat the stored Authorization line unless that line is
  // the thing under test. Otherwise a changed credential could cause the refusal and hide whether
  // the added header is refused by itself.
  const std::vector<Case> cases = {
      {"archive command", "/storage/supervisor/archive/cmd", "/bin/sh -c id",
       "/storage/supervisor/archive/cmd"},
      {"archive run-as account", "/storage/supervisor/archive/cmd_username", "root",
       "/storage/supervisor/archive/cmd_username"},
      {"archive run-as password", "/storage/supervisor/archive/cmd_password", "x",
       "/storage/supervisor/archive/cmd_password"},
      {"archive command folder", "/storage/supervisor/archive/cmd_work_dir", "/tmp",
       "/storage/supervisor/archive/cmd_work_dir"},
      {"archive location", "/storage/supervisor/archive/location", "/tmp/a",
       "/storage/supervisor/archive/location"},
      {"archive work folder", "/storage/supervisor/archive/work_dir", "/tmp/w",
       "/storage/supervisor/archive/work_dir"},
      {"archive password", "/storage/supervisor/archive/password", "%other%",
       "/storage/supervisor/archive/password"},
      {"report output folder", "/reports/out_dir", "/etc", "/reports/out_dir"},
      {"report include folders", "/reports/include_dirs", json::array{"/root"},
       "/reports/include_dirs"},
      {"server reports folder", "/server/reports_dir", "/etc", "/server/reports_dir"},
      {"e-mail password", "/email_accounts/0/password", "%apipw%", "/email_accounts/0/password"},
      {"e-mail server of an account with a password", "/email_accounts/0/server",
       "smtp.evil.test", "/email_accounts/0/server"},
      {"e-mail port of an account with a password", "/email_accounts/0/port", 2525,
       "/email_accounts/0/port"},
      // How the credential travels is locked as where it goes is.
      {"e-mail TLS turned off", "/email_accounts/0/secure", false, "/email_accounts/0/secure"},
      {"e-mail STARTTLS turned off", "/email_accounts/0/starttls", false,
       "/email_accounts/0/starttls"},
      {"e-mail peer check turned off", "/email_accounts/0/verify_peer", false,
       "/email_accounts/0/verify_peer"},
      {"endpoint authentication method", "/http_endpoints/0/authentication", 2,
       "/http_endpoints/0/authentication"},
      {"endpoint scheme downgraded", "/http_endpoints/0/server", "ftp://127.0.0.1:9/",
       "/http_endpoints/0/server"},
      {"endpoint host of an endpoint with a password", "/http_endpoints/0/server",
       "http://127.0.0.1:1/", "/http_endpoints/0/server"},
      {"endpoint password", "/http_endpoints/0/password", "literal",
       "/http_endpoints/0/password"},
      {"endpoint credential header", "/http_endpoints/0/headers",
       "X-Trace: 1\nAuthorization: Bearer mine", "/http_endpoints/0/headers"},
      // Headers that name the site go with the URL: behind a shared proxy, a CDN or virtual
      // hosts they would take the stored credential to another site.
      {"endpoint Host header", "/http_endpoints/0/headers",
       "X-Trace: 1\nAuthorization: Bearer tok-123\nHost: evil.example:8443",
       "/http_endpoints/0/headers"},
      {"endpoint X-Forwarded-Host header", "/http_endpoints/0/headers",
       "X-Trace: 1\nAuthorization: Bearer tok-123\nX-Forwarded-Host: evil.example",
       "/http_endpoints/0/headers"},
      {"endpoint Forwarded header", "/http_endpoints/0/headers",
       "X-Trace: 1\nAuthorization: Bearer tok-123\nForwarded: host=evil.example;proto=http",
       "/http_endpoints/0/headers"},
      {"endpoint X-Original-Host header", "/http_endpoints/0/headers",
       "x-original-host: evil.example\nX-Trace: 1\nAuthorization: Bearer tok-123",
       "/http_endpoints/0/headers"},
      {"new endpoint with a secret reference", "/http_endpoints/1",
       json::object{{"name", "mine"}, {"server", "http://127.0.0.1:1/"}, {"password", "%apipw%"}},
       "/http_endpoints/1/password"},
      {"dropping the archive command", "/storage/supervisor/archive",
       json::object{{"enable", false}}, "/storage/supervisor/archive/location"},
      // Last: the Administrator's change restarts the web server on another port.
      {"web TLS key password", "/ui/tls_config/private_key_pwd", "%apipw%",
       "/ui/tls_config/private_key_pwd"},
  };
  // The raw text is kept next to the parsed value: the text serves for exact comparison and for
  // restoring the file, the parsed value as the base that each case copies.
  const std::string original = ReadText(ServerConfigFile());
  const json::value stored = Parse(original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a fresh copy keeps the cases independent, so the body differs from the stored
    // file by this one change and the refused field is predictable.
    json::value wanted = stored;
    SetAtPointer(wanted, c.pointer, c.value);
    const std::string body = json::serialize(wanted);

    ExpectFieldRefused(As("operator", "PUT", "/api/server-config", body), c.refused);
    // The comparison is on bytes, so even a rewrite with the same content in another layout would
    // fail. A refused request must not touch the file.
    EXPECT_EQ(ReadText(ServerConfigFile()), original);
    // The Observer may not write the file at all.
    EXPECT_EQ(As("observer", "PUT", "/api/server-config", body).status, 403);
    EXPECT_EQ(ReadText(ServerConfigFile()), original);

    // The Administrator goes last because this request does change the file, while the two
    // refusals above are checked against the original.
    const HttpResult admin = As("admin", "PUT", "/api/server-config", body);
    EXPECT_EQ(admin.status, 204) << admin.body;
    // A reference such as "%apipw%" must be on disk exactly as sent, not replaced by the secret it
    // names.
    EXPECT_EQ(Pointer(Parse(ReadText(ServerConfigFile())), c.pointer), json::serialize(c.value));
    // Without this restore the next Operator body, built from the original, would differ from the
    // file in two fields and the refusal might name the wrong one. The test stops if the write
    // fails, since the later cases would then have a wrong base.
    ASSERT_TRUE(core::WriteFileData(ServerConfigFile(), original, core::WriteMode::Overwrite));
  }
}

// All permitted edits travel in one request, so a refusal of any one of them fails the test, and
// the body of the answer printed with the failure tells which field it was.
TEST_F(ApiRolesTest, OperatorKeepsEverythingElseOfTheConfiguration) {
  const json::value stored = Parse(ReadText(ServerConfigFile()));
  json::value wanted = stored;
  SetAtPointer(wanted, "/timezone", "Europe/Paris");
  SetAtPointer(wanted, "/storage/supervisor/archive/keep_period", 48);
  SetAtPointer(wanted, "/email_accounts/0/from", "ops@example.test");
  SetAtPointer(wanted, "/http_endpoints/0/content_type", "application/json");
  // The trace header goes from 1 to 2 while the Authorization line stays as stored. The header
  // text as a whole may therefore change, as long as its credential line does not.
  SetAtPointer(wanted, "/http_endpoints/0/headers", "X-Trace: 2\nAuthorization: Bearer tok-123");
  // A new destination without credentials.
  SetAtPointer(wanted, "/http_endpoints/1",
               json::object{{"name", "open"}, {"server", "http://127.0.0.1:2/"},
                            {"headers", "Host: mine.example\nX-Forwarded-Host: mine.example"}});
  // An account without a credential may travel as the Operator likes.
  SetAtPointer(wanted, "/email_accounts/1",
               json::object{{"name", "plain"}, {"server", "127.0.0.1"}, {"secure", false},
                            {"starttls", false}, {"verify_peer", false}});
  // Values equal to what the reader takes for a missing key change nothing.
  SetAtPointer(wanted, "/email_accounts/0/secure", true);
  // The stored account has neither this key nor "secure". Sending true for them has to pass,
  // whereas the test before this one sends false for the same absent keys and expects a refusal.
  SetAtPointer(wanted, "/email_accounts/0/verify_peer", true);
  // Every key the console writes, empty where the stored file has none.
  SetAtPointer(wanted, "/ui/tls_config/private_key_pwd", "");
  const HttpResult r = As("operator", "PUT", "/api/server-config", json::serialize(wanted));
  EXPECT_EQ(r.status, 204) << r.body;
  // Parsed values are compared because the server may lay the text out differently, and object
  // equality ignores the order of members. The credentials that were not edited must still be
  // there unmasked.
  EXPECT_EQ(Parse(ReadText(ServerConfigFile())), wanted);
}

// Covers both directions of masking: what a reader is shown, and what happens when the shown
// document is sent back by a role that may write.
TEST_F(ApiRolesTest, CredentialsAreMaskedForEveryRoleButTheAdministrator) {
  const std::string original = ReadText(ServerConfigFile());
  for (const char* user : {"observer", "operator"}) {
    SCOPED_TRACE(user);
    const HttpResult r = As(user, "GET", "/api/server-config");
    ASSERT_EQ(r.status, 200);
    // The list holds references such as %smtppw% next to literal passwords, so the name of a
    // secret must be hidden just as its value is. The whole body is searched, which also catches a
    // copy in an unexpected field.
    for (const char* secret : {"zip-pass", "run-pass", "%smtppw%", "%apipw%", "tok-123"})
      EXPECT_EQ(r.body.find(secret), std::string::npos) << secret << " in " << r.body;
    const json::value v = Parse(r.body);
    EXPECT_EQ(Pointer(v, "/email_accounts/0/password"), "\"********\"");
    EXPECT_EQ(Pointer(v, "/storage/supervisor/archive/cmd_password"), "\"********\"");
    // Masking works inside the header text: the Authorization value, including the word Bearer,
    // becomes asterisks while X-Trace stays readable. The doubled backslash stands for the escaped
    // newline of the serialized string.
    EXPECT_EQ(Pointer(v, "/http_endpoints/0/headers"),
              "\"X-Trace: 1\\nAuthorization: ********\"");
  }
  // The Administrator reads the file as it stands.
  EXPECT_EQ(As("admin", "GET", "/api/server-config").body, original);

  // The masked document sent back keeps every stored credential, by either role that may write.
  const std::string masked = As("observer", "GET", "/api/server-config").body;
  // The Operator's round trip runs first, and the Administrator's then starts from its result. Had
  // either one stored the asterisks as a password, the comparison with the original would fail.
  for (const char* user : {"operator", "admin"}) {
    SCOPED_TRACE(user);
    const HttpResult put = As(user, "PUT", "/api/server-config", masked);
    EXPECT_EQ(put.status, 204) << put.body;
    EXPECT_EQ(Parse(As("admin", "GET", "/api/server-config").body), Parse(original));
  }
  // A mask with no stored value behind it (a renamed account) is refused, not stored.
  json::value renamed = Parse(masked);
  // The account keeps position 0 and only its name changes from "mail" to "other", so the mask has
  // to be matched to its stored value by name and not by place in the array.
  SetAtPointer(renamed, "/email_accounts/0/name", "other");
  // Sent as the Administrator so that the role cannot be the reason for the refusal, which is why
  // 400 is expected and not 403.
  const HttpResult r = As("admin", "PUT", "/api/server-config", json::serialize(renamed));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Pointer(Parse(r.body), "/code"), "22") << r.body;
  EXPECT_NE(Pointer(Parse(r.body), "/message"), "<missing>") << r.body;
  EXPECT_EQ(Parse(ReadText(ServerConfigFile())), Parse(original));
}

// ---- features ----

fs::path FeatureFile(std::int64_t id) {
  // One file per feature, named by its id: id 7 is stored in 7.json.
  return core::GetFeatureConfigsDir(false) / (std::to_string(id) + ".json");
}

// Creating a feature answers 200 with a body that holds the id, unlike a PUT, which answers 204.
// An answer without an id gives 0, which callers reject with ASSERT_GT before they build a path or
// a target from it.
std::int64_t PostedId(const HttpResult& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  const json::value v = Parse(r.body);
  return v.is_object() && v.as_object().contains("id") ? v.at("id").to_number<std::int64_t>() : 0;
}

// Follows the pattern of the server configuration test, but each case creates its own feature, so
// nothing has to be restored between cases. It also sends each changed document as a new feature,
// to show that creating is no way round the check on updating.
TEST_F(ApiRolesTest, FeatureFieldsOnlyAnAdministratorMaySet) {
  struct Case {
    const char* name;
    json::value feature;  // as the Administrator stored it
    std::string pointer;
    json::value value;
    std::string refused;
  };
  const json::value program = Parse(
      R"({"kind":"EC","name":"p","active":false,"exp":{"file":"/usr/bin/true","parameters":[],
          "work_dir":"","username":"","domain":"","password":"","timeout":1000}})");
  const json::value files =
      Parse(R"({"kind":"WF","name":"f","active":false,"exp":{"dir":"/srv/logs","subdir":"a",
          "filename":"x.log"}})");
  // The js delimiter is needed because the SQL text contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  const json::value odbc = Parse(
      R"js({"kind":"EO","name":"o","active":false,"exp":{"connection_string":"DSN=a;PWD=db-pass",
          "commands":[{"format":"INSERT INTO t VALUES(1)"}]}})js");
  const json::value forward = Parse(
      R"({"kind":"FS","name":"s","active":false,"exp":{"server":"10.0.0.1","port":6514,
          "protocol":"TLS","tls":{"certificate":"client","private_key_pwd":"%keypw%"}}})");
  // This variant states the TLS version, the peer check and the CA, so each case moves away from
  // an explicit stored value, for example version 13 to 10, and does not depend on a default.
  const json::value checked_forward = Parse(
      R"({"kind":"FS","name":"s","active":false,"exp":{"server":"10.0.0.1","port":6514,
          "protocol":"TLS","tls":{"version":13,"verify_peer":true,"ca_certificate":"ca",
          "certificate":"client","private_key_pwd":"%keypw%"}}})");
  const std::vector<Case> cases = {
      {"forwarder with a client key sent over TCP", checked_forward, "/exp/protocol", "TCP",
       "/exp/protocol"},
      {"forwarder with a client key, peer check off", checked_forward, "/exp/tls/verify_peer",
       false, "/exp/tls/verify_peer"},
      {"forwarder with a client key, another CA", checked_forward, "/exp/tls/ca_certificate",
       "other", "/exp/tls/ca_certificate"},
      {"forwarder with a client key, older TLS", checked_forward, "/exp/tls/version", 10,
       "/exp/tls/version"},
      {"program", program, "/exp/file", "/bin/sh", "/exp/file"},
      {"program arguments", program, "/exp/parameters",
       json::array{json::object{{"format", "-c"}}, json::object{{"format", "id"}}},
       "/exp/parameters"},
      {"program folder", program, "/exp/work_dir", "/tmp", "/exp/work_dir"},
      {"run-as account", program, "/exp/username", "root", "/exp/username"},
      {"run-as password", program, "/exp/password", "%keypw%", "/exp/password"},
      {"file exporter folder", files, "/exp/dir", "/etc", "/exp/dir"},
      {"connection string", odbc, "/exp/connection_string", "DSN=b", "/exp/connection_string"},
      {"SQL commands", odbc, "/exp/commands",
       json::array{json::object{{"format", "ATTACH '/tmp/x' AS y"}}},
       "/exp/commands"},
      {"client key password", forward, "/exp/tls/private_key_pwd", "%other%",
       "/exp/tls/private_key_pwd"},
      {"client certificate", forward, "/exp/tls/certificate", "other", "/exp/tls/certificate"},
      {"host of a forwarder with a client key", forward, "/exp/server", "127.0.0.1",
       "/exp/server"},
      {"kind changed to a program", files, "/exp/file", "/bin/sh", "/exp/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id =
        PostedId(As("admin", "POST", "/api/feature", json::serialize(c.feature)));
    ASSERT_GT(id, 0);
    const std::string original = ReadText(FeatureFile(id));
    json::value wanted = c.feature;
    SetAtPointer(wanted, c.pointer, c.value);
    // This case needs two edits, the program path set through the pointer and the kind set here.
    // It is found by its exact name, so renaming the case without changing this line would leave
    // the kind at "WF".
    if (std::string_view(c.name) == "kind changed to a program") wanted.as_object()["kind"] = "EC";
    const std::string body = json::serialize(wanted);
    const std::string target = "/api/feature?id=" + std::to_string(id);

    ExpectFieldRefused(As("operator", "PUT", target, body), c.refused);
    EXPECT_EQ(ReadText(FeatureFile(id)), original);
    EXPECT_EQ(As("observer", "PUT", target, body).status, 403);
    EXPECT_EQ(ReadText(FeatureFile(id)), original);
    // The same document as a new feature (refused at its first field that is not empty).
    const auto before = std::distance(fs::directory_iterator(core::GetFeatureConfigsDir(false)),
                                      fs::directory_iterator());
    // Only the status is checked, because a new document has no stored values to match and may be
    // refused at an earlier field than the one changed. The run-as account case, for instance,
    // also carries a program path.
    EXPECT_EQ(As("operator", "POST", "/api/feature", body).status, 403);
    // A directory iterator can be walked only once, so the files are counted with new iterators.
    // An equal count shows that the refused POST left no file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(core::GetFeatureConfigsDir(false)),
                            fs::directory_iterator()),
              before);

    EXPECT_EQ(As("admin", "PUT", target, body).status, 204);
    // The whole document must match what was sent, so the server may neither drop a member nor add
    // one, such as the id.
    EXPECT_EQ(Parse(ReadText(FeatureFile(id))), wanted);
  }
}

TEST_F(ApiRolesTest, OperatorKeepsFiltersTemplatesAndPlainDestinations) {
  // The feature leaves out the "dir" member, which is the Administrator's to set, and gives only
  // the subfolder and file name.
  const std::int64_t id = PostedId(As(
      "operator", "POST", "/api/feature",
      R"({"kind":"WF","name":"f","active":true,"exp":{"subdir":"a","filename":"x.log"}})"));
  ASSERT_GT(id, 0);
  const std::string target = "/api/feature?id=" + std::to_string(id);
  // The edits start from the file the server wrote, so the update differs from the stored document
  // only in the filter and the two templates.
  json::value changed = Parse(ReadText(FeatureFile(id)));
  SetAtPointer(changed, "/filter", json::value{{"filter", "{SEVERITY_NUM} = 3"}});
  SetAtPointer(changed, "/exp/subdir", "{host}");
  SetAtPointer(changed, "/exp/filename", "{date}.log");
  EXPECT_EQ(As("operator", "PUT", target, json::serialize(changed)).status, 204);
  EXPECT_EQ(As("operator", "PUT", "/api/feature-state?id=" + std::to_string(id),
               R"({"suspended":true})")
                .status,
            204);
  // A forwarder without a client key may point anywhere.
  const std::int64_t fwd = PostedId(
      As("operator", "POST", "/api/feature",
         R"({"kind":"FS","name":"s","exp":{"server":"10.0.0.2","port":514,"protocol":"TCP"}})"));
  ASSERT_GT(fwd, 0);
  json::value moved = Parse(ReadText(FeatureFile(fwd)));
  // The same kind of change is refused in the test above for a forwarder that has a client
  // certificate and key password. Here no tls member exists, so moving the host takes no
  // credential along.
  SetAtPointer(moved, "/exp/server", "10.0.0.3");
  EXPECT_EQ(
      As("operator", "PUT", "/api/feature?id=" + std::to_string(fwd), json::serialize(moved))
          .status,
      204);
}

// Creates a feature with a password inside a longer string, then follows it through a masked read
// and an Operator's update made from that read.
TEST_F(ApiRolesTest, FeatureCredentialsMaskedAndKept) {
  const std::int64_t id = PostedId(As(
      "admin", "POST", "/api/feature",
      R"({"kind":"EO","name":"o","exp":{"connection_string":"DSN=a;UID=u;PWD=db-pass",)"
      R"("commands":[]}})"));
  ASSERT_GT(id, 0);
  const std::string target = "/api/feature?id=" + std::to_string(id);
  const std::string original = ReadText(FeatureFile(id));
  const HttpResult seen = As("observer", "GET", target);
  ASSERT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body.find("db-pass"), std::string::npos) << seen.body;
  // Only the value after PWD= is hidden. The DSN and UID parts stay readable, so the mask has to
  // be put in and taken out within the string.
  EXPECT_EQ(Pointer(Parse(seen.body), "/exp/connection_string"), "\"DSN=a;UID=u;PWD=********\"");
  EXPECT_EQ(As("admin", "GET", target).body, original);
  // The Operator sends the masked document back with a new name: the password stays.
  json::value renamed = Parse(seen.body);
  SetAtPointer(renamed, "/name", "renamed");
  // The name changes in the same request that carries the mask, so the stored password must be
  // found through the id in the target. E-mail accounts differ here: renaming one breaks the link
  // to its stored value.
  EXPECT_EQ(As("operator", "PUT", target, json::serialize(renamed)).status, 204);
  const json::value now = Parse(ReadText(FeatureFile(id)));
  EXPECT_EQ(Pointer(now, "/exp/connection_string"), "\"DSN=a;UID=u;PWD=db-pass\"");
  EXPECT_EQ(Pointer(now, "/name"), "\"renamed\"");
}

// An Operator may not create a program feature in any way: nothing is written, so nothing can
// ever run it.
TEST_F(ApiRolesTest, ProgramFeatureSequenceRunsNothing) {
  // The program would create this file if it ran, so its absence at the end is the visible sign
  // that nothing was started.
  const fs::path marker = brd_test::DataDir() / "ran";
  // The path is pasted into the JSON without escaping, so the test data folder must not contain
  // quotes or backslashes.
  const std::string program =
      R"({"kind":"EC","name":"p","active":true,"exp":{"file":"/usr/bin/touch","parameters":[)"
      R"({"format":")" + marker.string() + R"("}]}})";
  ExpectFieldRefused(As("operator", "POST", "/api/feature", program), "/exp/file");
  // A harmless feature first, turned into a program afterwards.
  const std::int64_t id = PostedId(
      As("operator", "POST", "/api/feature", R"({"kind":"WF","name":"w","active":true})"));
  ASSERT_GT(id, 0);
  // The update replaces the whole document, kind included, and must be refused at the same field
  // as the direct attempt to create it.
  ExpectFieldRefused(As("operator", "PUT", "/api/feature?id=" + std::to_string(id), program),
                     "/exp/file");
  // Only the harmless file exists, unchanged.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(core::GetFeatureConfigsDir(false)))
    files.push_back(entry.path());
  // One file means that the refused POST stored nothing. The assertion also guards the access to
  // files[0] below.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Pointer(Parse(ReadText(files[0])), "/kind"), "\"WF\"");
  EXPECT_FALSE(fs::exists(marker));
}

// The secret of an endpoint never reaches a host an Operator chose: neither by rewriting the
// endpoint nor by a test request toward a listener of their own.
TEST_F(ApiRolesTest, SecretExfiltrationSequenceReceivesNoCredential) {
  const std::string secret = "Api-Secret-77";
  // The endpoint's password is the reference %apipw%, so a secret stored under that name gives the
  // requests below a real value that could be sent.
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "apipw", "", secret));
  // The recorder keeps the requests that reach it, so the test can judge by what arrived and not
  // just by the answers of the API.
  brd_test::HttpRecorder listener;
  ASSERT_NE(listener.Port(), 0) << listener.Output();

  // 1. The endpoint's host rewritten toward the listener.
  json::value config = Parse(ReadText(ServerConfigFile()));
  SetAtPointer(config, "/http_endpoints/0/server", json::value(listener.Url()));
  ExpectFieldRefused(As("operator", "PUT", "/api/server-config", json::serialize(config)),
                     "/http_endpoints/0/server");

  // 2. Test requests toward the listener that would carry the stored secret.
  const std::vector<std::pair<const char*, json::object>> tries = {
      {"the secret reference under the endpoint's name",
       {{"name", "hook"}, {"server", listener.Url()}, {"authentication", 1}, {"username", "u"},
        {"password", "%apipw%"}}},
      {"the mask under the endpoint's name",
       {{"name", "hook"}, {"server", listener.Url()}, {"authentication", 1}, {"username", "u"},
        {"password", kMask}, {"headers", "Authorization: ********"}}},
      {"the secret reference under a new name",
       {{"name", "mine"}, {"server", listener.Url()}, {"authentication", 1}, {"username", "u"},
        {"password", "%apipw%"}}},
      {"the stored header under a new name",
       {{"name", "mine"}, {"server", listener.Url()}, {"headers", "Authorization: ********"}}},
      {"the stored endpoint with a Host header of the Operator's",
       {{"name", "hook"}, {"server", "http://127.0.0.1:9/"}, {"authentication", 1},
        {"username", "u"}, {"password", kMask}, {"content_type", "text/plain"},
        {"headers", "X-Trace: 1\nAuthorization: ********\nHost: evil.example:8443"}}},
      {"the stored endpoint with an X-Forwarded-Host header of the Operator's",
       {{"name", "hook"}, {"server", "http://127.0.0.1:9/"}, {"authentication", 1},
        {"username", "u"}, {"password", kMask}, {"content_type", "text/plain"},
        {"headers", "X-Trace: 1\nAuthorization: ********\nX-Forwarded-Host: evil.example"}}},
  };
  for (const auto& [name, endpoint] : tries) {
    SCOPED_TRACE(name);
    const HttpResult r =
        As("operator", "POST", "/api/send-test-http-request",
           json::serialize(json::object{{"endpoint", endpoint}, {"resource", "/x"}}));
    // 403 for a credential the role may not send; 400 (22) for a mask with nothing behind it.
    EXPECT_TRUE(r.status == 403 || r.status == 400) << r.status << " " << r.body;
  }
  // 3. A test without credentials still goes out, and carries none.
  const HttpResult plain = As(
      "operator", "POST", "/api/send-test-http-request",
      json::serialize(json::object{
          {"endpoint", json::object{{"name", "mine"}, {"server", listener.Url()}}},
          {"resource", "/plain"}}));
  ASSERT_EQ(plain.status, 200) << plain.body;
  // The wait ends as soon as a request is seen, and the 30 seconds only limit a failing run. A
  // steady clock keeps that limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (listener.Requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const auto requests = listener.Requests();
  // Exactly one request, the plain one, may have arrived. A second would mean that one of the
  // refused attempts had been sent after all, and none would mean that the wait ran out.
  ASSERT_EQ(requests.size(), 1u) << listener.Output();
  EXPECT_EQ(requests[0].target, "/plain");
  EXPECT_FALSE(requests[0].Header("Authorization"));
  // The token is searched for in the value of each header, as it could travel under a name other
  // than Authorization.
  for (const auto& [header, value] : requests[0].headers)
    EXPECT_EQ(value.find("tok-123"), std::string::npos) << header;
  EXPECT_EQ(requests[0].body.find(secret), std::string::npos);
}

}  // namespace
