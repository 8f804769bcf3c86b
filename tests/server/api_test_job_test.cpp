// The test job resources over real HTTP: curl against the server object, a real SMTP server
// (aiosmtpd), a python http.server peer, a closed port and a silent peer.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/core_common.h"
#include "core/config_file.h"
#include "core/files.h"
#include "core/secrets.h"
#include "server/api_table.h"
#include "tests/support/api_server.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/short_wait.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::HttpResult;

std::string GenericError(int code) {
  return "{\"code\":" + std::to_string(code) + ",\"category\":\"generic\"}";
}

json::value ParseReply(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  return ec ? json::value() : v;
}

// A TCP listener on 127.0.0.1 that never accepts nor answers: connections complete in the
// kernel and then hear nothing.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort() {
  SilentPeer peer;
  return peer.Port();
}

// The server's shutdown wait for running jobs, shortened; the production value is checked with
// the other waits in tests/core.
constexpr auto kShutdownWait = 2s;

class ApiTestJobTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    if (HasFatalFailure()) return;
    admin_sid_ = Login("admin");
  }

  HttpResult Admin(const std::string& method, const std::string& target,
                   std::optional<std::string> body = std::nullopt) {
    return Call(admin_sid_, method, target, std::move(body));
  }

  // Starts a job and returns its id; fails the test when the reply is not {"id":…}.
  std::string StartJob(const std::string& resource, const json::value& body) {
    HttpResult r = Admin("POST", "/api/" + resource, json::serialize(body));
    EXPECT_EQ(r.status, 200) << r.body;
    json::value v = ParseReply(r.body);
    if (!v.is_object() || !v.as_object().contains("id") || !v.at("id").is_string()) {
      ADD_FAILURE() << "no id in " << r.body;
      return {};
    }
    return std::string(v.at("id").as_string());
  }

  // Polls test-result (in the session `sid`, the Administrator's when empty) until the job is
  // done; the last reply's text.
  std::string PollDone(const std::string& id, std::chrono::seconds limit = 60s,
                       const std::string& sid = {}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string text;
    do {
      HttpResult r = Call(sid.empty() ? admin_sid_ : sid, "GET", "/api/test-result?id=" + id);
      EXPECT_EQ(r.status, 200) << r.body;
      text = r.body;
      if (text != R"({"status":"pending"})") return text;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return text;
  }

  // Adds the accounts to server.config.json as stored, keeping its "/ui".
  void ConfigureAccounts(const json::array& email_accounts, const json::array& http_endpoints) {
    const fs::path file = core::GetServerConfigDir(false) / "server.config.json";
    auto config = core::ReadJsonFile(file);
    ASSERT_TRUE(config);
    config->as_object()["email_accounts"] = email_accounts;
    config->as_object()["http_endpoints"] = http_endpoints;
    ASSERT_TRUE(core::WriteJsonFile(file, *config));
  }

  static json::object Account(std::uint16_t port) {
    return json::object{{"name", "acc"},     {"server", "127.0.0.1"}, {"port", port},
                        {"from", "a@b.test"}, {"starttls", false},     {"secure", false},
                        {"timeout", 20000}};
  }

  // Before the server is made in SetUp: its job registry reads the wait when it is made.
  brd_test::ShortWait shutdown_wait_{core::WaitId::TestJobShutdown, kShutdownWait};
  std::string admin_sid_;
};

TEST_F(ApiTestJobTest, RightsAndSessions) {
  const std::string body = R"({"to":"x@y.test","account":{}})";
  EXPECT_EQ(Call("", "POST", "/api/send-test-email", body).status, 401);
  EXPECT_EQ(Call("", "POST", "/api/send-test-http-request", R"({"endpoint":{}})").status, 401);
  EXPECT_EQ(Call("", "GET", "/api/test-result?id=x").status, 401);
  const std::string observer = Login("observer");
  EXPECT_EQ(Call(observer, "POST", "/api/send-test-email", body).status, 403);
  EXPECT_EQ(Call(observer, "POST", "/api/send-test-http-request", R"({"endpoint":{}})").status,
            403);
  EXPECT_EQ(Call(observer, "GET", "/api/test-result?id=x").status, 403);
  const std::string op = Login("operator");
  HttpResult r = Call(op, "GET", "/api/test-result?id=x");
  EXPECT_EQ(r.status, 200);
}

TEST_F(ApiTestJobTest, BadRequestsAndUnknownIds) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    int status;
    std::string reply;
  };
  const std::string not_found =
      R"({"status":"done","kind":"error","message":"Test job not found or expired"})";
  const Case cases[] = {
      {"e-mail without to", "POST", "/api/send-test-email", R"({"account":{}})", 400,
       GenericError(22)},
      {"e-mail with empty to", "POST", "/api/send-test-email", R"({"to":"","account":{}})", 400,
       GenericError(22)},
      {"e-mail with a number as to", "POST", "/api/send-test-email", R"({"to":5,"account":{}})",
       400, GenericError(22)},
      {"e-mail without an account object", "POST", "/api/send-test-email",
       R"({"to":"a@b","account":"acc"})", 400, GenericError(22)},
      {"e-mail body not an object", "POST", "/api/send-test-email", R"([1])", 400,
       GenericError(22)},
      {"http without endpoint", "POST", "/api/send-test-http-request", R"({"resource":"/x"})",
       400, GenericError(22)},
      {"http endpoint not an object", "POST", "/api/send-test-http-request",
       R"({"endpoint":[]})", 400, GenericError(22)},
      {"result without id", "GET", "/api/test-result", nullptr, 400, GenericError(22)},
      {"result with empty id", "GET", "/api/test-result?id=", nullptr, 400, GenericError(22)},
      {"result with id but no value", "GET", "/api/test-result?id", nullptr, 400,
       GenericError(22)},
      {"made-up id", "GET", "/api/test-result?id=00000000-0000-4000-8000-000000000000", nullptr,
       200, not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = Admin(c.method, c.target,
                         c.body ? std::optional<std::string>(c.body) : std::nullopt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(brd_test::Unmessaged(r.body, c.reply), c.reply);
  }
}

TEST_F(ApiTestJobTest, TestEmailReachesARealSmtpServer) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  brd_test::SmtpSink sink(brd_test::SmtpSinkOptions{});
  ASSERT_TRUE(sink.Running());
  const std::string id = StartJob(
      "send-test-email", json::object{{"to", "Ops <ops@example.test>"}, {"account", Account(sink.Port())}});
  ASSERT_FALSE(id.empty());
  const std::string done = PollDone(id);
  json::value v = ParseReply(done);
  ASSERT_TRUE(v.is_object()) << done;
  EXPECT_EQ(json::serialize(v.at("status")), "\"done\"");
  EXPECT_EQ(json::serialize(v.at("kind")), "\"email\"") << done;
  EXPECT_EQ(v.at("result").as_string(), "") << done;
  EXPECT_NE(std::string(v.at("transcript").as_string()).find("C: DATA"), std::string::npos) << done;
  // Repeated polls answer the same stored result.
  EXPECT_EQ(Admin("GET", "/api/test-result?id=" + id).body, done);
  ASSERT_TRUE(sink.WaitForMails(1));
  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"ops@example.test"});
  const brd_test::ParsedMail mail = brd_test::ParseMail(mails[0].file);
  ASSERT_TRUE(mail.ok);
  EXPECT_EQ(mail.subject, "Brindle Test");
  EXPECT_EQ(mail.body.rfind("UTC: ", 0), 0u) << mail.body;
}

TEST_F(ApiTestJobTest, TestHttpRequestAnsweredAndRefused) {
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  peer.SetReply(201, "made it");
  const std::string id = StartJob(
      "send-test-http-request",
      json::object{{"endpoint", json::object{{"name", "ep"}, {"server", peer.Url()}}},
                   {"resource", "/hook"},
                   {"body", "ping"}});
  const std::string done = PollDone(id);
  json::value v = ParseReply(done);
  ASSERT_TRUE(v.is_object()) << done;
  EXPECT_EQ(json::serialize(v.at("kind")), "\"http\"") << done;
  EXPECT_EQ(json::serialize(v.at("result")), R"({"code":201,"body":"made it"})");
  EXPECT_TRUE(v.at("transcript").is_string());
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/hook");
  EXPECT_EQ(requests[0].body, "ping");

  // Only an endpoint: empty resource and body, still a job.
  const std::string bare = StartJob(
      "send-test-http-request",
      json::object{{"endpoint", json::object{{"name", "ep"}, {"server", peer.Url()}}}});
  EXPECT_NE(PollDone(bare).find(R"("kind":"http")"), std::string::npos);

  // A closed port.
  const std::string refused = StartJob(
      "send-test-http-request",
      json::object{{"endpoint", json::object{{"name", "ep"},
                                             {"server", "http://127.0.0.1:" +
                                                            std::to_string(ClosedPort())}}}});
  v = ParseReply(PollDone(refused));
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(json::serialize(v.at("kind")), "\"error\"");
  EXPECT_TRUE(v.at("message").is_string());
  EXPECT_TRUE(v.at("transcript").is_string());
}

// An endpoint whose server URL names no host is refused at once, as a feature with it would
// be at its start: no job is started that could only fail later.
TEST_F(ApiTestJobTest, TestHttpRequestToAnEndpointWithoutAHostIsRefused) {
  struct Case {
    const char* server;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {"localhost:8080", "names no host"},  // the scheme "localhost", the path "8080"
      {"127.0.0.1:8080", "cannot be used"},
      {"http://", "names no host"},
      {"file:///etc/passwd", "names no host"},
      {"", "cannot be used"},
      {"no url at all", "cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const HttpResult r = Admin(
        "POST", "/api/send-test-http-request",
        json::serialize(json::object{
            {"endpoint", json::object{{"name", "ep"}, {"server", c.server}}}}));
    EXPECT_EQ(r.status, 400) << r.body;
    const brd_test::ApiError error = brd_test::ApiErrorOf(r);
    EXPECT_NE(error.code, -1) << r.body;
    EXPECT_TRUE(error.message.starts_with(std::string("endpoint.server \"") + c.server + "\""))
        << r.body;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << r.body;
  }
}

TEST_F(ApiTestJobTest, SecretReferencesOnlyTowardTheConfiguredHost) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string secret = "S3cr3t-Value-42";
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "smtppw", "", secret));
  brd_test::SmtpSinkOptions options;
  options.login = "user1";
  options.password = secret;
  brd_test::SmtpSink configured(options);
  brd_test::SmtpSink elsewhere(options);
  ASSERT_TRUE(configured.Running() && elsewhere.Running());
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0);
  json::object stored = Account(configured.Port());
  stored["login"] = "user1";
  stored["password"] = "%smtppw%";
  ConfigureAccounts(
      json::array{stored},
      json::array{json::object{{"name", "ep"}, {"server", peer.Url()}, {"authentication", 1},
                               {"username", "u"}, {"password", "%smtppw%"}}});
  brd_test::LogCapture log;

  // The same account toward another port: refused, nothing sent there.
  json::object moved = stored;
  moved["port"] = elsewhere.Port();
  std::string text = PollDone(StartJob("send-test-email",
                                       json::object{{"to", "a@b.test"}, {"account", moved}}));
  json::value v = ParseReply(text);
  ASSERT_TRUE(v.is_object()) << text;
  EXPECT_EQ(json::serialize(v.at("kind")), "\"error\"") << text;
  std::string replies = text;
  // The endpoint with its reference toward another host name: refused.
  text = PollDone(StartJob(
      "send-test-http-request",
      json::object{{"endpoint", json::object{{"name", "ep"},
                                             {"server", "http://localhost:" +
                                                            std::to_string(ClosedPort())},
                                             {"authentication", 1},
                                             {"username", "u"},
                                             {"password", "%smtppw%"}}}}));
  EXPECT_NE(text.find(R"("kind":"error")"), std::string::npos) << text;
  replies += text;

  // The configured account as stored: it logs in with the secret; the AUTH exchange is redacted.
  text = PollDone(StartJob("send-test-email",
                           json::object{{"to", "a@b.test"}, {"account", stored}}));
  v = ParseReply(text);
  ASSERT_TRUE(v.is_object()) << text;
  EXPECT_EQ(json::serialize(v.at("kind")), "\"email\"") << text;
  EXPECT_EQ(v.at("result").as_string(), "") << text;
  replies += text;
  ASSERT_TRUE(configured.WaitForMails(1));
  EXPECT_EQ(configured.Mails()[0].login, "user1");
  EXPECT_TRUE(elsewhere.Mails().empty());
  // The configured endpoint: sends with its stored password, the transcript hides it.
  text = PollDone(StartJob(
      "send-test-http-request",
      json::object{{"endpoint", json::object{{"name", "ep"}, {"server", peer.Url()},
                                             {"authentication", 1}, {"username", "u"},
                                             {"password", "%smtppw%"}}}}));
  EXPECT_NE(text.find(R"("kind":"http")"), std::string::npos) << text;
  replies += text;
  ASSERT_EQ(peer.Requests().size(), 1u);

  const std::string base64_auth_plain_prefix = "UzNjcjN0";  // "S3cr3t" in Base64
  for (const std::string& needle : {secret, base64_auth_plain_prefix}) {
    EXPECT_EQ(replies.find(needle), std::string::npos) << needle << " in " << replies;
    EXPECT_EQ(log.Text().find(needle), std::string::npos) << needle;
  }
}

// The stuck job's account would wait 120 s: the shutdown waits the shutdown wait, then goes on.
// An Operator turns TLS off for an e-mail account whose password the Administrator stored, in
// the configuration and in a test job: both are refused, and the SMTP server listening in clear
// where the account points never hears the password.
TEST_F(ApiTestJobTest, OperatorCannotSendAStoredSmtpPasswordInClear) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string secret = "S3cr3t-Value-42";
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "smtppw", "", secret));
  brd_test::SmtpSinkOptions options;  // plain SMTP, AUTH offered in clear
  options.login = "user1";
  options.password = secret;
  brd_test::SmtpSink clear(options);
  ASSERT_TRUE(clear.Running());
  json::object stored = Account(clear.Port());
  stored["login"] = "user1";
  stored["password"] = "%smtppw%";
  stored["secure"] = true;
  stored["starttls"] = true;
  stored["verify_peer"] = true;
  ConfigureAccounts(json::array{stored}, json::array{});
  const fs::path file = core::GetServerConfigDir(false) / "server.config.json";
  const std::string original = brd_test::ReadText(file);
  const std::string op = Login("operator");

  struct Downgrade {
    const char* key;
    bool value;
  };
  for (const Downgrade& d : {Downgrade{"secure", false}, Downgrade{"starttls", false},
                             Downgrade{"verify_peer", false}}) {
    SCOPED_TRACE(d.key);
    // The configuration as the Operator reads it (password masked), one switch changed.
    json::value config = ParseReply(Call(op, "GET", "/api/server-config").body);
    ASSERT_TRUE(config.is_object());
    json::object& account = config.at("email_accounts").as_array().at(0).as_object();
    account[d.key] = d.value;
    if (std::string_view(d.key) == "secure") account["starttls"] = false;
    const HttpResult put = Call(op, "PUT", "/api/server-config", json::serialize(config));
    EXPECT_EQ(put.status, 403) << put.body;
    EXPECT_EQ(brd_test::ReadText(file), original);
    // The same record in a test job.
    const HttpResult job = Call(op, "POST", "/api/send-test-email",
                                json::serialize(json::object{{"to", "a@b.test"},
                                                             {"account", account}}));
    EXPECT_EQ(job.status, 403) << job.body;
  }
  // The stored account as it is: TLS is required, the peer speaks none, nothing is sent.
  json::value config = ParseReply(Call(op, "GET", "/api/server-config").body);
  const json::value masked = config.at("email_accounts").as_array().at(0);
  const HttpResult job = Call(op, "POST", "/api/send-test-email",
                              json::serialize(json::object{{"to", "a@b.test"},
                                                           {"account", masked}}));
  if (job.status == 200) {
    const std::string id(ParseReply(job.body).at("id").as_string());
    std::string text;
    for (int i = 0; i < 600; ++i) {
      text = Call(op, "GET", "/api/test-result?id=" + id).body;
      if (text != R"({"status":"pending"})") break;
      std::this_thread::sleep_for(50ms);
    }
    // The client stops where TLS is refused, before any AUTH.
    EXPECT_EQ(text.find(R"("result":"")"), std::string::npos) << text;
    EXPECT_EQ(text.find("C: AUTH"), std::string::npos) << text;
  }
  EXPECT_TRUE(clear.Mails().empty());
  for (const brd_test::ReceivedMail& mail : clear.Mails()) EXPECT_EQ(mail.login, "");
}

TEST_F(ApiTestJobTest, ShutdownWaitsItsWaitForAStuckJobThenGoesOn) {
  SilentPeer silent;
  json::object account = Account(silent.Port());
  account["timeout"] = 120000;
  const std::string id =
      StartJob("send-test-email", json::object{{"to", "a@b.test"}, {"account", account}});
  EXPECT_EQ(Admin("GET", "/api/test-result?id=" + id).body, R"({"status":"pending"})");
  const auto start = std::chrono::steady_clock::now();
  server_->Stop();
  server_.reset();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kShutdownWait);
  EXPECT_LT(waited, 60s);
  silent.Close();  // the job ends on its own thread once its peer is gone
}

// Every reply an Operator or an Observer can read, against every secret value an Administrator
// stored: the account passwords, an endpoint's header of each credential kind the
// configuration masks, the stored secrets behind an endpoint's and an e-mail account's
// password, the archive's passwords and an ODBC connection string's password. The Operator
// runs the test jobs of the stored endpoints and account (with what the Operator reads of
// them, masks and all); both roles read every GET resource of the table. No secret appears in
// a reply or a transcript, nor in the server's log; a cookie the peer sets appears in neither.
TEST_F(ApiTestJobTest, NoReplyToAnotherRoleCarriesAStoredSecret) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  brd_test::LogCapture log;
  const std::string api_secret = "Api-Secret-77", smtp_secret = "Smtp-Secret-42";
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "apipw", "", api_secret));
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "smtppw", "", smtp_secret));
  struct StoredHeader {
    const char* name;
    const char* value;
    const char* secret;  // what must not be seen
  };
  const StoredHeader stored_headers[] = {
      {"Authorization", "Bearer Authz-Secret-1", "Authz-Secret-1"},
      {"Proxy-Authorization", "Basic UHJveHktU2VjcmV0LTI=", "UHJveHktU2VjcmV0LTI="},
      {"Cookie", "s=Cookie-Secret-3", "Cookie-Secret-3"},
      {"X-Api-Key", "Key-Secret-4", "Key-Secret-4"},
      {"X-Auth-Token", "Token-Secret-5", "Token-Secret-5"},
      {"X-Session-Id", "Session-Secret-6", "Session-Secret-6"},
      {"X-Signature", "Signature-Secret-7", "Signature-Secret-7"},
      {"X-Client-Secret", "Client-Secret-8", "Client-Secret-8"},
      {"X-Credential", "Credential-Secret-9", "Credential-Secret-9"},
      {"X-Password", "Password-Secret-10", "Password-Secret-10"},
  };
  std::string headers = "X-Trace: plain";
  std::vector<std::string> secrets = {api_secret,
                                      smtp_secret,
                                      core::EncodeBase64("u:" + api_secret),
                                      core::EncodeBase64(smtp_secret),
                                      "Zip-Secret-11",
                                      "Run-Secret-12",
                                      "Odbc-Secret-13",
                                      "Reply-Cookie-14",
                                      Password("admin"),
                                      Password("operator"),
                                      Password("observer")};
  for (const StoredHeader& h : stored_headers) {
    headers += std::string("\r\n") + h.name + ": " + h.value;
    secrets.push_back(h.secret);
  }

  brd_test::SmtpSinkOptions options;
  options.login = "user1";
  options.password = smtp_secret;
  brd_test::SmtpSink sink(options);
  ASSERT_TRUE(sink.Running());
  // A plain and a TLS peer (its CA trusted through the server's environment, as a system's
  // trust store would be); both answer with a cookie of their own.
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  struct TrustGuard {
    ~TrustGuard() { ::unsetenv("SSL_CERT_FILE"); }
  } trust_guard;
  brd_test::HttpRecorder peer;
  brd_test::HttpRecorder tls_peer(pki.server_cert, pki.server_key);
  for (brd_test::HttpRecorder* p : {&peer, &tls_peer}) {
    ASSERT_NE(p->Port(), 0) << p->Output();
    p->SetReplyScript(std::vector<brd_test::RecorderReply>(
        4, brd_test::RecorderReply{200, "ok", {{"Set-Cookie", "sid=Reply-Cookie-14; Path=/"}}}));
  }
  json::object account = Account(sink.Port());
  account["login"] = "user1";
  account["password"] = "%smtppw%";
  ConfigureAccounts(
      json::array{account},
      json::array{
          json::object{{"name", "keys"}, {"server", peer.Url()}, {"headers", headers}},
          json::object{{"name", "keys-tls"}, {"server", tls_peer.Url()}, {"headers", headers}},
          json::object{{"name", "basic"}, {"server", peer.Url()}, {"authentication", 1},
                       {"username", "u"}, {"password", "%apipw%"}},
          json::object{{"name", "basic-tls"}, {"server", tls_peer.Url()}, {"authentication", 1},
                       {"username", "u"}, {"password", "%apipw%"}}});
  {
    const fs::path file = core::GetServerConfigDir(false) / "server.config.json";
    auto config = core::ReadJsonFile(file);
    ASSERT_TRUE(config);
    config->as_object()["storage"] = json::object{
        {"supervisor",
         json::object{{"archive", json::object{{"enable", false},
                                               {"password", "Zip-Secret-11"},
                                               {"cmd_password", "Run-Secret-12"}}}}}};
    ASSERT_TRUE(core::WriteJsonFile(file, *config));
  }
  fs::create_directories(core::GetFeatureConfigsDir(true));
  ASSERT_TRUE(core::WriteFileData(
      core::GetFeatureConfigsDir(false) / "990.json",
      R"({"kind":"EO","name":"o","active":false,)"
      R"("exp":{"connection_string":"DSN=a;PWD=Odbc-Secret-13"}})",
      core::WriteMode::Overwrite));

  std::string replies;
  const auto keep = [&replies](const HttpResult& r) { replies += r.headers + r.body + "\n"; };
  const std::string operator_sid = Login("operator");
  const std::string observer_sid = Login("observer");
  // The Operator's test jobs of what it reads of the stored records.
  const HttpResult config = Call(operator_sid, "GET", "/api/server-config");
  ASSERT_EQ(config.status, 200);
  keep(config);
  const json::value masked = ParseReply(config.body);
  ASSERT_TRUE(masked.is_object()) << config.body;
  int sent = 0;
  for (const json::value& endpoint : masked.at("http_endpoints").as_array()) {
    const HttpResult r =
        Call(operator_sid, "POST", "/api/send-test-http-request",
             json::serialize(json::object{{"endpoint", endpoint}, {"resource", "/x"}}));
    keep(r);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string done =
        PollDone(std::string(ParseReply(r.body).at("id").as_string()), 60s, operator_sid);
    EXPECT_NE(done.find(R"("kind":"http")"), std::string::npos) << done;
    EXPECT_NE(done.find("S: Set-Cookie"), std::string::npos) << done;
    replies += done + "\n";
    ++sent;
  }
  {
    const HttpResult r = Call(
        operator_sid, "POST", "/api/send-test-email",
        json::serialize(json::object{{"to", "a@b.test"},
                                     {"account", masked.at("email_accounts").at(0)}}));
    keep(r);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string done =
        PollDone(std::string(ParseReply(r.body).at("id").as_string()), 60s, operator_sid);
    EXPECT_NE(done.find(R"("kind":"email")"), std::string::npos) << done;
    replies += done + "\n";
  }
  // The stored values really went out, over HTTP and HTTPS: the transcripts had them to hide.
  for (const brd_test::HttpRecorder* p : {&peer, &tls_peer}) {
    const auto requests = p->Requests();
    ASSERT_EQ(requests.size(), 2u) << p->Output();
    EXPECT_EQ(requests[0].Header("X-Api-Key").value_or(""), "Key-Secret-4");
    EXPECT_NE(requests[1].Header("Authorization").value_or(""), "");
  }
  EXPECT_EQ(sent, 4);
  EXPECT_NE(replies.find("TLS handshake OK"), std::string::npos);
  ASSERT_TRUE(sink.WaitForMails(1));
  EXPECT_EQ(sink.Mails()[0].login, "user1");

  // Every GET of the table, by both roles.
  std::set<std::string> seen;
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    if (row.verb != core::ApiVerb::kGet || !seen.insert(std::string(row.resource)).second)
      continue;
    for (const std::string& sid : {operator_sid, observer_sid})
      keep(Call(sid, "GET", "/api/" + std::string(row.resource) + "?id=990&name=x&tm=1"));
  }
  EXPECT_GT(seen.size(), 50u);
  keep(Call(operator_sid, "GET", "/api/feature?id=990"));

  for (const std::string& secret : secrets) {
    EXPECT_EQ(replies.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.Text().find(secret), std::string::npos) << secret << " in the log";
  }
}

}  // namespace
