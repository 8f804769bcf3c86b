// The HTTP(S) request sender against real peers: a python3 http.server that records what it
// receives (plain, and over TLS with the test CA trusted through SSL_CERT_FILE), openssl
// s_server speaking TLS 1.3 only, and a listener that never answers.

#include "features/exprt_http.h"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/core_common.h"
#include "core/secrets.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/short_wait.h"
#include "tests/support/test_pki.h"
#include "tests/support/udp_peer.h"

namespace feature {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::HttpRecorder;
using brd_test::RecordedRequest;
using boost::system::error_code;

// Checks, from the log helpers up to whole exchanges, how an endpoint's settings become an HTTP
// request and what the sender gives back. The first tests call the string helpers, BuildRequest
// and MakeTarget directly; the later ones pass an endpoint to SendRequest and compare its outcome
// and log with what a peer recorded. The TLS fixture extends the plain one by pointing
// SSL_CERT_FILE at a CA, which is state of the whole process and has to be set before the request
// is sent. Log checks go through Lines, which splits at line feeds, keeps empty lines and returns
// one empty string for an empty log.
std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = log.find('\n', start);
    // On the last line end is npos, so the count is far larger than what is left and substr stops
    // at the end of the string. "a\nb" gives substr(0, 1), then everything from index 2.
    lines.push_back(log.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Only the name and server are set; the other fields keep the defaults of HttpEndpoint, and a test
// overrides just those it is about.
HttpEndpoint Endpoint(const std::string& server) {
  HttpEndpoint e;
  e.name = "ep";
  e.server = server;
  return e;
}

TEST(ExprtHttpErr, Messages) {
  EXPECT_STREQ(ExprtHttpErrCat().name(), "Send HTTP Requests");
  const error_code forbidden = ExprtHttpErr::ForbiddenTargetChar;
  EXPECT_EQ(forbidden.message(),
            "Resource path contains characters that are not allowed in an HTTP request target.");
  EXPECT_EQ(error_code(ExprtHttpErr::BadStatus).message(),
            "HTTP response status is not successful.");
  // Numbers the category has no text for still have to yield a message, so they are paired with
  // the category directly instead of going through the enum.
  EXPECT_EQ(error_code(1, ExprtHttpErrCat()).message(), "Unknown");
  EXPECT_EQ(error_code(10, ExprtHttpErrCat()).message(), "Unknown");
}

TEST(ExprtHttpLog, RedactAuthorization) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A value without a space has no leading scheme word to show, so it is masked whole. "Bearer a b
  // c" shows that the mask covers everything after the first space, not just the next word.
  const Case cases[] = {{"Basic dXNlcjpwdw==", "Basic <redacted>"},
                        {"Bearer a b c", "Bearer <redacted>"},
                        {"token-without-space", "<redacted>"},
                        {"", "<redacted>"},
                        {" leading", "<redacted>"},
                        {" two spaces", " <redacted>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactAuthorization(c.in), c.out);
  }
}

TEST(ExprtHttpLog, AppendLogLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string text;
    std::string after;
  };
  // The line feed goes in front of an entry, and only when the log already holds text, so no log
  // here ends in a stray line feed. Each CR LF pair counts as one line end, while a CR on its own
  // is ordinary text.
  const Case cases[] = {
      {"first entry has no line feed before it", "", "one", "C: one"},
      {"entries after earlier ones", "* x", "a\nb", "* x\nC: a\nC: b"},
      {"CR LF lines, final line feed gives no entry", "", "a\r\nb\r\n", "C: a\nC: b"},
      {"empty line between header and body", "", "h: v\r\n\r\nbody", "C: h: v\nC: \nC: body"},
      {"a lone CR inside a line stays", "", "a\rb\n", "C: a\rb"},
      {"empty text adds nothing", "* x", "", "* x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = c.before;
    AppendLogLines(log, "C: ", c.text);
    EXPECT_EQ(log, c.after);
  }
  std::string log;
  AppendLogLine(log, "* ", "Connected");
  // A single entry is written even when its text is empty, leaving the bare prefix, whereas
  // AppendLogLines adds nothing for empty text.
  AppendLogLine(log, "! ", "");
  EXPECT_EQ(log, "* Connected\n! ");
}

// The data root is needed because a password such as %pw% is looked up among the secrets stored
// under GetSecretsDir.
class ExprtHttpBuildTest : public brd_test::DataRootTest {};

TEST_F(ExprtHttpBuildTest, MethodsHeaderOrderAndReplacement) {
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "pw", "", "s3cret"));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    HttpEndpoint e;
    const char* method;
    Headers headers;
  };
  const auto ep = [](const char* type, const char* ua, const char* ct, const char* headers,
                     int auth = 0, const char* user = "", const char* password = "") {
    HttpEndpoint e;
    e.request_type = type;
    e.user_agent = ua;
    e.content_type = ct;
    e.headers = headers;
    e.authentication = auth;
    e.username = user;
    e.password = password;
    return e;
  };
  // Basic credentials encode the user, a colon and the password, and the colon stays when the
  // password is empty. No secret called nope is written, so for that row the literal text %nope%
  // is what gets encoded.
  const std::string basic_empty = "Basic " + core::EncodeBase64("user:");
  const std::string basic_secret = "Basic " + core::EncodeBase64("user:s3cret");
  const std::string basic_missing = "Basic " + core::EncodeBase64("user:%nope%");
  // PUT is the one method kept, in either letter case; other types fall back to POST. Headers
  // start as Host, User-Agent, Content-Type, then come the endpoint's lines, then Authorization. A
  // line whose name is already present, ignoring case, removes the old field and goes to the end:
  // Content-Type moves from third place to behind X-A, and "x-b: 2" replaces "X-B: 1" with its own
  // spelling. CR and LF are dropped from the agent and type because a line break inside a value
  // would begin another header line.
  const Case cases[] = {
      {"put in small letters", ep("put", "ua", "ct", ""), "PUT",
       {{"Host", "h:1"}, {"User-Agent", "ua"}, {"Content-Type", "ct"}}},
      {"GET sends POST", ep("GET", "", "", ""), "POST",
       {{"Host", "h:1"}, {"User-Agent", ""}, {"Content-Type", ""}}},
      {"DELETE sends POST", ep("DELETE", "", "", ""), "POST",
       {{"Host", "h:1"}, {"User-Agent", ""}, {"Content-Type", ""}}},
      {"CR and LF removed from agent and type",
       ep("", "agent\r\nX-Injected: 1", "text/plain\n\rX-Other: 2", ""), "POST",
       {{"Host", "h:1"}, {"User-Agent", "agentX-Injected: 1"},
        {"Content-Type", "text/plainX-Other: 2"}}},
      {"header lines: trimmed, replacing, skipped",
       ep("POST", "ua", "ct",
          "X-A:  v  \r\nContent-Type: text/x\nno colon here\n: no name\r\n\r\nX-B: 1\nx-b: 2"),
       "POST",
       {{"Host", "h:1"}, {"User-Agent", "ua"}, {"X-A", "v"}, {"Content-Type", "text/x"},
        {"x-b", "2"}}},
      {"a line replaces Host and moves it", ep("", "ua", "ct", "host: other:2"), "POST",
       {{"User-Agent", "ua"}, {"Content-Type", "ct"}, {"host", "other:2"}}},
      {"Basic with an empty password", ep("", "ua", "ct", "", 1, "user", ""), "POST",
       {{"Host", "h:1"}, {"User-Agent", "ua"}, {"Content-Type", "ct"},
        {"Authorization", basic_empty}}},
      {"Basic with the secret expanded", ep("", "ua", "ct", "", 1, "user", "%pw%"), "POST",
       {{"Host", "h:1"}, {"User-Agent", "ua"}, {"Content-Type", "ct"},
        {"Authorization", basic_secret}}},
      {"a missing secret stays as written", ep("", "ua", "ct", "", 1, "user", "%nope%"), "POST",
       {{"Host", "h:1"}, {"User-Agent", "ua"}, {"Content-Type", "ct"},
        {"Authorization", basic_missing}}},
      {"authentication 0 sends none", ep("", "ua", "ct", "", 0, "user", "pw"), "POST",
       {{"Host", "h:1"}, {"User-Agent", "ua"}, {"Content-Type", "ct"}}},
      {"authentication 2 sends none, a line may", ep("", "ua", "ct", "Authorization: X", 2),
       "POST", {{"Host", "h:1"}, {"User-Agent", "ua"}, {"Content-Type", "ct"},
                {"Authorization", "X"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExprtHttp::Request r = ExprtHttp::BuildRequest(c.e, "h:1", "/t?a=1");
    EXPECT_EQ(std::string(r.method_string()), c.method);
    // Beast writes the version as major times ten plus minor, so 11 stands for HTTP/1.1.
    EXPECT_EQ(r.version(), 11u);
    EXPECT_EQ(std::string(r.target()), "/t?a=1");
    Headers got;
    // Copying the fields into a vector of pairs makes the comparison depend on their order and on
    // the spelling of their names, which a lookup by name would hide. Content-Length is not
    // expected yet, as no body has been attached.
    for (const auto& f : r) got.emplace_back(std::string(f.name_string()), std::string(f.value()));
    EXPECT_EQ(got, c.headers);
  }
}

TEST(ExprtHttpTarget, UrlForms) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* host_and_port;
    unsigned short port;
  };
  // host_and_port keeps the host as written and has a port only if the URL names one, while port
  // falls back to 443 or 80. Host is the decoded form: %68 is "h", so "local%68ost" becomes
  // "localhost" there but stays escaped in host_and_port. User information is left out of both,
  // and IPv6 brackets are kept in both.
  const Case cases[] = {
      {"https://localhost/some/path?q=1#f", true, "localhost", "localhost", 443},
      {"HTTPS://127.0.0.1:8443", true, "127.0.0.1", "127.0.0.1:8443", 8443},
      {"http://user:pw@127.0.0.1:8080/x", false, "127.0.0.1", "127.0.0.1:8080", 8080},
      {"http://127.0.0.1", false, "127.0.0.1", "127.0.0.1", 80},
      {"Http://local%68ost:81/", false, "localhost", "local%68ost:81", 81},
      {"http://[::1]:82/", false, "[::1]", "[::1]:82", 82},
      {"ftp://127.0.0.1:21", false, "127.0.0.1", "127.0.0.1:21", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    asio::io_context ioc;
    auto t = ExprtHttp::MakeTarget(c.url, ioc);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->host_and_port, c.host_and_port);
    // An empty list would let the loop below pass without checking a single address.
    ASSERT_FALSE(t->addresses.empty());
    for (const auto& a : t->addresses) {
      EXPECT_EQ(a.port(), c.port);
      EXPECT_TRUE(a.address().is_loopback()) << a.address().to_string();
    }
  }
  // These fail in turn for having no scheme, being empty, a space in the host, an empty scheme and
  // an unclosed bracket.
  for (const char* bad : {"localhost/x", "", "http://exa mple/", "://x", "http://[::1/"}) {
    SCOPED_TRACE(bad);
    asio::io_context ioc;
    EXPECT_FALSE(ExprtHttp::MakeTarget(bad, ioc));
  }
}

// A plain peer in every test; TLS tests make their own.
class ExprtHttpSendTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test sends to port 0, and
    // the recorder's output explains why it did not start.
    ASSERT_NE(plain_.Port(), 0) << plain_.Output();
  }
  // The variable outlives the fixture object, so it is removed here to keep one test's CA from
  // deciding what the next test in the process trusts. Unsetting it when it was never set does no
  // harm.
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    DataRootTest::TearDown();
  }

  HttpRecorder plain_;
};

TEST_F(ExprtHttpSendTest, TheServerReceivesWhatTheEndpointSays) {
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "pw", "", "s3cret"));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string host = "127.0.0.1:" + std::to_string(plain_.Port());
  struct Case {
    const char* name;
    const char* type;
    const char* headers;
    int auth;
    const char* password;
    const char* target;
    const char* body;
    const char* method;
    Headers expected;
  };
  // Content-Length comes last and counts the body's bytes: "hello" gives 5, "{}" gives 2, and an
  // empty body still sends 0. The rest follows the order BuildRequest produces.
  const Case cases[] = {
      {"PUT with a body", "put", "", 0, "", "/a/b?c=d", "hello", "PUT",
       {{"Host", host}, {"User-Agent", "agent"}, {"Content-Type", "text/plain"},
        {"Content-Length", "5"}}},
      {"POST with an empty body", "", "", 0, "", "/empty", "", "POST",
       {{"Host", host}, {"User-Agent", "agent"}, {"Content-Type", "text/plain"},
        {"Content-Length", "0"}}},
      {"escaped space sent unchanged", "POST", "", 0, "", "/a%20b", "x", "POST",
       {{"Host", host}, {"User-Agent", "agent"}, {"Content-Type", "text/plain"},
        {"Content-Length", "1"}}},
      {"header lines in order, later ones replacing", "",
       "X-A:  v  \r\nContent-Type: t/x\nX-B: 1\nx-b: 2", 0, "", "/h", "{}", "POST",
       {{"Host", host}, {"User-Agent", "agent"}, {"X-A", "v"}, {"Content-Type", "t/x"},
        {"x-b", "2"}, {"Content-Length", "2"}}},
      {"Basic from the secret", "", "", 1, "%pw%", "/auth", "", "POST",
       {{"Host", host}, {"User-Agent", "agent"}, {"Content-Type", "text/plain"},
        {"Authorization", "Basic " + core::EncodeBase64("user:s3cret")},
        {"Content-Length", "0"}}},
      {"Basic with an empty password", "", "", 1, "", "/auth", "", "POST",
       {{"Host", host}, {"User-Agent", "agent"}, {"Content-Type", "text/plain"},
        {"Authorization", "Basic dXNlcjo="}, {"Content-Length", "0"}}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpEndpoint e = Endpoint(plain_.Url());
    e.request_type = c.type;
    e.user_agent = "agent";
    e.content_type = "text/plain";
    e.headers = c.headers;
    e.authentication = c.auth;
    e.username = "user";
    e.password = c.password;
    const auto r = ExprtHttp::SendRequest(e, c.target, c.body, false);
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.outcome->status, 200);
    EXPECT_TRUE(r.log.empty());
    const std::vector<RecordedRequest> got = plain_.Requests();
    // The recorder keeps the requests of earlier rows, so the total has to grow by exactly one per
    // call. A request sent twice or not at all would show up here.
    ASSERT_EQ(got.size(), ++seen);
    EXPECT_EQ(got.back().method, c.method);
    EXPECT_EQ(got.back().target, c.target);
    EXPECT_EQ(got.back().headers, c.expected);
    EXPECT_EQ(got.back().body, c.body);
  }
}

TEST_F(ExprtHttpSendTest, ForbiddenTargetCharactersSendNothing) {
  // The last target is built with an explicit length of 4, because a string made from the bare
  // literal would end at the NUL and be just "/a".
  for (const std::string& target :
       {std::string("/a b"), std::string("/a\tb"), std::string("/a\nb"), std::string("/a\rb"),
        std::string("/a\0b", 4)}) {
    const auto r = ExprtHttp::SendRequest(Endpoint(plain_.Url()), target, "body", true);
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error(), ExprtHttpErr::ForbiddenTargetChar);
    // The connecting entry is written before the target is checked, but there is no "* Connected"
    // entry: the call gives up before any connection is made.
    EXPECT_EQ(r.log, "* Connecting to " + plain_.Url() +
                         "\n! Resource path contains characters that are not allowed in an "
                         "HTTP request target.");
  }
  EXPECT_TRUE(plain_.Requests().empty());
}

TEST_F(ExprtHttpSendTest, EveryStatusIsAReplyWithItsBody) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{204, ""}, {302, "moved"}, {404, "Not Found"},
                        {503, std::string(1000, 'x')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    plain_.SetReply(c.status, c.body);
    // SendRequest hands back whatever status arrives, and a 302 is returned rather than followed.
    // Deciding which statuses count as failures is left to its caller.
    const auto r = ExprtHttp::SendRequest(Endpoint(plain_.Url()), "/s", "", false);
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.outcome->status, c.status);
    EXPECT_EQ(r.outcome->body, c.body);
  }
}

TEST_F(ExprtHttpSendTest, PlainLogHasNoHandshakeLine) {
  plain_.SetReply(201, "made");
  HttpEndpoint e = Endpoint(plain_.Url());
  e.user_agent = "agent";
  const auto r = ExprtHttp::SendRequest(e, "/p", "abc", true);
  ASSERT_TRUE(r.outcome) << r.log;
  const std::vector<std::string> lines = Lines(r.log);
  // The reply's header lines are the server's own, so the log length is only bounded from below.
  // Ten entries are enough for the indexes used here, and the body is checked as the last entry.
  ASSERT_GE(lines.size(), 10u) << r.log;
  EXPECT_EQ(lines[0], "* Connecting to " + plain_.Url());
  EXPECT_EQ(lines[1], "* Connected");
  EXPECT_EQ(lines[2], "C: POST /p HTTP/1.1");
  EXPECT_EQ(lines[3], "C: Host: 127.0.0.1:" + std::to_string(plain_.Port()));
  EXPECT_EQ(lines[4], "C: User-Agent: agent");
  EXPECT_EQ(lines[5], "C: Content-Type: ");
  EXPECT_EQ(lines[6], "C: Content-Length: 3");
  EXPECT_EQ(lines[7], "C: ");
  EXPECT_EQ(lines[8], "C: abc");
  EXPECT_EQ(lines[9], "S: HTTP/1.1 201 Created");
  EXPECT_EQ(lines.back(), "S: made");
  EXPECT_EQ(r.log.find("TLS"), std::string::npos);
}

TEST_F(ExprtHttpSendTest, AHeaderTooLargeIsAnErrorNotAnException) {
  struct Case {
    const char* name;
    std::string headers;
  };
  // Beast keeps field sizes in 16 bits, so a value of 70000 characters is over the limit of 65535.
  // A name of 65534 characters would still fit that number but is refused too.
  const Case cases[] = {{"value", "X-Big: " + std::string(70000, 'v')},
                        {"name", std::string(65534, 'N') + ": v"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpEndpoint e = Endpoint(plain_.Url());
    e.headers = c.headers;
    const auto r = ExprtHttp::SendRequest(e, "/big", "", true);
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error(), boost::beast::http::error::header_limit);
    // The failure output is cut to 200 characters because a log could contain the huge header
    // itself.
    EXPECT_TRUE(Lines(r.log).back().starts_with("! ")) << r.log.substr(0, 200);
  }
  EXPECT_TRUE(plain_.Requests().empty());
}

TEST_F(ExprtHttpSendTest, ConcurrentCallsShareNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector is sized before the first thread
  // starts, so no lock is needed. With vector<bool>, neighbouring elements would share a byte and
  // the writes would race.
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while earlier threads are still
    // running; everything else is shared by reference and lives until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string body = "t" + std::to_string(t) + "-" + std::to_string(i);
        // Threads 0 and 2 ask for a log and 1 and 3 do not, so both ways of calling run at the
        // same time.
        const auto r = ExprtHttp::SendRequest(Endpoint(plain_.Url()), "/c", body, t % 2 == 0);
        if (r.outcome && r.outcome->status == 200) ++ok[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kEach) << "thread " << t;
  std::set<std::string> bodies;
  for (const RecordedRequest& r : plain_.Requests()) bodies.insert(r.body);
  // The bodies run from "t0-0" to "t3-4", so 4 * 5 = 20 distinct strings have to arrive. A body
  // mixed up between threads would leave one of them missing.
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kThreads * kEach));
}

// With the step limit shortened; the production value is checked with the other waits in
// tests/core.
TEST_F(ExprtHttpSendTest, AServerThatNeverAnswersTimesOut) {
  constexpr auto kStep = std::chrono::seconds(3);
  // The shortened wait is a named object so that it stays in force until SendRequest has returned.
  const brd_test::ShortWait step(core::WaitId::HttpExportStep, kStep);
  // Connections complete in the listen queue; nothing is ever accepted or answered.
  asio::io_context ioc;
  // Port 0 lets the system pick a free port, which is read back for the URL. The constructor also
  // binds and listens, so connecting succeeds although the io_context never runs.
  asio::ip::tcp::acceptor silent(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  const auto start = std::chrono::steady_clock::now();
  const auto r = ExprtHttp::SendRequest(Endpoint(url), "/", "x", true);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.outcome);
  EXPECT_EQ(r.outcome.error(), boost::beast::error::timeout);
  EXPECT_GE(took, kStep);
  // Multiplying before dividing keeps the whole seconds exact: 3 * 8 / 3 is 8, so the call must
  // take at least 3 seconds and less than 8. Three timeouts in a row would need 9.
  EXPECT_LT(took, kStep * 8 / 3) << "one step timed out, not several";
  EXPECT_EQ(Lines(r.log).back(), "! " + r.outcome.error().message());
}

TEST_F(ExprtHttpSendTest, ARefusedConnectionIsTheSocketError) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  const auto r =
      ExprtHttp::SendRequest(Endpoint("http://127.0.0.1:" + std::to_string(port)), "/", "", true);
  ASSERT_FALSE(r.outcome);
  EXPECT_EQ(r.outcome.error(), asio::error::connection_refused);
  // The two entries are the connecting line and the error; a "* Connected" entry would make three.
  EXPECT_EQ(Lines(r.log).size(), 2u) << r.log;
}

class ExprtHttpsTest : public ExprtHttpSendTest {
 protected:
  void SetUp() override {
    ExprtHttpSendTest::SetUp();
    ASSERT_TRUE(pki_.Ok());
    Trust(pki_.ca_cert);
  }
  // The last argument makes setenv overwrite an earlier value, which the certificate test relies
  // on when it switches the trusted file between rows.
  static void Trust(const fs::path& bundle) { ::setenv("SSL_CERT_FILE", bundle.c_str(), 1); }

  const brd_test::TestPki& pki_ = brd_test::GetTestPki();
};

TEST_F(ExprtHttpsTest, TheLogFollowsTheExchangeWithCredentialsRedacted) {
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "pw", "", "s3cret"));
  HttpRecorder tls(pki_.server_cert, pki_.server_key);
  ASSERT_NE(tls.Port(), 0) << tls.Output();
  tls.SetReply(200, "fine");
  const std::string port = std::to_string(tls.Port());
  struct Case {
    const char* name;
    std::string url;
    std::string headers;
    std::string host;
  };
  // The path and query in the server URL are logged in the first entry but not sent, as the target
  // comes from the call's own argument. Both rows end up with the same Authorization value, once
  // built from the user and secret and once taken from a header line.
  const Case cases[] = {
      {"by name, own Basic", "https://localhost:" + port + "/ignored?x", "", "localhost:" + port},
      {"HTTPS in capitals, IP literal, Basic set by a line", "HTTPS://127.0.0.1:" + port,
       "Authorization: Basic " + core::EncodeBase64("user:s3cret"), "127.0.0.1:" + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpEndpoint e = Endpoint(c.url);
    e.user_agent = "agent";
    e.content_type = "application/json";
    e.headers = c.headers;
    e.authentication = c.headers.empty() ? 1 : 0;
    e.username = "user";
    e.password = "%pw%";
    const auto r = ExprtHttp::SendRequest(e, "/in", "{\"a\":1}", true);
    ASSERT_TRUE(r.outcome) << r.log;
    EXPECT_EQ(r.outcome->status, 200);
    EXPECT_EQ(r.outcome->body, "fine");
    const std::vector<std::string> lines = Lines(r.log);
    // Three progress entries, the request line, five headers, the empty line and the body make 11,
    // and the reply adds at least one more.
    ASSERT_GE(lines.size(), 12u) << r.log;
    EXPECT_EQ(lines[0], "* Connecting to " + c.url);
    EXPECT_EQ(lines[1], "* Connected");
    EXPECT_EQ(lines[2], "* TLS handshake OK");
    EXPECT_EQ(lines[3], "C: POST /in HTTP/1.1");
    EXPECT_EQ(lines[4], "C: Host: " + c.host);
    const auto auth = std::find(lines.begin(), lines.end(), "C: Authorization: Basic <redacted>");
    EXPECT_NE(auth, lines.end()) << r.log;
    EXPECT_EQ(lines.back(), "S: fine");
    const auto first_reply = std::find_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("S: "); });
    EXPECT_EQ(*first_reply, "S: HTTP/1.1 200 OK");
    // The range starts at the request line, after the three progress entries, and ends before the
    // first reply entry, so nothing else may be mixed into the request.
    EXPECT_TRUE(std::all_of(lines.begin() + 3, first_reply,
                            [](const std::string& l) { return l.starts_with("C: "); }));
    EXPECT_EQ(r.log.find("s3cret"), std::string::npos);
    // Base64 is reversible, so the encoded credentials must stay out of the log just as the plain
    // password does.
    EXPECT_EQ(r.log.find(core::EncodeBase64("user:s3cret")), std::string::npos);
    ASSERT_FALSE(tls.Requests().empty());
    // The server still gets the real value, which shows that redaction touches the log and not the
    // request.
    EXPECT_EQ(tls.Requests().back().Header("Authorization"),
              "Basic " + core::EncodeBase64("user:s3cret"));
    EXPECT_EQ(tls.Requests().back().Header("Host"), c.host);
  }
}

TEST_F(ExprtHttpsTest, CertificatesThatDoNotVerifyFailWithTheReason) {
  const fs::path dir = brd_test::ProgramDataDir() / "certs";
  fs::create_directories(dir);
  brd_test::SelfSignedSpec spec;
  spec.subject = "/CN=other.test";
  spec.alt_names = "DNS:other.test";
  const brd_test::SelfSignedFiles other = brd_test::MakeSelfSigned(dir, "other", spec);
  ASSERT_FALSE(other.cert.empty());
  // The CA and the other certificate itself trusted: its chain verifies, its name does not.
  const fs::path bundle = dir / "bundle.pem";
  // The certificate is self-signed, so it has to be trusted itself for the chain to pass. Only
  // then is the name or address the check that fails; otherwise the self-signed error would be the
  // reason reported, as in the last row.
  brd_test::WriteText(bundle, brd_test::JoinPemFiles(pki_.ca_cert, other.cert));

  HttpRecorder peer(other.cert, other.key);
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  struct Case {
    const char* name;
    fs::path trusted;
    std::string host;
    int verify_error;
  };
  const Case cases[] = {
      {"another name", bundle, "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
      {"another address", bundle, "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"not trusted", pki_.ca_cert, "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trust(c.trusted);
    const auto r = ExprtHttp::SendRequest(Endpoint(peer.Url(c.host)), "/", "", true);
    ASSERT_FALSE(r.outcome);
    const std::vector<std::string> lines = Lines(r.log);
    // The TCP connection succeeds and the handshake does not, so the log stops at the third entry,
    // without "* TLS handshake OK".
    ASSERT_EQ(lines.size(), 3u) << r.log;
    EXPECT_EQ(lines[1], "* Connected");
    // The text in parentheses is OpenSSL's verification result, which the log adds to the message
    // of the returned error.
    EXPECT_EQ(lines[2], "! " + r.outcome.error().message() + " (" +
                            X509_verify_cert_error_string(c.verify_error) + ")");
  }
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(ExprtHttpsTest, AServerOfTls13OnlyFailsTheHandshake) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const fs::path out = brd_test::ProgramDataDir() / "s_server.txt";
  brd_test::ConsoleRun server(
      "/usr/bin/env", out, brd_test::ConsoleRun::Input::Pipe,
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
       pki_.server_cert.string(), "-key", pki_.server_key.string(), "-tls1_3", "-www"});
  ASSERT_TRUE(server.Started());
  // s_server prints ACCEPT once it is listening. Connecting sooner could be refused, and the error
  // would then belong to the system category and not to SSL.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return brd_test::ReadText(out).find("ACCEPT") != std::string::npos; }, 20s))
      << brd_test::ReadText(out);
  const auto r = ExprtHttp::SendRequest(
      Endpoint("https://localhost:" + std::to_string(port)), "/", "", true);
  ASSERT_FALSE(r.outcome);
  EXPECT_EQ(r.outcome.error().category(), asio::error::get_ssl_category()) << r.log;
  const std::vector<std::string> lines = Lines(r.log);
  ASSERT_EQ(lines.size(), 3u) << r.log;
  // No certificate check failed here, so the entry is the bare error message without a reason in
  // parentheses.
  EXPECT_EQ(lines[2], "! " + r.outcome.error().message());
}

}  // namespace
}  // namespace feature
