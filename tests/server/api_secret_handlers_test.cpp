/*
 * Drives the handlers for secrets, certificates and TLS client lists over HTTP and checks both the
 * replies and the files left on disk. Tests that post the generated certificate call
 * MakeCertificate first; it fills cert_ and key_, which serve as request bodies and as expected
 * file contents. Size limits are also checked by calling handler methods on Server() directly,
 * because the web server's own request limit stops such bodies earlier. The last test joins the
 * parts: a posted certificate serves a TLS listener, and the client lists of that listener are
 * read and changed through the API.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <boost/url/url_view.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/secrets.h"
#include "server/server.h"
#include "server/tls_client_lists.h"
#include "syslog/receiver/tls_interface.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/udp_peer.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ReadText;

std::string Body(const json::object& o) { return json::serialize(o); }
// Certificates and client lists travel as one JSON string, so a line feed in the text is sent as
// an escape inside quotes.
std::string JsonText(std::string_view text) { return json::serialize(json::string(text)); }
// Replies are compared as serialized text, so the order of the members matters: code first, then
// category.
std::string Error(int code, const char* category) {
  return json::serialize(json::object{{"code", code}, {"category", category}});
}
// The octal permission bits as stat prints them, such as "600", without the line feed at the end.
std::string Mode(const fs::path& path) {
  std::string out = brd_test::RunTool({"stat", "-c", "%a", path.string()}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class ApiSecretHandlersTest : public brd_test::ApiServerTest {
 protected:
  // The certificate of the documented command line (EC P-256, CN x, SANs DNS:x and IP:10.0.0.1).
  void MakeCertificate() {
    pki_ = brd_test::ProgramDataDir() / "pki";
    fs::create_directories(pki_);
    // -x509 makes the certificate self-signed, so it can be posted as a server certificate and as
    // a CA. -nodes leaves the key unencrypted, so its text can be posted without a passphrase.
    const brd_test::ToolResult r = brd_test::RunTool(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-subj", "/CN=x", "-addext", "subjectAltName=DNS:x,IP:10.0.0.1", "-keyout",
         (pki_ / "x.key").string(), "-out", (pki_ / "x.pem").string()},
        60s, "");
    ASSERT_EQ(r.exit_code, 0);
    cert_ = ReadText(pki_ / "x.pem");
    key_ = ReadText(pki_ / "x.key");
  }
  // What `openssl x509 -noout -issuer -subject -ext subjectAltName` says of a PEM text.
  static std::string Describe(const std::string& pem) {
    // The PEM text goes in through standard input, so a certificate taken from a reply can be
    // described without writing it to a file.
    return brd_test::RunTool({"openssl", "x509", "-noout", "-issuer", "-subject", "-ext",
                              "subjectAltName"},
                             30s, pem)
        .out;
  }
  static fs::path Store() { return core::GetCertificatesDir(false); }
  static fs::path ClientDir(const std::string& leaf) {
    return brd_test::DataDir() / "collector" / "tls-clients" / leaf;
  }

  // Empty until MakeCertificate has run.
  fs::path pki_;
  std::string cert_, key_;
};

TEST_F(ApiSecretHandlersTest, Secrets) {
  StartApiServer();
  const std::string admin = Login("admin");
  const std::string op = Login("operator");
  EXPECT_EQ(Call("", "GET", "/api/secrets").status, 401);

  auto post = [&](const std::string& sid, const json::object& body) {
    return Call(sid, "POST", "/api/secret", Body(body));
  };
  auto r = post(admin, {{"name", "smtp"}, {"description", "Mail relay"}, {"value", "s3cret"}});
  EXPECT_EQ(r.status, 204);
  // Created new: a second secret of the name is refused and the first one stays.
  r = post(admin, {{"name", "smtp"}, {"description", "other"}, {"value", "changed"}});
  // A name that exists is answered with 409, while the body carries the code 80 of the win32
  // category.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(brd_test::Unmessaged(r.body, Error(80, "win32")), Error(80, "win32"));
  // Read back from the store, since the status alone would not show whether the refused post had
  // overwritten the value.
  EXPECT_EQ(core::Secrets::Read(core::GetSecretsDir(false), "smtp"), "s3cret");
  EXPECT_EQ(post(op, {{"name", "op"}, {"value", "v"}}).status, 204) << "operators may add";
  // An empty value, a missing name and a name that is not a string are refused alike with code 22.
  for (const json::object& bad : {json::object{{"name", "n"}, {"value", ""}},
                                  json::object{{"value", "v"}},
                                  json::object{{"name", 5}, {"value", "v"}}}) {
    r = post(admin, bad);
    EXPECT_EQ(brd_test::Unmessaged(r.body, Error(22, "generic")), Error(22, "generic")) << json::serialize(bad);
  }

  struct Case {
    const char* query;
    const char* reply;
  };
  // The description is listed when the parameter has an equals sign, whatever follows it:
  // "?description" gives empty texts, while "?description=" and "?description=no" both give "Mail
  // relay". The secret "op" was posted without a description, so its text is empty in every case.
  const Case lists[] = {
      {"", R"([["op",""],["smtp",""]])"},
      {"?description", R"([["op",""],["smtp",""]])"},
      {"?description=", R"([["op",""],["smtp","Mail relay"]])"},
      {"?description=no", R"([["op",""],["smtp","Mail relay"]])"},
  };
  for (const Case& c : lists) {
    SCOPED_TRACE(c.query);
    r = Call(Login("observer"), "GET", std::string("/api/secrets") + c.query);
    ASSERT_EQ(r.status, 200);
    json::array got = json::parse(r.body).as_array();
    // Sorted by name here, so the test does not depend on the order in which the handler lists the
    // secrets.
    std::sort(got.begin(), got.end(), [](const json::value& a, const json::value& b) {
      return a.as_array()[0].as_string() < b.as_array()[0].as_string();
    });
    EXPECT_EQ(json::serialize(got), c.reply);
    // A listing may show names and descriptions but must not contain the secret value.
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
  }

  // Operators may add a secret, as above, but not delete one.
  EXPECT_EQ(Call(op, "DELETE", "/api/secret?name=smtp").status, 403);
  EXPECT_EQ(Call(admin, "DELETE", "/api/secret?name=smtp").status, 204);
  EXPECT_EQ(Call(admin, "DELETE", "/api/secret?name=smtp").status, 204) << "gone already";
  EXPECT_EQ(Call(admin, "DELETE", "/api/secret?name=never").status, 204);
  // A valid name that is not stored gives 204, but a name that is missing, empty or holds a slash
  // is an error.
  for (const char* query : {"", "?name", "?name=", "?name=a/b"})
    EXPECT_EQ(brd_test::Unmessaged(Call(admin, "DELETE", std::string("/api/secret") + query).body, Error(22, "generic")), Error(22, "generic"))
        << query;
  // Just "op" is left, which also shows that the refused bodies above, one of them named "n",
  // stored nothing.
  r = Call(admin, "GET", "/api/secrets");
  EXPECT_EQ(r.body, R"([["op",""]])");
}

TEST_F(ApiSecretHandlersTest, CertificateWithItsKeyIsStoredPrivateAndServedWithoutTheKey) {
  MakeCertificate();
  StartApiServer();
  const std::string admin = Login("admin");
  auto r = Call(admin, "POST", "/api/certificate",
                Body({{"name", "web"}, {"cert", cert_}, {"key", key_}}));
  ASSERT_EQ(r.status, 204) << r.body;
  // The stored file holds the private key too, so folder and file must be open to their owner
  // alone.
  EXPECT_EQ(Mode(Store()), "700");
  EXPECT_EQ(Mode(Store() / "web.pem"), "600");
  // One file holds both texts, the certificate first and the key directly after it.
  EXPECT_EQ(ReadText(Store() / "web.pem"), cert_ + key_);

  r = Call(Login("observer"), "GET", "/api/certificate?name=web");
  ASSERT_EQ(r.status, 200);
  // The reply is a JSON string; parsing it gives back the PEM text with its real line feeds.
  const std::string pem(json::parse(r.body).as_string());
  EXPECT_EQ(pem, cert_);
  EXPECT_EQ(r.body.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(Describe(pem), Describe(cert_));
  EXPECT_NE(Describe(pem).find("IP Address:10.0.0.1"), std::string::npos);

  // The list names the entry with what the openssl tool reads from the certificate.
  r = Call(Login("observer"), "GET", "/api/certificates");
  ASSERT_EQ(r.status, 200);
  const json::array list = json::parse(r.body).as_array();
  ASSERT_EQ(list.size(), 1u);
  const json::object& entry = list[0].as_object();
  EXPECT_EQ(entry.at("name"), "web");
  EXPECT_EQ(entry.at("encrypted"), false);
  EXPECT_EQ(entry.at("self_signed"), true);
  // This tells which folder holds the entry, not what the certificate says of itself: the same
  // certificate posted below with "ca" is listed with true.
  EXPECT_EQ(entry.at("ca"), false);
  // `openssl x509 -noout -issuer -subject -ext subjectAltName` prints "issuer=CN = x",
  // "subject=CN = x" and the names as "DNS:x, IP Address:10.0.0.1".
  const std::string described = Describe(cert_);
  // The listed issuer is expected as the bare name "x", without "CN=", so that it completes the
  // text "issuer=CN = x" printed by openssl.
  EXPECT_NE(described.find("issuer=CN = " + std::string(entry.at("issuer").as_string())),
            std::string::npos)
      << described << r.body;
  EXPECT_NE(described.find("subject=" + std::string("CN = x")), std::string::npos) << described;
  // The subject, unlike the issuer, keeps its "CN=" and adds the alternative names, with "IP:"
  // where openssl prints "IP Address:".
  EXPECT_EQ(entry.at("subject"), "CN=x; SAN: DNS:x, IP:10.0.0.1") << described;
  EXPECT_NE(described.find("DNS:x, IP Address:10.0.0.1"), std::string::npos) << described;
  EXPECT_EQ(r.body.find("PRIVATE KEY"), std::string::npos);

  // With "ca" the key is dropped and the certificate goes to the CA folder.
  r = Call(admin, "POST", "/api/certificate",
           Body({{"name", "root"}, {"cert", cert_}, {"key", key_}, {"ca", true}}));
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Mode(Store() / "ca"), "700");
  EXPECT_EQ(Mode(Store() / "ca" / "root.pem"), "600");
  EXPECT_EQ(ReadText(Store() / "ca" / "root.pem"), cert_);
  EXPECT_FALSE(fs::exists(Store() / "root.pem"));
  r = Call(admin, "GET", "/api/certificate?name=root");
  // The request names no folder: a certificate is found by its name in the CA folder just as in
  // the store itself.
  EXPECT_EQ(r.body, JsonText(cert_));
  r = Call(admin, "GET", "/api/certificates");
  const json::array both = json::parse(r.body).as_array();
  ASSERT_EQ(both.size(), 2u);
  // No sorting here, unlike in the test of the secrets: the handler must list "root" before "web".
  EXPECT_EQ(both[0].at("name"), "root");
  EXPECT_EQ(both[0].at("ca"), true);
  EXPECT_EQ(both[1].at("name"), "web");

  // Deleting takes both files; an unknown name is no error.
  EXPECT_EQ(Call(admin, "DELETE", "/api/certificate?name=web").status, 204);
  EXPECT_FALSE(fs::exists(Store() / "web.pem"));
  EXPECT_EQ(Call(admin, "DELETE", "/api/certificate?name=web").status, 204);
  // Reading a certificate that is gone gives 404 with code 2, whereas deleting it again was
  // answered with 204.
  r = Call(admin, "GET", "/api/certificate?name=web");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json::parse(r.body).at("code").as_int64(), 2);
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "GET", "/api/certificate").body, Error(22, "generic")), Error(22, "generic"));
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "GET", "/api/certificate?name").body, Error(22, "generic")), Error(22, "generic"));
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "DELETE", "/api/certificate?name=a.b").body, Error(22, "generic")), Error(22, "generic"));
  EXPECT_EQ(Call(Login("operator"), "DELETE", "/api/certificate?name=root").status, 403);
}

TEST_F(ApiSecretHandlersTest, CertificatePostEdgeCases) {
  MakeCertificate();
  StartApiServer();
  const std::string admin = Login("admin");
  // Stored first so that the case "name taken by a server file" below has something to collide
  // with.
  ASSERT_EQ(Call(admin, "POST", "/api/certificate",
                 Body({{"name", "taken"}, {"cert", cert_}, {"key", key_}}))
                .status,
            204);
  std::string cert_no_lf = cert_;
  // Removes the line feed that openssl writes at the end of the certificate.
  cert_no_lf.pop_back();
  // The markers are right but the content is no certificate. Without a key the text is meant for
  // the CA folder, and there the markers alone must not be enough.
  const std::string leaf_text = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    json::object body;
    int code;  // 0: stored
    const char* file = nullptr;  // the file that holds it, relative to the store
    std::string content = {};
  };
  // The longest name allowed is 128 characters. Server and CA certificates share one set of names,
  // so a CA called "taken" gives code 17 although its file would lie in another folder. An empty
  // key counts as no key, and the certificate then goes to the CA folder even without "ca". When
  // the certificate lacks its last line feed, one is put in before the key; otherwise the END and
  // BEGIN markers would run together on one line.
  const Case cases[] = {
      {"name of 128 characters", {{"name", std::string(128, 'a')}, {"cert", cert_}, {"key", key_}},
       0, nullptr, cert_ + key_},
      {"name of 129 characters", {{"name", std::string(129, 'a')}, {"cert", cert_}, {"key", key_}},
       22},
      {"name with a space", {{"name", "a b"}, {"cert", cert_}, {"key", key_}}, 22},
      {"name with a dot", {{"name", "a.b"}, {"cert", cert_}, {"key", key_}}, 22},
      {"CA name with a dot", {{"name", "a.b"}, {"cert", cert_}, {"ca", true}}, 22},
      {"empty name", {{"name", ""}, {"cert", cert_}, {"key", key_}}, 22},
      {"no cert", {{"name", "n"}, {"key", key_}}, 22},
      {"cert not a string", {{"name", "n"}, {"cert", 1}, {"key", key_}}, 22},
      {"name taken by a server file", {{"name", "taken"}, {"cert", cert_}, {"ca", true}}, 17},
      {"key without markers", {{"name", "n"}, {"cert", cert_}, {"key", "just text"}}, 22},
      {"cert without markers", {{"name", "n"}, {"cert", "text"}, {"key", key_}}, 22},
      {"no key and not a certificate", {{"name", "n"}, {"cert", leaf_text}}, 22},
      {"no key: stored as CA", {{"name", "noKey"}, {"cert", cert_}, {"key", ""}}, 0,
       "ca/noKey.pem", cert_},
      {"cert without its last line feed", {{"name", "nolf"}, {"cert", cert_no_lf}, {"key", key_}},
       0, "nolf.pem", cert_no_lf + "\n" + key_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so a name that was stored stays taken for the cases after it; the
    // refused ones can reuse "n".
    const auto r = Call(admin, "POST", "/api/certificate", Body(c.body));
    if (c.code == 0) {
      EXPECT_EQ(r.status, 204) << r.body;
      // Without a file in the case, the path follows from the posted name; this spares writing out
      // the name of 128 characters.
      const fs::path file =
          c.file ? Store() / c.file : Store() / (std::string(c.body.at("name").as_string()) + ".pem");
      EXPECT_EQ(ReadText(file), c.content);
      EXPECT_EQ(Mode(file), "600");
    } else {
      EXPECT_EQ(brd_test::Unmessaged(r.body, Error(c.code, "generic")), Error(c.code, "generic"));
    }
  }
  // Texts over 1 MiB cannot come through the web server (its request limit); the handler
  // refuses them too.
  const json::object large[] = {
      {{"name", "n"}, {"cert", cert_ + std::string(1048576, '\n')}, {"key", key_}},
      {{"name", "n"}, {"cert", cert_}, {"key", key_ + std::string(1048576, '\n')}},
      {{"name", "n"}, {"cert", cert_ + std::string(600000, '\n')},
       {"key", key_ + std::string(600000, '\n')}},
      {{"name", "n"}, {"cert", cert_ + std::string(1048576, '\n')}, {"ca", true}},
  };
  const boost::urls::url_view target("/x");
  // The context is built by hand to call the handler without the web server. Its parameters refer
  // to the characters behind target, so those must outlive the calls.
  const ui::Server::Context context{1, target.params(), "admin", "", "Admin", {}, {}};
  for (const json::object& body : large) {
    // The limit covers certificate and key together: in the third body each text has little more
    // than 600000 bytes, yet their sum of over 1200000 exceeds 1048576. The padding is line feeds,
    // so the markers stay intact and size is what gets the body refused.
    auto r = Server().APIPostCertificate(context, body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), boost::system::errc::file_too_large);
  }
  // Neither the refused cases nor the oversized bodies may leave a file behind, in the store or in
  // its CA folder.
  EXPECT_FALSE(fs::exists(Store() / "n.pem"));
  EXPECT_FALSE(fs::exists(Store() / "ca" / "n.pem"));
}

TEST_F(ApiSecretHandlersTest, StoreHoldsAtMost100Certificates) {
  MakeCertificate();
  StartApiServer();
  const std::string admin = Login("admin");
  ASSERT_EQ(Call(admin, "POST", "/api/certificate",
                 Body({{"name", "first"}, {"cert", cert_}, {"key", key_}}))
                .status,
            204);
  fs::create_directories(Store() / "ca");
  // Written straight to disk instead of posted: the handler must count the files it finds,
  // including those it did not store itself.
  for (int i = 0; i < 98; ++i) std::ofstream(Store() / "ca" / ("ca" + std::to_string(i) + ".pem"))
                                   << cert_;
  // first + ca0..ca97 = 99: one more fits.
  ASSERT_EQ(Call(admin, "POST", "/api/certificate",
                 Body({{"name", "hundredth"}, {"cert", cert_}, {"ca", true}}))
                .status,
            204);
  // At 100 certificates both kinds are refused with code 28 (ENOSPC on Linux), because the limit
  // counts the store and its CA folder together.
  for (const json::object& body :
       {json::object{{"name", "more"}, {"cert", cert_}, {"key", key_}},
        json::object{{"name", "more"}, {"cert", cert_}, {"ca", true}}}) {
    const auto r = Call(admin, "POST", "/api/certificate", Body(body));
    EXPECT_EQ(brd_test::Unmessaged(r.body, Error(28, "generic")), Error(28, "generic"));
  }
  // Deleting "first" brings the count back to 99, so the name refused a moment ago can now be
  // stored.
  EXPECT_EQ(Call(admin, "DELETE", "/api/certificate?name=first").status, 204);
  EXPECT_EQ(Call(admin, "POST", "/api/certificate",
                 Body({{"name", "more"}, {"cert", cert_}, {"key", key_}}))
                .status,
            204);
}

TEST(TlsClientLists, CountLines) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
  };
  // A line counts when it holds something other than white space. "a\n\n \r\nb" splits into "a",
  // an empty line, a line with a space and CR, and "b", which makes 2.
  const Case cases[] = {
      {"empty", "", 0},
      {"a letter, an empty line, a space and CR, a letter", "a\n\n \r\nb", 2},
      {"the text after the last line feed counts", "a\nb", 2},
      {"only white space", " \t\r\n\t\n", 0},
      {"final line feed adds nothing", "a\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::CountTlsClientListLines(c.text), c.count);
  }
}

TEST_F(ApiSecretHandlersTest, TlsClientLists) {
  StartApiServer();
  const std::string admin = Login("admin");
  const std::string q = "?addr=::1&port=6514";
  // The folder name is the address with its colons turned into dashes, then "_" and the port: ::1
  // and 6514 give "--1_6514".
  const fs::path dir = ClientDir("--1_6514");

  // Nothing there yet: the listener folder is missing (win32 3), for reads and deletes.
  auto r = Call(admin, "GET", "/api/tls-fingerprints-allowed" + q);
  EXPECT_EQ(brd_test::Unmessaged(r.body, Error(3, "win32")), Error(3, "win32"));
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "DELETE", "/api/tls-names-known" + q).body, Error(3, "win32")), Error(3, "win32"));
  EXPECT_FALSE(fs::exists(dir)) << "reads create nothing";

  r = Call(admin, "PUT", "/api/tls-fingerprints-allowed" + q, JsonText("a\n\n \r\nb"));
  EXPECT_EQ(r.status, 204);
  // The text is stored byte for byte, with its blank line and the CR; just the count passes over
  // them.
  EXPECT_EQ(ReadText(dir / "fingerprints-allowed.txt"), "a\n\n \r\nb");
  const std::string observer = Login("observer");
  EXPECT_EQ(Call(observer, "GET", "/api/tls-fingerprints-allowed" + q).body,
            JsonText("a\n\n \r\nb"));
  EXPECT_EQ(Call(observer, "GET", "/api/tls-fingerprints-allowed" + q + "&count").body, "2");
  // The presence of "count" switches the reply to a number; its value "no" is not looked at.
  EXPECT_EQ(Call(observer, "GET", "/api/tls-fingerprints-allowed" + q + "&count=no").body, "2");
  // The folder exists now; a missing list is empty.
  EXPECT_EQ(Call(observer, "GET", "/api/tls-fingerprints-known" + q).body, JsonText(""));
  EXPECT_EQ(Call(observer, "GET", "/api/tls-names-known" + q + "&count").body, "0");
  // An observer may read the lists but not write them.
  EXPECT_EQ(Call(observer, "PUT", "/api/tls-names-allowed" + q, JsonText("x")).status, 403);

  r = Call(admin, "PUT", "/api/tls-names-allowed" + q, JsonText("dns:client.example\n"));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(Call(admin, "GET", "/api/tls-names-allowed" + q).body,
            JsonText("dns:client.example\n"));

  // Known lists are deleted; a missing one is no error.
  std::ofstream(dir / "names-known.txt") << "cn:someone\n";
  // The known lists are written by hand here; in the last test of this file the listener fills
  // them.
  std::ofstream(dir / "fingerprints-known.txt") << "sha256:AA\n";
  EXPECT_EQ(Call(admin, "GET", "/api/tls-names-known" + q).body, JsonText("cn:someone\n"));
  EXPECT_EQ(Call(admin, "DELETE", "/api/tls-names-known" + q).status, 204);
  EXPECT_EQ(Call(admin, "DELETE", "/api/tls-fingerprints-known" + q).status, 204);
  // The list is gone but the folder exists, so this is 204. The same kind of request gave win32
  // error 3 at the start, when the folder itself was missing.
  EXPECT_EQ(Call(admin, "DELETE", "/api/tls-fingerprints-known" + q).status, 204);
  EXPECT_FALSE(fs::exists(dir / "names-known.txt"));
  EXPECT_FALSE(fs::exists(dir / "fingerprints-known.txt"));
  EXPECT_TRUE(fs::exists(dir / "names-allowed.txt"));

  // Sizes: the largest string a request body of 1 MiB can carry is stored; a 2 MiB body is not
  // answered (the web server's request limit), and the handler itself refuses more than 1 MiB.
  r = Call(admin, "PUT", "/api/tls-names-allowed" + q, JsonText(std::string(1048574, 'n')));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(fs::file_size(dir / "names-allowed.txt"), 1048574u);
  r = Call(admin, "PUT", "/api/tls-names-allowed" + q, JsonText(std::string(2097152, 'n')));
  EXPECT_EQ(r.status, 413);
  // Kept in a variable because the url_view and the parameters taken from it refer to these
  // characters without owning them.
  const std::string target_text = "/x" + q;
  const boost::urls::url_view target(target_text);
  const ui::Server::Context context{1, target.params(), "admin", "", "Admin", {}, {}};
  // A text of exactly 1 MiB is still accepted. It has to be passed directly, since its quotes
  // would push an HTTP body over the limit.
  EXPECT_TRUE(Server().APIPutTlsNamesAllowed(context, json::string(std::string(1048576, 'm'))));
  EXPECT_EQ(fs::file_size(dir / "names-allowed.txt"), 1048576u);
  auto too_large =
      Server().APIPutTlsNamesAllowed(context, json::string(std::string(1048577, 'm')));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), boost::system::errc::file_too_large);
  // The refused text must leave the previous list whole, neither cut short nor replaced.
  EXPECT_EQ(fs::file_size(dir / "names-allowed.txt"), 1048576u);
  // The body must be a JSON string; an array or an object is refused with code 22, even when the
  // object holds a text.
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "PUT", "/api/tls-names-allowed" + q, "[]").body, Error(22, "generic")), Error(22, "generic"));
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "PUT", "/api/tls-names-allowed" + q, R"({"text":"x"})").body, Error(22, "generic")),
            Error(22, "generic"));

  // Queries that name no listener.
  for (const char* query :
       {"", "?addr=::1", "?port=6514", "?addr=&port=6514", "?addr=host.example&port=6514",
        "?addr=abc&port=6514", "?addr=::1&port=0", "?addr=::1&port=65536",
        "?addr=::1&port=6514x", "?addr=::1&port", "?addr&port=6514"}) {
    // Address and port must both be present and valid: host names, an empty address, ports outside
    // 1 to 65535 and text after the port are refused. GET, DELETE and PUT are tried with each
    // query, so the three handlers must apply the same rule.
    SCOPED_TRACE(query);
    EXPECT_EQ(brd_test::Unmessaged(Call(admin, "GET", std::string("/api/tls-names-allowed") + query).body, Error(22, "generic")),
              Error(22, "generic"));
    EXPECT_EQ(brd_test::Unmessaged(Call(admin, "DELETE", std::string("/api/tls-names-known") + query).body, Error(22, "generic")),
              Error(22, "generic"));
    EXPECT_EQ(brd_test::Unmessaged(Call(admin, "PUT", std::string("/api/tls-names-allowed") + query, JsonText("x")).body, Error(22, "generic")),
              Error(22, "generic"));
  }
  // An IPv4 address and the highest port are valid, so this request passes the query check and
  // fails on the missing folder: code 3, not 22.
  EXPECT_EQ(brd_test::Unmessaged(Call(admin, "GET", "/api/tls-names-allowed?addr=10.0.0.1&port=65535").body, Error(3, "win32")),
            Error(3, "win32"));
}

// The whole road: the server certificate posted through the API, a self-signed client refused
// by the collector's TLS listener until its fingerprint line, as `openssl x509 -fingerprint`
// prints it, is put through the API; after the listener's reload the same client is accepted.
TEST_F(ApiSecretHandlersTest, FingerprintPutThroughTheApiAdmitsTheClient) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  StartApiServer();
  const std::string admin = Login("admin");
  // Posted before the listener is created, because the listener's configuration refers to this
  // certificate by the name "collector".
  ASSERT_EQ(Call(admin, "POST", "/api/certificate",
                 Body({{"name", "collector"},
                       {"cert", ReadText(pki.server_cert)},
                       {"key", ReadText(pki.server_key)}}))
                .status,
            204);

  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  syslog::TlsIntfConfig entry;
  entry.addr = "127.0.0.1";
  entry.port = port;
  entry.tls.certificate = "collector";
  entry.tls.client_auth = 2;
  // Allowing self-signed certificates does not admit the client by itself: the first message below
  // must still be refused, as no fingerprint is listed yet.
  entry.tls.allow_self_signed = true;
  // Kept small so that the listener takes up the changed list well within the waiting times below.
  entry.tls.refresh_interval = 1;
  asio::io_context ioc;
  // Keeps run() from returning while the listener has nothing to do; it is released at the end of
  // the test.
  auto work = asio::make_work_guard(ioc);
  // The callback runs on the io thread while the test thread searches the list, so both take this
  // lock.
  std::mutex mutex;
  std::vector<std::string> received;
  auto listener = syslog::TlsInterface::Create(
      ioc, entry,
      [&](syslog::ReceiveTime, std::string_view, const asio::ip::address&, std::string_view text) {
        std::lock_guard lock(mutex);
        // Copies the text, since the string_view refers to characters that the vector does not
        // own.
        received.emplace_back(text);
      });
  ASSERT_TRUE(listener) << listener.error().message();
  std::thread io([&] { ioc.run(); });
  auto arrived = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return std::find(received.begin(), received.end(), text) != received.end();
  };
  // Runs one openssl client that presents the self-signed certificate and sends one line. The
  // result is not checked, because the first connection is meant to be refused.
  auto send = [&](const std::string& text) {
    brd_test::RunTool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                       "-cert", pki.self_cert.string(), "-key", pki.self_key.string()},
                      20s, text + "\n");
  };

  send("<13>before");
  const std::string q = "?addr=127.0.0.1&port=" + std::to_string(port);
  // The end of the client program does not mean that the listener has written its list yet, so the
  // count is polled until it reads 1.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        auto r = Call(admin, "GET", "/api/tls-fingerprints-known" + q + "&count");
        return r.body == "1";
      },
      10s))
      << "the refused client is recorded";
  // Checked after the refusal has been recorded, so the message cannot be missing just because the
  // listener had not got to it yet.
  EXPECT_FALSE(arrived("<13>before"));

  const std::string printed =
      brd_test::RunTool({"openssl", "x509", "-fingerprint", "-sha256", "-noout", "-in",
                         pki.self_cert.string()})
          .out;
  // openssl prints a label, "=" and the hex pairs with colons; the part after the sign is the
  // fingerprint.
  const std::size_t eq = printed.find('=');
  ASSERT_NE(eq, std::string::npos);
  // Colons and the final line feed are kept as printed, so the handler and the listener have to
  // accept the line in that form.
  std::string line = "sha256:" + printed.substr(eq + 1);
  auto r = Call(admin, "PUT", "/api/tls-fingerprints-allowed" + q, JsonText(line));
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Call(admin, "DELETE", "/api/tls-fingerprints-known" + q).status, 204);

  // Numbers the messages, so that an attempt waits for its own text and not for one sent earlier.
  int attempt = 0;
  // The listener picks up the new list at its next reload, so the first attempts may still be
  // refused. An attempt opens a new connection and waits up to 2 seconds for its text; attempts
  // are repeated for about 30 seconds.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        const std::string text = "<13>after " + std::to_string(++attempt);
        send(text);
        return brd_test::WaitUntil([&] { return arrived(text); }, 2s);
      },
      30s));
  (*listener)->Stop();
  // Released after the listener is stopped and before the join: run() returns once no work is
  // left, and join would otherwise wait without end.
  work.reset();
  io.join();
}

}  // namespace
