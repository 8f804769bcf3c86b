// The web-service calls against real TLS peers: a scripted python3 http.server whose
// certificate the test CA signs (trusted through SSL_CERT_FILE), a self-signed one, and openssl
// s_server offering only protocols older than TLS 1.2; and DecodeBase64.

#include "Manager/RemoteConnection/web_service.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/system/errc.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "Manager/RemoteConnection/remote_connection.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/test_pki.h"
#include "tests/support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using boost::system::error_code;
using brd_test::HttpRecorder;
using brd_test::RecorderReply;

// Takes the text's characters as raw bytes, so the table below can write expected output as
// readable words.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The rows pin two rules. Decoding stops at the first character outside the standard alphabet, and
// the bits gathered so far give as many whole bytes as they fill. "TW-u" stops after two
// characters, which hold 12 bits, so one byte "M" comes out and the 4 spare bits are dropped.
TEST(DecodeBase64, Table) {
  struct Case {
    std::string in;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"", {}},
      {"TWFu", Bytes("Man")},
      {"TWE=", Bytes("Ma")},     // three characters then "=": two bytes
      {"TQ==", Bytes("M")},      // two characters: one byte
      {"TWE", Bytes("Ma")},      // cut without padding
      {"T", {}},                 // a single leftover character gives nothing
      {"TWFuTWFu", Bytes("ManMan")},
      {"TWFu\nTWFu", Bytes("Man")},  // only the first line
      {"\nTWFu", {}},                // a line break first: nothing
      {" TWFu", {}},
      {"TW-u", Bytes("M")},          // URL-safe "-" ends the data
      {"TWFu_", Bytes("Man")},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"AAEC/w==", {0x00, 0x01, 0x02, 0xFF}},
  };
  // The input is printed on failure because the rows carry no names of their own.
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.in), c.out) << c.in;
}

// Both calls must fail before any connection is tried, so the test needs no peer.
TEST(WebServiceCfg, ReadAndNotConfigured) {
  boost::json::object settings{{"web_service_host", "svc.example"},
                               {"web_service_api_key", 5}};
  // The key is stored as the number 5, not as a string, and so reads as empty. The host beside it
  // is still taken.
  const WebServiceCfg cfg = ReadWebServiceCfg(settings);
  EXPECT_EQ(cfg.host, "svc.example");
  EXPECT_EQ(cfg.api_key, "");
  auto post = SendHttpsPOST(cfg, "/v1/submit-parser-issue", "{}");
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error(), WebServiceErr::NotConfigured);
  // The host is set here, so the message has to name the setting that is lacking.
  EXPECT_NE(post.error().message().find("web_service_api_key"), std::string::npos);
  // GET takes no key, which leaves the empty host as the only reason to refuse.
  auto get = SendHttpsGET("", "/v1/version");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), WebServiceErr::NotConfigured);
}

class WebServiceTest : public brd_test::DataRootTest {
 protected:
  // The variable must be set before the first request, since OpenSSL takes its default trust file
  // from it. It belongs to the whole process and stays set after the test. A failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_TRUE(pki_.Ok());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
  }
  const brd_test::TestPki& pki_ = brd_test::GetTestPki();
};

// A nonzero fill makes the recorder send a body of that many bytes, which lets the cap tests ask
// for an exact size without building the string.
RecorderReply Answer(int status, std::uint64_t fill = 0) {
  RecorderReply r;
  r.status = status;
  r.fill = fill;
  return r;
}

// The seven scripted replies are used up in order, one for each POST below. Adding, removing or
// moving a call shifts every later reply, so the script and the calls must change together.
TEST_F(WebServiceTest, PostSendsTheKeyAndJsonAndHonoursItsCap) {
  HttpRecorder peer(pki_.server_cert, pki_.server_key);
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  // The host setting carries the port as well, and the name has to be localhost for the peer's
  // certificate to match.
  const WebServiceCfg cfg{"localhost:" + std::to_string(peer.Port()),
                          "K3yOfFortyLettersAndDigits0123456789abcd"};
  RecorderReply answer = Answer(200);
  answer.body = R"({"ok":true})";
  RecorderReply announced = Answer(200);
  // Only the header claims one byte over the cap, while the body stays empty. The call must
  // therefore refuse on the announced length and not wait to count bytes.
  announced.content_length = kWebPostCap + 1;
  peer.SetReplyScript({answer, Answer(204), Answer(200, kWebPostCap), Answer(200, kWebPostCap + 1),
                       announced, Answer(401), Answer(500)});

  auto first = SendHttpsPOST(cfg, "/v1/submit-parser-issue", R"({"a":1})");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, R"({"ok":true})");
  // A 204 has no body and counts as success with an empty string, not as an error.
  auto empty = SendHttpsPOST(cfg, "/v1/submit-parser-issue", "{}");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");
  auto exact = SendHttpsPOST(cfg, "/p", "{}");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kWebPostCap);
  // The same error is wanted whether the extra byte really arrives or is only announced.
  for (const char* what : {"sent", "announced"}) {
    SCOPED_TRACE(what);
    auto over = SendHttpsPOST(cfg, "/p", "{}");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), boost::system::errc::file_too_large);
  }
  auto denied = SendHttpsPOST(cfg, "/p", "{}");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), MakeHttpError(401));
  EXPECT_EQ(denied.error().message(), "Authentication failed. Username or password is incorrect.");
  auto failed = SendHttpsPOST(cfg, "/p", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), MakeHttpError(500));

  const auto got = peer.Requests();
  // Seven calls and seven requests show that neither the 401 nor the 500 was tried again. This has
  // to be an assertion because the lines below index the list.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v1/submit-parser-issue");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[0].Header("x-api-key"), cfg.api_key);
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
}

// Runs the same boundary as the POST test with GET's own cap: a body of exactly kWebGetCap bytes
// is returned whole and one byte more is refused.
TEST_F(WebServiceTest, GetHonoursItsCapAnd204) {
  HttpRecorder peer(pki_.server_cert, pki_.server_key);
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  const std::string host = "localhost:" + std::to_string(peer.Port());
  RecorderReply answer = Answer(200);
  answer.body = "7.0.3";
  peer.SetReplyScript({answer, Answer(204), Answer(200, kWebGetCap), Answer(200, kWebGetCap + 1),
                       Answer(404)});
  auto version = SendHttpsGET(host, "/v1/version?product=brindle&v=7.0.2");
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, "7.0.3");
  auto none = SendHttpsGET(host, "/v1/version");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "");
  auto exact = SendHttpsGET(host, "/v1/version");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), kWebGetCap);
  auto over = SendHttpsGET(host, "/v1/version");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), boost::system::errc::file_too_large);
  auto missing = SendHttpsGET(host, "/v1/version");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), MakeHttpError(404));

  const auto got = peer.Requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].method, "GET");
  // The query string must reach the peer unchanged, with its "&" and "=" not escaped.
  EXPECT_EQ(got[0].target, "/v1/version?product=brindle&v=7.0.2");
  EXPECT_FALSE(got[0].Header("x-api-key"));
}

TEST_F(WebServiceTest, CertificatesAreCheckedInFull) {
  brd_test::SelfSignedSpec spec;
  // The names fit the address used below, so the missing trust in the issuer is the only thing
  // left to fail on.
  spec.subject = "/CN=localhost";
  spec.alt_names = "DNS:localhost,IP:127.0.0.1";
  const auto self = brd_test::MakeSelfSigned(brd_test::ProgramDataDir(), "self", spec);
  ASSERT_FALSE(self.cert.empty());
  HttpRecorder untrusted(self.cert, self.key);
  ASSERT_NE(untrusted.Port(), 0) << untrusted.Output();
  auto r = SendHttpsGET("localhost:" + std::to_string(untrusted.Port()), "/v1/version");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConnErr::SecureFailure);

  HttpRecorder trusted(pki_.server_cert, pki_.server_key);
  ASSERT_NE(trusted.Port(), 0) << trusted.Output();
  r = SendHttpsGET("other-name.invalid.localhost:" + std::to_string(trusted.Port()), "/");
  ASSERT_FALSE(r);  // another host name: either not resolved or refused, never accepted
  EXPECT_TRUE(IsConnectionError(r.error())) << r.error().message();
  // No request was recorded, so the name was turned down before any HTTP data went out.
  EXPECT_TRUE(trusted.Requests().empty());
}

TEST_F(WebServiceTest, AServerWithoutTls12OrLaterIsRefused) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const auto out = brd_test::ProgramDataDir() / "s_server.txt";
  // Switching off TLS 1.2 and 1.3 leaves only older protocols. Security level 0 is needed because
  // OpenSSL's higher levels can block those too, and the server would then have nothing to offer.
  brd_test::ConsoleRun server(
      "/usr/bin/env", out, brd_test::ConsoleRun::Input::Pipe,
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
       pki_.server_cert.string(), "-key", pki_.server_key.string(), "-no_tls1_2", "-no_tls1_3",
       "-cipher", "DEFAULT:@SECLEVEL=0", "-www"});
  ASSERT_TRUE(server.Started());
  // s_server prints ACCEPT once it listens. Connecting earlier would meet a closed port and give a
  // plain connection error instead of the TLS one.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return brd_test::ReadText(out).find("ACCEPT") != std::string::npos; }, 20s))
      << brd_test::ReadText(out);
  auto r = SendHttpsGET("localhost:" + std::to_string(port), "/");
  ASSERT_FALSE(r);
  // The certificate is the trusted one for localhost, so the protocol version alone causes the
  // failure.
  EXPECT_EQ(r.error(), ConnErr::SecureFailure) << r.error().message();
  const WebServiceCfg cfg{"localhost:" + std::to_string(port), "key"};
  auto p = SendHttpsPOST(cfg, "/v1/submit-parser-issue", "{}");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), ConnErr::SecureFailure) << p.error().message();
}

}  // namespace
