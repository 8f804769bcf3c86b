// The HTTP exporter over a recording python3 http.server: its settings reader, its set-up
// errors, requests built from message templates and output parts, and how replies are judged.

#include "features/exprt_http.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "features/feature_http_cfg_json.h"
#include "features/profiles.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "tests/support/data_root.h"
#include "tests/support/http_recorder.h"
#include "tests/support/memory_index.h"

namespace feature {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// Follows the exporter from its JSON settings to the requests a peer receives and the verdict on
// each reply. Init looks up the endpoint by name in the profiles and prepares the resource and
// body templates; Load then puts a message into the enclosure that Init was given, and Process
// renders the templates for it, sends the request and judges the status. The enclosure is shared
// between fixture and exporter, so a message has to be loaded before each Process that is meant to
// send it.
TEST(HttpExporterCfg, Reader) {
  struct Case {
    const char* name;
    const char* json;
    const char* endpoint;
    const char* resource;
    std::size_t parts;
  };
  // A key of the wrong type is treated as if it were absent, and a root that is not an object
  // gives all defaults instead of an exception. Inside a body array, though, elements that are not
  // objects still count, so [1,"x",{...}] makes three parts.
  const Case cases[] = {
      {"all keys", R"({"endpoint":"ep","resource":"/r","body":[{"format":"a"},{"filter":"x"}]})",
       "ep", "/r", 2},
      {"wrong types keep the defaults", R"({"endpoint":1,"resource":null,"body":{"format":"a"}})",
       "", "", 0},
      {"every array element is a part", R"({"body":[1,"x",{"format":"a"}]})", "", "", 3},
      {"not an object", R"(["endpoint","ep"])", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpExporterCfg cfg = json::value_to<HttpExporterCfg>(json::parse(c.json));
    EXPECT_EQ(cfg.endpoint, c.endpoint);
    EXPECT_EQ(cfg.resource, c.resource);
    EXPECT_EQ(cfg.body.size(), c.parts);
  }
}

class ExprtHttpTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_NE(peer_.Port(), 0) << peer_.Output();
    HttpEndpoint e;
    e.name = "ep";
    // The path and query are there to show that they have no effect: the tests below see only the
    // resource as the request target.
    e.server = peer_.Url() + "/not/used?either";
    e.content_type = "text/plain";
    profiles_.http_endpoints["ep"] = e;
    HttpEndpoint bad;
    bad.name = "bad";
    bad.server = "no scheme here";
    profiles_.http_endpoints["bad"] = bad;
  }

  error_code Init(const std::string& exp) {
    // Each call starts with a new exporter, so nothing from an earlier failed Init can influence
    // the next one.
    exporter_ = std::make_unique<ExprtHttp>();
    return exporter_->Init(json::parse(exp), enclosure_, profiles_);
  }

  void Load(const std::string& text, int severity = 6) {
    strg::Message m;
    // Incrementing first gives each message its own time, even when its other fields are the same.
    m.time = ++time_;
    m.text = text;
    m.originator = 1;
    m.severity = severity;
    m.facility = 1;
    enclosure_.Load(m);
  }

  brd_test::HttpRecorder peer_;
  Profiles profiles_;
  // Members are built in this order and destroyed in reverse. The enclosure holds a pointer to the
  // index, so the index must come before it, and the exporter, set up with the enclosure and
  // profiles, comes after both.
  brd_test::MemoryIndex index_;
  syslog::Enclosure enclosure_{&index_};
  std::unique_ptr<ExprtHttp> exporter_;
  std::int64_t time_ = 1709647629000000;
};

TEST_F(ExprtHttpTest, InitErrors) {
  struct Case {
    const char* name;
    const char* exp;
    error_code expected;
  };
  const Case cases[] = {
      {"blank endpoint", R"({"resource":"/r","body":[{"format":"x"}]})",
       ExprtHttpErr::BlankEndpoint},
      {"names are case-sensitive", R"({"endpoint":"EP","resource":"/r","body":[{"format":"x"}]})",
       ExprtHttpErr::EndpointNotFound},
      {"blank resource", R"({"endpoint":"ep","body":[{"format":"x"}]})",
       ExprtHttpErr::BlankResource},
      {"no body", R"({"endpoint":"ep","resource":"/r","body":[]})", ExprtHttpErr::NoFormatters},
      {"bad filter", R"({"endpoint":"ep","resource":"/r","body":[{"filter":"(((","format":"x"}]})",
       ExprtHttpErr::InvalidFilter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Init(c.exp), c.expected);
  }
  // The server text does not parse as a URL, so the error is passed on from another category than
  // the exporter's own.
  const error_code url = Init(R"({"endpoint":"bad","resource":"/r","body":[{"format":"x"}]})");
  EXPECT_TRUE(url);
  EXPECT_NE(url.category(), ExprtHttpErrCat());
  // URLs that parse but name no host fail the start, and the message says how to write one.
  for (const char* server : {"localhost:8080", "example.com:80/in", "mailto:a@b", "http:x"}) {
    SCOPED_TRACE(server);
    HttpEndpoint e;
    e.name = "nohost";
    e.server = server;
    profiles_.http_endpoints["nohost"] = e;
    const error_code ec = Init(R"({"endpoint":"nohost","resource":"/r","body":[{"format":"x"}]})");
    // In "localhost:8080" the part before the colon reads as a scheme and the rest as a path, so
    // parsing succeeds without a host. "http:x" lacks the two slashes that introduce one.
    EXPECT_EQ(ec, ExprtHttpErr::NoHost);
    EXPECT_NE(ec.message().find("\"http://\""), std::string::npos) << ec.message();
  }
  EXPECT_FALSE(Init(R"({"endpoint":"ep","resource":"/r","body":[{"format":"x"}]})"));
  EXPECT_EQ(exporter_->EndpointCopy(), profiles_.http_endpoints["ep"]);
  EXPECT_TRUE(peer_.Requests().empty()) << "set-up sends nothing";
}

TEST_F(ExprtHttpTest, RequestsFromTemplatesAndParts) {
  // Parts whose filter matches are joined with nothing between them. Severity 3 passes "<= 4" but
  // not "> 6", giving "warn:" plus the message; severity 6 passes neither, so only the unfiltered
  // part is left.
  ASSERT_FALSE(Init(R"({"endpoint":"ep","resource":"/in/{SEVERITY_NUM}?m=1",
      "body":[{"filter":"{SEVERITY_NUM} <= 4","format":"warn:"},{"format":"{MESSAGE}"},
              {"filter":"{SEVERITY_NUM} > 6","format":"never"}]})"));
  Load("disk full", 3);
  auto r = exporter_->Process();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  Load("all well", 6);
  ASSERT_TRUE(exporter_->Process());
  const auto got = peer_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/in/3?m=1");
  EXPECT_EQ(got[0].body, "warn:disk full");
  EXPECT_EQ(got[0].Header("Host"), "127.0.0.1:" + std::to_string(peer_.Port()));
  EXPECT_EQ(got[0].Header("Content-Type"), "text/plain");
  EXPECT_EQ(got[1].target, "/in/6?m=1");
  EXPECT_EQ(got[1].body, "all well");
}

TEST_F(ExprtHttpTest, AMessageNoPartAppliesToSendsAnEmptyBody) {
  ASSERT_FALSE(Init(R"({"endpoint":"ep","resource":"/e",
      "body":[{"filter":"{SEVERITY_NUM} <= 2","format":"{MESSAGE}"}]})"));
  Load("quiet", 6);
  // When every part is filtered out, the request still goes out with a length of 0; the message is
  // not skipped.
  ASSERT_TRUE(exporter_->Process());
  const auto got = peer_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Content-Length"), "0");
  EXPECT_EQ(got[0].body, "");
}

TEST_F(ExprtHttpTest, AResourceWithASpaceFailsBeforeConnecting) {
  ASSERT_FALSE(Init(R"({"endpoint":"ep","resource":"/m/{MESSAGE}","body":[{"format":"x"}]})"));
  Load("two words");
  auto r = exporter_->Process();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ExprtHttpErr::ForbiddenTargetChar);
  // There was no reply to describe, so the error text stays empty and only the code tells what
  // happened.
  EXPECT_EQ(exporter_->error_text, "");
  Load("two%20words");
  ASSERT_TRUE(exporter_->Process());
  const auto got = peer_.Requests();
  ASSERT_EQ(got.size(), 1u);
  // Message text goes into the resource without escaping or decoding: "%20" arrives as written,
  // while a plain space is refused. The single recorded request is the second one.
  EXPECT_EQ(got[0].target, "/m/two%20words");
}

TEST_F(ExprtHttpTest, RepliesOutside2xxAreErrorsWithTheStatusAndBody) {
  ASSERT_FALSE(Init(R"({"endpoint":"ep","resource":"/s","body":[{"format":"{MESSAGE}"}]})"));
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string error_text;
  };
  // The text is cut at 256 bytes. With 255 letters and a three-byte character, the cut would fall
  // after that character's first byte, so the whole character is dropped and 255 letters remain.
  // The closing 201 checks that a success clears the text left by the failure before it.
  const Case cases[] = {
      {200, "fine", true, ""},
      {204, "", true, ""},
      {299, "", true, ""},
      {302, "moved", false, "HTTP 302: moved"},
      {404, "Not Found", false, "HTTP 404: Not Found"},
      {500, "", false, "HTTP 500"},
      {503, std::string(1000, 'b'), false, "HTTP 503: " + std::string(256, 'b')},
      // The error shows in the status record (JSON): the cut at 256 bytes keeps whole
      // characters, and bytes that are not UTF-8 become U+FFFD.
      {500, std::string(255, 'b') + "\xe2\x82\xac", false, "HTTP 500: " + std::string(255, 'b')},
      {500, "bad \xff byte", false, "HTTP 500: bad \xef\xbf\xbd byte"},
      {201, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The replies are set as raw bytes because one body contains \xff, which is not valid UTF-8.
    peer_.SetReplyBytes(c.status, c.body);
    Load("m");
    auto r = exporter_->Process();
    EXPECT_EQ(r.has_value(), c.ok);
    if (r) {
      EXPECT_TRUE(*r);
    } else {
      EXPECT_EQ(r.error(), ExprtHttpErr::BadStatus);
    }
    EXPECT_EQ(exporter_->error_text, c.error_text);
  }
}

}  // namespace
}  // namespace feature
