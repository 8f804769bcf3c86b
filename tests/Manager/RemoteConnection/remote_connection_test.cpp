// The management API client against a scripted peer (python3 http.server, plain and over TLS):
// what it sends, the session cookie, the retry rules, the reply limits, the body's time limit
// (a wait without data) and the certificate checks; and its small routines.

#include "Manager/RemoteConnection/remote_connection.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <boost/system/errc.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/data_root.h"
#include "tests/support/http_recorder.h"
#include "tests/support/short_wait.h"
#include "tests/support/test_pki.h"
#include "tests/support/udp_peer.h"

namespace {

using boost::system::error_code;
using brd_test::HttpRecorder;
using brd_test::RecordedRequest;
using brd_test::RecorderReply;

// Runs the management API client against a local scripted peer and compares both sides: what the
// client returns, and the requests the peer recorded. A test starts an HttpRecorder, logs in
// through ConnectTo, then sets a reply script and sends requests that use it up in order. The
// peer's list of requests goes on growing over all scripts, so the login comes first in it and its
// length proves whether something was repeated. The tests of escaping, cookie parsing and error
// categories need no peer, and the TLS tests start a peer with its own certificate for each
// connection.
TEST(UrlEscape, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b?c=d&e#f", "a%2Fb%3Fc%3Dd%26e%23f"},
      {"100%+", "100%25%2B"},
      {"\xC3\xA4", "%C3%A4"},          // ä
      {"\xE2\x82\xAC", "%E2%82%AC"},  // €
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {std::string("a\0b", 3), "a%00b"},
      {"\r\n\t", "%0D%0A%09"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEscape(c.in), c.out) << c.in;
}

// The result is the whole pair, ready to be sent back as a Cookie header. "sid=" counts only at
// the start of a part, that is, at the beginning or after a semicolon. So 'xsid=1; sid=2' gives
// 'sid=2', and 'other=sid=1' gives nothing. An empty value is still a pair.
TEST(ParseSidCookie, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"sid=abc; Path=/api/; HttpOnly", "sid=abc"},
      {"sid=abc", "sid=abc"},
      {"xsid=1; sid=2; Path=/", "sid=2"},  // the first "sid=" ends a longer name
      {"a=1;sid=z", "sid=z"},
      {"xsid=1", ""},
      {"Path=/; other=sid=1", ""},
      {"sid=", "sid="},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSidCookie(c.in), c.out) << c.in;
}

TEST(RemoteErrors, CategoriesAndMessages) {
  EXPECT_STREQ(ConnCategory().name(), "connection");
  EXPECT_EQ(ConnCategory().message(0), "");
  EXPECT_EQ(ConnCategory().message(1), "Unknown error");
  EXPECT_EQ(error_code(ConnErr::CannotConnect).message(),
            "(12029) A connection with the server could not be established");
  EXPECT_TRUE(IsConnectionError(ConnErr::Timeout));
  EXPECT_STREQ(HttpCategory().name(), "http");
  EXPECT_EQ(MakeHttpError(401).message(),
            "Authentication failed. Username or password is incorrect.");
  EXPECT_EQ(MakeHttpError(403).message(),
            "Access denied. This account is not allowed to perform this operation.");
  EXPECT_EQ(MakeHttpError(500).message(), "");
  EXPECT_FALSE(IsConnectionError(MakeHttpError(500)));
  // The name "generic" leads to the library's own category, so such server errors compare equal to
  // ordinary errc values.
  EXPECT_EQ(&ServerErrorCategory("generic"), &boost::system::generic_category());
  // The same name must give the same object each time, because error codes are equal only when
  // their categories are the same one, not when just the names match.
  EXPECT_EQ(&ServerErrorCategory("storage index"), &ServerErrorCategory("storage index"));
  EXPECT_STREQ(ServerErrorCategory("storage index").name(), "storage index");
  EXPECT_EQ(ServerErrorCategory("storage index").message(5),
            "Error 5 (storage index) on the server.");
}

// A login counts as successful only when its reply carries a sid cookie, so this header is what
// opens the session.
RecorderReply LoginOk(const std::string& sid) {
  RecorderReply r;
  r.status = 200;
  r.body = "{}";
  r.headers = {{"Set-Cookie", "sid=" + sid + "; Path=/api/; HttpOnly; SameSite=Lax"}};
  return r;
}

RecorderReply Reply(int status, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  RecorderReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class RemoteConnectionTest : public brd_test::DataRootTest {
 protected:
  // The quotation mark in the password shows whether the login body is escaped as JSON.
  ConnProps Props(std::uint16_t port) {
    ConnProps p;
    p.server = "127.0.0.1";
    p.port = port;
    p.username = "admin";
    p.password = "pa\"ss word";
    return p;
  }
  // Connects through a scripted login that gives the session "one".
  void ConnectTo(HttpRecorder& peer, RemoteConnection& connection) {
    // Uses up its script with the login, so the caller's next script starts with the caller's
    // first request. The recorded requests keep the login at index 0.
    peer.SetReplyScript({LoginOk("one")});
    auto done = connection.Connect(Props(peer.Port()));
    ASSERT_TRUE(done) << done.error().message() << peer.Output();
  }
};

// Each reply may renew the session cookie, and the next request must carry the newest one. The
// chain here is one, two, three, and then three again, since a reply without a sid leaves the
// cookie alone.
TEST_F(RemoteConnectionTest, LoginGetAndTheCookieOfEveryReply) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  EXPECT_FALSE(connection.IsOpen());
  ConnectTo(peer, connection);
  EXPECT_TRUE(connection.IsOpen());

  peer.SetReplyScript({
      Reply(200, R"({"a":1})", {{"Set-Cookie", "xsid=9; sid=two; Path=/api/"}}),
      Reply(204, "", {{"Set-Cookie", "sid=three"}}),
      Reply(200, "[]", {{"Set-Cookie", "theme=dark"}}),  // no "sid=": the cookie stays
      Reply(200, "x"),
  });
  auto first = connection.Get("general");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, R"({"a":1})");
  auto second = connection.Request("PUT", "preference?name=" + UrlEscape("a b"), R"({"v":2})");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, "");
  EXPECT_TRUE(connection.Delete("x"));
  EXPECT_TRUE(connection.Get("y"));

  const std::vector<RecordedRequest> got = peer.Requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/login");
  EXPECT_EQ(got[0].body, R"({"username":"admin","password":"pa\"ss word"})");
  // No session exists yet, so the login goes out without a cookie.
  EXPECT_FALSE(got[0].Header("Cookie"));
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  // Each row shows the cookie set by the reply before it: the GET still sends 'one', and its reply
  // makes the PUT send 'two'.
  const struct {
    const char* method;
    const char* target;
    const char* cookie;
  } expected[] = {{"GET", "/api/general", "sid=one"},
                  {"PUT", "/api/preference?name=a%20b", "sid=two"},
                  {"DELETE", "/api/x", "sid=three"},
                  {"GET", "/api/y", "sid=three"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The login is at index 0, so the row i belongs to request i + 1.
    EXPECT_EQ(got[i + 1].method, expected[i].method);
    EXPECT_EQ(got[i + 1].target, expected[i].target);
    EXPECT_EQ(got[i + 1].Header("Cookie"), expected[i].cookie);
    // A body goes as JSON by its type (the server takes no other); a request without one has
    // no type.
    if (got[i + 1].body.empty())
      EXPECT_FALSE(got[i + 1].Header("Content-Type"));
    else
      EXPECT_EQ(got[i + 1].Header("Content-Type"), "application/json");
    EXPECT_EQ(got[i + 1].Header("User-Agent"), RemoteConnection::kUserAgent);
  }
  EXPECT_EQ(got[2].body, R"({"v":2})");

  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
  auto closed = connection.Get("general");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), ConnErr::NotOpen);
}

// A reply of 200 without a sid is no login and is reported as 401, the same as a wrong password. A
// 403 stays a 403.
TEST_F(RemoteConnectionTest, ALoginWithoutASessionCookieFailsAs401) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  struct Case {
    const char* name;
    RecorderReply reply;
    error_code expected;
  };
  const Case cases[] = {
      {"no Set-Cookie", Reply(200, "{}"), MakeHttpError(401)},
      {"a longer name only", Reply(200, "{}", {{"Set-Cookie", "xsid=1; Path=/"}}),
       MakeHttpError(401)},
      {"wrong password", Reply(401), MakeHttpError(401)},
      {"no right", Reply(403), MakeHttpError(403)},
  };
  // The peer lives through all the cases, so its count must rise by exactly one for each. A second
  // request would mean that the client had tried the login again after its own 401.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetReplyScript({c.reply});
    RemoteConnection connection;
    auto done = connection.Connect(Props(peer.Port()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.Server(), "127.0.0.1");  // the properties stay
    EXPECT_EQ(peer.Requests().size(), ++seen) << "a failed login is not repeated";
  }
}

// A 401 on a request leads to one new login and one repeat. If the repeat gets a 401 too, that is
// the answer, and if the new login fails, its error is returned without a repeat. With the first
// login this makes 1 + 3 + 3 + 2 = 9 requests.
TEST_F(RemoteConnectionTest, A401LogsInOnceAndRepeatsOnce) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  ConnectTo(peer, connection);

  peer.SetReplyScript({Reply(401), LoginOk("two"), Reply(200, "ok")});
  auto healed = connection.Get("general");
  ASSERT_TRUE(healed) << healed.error().message();
  EXPECT_EQ(*healed, "ok");

  // The repeated request fails although the login went well, so the client must stop here and not
  // log in a third time.
  peer.SetReplyScript({Reply(401), LoginOk("three"), Reply(401)});
  auto refused = connection.Get("general");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MakeHttpError(401));

  peer.SetReplyScript({Reply(401), Reply(401)});  // the login again fails: its error
  auto login_failed = connection.GetAllowedMethods("general");
  ASSERT_FALSE(login_failed);
  EXPECT_EQ(login_failed.error(), MakeHttpError(401));

  const std::vector<RecordedRequest> got = peer.Requests();
  ASSERT_EQ(got.size(), 9u);
  const char* targets[] = {"/api/login", "/api/general", "/api/login", "/api/general",
                           "/api/general", "/api/login", "/api/general", "/api/general",
                           "/api/login"};
  // A null stands for a request without a cookie. The old cookie is not sent with a renewed login,
  // and the session 'three' is still in use after the refused GET, so the OPTIONS request starts
  // with it.
  const char* cookies[] = {nullptr, "sid=one", nullptr, "sid=two", "sid=two", nullptr,
                           "sid=three", "sid=three", nullptr};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].target, targets[i]);
    if (cookies[i])
      EXPECT_EQ(got[i].Header("Cookie"), cookies[i]);
    else
      EXPECT_FALSE(got[i].Header("Cookie"));
  }
  EXPECT_EQ(got[7].method, "OPTIONS");
}

// An error reply whose body is an object with a non-zero code and a category gives that code in
// that category: code 5 in 'storage index', not 500. In the other cases the HTTP status itself
// becomes the error.
TEST_F(RemoteConnectionTest, ErrorRepliesCarryTheServersError) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  ConnectTo(peer, connection);
  RecorderReply long_error = Reply(500);
  // One byte over the limit for error bodies. The status is still reported, and the size does not
  // become an error of its own.
  long_error.fill = RemoteConnection::kMaxErrorBody + 1;
  struct Case {
    const char* name;
    RecorderReply reply;
    int value;
    std::string category;
  };
  // A redirect is not followed: 302 comes back as an error like the others.
  const Case cases[] = {
      {"server error", Reply(500, R"({"code":5,"category":"storage index"})"), 5,
       "storage index"},
      {"generic", Reply(500, R"({"code":2,"category":"generic"})"), 2, "generic"},
      {"no body", Reply(500), 500, "http"},
      {"not the error object", Reply(404, "Not Found"), 404, "http"},
      {"code 0", Reply(500, R"({"code":0,"category":"x"})"), 500, "http"},
      {"body over 64 KiB", long_error, 500, "http"},
      {"forbidden", Reply(403), 403, "http"},
      {"redirect", Reply(302), 302, "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetReplyScript({c.reply});
    auto r = connection.Get("general");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value(), c.value);
    // Compares the text of the names, as one side is a std::string, so no category object is
    // needed for the table.
    EXPECT_EQ(r.error().category().name(), c.category);
  }
  EXPECT_EQ(MakeHttpError(500).message(), "");
}

// The Allow header becomes a set of bits. GET and POST make 0x14, and DELETE and PUT add 0x22,
// which gives 0x36 for all four. OPTIONS has no bit in the result. Method names must be in upper
// case, and a missing header means that no method is allowed.
TEST_F(RemoteConnectionTest, AllowedMethodsFromOptions) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  ConnectTo(peer, connection);
  struct Case {
    const char* name;
    RecorderReply reply;
    int bits;  // -1: the "http" error of the status
  };
  const Case cases[] = {
      {"get and post", Reply(204, "", {{"Allow", "OPTIONS, GET, POST"}}), 0x14},
      {"all", Reply(204, "", {{"Allow", "OPTIONS, DELETE, GET, POST, PUT"}}), 0x36},
      {"options only", Reply(204, "", {{"Allow", "OPTIONS"}}), 0},
      {"no header", Reply(204), 0},
      {"lower case is not a method", Reply(204, "", {{"Allow", "get, put"}}), 0},
      {"200 is not the reply", Reply(200, "", {{"Allow", "GET"}}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetReplyScript({c.reply});
    auto r = connection.GetAllowedMethods("groups");
    if (c.bits < 0) {
      ASSERT_FALSE(r);
      // Only the 204 is taken as an answer to OPTIONS, so even a 200 comes back as an error with
      // the value 200.
      EXPECT_EQ(r.error(), MakeHttpError(c.reply.status));
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.bits);
    }
  }
  EXPECT_EQ(peer.Requests().back().method, "OPTIONS");
  EXPECT_EQ(peer.Requests().back().target, "/api/groups");
}

// The limit is inclusive: a body of exactly kMaxBody bytes is returned whole, and one byte more is
// refused with file_too_large.
TEST_F(RemoteConnectionTest, RepliesUpTo64MiBAreWholeLargerOnesAreRefused) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  ConnectTo(peer, connection);

  // Each reply is scripted once: a request asked again (after a time-out) meets the default
  // empty reply and fails the case.
  RecorderReply exact = Reply(200);
  exact.fill = RemoteConnection::kMaxBody;
  peer.SetReplyScript({exact});
  auto whole = connection.Get("big");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->size(), RemoteConnection::kMaxBody);

  // Three ways to go over by one byte: a body really sent, a length that is merely announced in
  // the header, and a chunked body, whose length is not known before it has been read.
  RecorderReply over = Reply(200);
  over.fill = RemoteConnection::kMaxBody + 1;
  RecorderReply announced = Reply(200);
  announced.content_length = RemoteConnection::kMaxBody + 1;
  RecorderReply chunked = over;
  chunked.chunked = true;
  for (const RecorderReply& reply : {over, announced, chunked}) {
    SCOPED_TRACE(reply.chunked ? "chunked" : reply.content_length ? "announced" : "sent");
    peer.SetReplyScript({reply});
    auto r = connection.Get("big");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), boost::system::errc::file_too_large);
    EXPECT_EQ(r.error().value(), 27);
  }
  // One login, the whole reply and the three refused ones. A reply that is too large is not asked
  // for again.
  EXPECT_EQ(peer.Requests().size(), 5u) << "the login and one request per reply";
}

// The body's time limit is for a wait without data: a body that keeps coming for longer than the
// limit comes in whole; a peer that stops sending for longer than the limit is cut off, and the
// request is asked once more on a new connection.
TEST_F(RemoteConnectionTest, ABodyIsReadWhileDataKeepsComingAndCutOffWhenItStops) {
  using std::chrono::steady_clock;
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  ConnectTo(peer, connection);
  // The console's test binaries lift the limit for a busy machine (console_waits.cpp); this
  // test takes it as the product has it, against a peer whose pauses are made to fit it.
  ASSERT_EQ(RemoteConnection::PhaseTimeLimit(), brd_test::BusyBound(std::chrono::seconds(5)));
  // Has to stay alive for the rest of the test, as the requests below depend on the limit it sets.
  // The line after it makes sure that the limit of 5 seconds is in force.
  const brd_test::ShortWait production(core::WaitId::RemotePhase,
                                       core::ProductionWait(core::WaitId::RemotePhase));
  ASSERT_EQ(RemoteConnection::PhaseTimeLimit(), std::chrono::seconds(5));
  const int limit_ms = static_cast<int>(RemoteConnection::PhaseTimeLimit().count());

  // Five parts with pauses of 30% of the limit: 120% of the limit in all.
  RecorderReply slow = Reply(200);
  slow.fill = 5000;
  slow.pieces = 5;
  // 5000 * 3 / 10 = 1500 ms. Each pause is well under the limit, but four of them between five
  // parts add up to 6000 ms, more than the limit.
  slow.pause_ms = limit_ms * 3 / 10;
  peer.SetReplyScript({slow});
  const auto started = steady_clock::now();
  auto r = connection.Get("slow");
  const auto took = steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 5000u);
  EXPECT_EQ(r->find_first_not_of('x'), std::string::npos);
  // Without this check a peer that sent everything at once would pass too, and the test would say
  // nothing about the limit.
  EXPECT_GT(took, RemoteConnection::PhaseTimeLimit()) << "the body outlasted the limit";
  // The login and one request: the slow body was read at the first attempt.
  EXPECT_EQ(peer.Requests().size(), 2u);

  // Half a body, then a silence of the limit and 2 seconds more: cut off and asked again.
  RecorderReply stalled = Reply(200, std::string(2000, 'a'));
  stalled.pieces = 2;
  // 7000 ms of silence against a limit of 5000 ms, enough to be cut off with certainty.
  stalled.pause_ms = limit_ms + 2000;
  // The second reply is for the repeated request.
  peer.SetReplyScript({stalled, Reply(200, "again")});
  r = connection.Get("stalled");
  ASSERT_TRUE(r) << r.error().message();
  // The half body of the first attempt is thrown away and not joined with the new one.
  EXPECT_EQ(*r, "again");
  const auto requests = peer.Requests();
  // The login, the slow request, and the stalled one twice.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, "/api/stalled");
  EXPECT_EQ(requests[3].target, "/api/stalled");
}

// A space would end the target in the request line, and a line break would start a header of the
// caller's text. Such a path is refused with invalid_argument before anything is sent. Values with
// these characters have to go through UrlEscape first, which makes 'a b' into 'a%20b'.
TEST_F(RemoteConnectionTest, APathThatWouldEndTheRequestLineIsRefused) {
  HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  RemoteConnection connection;
  ConnectTo(peer, connection);
  for (const std::string& path : {std::string("a b"), std::string("a\r\nX: y"),
                                 std::string("a\0b", 3)}) {
    auto r = connection.Get(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), boost::system::errc::invalid_argument);
  }
  EXPECT_EQ(peer.Requests().size(), 1u);  // the login only
}

TEST_F(RemoteConnectionTest, NoServerIsAConnectionErrorAfterOneReconnect) {
  // A port on which nobody listens, so the connection is refused at once instead of running into a
  // time limit.
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  RemoteConnection connection;
  auto r = connection.Connect(Props(port));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnErr::CannotConnect);
  EXPECT_FALSE(connection.IsOpen());

  ConnProps unknown = Props(port);
  // Names under .invalid are reserved and do not resolve, so this fails at the name lookup and not
  // at the connection. The two failures must have different errors.
  unknown.server = "no-such-host.invalid";
  r = connection.Connect(unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnErr::NameNotResolved);
}

class RemoteConnectionTlsTest : public RemoteConnectionTest {
 protected:
  // The base's set-up runs first, as the data root has to exist. SSL_CERT_FILE then makes the test
  // authority the trusted one for OpenSSL's default lookup, and it has to be set before a
  // connection loads its certificates.
  void SetUp() override {
    RemoteConnectionTest::SetUp();
    ASSERT_TRUE(pki_.Ok());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
  }
  // Whether Connect succeeds over TLS to a peer with `cert` and `key` at `host`.
  error_code ConnectOverTls(const std::filesystem::path& cert, const std::filesystem::path& key,
                            const std::string& host, bool allow_self_signed) {
    HttpRecorder peer(cert, key);
    // A non-fatal check, because the fatal ones can be used only in functions that return nothing.
    EXPECT_NE(peer.Port(), 0) << peer.Output();
    peer.SetReplyScript({LoginOk("tls")});
    ConnProps props = Props(peer.Port());
    props.server = host;
    props.secure = true;
    props.allow_self_signed = allow_self_signed;
    RemoteConnection connection;
    auto done = connection.Connect(props);
    if (!done) return done.error();
    auto got = connection.Get("general");
    // An empty error code means success. The GET after the login shows that the session works over
    // TLS too.
    return got ? error_code() : got.error();
  }
  // Bound when the fixture object is built, which is before SetUp reads it.
  const brd_test::TestPki& pki_ = brd_test::GetTestPki();
};

// The flag lifts the demand for a trusted issuer and a matching name, but not the one for a valid
// date. An expired certificate fails with or without it.
TEST_F(RemoteConnectionTlsTest, SelfSignedOnlyWithTheFlagExpiredNever) {
  const std::filesystem::path dir = brd_test::ProgramDataDir();
  brd_test::SelfSignedSpec spec;
  // The name differs from the host on purpose, so the flag has to cover both a foreign name and an
  // unknown issuer.
  spec.subject = "/CN=somewhere else";
  const brd_test::SelfSignedFiles self = brd_test::MakeSelfSigned(dir, "self", spec);
  ASSERT_FALSE(self.cert.empty());
  const brd_test::SelfSignedFiles expired = brd_test::MakeExpiredSelfSigned(dir, "expired");
  ASSERT_FALSE(expired.cert.empty());
  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    std::string host;
    bool flag;
    bool ok;
  };
  // The first two rows show that the authority's certificate is accepted for the host's name as
  // well as for its address, without the flag.
  const Case cases[] = {
      {"trusted CA, by name", pki_.server_cert, pki_.server_key, "localhost", false, true},
      {"trusted CA, by address", pki_.server_cert, pki_.server_key, "127.0.0.1", false, true},
      {"self-signed, other name", self.cert, self.key, "127.0.0.1", false, false},
      {"self-signed, other name, flag", self.cert, self.key, "127.0.0.1", true, true},
      {"expired", expired.cert, expired.key, "localhost", false, false},
      {"expired, flag", expired.cert, expired.key, "localhost", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const error_code ec = ConnectOverTls(c.cert, c.key, c.host, c.flag);
    if (c.ok) {
      EXPECT_FALSE(ec) << ec.message();
    } else {
      // All refusals end in the same error, whether the issuer, the name or the date is the cause.
      EXPECT_EQ(ec, ConnErr::SecureFailure) << ec.message();
    }
  }
}

}  // namespace
