// A certificate with its key-password secret, added and removed together, and the names the
// console proposes: each case runs on this machine (beside the real Brd7Server, with its API
// on) and remotely (the real server object), and the store is checked through the server's own
// API with a curl session, as an administrator would list it.

#include "Manager/shell/cert_passwords.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/local/self_signed_cert.h"
#include "Manager/shell/remote_access_cert.h"
#include "Manager/shell/manager_impl.h"
#include "core/secrets.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/data_root.h"
#include "tests/support/http_client.h"
#include "tests/support/result_checks.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::ErrorOf;
using CertSecretList = std::vector<std::pair<std::string, std::string>>;

// What the server's API lists, through a session of the Administrator "admin".
struct CertStoreView {
  CertSecretList secrets;  // [name, description], sorted
  std::vector<std::string> certificates;  // sorted
};

// Problems are recorded with EXPECT and ADD_FAILURE because ASSERT cannot be used in a function
// that returns a value. After a failure the view may therefore be incomplete, and the comparison
// in the case fails as well.
CertStoreView ViewThroughApi(std::uint16_t port, const std::string& password) {
  CertStoreView view;
  brd_test::CookieJar jar(port, (brd_test::TestRoot() / "cert_passwords.jar").string());
  EXPECT_EQ(jar.Login("admin", password), 200);
  // With description=1 each entry is a pair of name and description, which is the form checked
  // below.
  const brd_test::HttpResult secrets = jar.Call("GET", "/api/secrets?description=1");
  EXPECT_EQ(secrets.status, 200) << secrets.body;
  boost::system::error_code ec;
  // With an error code the parser does not throw. A body that is not JSON gives a null value, so
  // the array test below fails and the body is put in the failure message.
  const json::value listed = json::parse(secrets.body, ec);
  if (const json::array* items = listed.if_array()) {
    for (const json::value& item : *items) {
      const json::array* pair = item.if_array();
      if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string() ||
          !(*pair)[1].is_string()) {
        ADD_FAILURE() << secrets.body;
        continue;
      }
      view.secrets.emplace_back((*pair)[0].get_string(), (*pair)[1].get_string());
    }
  } else {
    ADD_FAILURE() << secrets.body;
  }
  const brd_test::HttpResult certificates = jar.Call("GET", "/api/certificates");
  EXPECT_EQ(certificates.status, 200) << certificates.body;
  const json::value stored = json::parse(certificates.body, ec);
  if (const json::array* items = stored.if_array()) {
    for (const json::value& item : *items) {
      // An entry may be a plain name or an object with a "name" member; both forms are accepted.
      if (item.is_string()) {
        view.certificates.emplace_back(item.get_string());
      } else if (const json::object* o = item.if_object()) {
        const json::value* name = o->if_contains("name");
        if (name != nullptr && name->is_string())
          view.certificates.emplace_back(name->get_string());
      }
    }
  } else {
    ADD_FAILURE() << certificates.body;
  }
  // Sorting makes the comparison independent of the order in which the server lists its entries.
  // The expected lists must be written in byte order: "PWD_web01" comes before "PWD_web_1" because
  // '0' is below '_', and upper case comes before lower case.
  std::sort(view.secrets.begin(), view.secrets.end());
  std::sort(view.certificates.begin(), view.certificates.end());
  return view;
}

// Certificates made once per process: a plain one, and three for the name proposals.
struct CertPems {
  core::GeneratedCertificate plain, mail, dns_only, nameless;
};
const CertPems& Pems() {
  // The certificates are generated at the first call and then shared by all tests of the process,
  // so cases must treat them as read-only.
  static const CertPems pems = [] {
    CertPems p;
    // The same params object is changed from one certificate to the next, so the order of these
    // lines matters: the common name has to be cleared before the certificate that is to have
    // alternative names only.
    core::SelfSignedCertParams params;
    params.cn = "web.example";
    p.plain = core::GenerateSelfSignedCertificate(params);
    params.cn = "Mail Server (EU)";
    p.mail = core::GenerateSelfSignedCertificate(params);
    params.cn.clear();
    params.san = {{core::kSanDns, "web01"}, {core::kSanIp, "10.0.0.1"}};
    p.dns_only = core::GenerateSelfSignedCertificate(params);
    // Default parameters carry neither a common name nor an alternative name, which forces the
    // numbered proposal.
    p.nameless = core::GenerateSelfSignedCertificate({});
    return p;
  }();
  return pems;
}

// The console writes this description itself and later uses it to recognise the secrets it made,
// so it is part of the rule for deleting and not just a label.
const std::string kWebDescription = "For TLS certificate web";

struct CertPasswordCase {
  const char* name;
  // The check, with the server the console is attached to and a view of the store.
  std::function<void(IServer& s, const std::function<CertStoreView()>& view)> check;
};

const std::vector<CertPasswordCase>& CertPasswordCases() {
  // The cases capture nothing and get the server and the view as arguments, so one table serves
  // both local and remote runs. An ASSERT in a case leaves just that lambda, and the cases after
  // it still run.
  static const std::vector<CertPasswordCase> cases = {
      {"a password gives PWD_web, with the certificate's description and the password",
       [](IServer& s, const auto& view) {
         // A value set beforehand shows that the call itself writes the output, also in the cases
         // that expect an empty name.
         std::string secret = "stale";
         ASSERT_TRUE(console::AddCertificateWithPassword(&s, "web", Pems().plain.cert_pem,
                                                         Pems().plain.key_pem, "Key pass 1",
                                                         &secret));
         EXPECT_EQ(secret, "PWD_web");
         const CertStoreView v = view();
         EXPECT_EQ(v.secrets, (CertSecretList{{"PWD_web", kWebDescription}}));
         EXPECT_EQ(v.certificates, std::vector<std::string>{"web"});
         // The API view holds names and descriptions but not the value, so the password is read
         // from the secrets in the server's data directory.
         EXPECT_EQ(core::Secrets::Read(brd_test::DataDir() / "secrets", "PWD_web"), "Key pass 1");
       }},
      {"taken names give the first free number",
       [](IServer& s, const auto& view) {
         // The names are tried in the order PWD_web, PWD_web_1, PWD_web_2, and a name is taken
         // whatever its description says. The two secrets of the user must come through unchanged.
         ASSERT_TRUE(s.AddSecret("PWD_web", "mine", "a"));
         ASSERT_TRUE(s.AddSecret("PWD_web_1", "mine too", "b"));
         std::string secret;
         ASSERT_TRUE(console::AddCertificateWithPassword(&s, "web", Pems().plain.cert_pem,
                                                         Pems().plain.key_pem, "pw", &secret));
         EXPECT_EQ(secret, "PWD_web_2");
         EXPECT_EQ(view().secrets, (CertSecretList{{"PWD_web", "mine"},
                                                   {"PWD_web_1", "mine too"},
                                                   {"PWD_web_2", kWebDescription}}));
       }},
      {"no password: the certificate alone",
       [](IServer& s, const auto& view) {
         std::string secret = "stale";
         ASSERT_TRUE(console::AddCertificateWithPassword(&s, "web", Pems().plain.cert_pem,
                                                         Pems().plain.key_pem, "", &secret));
         // The output is cleared, so a caller cannot mistake an earlier name for a secret of this
         // certificate.
         EXPECT_EQ(secret, "");
         const CertStoreView v = view();
         EXPECT_TRUE(v.secrets.empty());
         EXPECT_EQ(v.certificates, std::vector<std::string>{"web"});
       }},
      {"a refused secret takes the certificate back",
       [](IServer& s, const auto& view) {
         // The store takes the 126-byte certificate name, the secrets 128 bytes at most.
         const std::string name(126, 'n');
         std::string secret = "stale";
         // The secret's name would be "PWD_" plus 126 bytes, 130 in all and over the limit of 128.
         // The certificate is added first and accepted, so when the secret is refused it has to be
         // removed again; otherwise it would stay without its password.
         const auto added = console::AddCertificateWithPassword(
             &s, name, Pems().plain.cert_pem, Pems().plain.key_pem, "pw", &secret);
         ASSERT_FALSE(added);
         // The caller tells a taken name from other failures by this check, so a refused secret
         // must not look like a name that already exists.
         EXPECT_FALSE(console::IsFileExistsError(added.error()));
         EXPECT_EQ(secret, "");
         const CertStoreView v = view();
         EXPECT_TRUE(v.certificates.empty());
         EXPECT_TRUE(v.secrets.empty());
         // Adding the same name once more also shows that the roll-back has freed it.
         ASSERT_TRUE(s.AddCertificateWithKey(name, Pems().plain.cert_pem, Pems().plain.key_pem))
             << "the name itself is a valid certificate name";
       }},
      {"a taken certificate name is 17 and makes no secret",
       [](IServer& s, const auto& view) {
         ASSERT_TRUE(console::AddCertificateWithPassword(&s, "web", Pems().plain.cert_pem,
                                                         Pems().plain.key_pem, "first"));
         std::string secret = "stale";
         // A different certificate is offered under the same name. The certificate is tried before
         // the secret, so the call ends there, and the secret of the first one is neither replaced
         // nor joined by PWD_web_1.
         const auto again = console::AddCertificateWithPassword(
             &s, "web", Pems().mail.cert_pem, Pems().mail.key_pem, "second", &secret);
         ASSERT_FALSE(again);
         EXPECT_TRUE(console::IsFileExistsError(again.error())) << again.error().message();
         EXPECT_EQ(secret, "");
         EXPECT_EQ(view().secrets, (CertSecretList{{"PWD_web", kWebDescription}}));
         EXPECT_EQ(core::Secrets::Read(brd_test::DataDir() / "secrets", "PWD_web"), "first");
       }},
      {"deleting removes only the certificate's own password secrets",
       [](IServer& s, const auto& view) {
         ASSERT_TRUE(s.AddSecret("PWD_web", kWebDescription, "a"));
         ASSERT_TRUE(s.AddSecret("PWD_web_2", kWebDescription, "b"));
         ASSERT_TRUE(s.AddSecret("PWD_web_1", "another description", "c"));
         ASSERT_TRUE(s.AddSecret("my web secret", kWebDescription, "user's own"));
         ASSERT_TRUE(s.AddSecret("PWD_web_x", kWebDescription, "not a number"));
         ASSERT_TRUE(s.AddSecret("PWD_webserver", kWebDescription, "another certificate"));
         ASSERT_TRUE(s.AddSecret("PWD_web01", "For TLS certificate web01", "web01's"));
         // A secret is removed when both conditions hold: the name is PWD_web, alone or followed
         // by an underscore and a number, and the description is the one written for this
         // certificate. PWD_web and PWD_web_2 meet both. PWD_web_1 fails on the description; "my
         // web secret", PWD_web_x and PWD_webserver fail on the name; PWD_web01 belongs to the
         // certificate web01.
         console::DeleteCertificatePasswordSecret(&s, "web");
         EXPECT_EQ(view().secrets,
                   (CertSecretList{{"PWD_web01", "For TLS certificate web01"},
                                   {"PWD_web_1", "another description"},
                                   {"PWD_web_x", kWebDescription},
                                   {"PWD_webserver", kWebDescription},
                                   {"my web secret", kWebDescription}}));
         console::DeleteCertificatePasswordSecret(&s, "nothing");  // none: nothing happens
         EXPECT_EQ(view().secrets.size(), 5u);
       }},
      {"the default name follows the largest canonical number",
       [](IServer& s, const auto&) {
         EXPECT_EQ(console::MakeDefaultCertificateName(&s), "Certificate1");
         for (const char* name : {"Certificate1", "Certificate7", "Certificate07", "Other",
                                  "Certificate-2", "Certificate7x", "Certificate"})
           ASSERT_TRUE(s.AddCertificateWithKey(name, Pems().plain.cert_pem, Pems().plain.key_pem))
               << name;
         // Only Certificate1 and Certificate7 end in a canonical number, so the answer is 7 + 1.
         // The leading zero, the minus sign, the trailing x and the missing number do not count.
         EXPECT_EQ(console::MakeDefaultCertificateName(&s), "Certificate8");
       }},
      {"names suggested from the certificate",
       [](IServer& s, const auto&) {
         // With Certificate3 present the numbered proposal is Certificate4, which cannot be
         // confused with the Certificate1 of an empty store.
         ASSERT_TRUE(s.AddCertificateWithKey("Certificate3", Pems().plain.cert_pem,
                                             Pems().plain.key_pem));
         // The common name is preferred, then a DNS alternative name, then the next numbered name.
         // Characters that do not fit a certificate name become underscores one for one: the
         // blank, the blank and bracket before EU, and the bracket after it give
         // "Mail_Server__EU_".
         EXPECT_EQ(console::SuggestCertificateName(&s, Pems().mail.cert_pem), "Mail_Server__EU_");
         EXPECT_EQ(console::SuggestCertificateName(&s, Pems().dns_only.cert_pem), "web01");
         EXPECT_EQ(console::SuggestCertificateName(&s, Pems().nameless.cert_pem), "Certificate4");
         EXPECT_EQ(console::SuggestCertificateName(&s, "no PEM at all"), "Certificate4");
       }},
      {"the remote-access certificate: issued to the computer name for ten years, its key opened "
       "by the password in its secret, replaced when made again, kept when generation fails",
       [](IServer& s, const auto& view) {
         // The PEM is handed back through a parameter because ASSERT_TRUE needs a lambda that
         // returns nothing.
         const auto check_made = [&s](const std::string& password, std::string& pem) {
           std::string secret;
           console::CreateRemoteAccessCertificate(s, password, "logs-host", &secret);
           // The name has no number on the second run either, so the earlier secret must be gone
           // before the new one is added; otherwise the result would be PWD_remote_access_1.
           EXPECT_EQ(secret, "PWD_remote_access");
           EXPECT_EQ(core::Secrets::Read(brd_test::DataDir() / "secrets", secret), password);
           auto public_pem = s.GetPublicCertificatePem("remote_access");
           ASSERT_TRUE(public_pem);
           pem = *public_pem;
           // Without an -in option openssl x509 reads the certificate from its standard input,
           // which is where the PEM goes.
           const brd_test::ToolResult shown = brd_test::RunTool(
               {"openssl", "x509", "-noout", "-subject", "-enddate"}, std::chrono::seconds(20),
               pem);
           EXPECT_NE(shown.out.find("CN = logs-host"), std::string::npos) << shown.out;
           // Ten years of 365 or 366 days from now.
           const auto year = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
                                                             std::chrono::system_clock::now()))
                                 .year();
           // openssl prints the end date with the year just before "GMT", so year and zone are
           // searched for together, and the digits cannot match another part of the output.
           EXPECT_NE(shown.out.find(std::to_string(static_cast<int>(year) + 10) + " GMT"),
                     std::string::npos)
               << shown.out;
           const fs::path key = brd_test::DataDir() / "certificates" / "remote_access.pem";
           EXPECT_TRUE(fs::exists(key)) << key;
           {
             // openssl pkey exits with 0 when it can read the key file with the password given.
             const brd_test::ToolResult opened = brd_test::RunTool(
                 {"openssl", "pkey", "-in", key.string(), "-passin", "pass:" + password,
                  "-noout"});
             EXPECT_EQ(opened.exit_code, 0) << "the key opens with the secret's password";
           }
         };
         std::string first_pem;
         check_made("1b4e28ba-2fa1-41d2-883f-0016d3cca427", first_pem);
         std::string second_pem;
         check_made("6fa459ea-ee8a-4ca4-894e-db77e160355e", second_pem);
         // Two different PEM texts show that the second call made a new certificate instead of
         // returning the one already there. The checks below then expect a single certificate and
         // a single secret.
         EXPECT_NE(first_pem, second_pem);
         EXPECT_EQ(view().certificates, std::vector<std::string>{"remote_access"});
         EXPECT_EQ(view().secrets, (CertSecretList{{"PWD_remote_access",
                                                    "For TLS certificate remote_access"}}));

         // The last argument replaces the generator, here with one that throws. Generation has to
         // come before anything is removed from the store, so that the exception leaves the second
         // certificate and its secret in place. The secret's name is not asked for, and null is
         // accepted for it.
         EXPECT_THROW(console::CreateRemoteAccessCertificate(
                          s, "pw", "logs-host", nullptr,
                          [](const core::SelfSignedCertParams&) -> core::GeneratedCertificate {
                            throw std::runtime_error("Failed to generate the key.");
                          }),
                      std::runtime_error);
         const auto kept = s.GetPublicCertificatePem("remote_access");
         ASSERT_TRUE(kept);
         EXPECT_EQ(*kept, second_pem);
         EXPECT_EQ(view().secrets.size(), 1u);
       }},
  };
  return cases;
}

// Every case on a fresh store: what a case adds is removed again through the console.
void ClearCertStore(IServer& s) {
  if (auto secrets = s.EnumSecrets(false)) {
    // EXPECT lets the loop go on after an entry that cannot be deleted, and each such name is
    // reported.
    for (const auto& entry : *secrets) EXPECT_TRUE(s.DeleteSecret(entry.first)) << entry.first;
  }
  if (auto certificates = s.EnumCertificates()) {
    for (const auto& info : *certificates) EXPECT_TRUE(s.DeleteCertificate(info.name)) << info.name;
  }
}

void RunCertPasswordCases(IServer& s, const std::function<CertStoreView()>& view) {
  for (const CertPasswordCase& c : CertPasswordCases()) {
    SCOPED_TRACE(c.name);
    // Clearing before a case and not after it means that a case stopped halfway by an ASSERT
    // leaves nothing behind for the next one.
    ClearCertStore(s);
    c.check(s, view);
  }
}

// Local mode beside the real Brd7Server, which has its API on for the checks.
class CertPasswordsLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    port_ = brd_test::FreeLoopbackPort();
    ASSERT_NE(port_, 0);
    // The server is started before the console attaches, so the console finds it already running.
    programs_.StartServerWithApi(port_);
    // An ASSERT that fails inside a called function leaves just that function, so the result has
    // to be checked here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(impl_.AttachLocal()) << "local attach";
  }
  void TearDown() override {
    // The order is the reverse of SetUp: the console lets go first, then the server ends, and the
    // base class comes last, when neither is using the data directory any more.
    impl_.Detach();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  std::uint16_t port_ = 0;
  ManagerImpl impl_;
  brd_test::TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

class CertPasswordsRemoteTest : public brd_test::ManagerRemoteTest {};

TEST_F(CertPasswordsLocalTest, Cases) {
  // The view is passed as a function and logs in again at each call, so a case sees the store as
  // it is at that moment.
  RunCertPasswordCases(impl_, [this] { return ViewThroughApi(port_, "admin-pw"); });
}

TEST_F(CertPasswordsRemoteTest, Cases) {
  Attach("admin");
  // Without an attached server the cases would only add further failures to the one from Attach.
  if (HasFatalFailure()) return;
  RunCertPasswordCases(impl_, [this] { return ViewThroughApi(Port(), Password("admin")); });
}

brd_test::RecorderReply CertReply(int status, std::string body = "") {
  brd_test::RecorderReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Replies the real server never gives: a failing secret list and a refused secret.
class CertPasswordsStubTest : public brd_test::ManagerStubTest {
 protected:
  // "METHOD target" of the requests after the first `skip`.
  std::vector<std::string> RequestsAfter(std::size_t skip) const {
    std::vector<std::string> lines;
    // One copy of the list is taken, so the size and the entries used in the loop belong to the
    // same moment.
    const auto all = recorder_.Requests();
    for (std::size_t i = skip; i < all.size(); ++i)
      lines.push_back(all[i].method + " " + all[i].target);
    return lines;
  }
};

TEST_F(CertPasswordsStubTest, AFailedListStillGivesThePlainSecretName) {
  IServer& s = impl_;
  // The recorder may already hold earlier requests, so the count is taken first and just the
  // requests after it are compared.
  const std::size_t before = recorder_.Requests().size();
  // The replies are used in the order of the requests: 204 for the certificate, 500 for the list
  // of secrets, 204 for the new secret. A failed list is no reason to give up: the name without a
  // number is tried.
  recorder_.SetReplyScript({CertReply(204), CertReply(500, "{}"), CertReply(204)});
  std::string secret;
  // Nothing on this path parses the certificate or the key in the console, so one letter each is
  // enough.
  ASSERT_TRUE(console::AddCertificateWithPassword(&s, "web", "C", "K", "pw", &secret));
  EXPECT_EQ(secret, "PWD_web");
  EXPECT_EQ(RequestsAfter(before),
            (std::vector<std::string>{"POST /api/certificate", "GET /api/secrets",
                                      "POST /api/secret"}));
  EXPECT_EQ(recorder_.Requests().back().body,
            R"({"name":"PWD_web","description":"For TLS certificate web","value":"pw"})");

  // A failed list when deleting: the plain name is deleted, whatever its description.
  const std::size_t listed = recorder_.Requests().size();
  // From here each request gets 500, the delete as well as the list.
  recorder_.SetReply(500, "{}");
  console::DeleteCertificatePasswordSecret(&s, "web");
  EXPECT_EQ(RequestsAfter(listed),
            (std::vector<std::string>{"GET /api/secrets?description=1",
                                      "DELETE /api/secret?name=PWD_web"}));
}

TEST_F(CertPasswordsStubTest, ARefusedSecretDeletesTheCertificateAndReturnsTheSecretsError) {
  IServer& s = impl_;
  const std::size_t before = recorder_.Requests().size();
  // The roll-back fails too: the error returned is still the secret's.
  recorder_.SetReplyScript(
      {CertReply(204), CertReply(200, "[]"), CertReply(403, "{}"), CertReply(500, "{}")});
  std::string secret = "stale";
  const auto added = console::AddCertificateWithPassword(&s, "web", "C", "K", "pw", &secret);
  // The replies were 204 for the certificate, 200 with an empty list, 403 for the secret and 500
  // for taking the certificate back. The caller must learn of the 403, which is the cause, and not
  // of the 500 that followed it.
  ASSERT_FALSE(added);
  EXPECT_EQ(secret, "");
  EXPECT_EQ(RequestsAfter(before),
            (std::vector<std::string>{"POST /api/certificate", "GET /api/secrets",
                                      "POST /api/secret", "DELETE /api/certificate?name=web"}));
  recorder_.SetReplyScript({CertReply(403, "{}")});
  const std::size_t refused_at = recorder_.Requests().size();
  // A direct AddSecret that gets the same 403 supplies the error to compare with, so the test need
  // not spell out how a status is turned into an error code.
  const auto refused = s.AddSecret("x", "y", "z");
  ASSERT_FALSE(refused);
  EXPECT_EQ(added.error(), refused.error()) << "the error of the secret, not of the roll-back";
  // One more request in the list shows that a refused AddSecret is not sent again.
  EXPECT_EQ(recorder_.Requests().size(), refused_at + 1);
}

TEST(CertPasswordsWithoutServer, NothingHappens) {
  // Without a server, adding gives an error and deleting does nothing, but names can still be
  // proposed: the common name is read from the certificate itself, and with no stored names the
  // numbering starts at 1.
  const auto added = console::AddCertificateWithPassword(nullptr, "web", "cert", "key", "pw");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), brd_test::kInvalid);
  console::DeleteCertificatePasswordSecret(nullptr, "web");
  EXPECT_EQ(console::MakeDefaultCertificateName(nullptr), "Certificate1");
  EXPECT_EQ(console::SuggestCertificateName(nullptr, Pems().mail.cert_pem), "Mail_Server__EU_");
  EXPECT_EQ(console::SuggestCertificateName(nullptr, ""), "Certificate1");
  // 17 is the system's "file exists" number. It is recognised in the generic and in the system
  // category.
  EXPECT_TRUE(console::IsFileExistsError(
      boost::system::error_code(17, boost::system::generic_category())));
  EXPECT_TRUE(console::IsFileExistsError(
      boost::system::error_code(17, boost::system::system_category())));
  EXPECT_FALSE(console::IsFileExistsError(brd_test::kInvalid));
  // A default error code means success and must not count as a taken name.
  EXPECT_FALSE(console::IsFileExistsError({}));
}

}  // namespace
