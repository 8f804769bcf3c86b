// The server administration operations of the console: secrets, certificates, test jobs, the
// storage folder and its limits. Edge cases run on this machine (beside the real Brd7Server)
// and remotely (the real server object with its API on); certificates made by the openssl
// tool; test e-mails to a real SMTP server and test requests to a python3 http.server; the
// console's exit while a local test hangs; odd replies from a scripted peer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/server_impl.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/secrets.h"
#include "core/service_control.h"
#include "email/smtp_profile_json.h"
#include "features/http_endpoint_json.h"
#include "platform/service_manager.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/smtp_account.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/result_checks.h"

namespace {

// A certificate record that holds only its name, as a list of names gives it.
core::CertificateInfo Named(std::string name) {
  // The other fields keep their defaults, so comparing with this record also proves that nothing
  // besides the name was filled in.
  core::CertificateInfo info;
  info.name = std::move(name);
  return info;
}

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using brd_test::ErrorOf;
using brd_test::ValueOf;
using brd_test::ReadText;
using brd_test::WriteText;
using brd_test::SinkAccount;
using namespace std::chrono_literals;
using SecretList = std::vector<std::pair<std::string, std::string>>;

using brd_test::kInvalid;
const error_code kNotFound = errc::make_error_code(errc::no_such_file_or_directory);

// In both modes the files end up here, written by the console itself or by the server object, so
// the shared edge cases can look at the disk without regard to the mode.
fs::path SecretsDir() { return brd_test::DataDir() / "secrets"; }
fs::path CertificatesDir() { return brd_test::DataDir() / "certificates"; }
fs::path StorageConfigFile() {
  return brd_test::DataDir() / "storage" / "config" / "storage.config.json";
}

// Permission bits in octal as stat prints them, line end included, which is why the callers
// compare with "600\n".
std::string Mode(const fs::path& path) {
  return brd_test::RunTool({"stat", "-c", "%a", path.string()}).out;
}

// "subject=" or "issuer=" line of the openssl tool, RFC 2253 form, without its prefix.
std::string OpensslName(const fs::path& file, const std::string& which) {
  // `which` becomes the option -subject or -issuer, and openssl then prints that one line.
  const std::string out = brd_test::RunTool({"openssl", "x509", "-noout", "-" + which,
                                             "-nameopt", "RFC2253", "-in", file.string()})
                              .out;
  const std::size_t eq = out.find('=');
  if (eq == std::string::npos) return "";
  // Cuts after the first equals sign and before the line end. For "issuer=CN=a" plus a newline, eq
  // is 6 and the last kept character is at 10, so 4 characters from position 7 give "CN=a".
  return out.substr(eq + 1, out.find_last_not_of("\r\n") - eq);
}

// The value of "CN=" in an RFC 2253 name.
std::string CommonName(const std::string& rfc2253) {
  const std::size_t at = rfc2253.find("CN=");
  if (at == std::string::npos) return "";
  const std::size_t end = rfc2253.find(',', at);
  // For "CN=web rsa,O=Brindle Tests" the comma is at 10, so 10 - 0 - 3 = 7 characters give "web
  // rsa". A name with a comma in it would be cut short, and the names tested here have none.
  return rfc2253.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

// The result points into `list`, so the list has to be kept in a variable for as long as the
// record is read.
const core::CertificateInfo* FindCert(const std::vector<core::CertificateInfo>& list,
                                      const std::string& name) {
  for (const auto& c : list)
    if (c.name == name) return &c;
  return nullptr;
}

// Polls a test job until it is no longer pending; every status seen, in order, and the last
// document.
struct Polled {
  std::vector<std::string> statuses;
  json::value last;
};
// Reaching the limit is not reported here: the last status is then still "pending", and callers
// notice because they compare it with "done".
Polled PollJob(IServer& s, const std::string& id, std::chrono::seconds limit = 60s) {
  Polled p;
  brd_test::WaitUntil(
      [&] {
        auto r = s.GetTestResult(id);
        // A failed call or a reply that is no object counts as not finished, so polling goes on
        // until the limit.
        if (!r || !r->is_object()) return false;
        p.last = *r;
        const json::value* st = r->as_object().if_contains("status");
        // A question mark stands for a status that is missing or not text. It ends the polling as
        // well, since it differs from "pending".
        p.statuses.push_back(st && st->is_string() ? std::string(st->get_string()) : "?");
        return p.statuses.back() != "pending";
      },
      limit);
  return p;
}


// ---- Edge cases, run in each mode ----

struct Edge {
  // Name for the trace plus a check that receives the mode, because a few results differ between
  // local and remote.
  const char* name;
  std::function<void(ManagerImpl& impl, bool remote)> check;
};

// What an add of a bad certificate gives, the server's error passed on in remote mode.
void ExpectRefused(const error_code& ec, const error_code& expected, bool remote) {
  EXPECT_EQ(ec, expected) << (remote ? "remote" : "local");
}

// The list is built once and run in order on one console, so each check has to remove what it
// added: later ones expect an empty certificate list or count up to the limit exactly.
const std::vector<Edge>& Edges() {
  static const std::vector<Edge> edges = {
      {"a secret is listed with its description and its value is not in its file",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         const std::string value = "Value-0f-the-Secret";
         ASSERT_TRUE(s.AddSecret("smtp pw 1", "relay login", value));
         EXPECT_EQ(ValueOf(s.EnumSecrets(true)), (SecretList{{"smtp pw 1", "relay login"}}));
         // Without descriptions the entry is still a pair, with an empty second part.
         EXPECT_EQ(ValueOf(s.EnumSecrets(false)), (SecretList{{"smtp pw 1", ""}}));
         // The stored file name is an encoded form of the secret's name, so the test has to encode
         // it as well; the name has spaces on purpose.
         const fs::path file = SecretsDir() / core::Secrets::EncodeName("smtp pw 1");
         ASSERT_TRUE(fs::exists(file));
         EXPECT_EQ(ReadText(file).find(value), std::string::npos);
         // Reads the value back through the core library from the same folder, which shows that it
         // was stored and is merely not readable in the file.
         EXPECT_EQ(core::Secrets::Read(SecretsDir(), "smtp pw 1"), value);
         EXPECT_TRUE(s.CanEditSecrets());
         // Adding does not overwrite: the second add fails and the first value is still there
         // afterwards.
         EXPECT_TRUE(ErrorOf(s.AddSecret("smtp pw 1", "", "other")).failed()) << "exists";
         EXPECT_EQ(core::Secrets::Read(SecretsDir(), "smtp pw 1"), value);
         ASSERT_TRUE(s.DeleteSecret("smtp pw 1"));
         EXPECT_FALSE(fs::exists(file));
         EXPECT_TRUE(s.DeleteSecret("smtp pw 1")) << "a missing secret counts as deleted";
         EXPECT_TRUE(ValueOf(s.EnumSecrets(true)).empty());
       }},
      {"RSA and EC certificates with their keys are listed as the openssl tool reads them",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         const fs::path dir = brd_test::TestRoot() / "made";
         fs::create_directories(dir);
         for (bool rsa : {true, false}) {
           // The two names also cover the hyphen and the underscore, which are allowed where a dot
           // is not.
           const std::string name = rsa ? "web-rsa" : "web_ec";
           SCOPED_TRACE(name);
           brd_test::SelfSignedSpec spec;
           spec.rsa = rsa;
           spec.subject = rsa ? "/O=Brindle Tests/CN=web rsa" : "/O=Brindle Tests/CN=web ec";
           const auto made = brd_test::MakeSelfSigned(dir, name, spec);
           ASSERT_FALSE(made.cert.empty());
           ASSERT_TRUE(s.AddCertificateWithKey(name, ReadText(made.cert), ReadText(made.key)));
           const fs::path stored = CertificatesDir() / (name + ".pem");
           ASSERT_TRUE(fs::exists(stored));
           // The file holds a private key, so it is readable by its owner alone, and the folder
           // may be entered by its owner alone.
           EXPECT_EQ(Mode(stored), "600\n");
           EXPECT_EQ(Mode(CertificatesDir()), "700\n");

           auto list = s.EnumCertificates();
           ASSERT_TRUE(list) << list.error().message();
           const core::CertificateInfo* info = FindCert(*list, name);
           ASSERT_NE(info, nullptr);
           EXPECT_EQ(info->subject, OpensslName(stored, "subject"));
           // The subject is listed as the full RFC 2253 name but the issuer as its common name,
           // hence the extra cut on the openssl output.
           EXPECT_EQ(info->issuer, CommonName(OpensslName(stored, "issuer")));
           EXPECT_EQ(info->issuer, rsa ? "web rsa" : "web ec");
           EXPECT_TRUE(info->self_signed);
           EXPECT_FALSE(info->ca);
           EXPECT_FALSE(info->encrypted);

           auto pem = s.GetPublicCertificatePem(name);
           ASSERT_TRUE(pem) << pem.error().message();
           // The certificate and its key share one stored file. The public form has to leave the
           // key out, and the check on the stored file shows that there was a key to leave out.
           EXPECT_EQ(pem->find("PRIVATE KEY"), std::string::npos);
           EXPECT_NE(pem->find("-----BEGIN CERTIFICATE-----"), std::string::npos);
           EXPECT_NE(ReadText(stored).find("PRIVATE KEY"), std::string::npos);
         }
         EXPECT_TRUE(s.CanEditCertificates());
         ASSERT_TRUE(s.DeleteCertificate("web-rsa"));
         EXPECT_FALSE(fs::exists(CertificatesDir() / "web-rsa.pem"));
         EXPECT_EQ(FindCert(ValueOf(s.EnumCertificates()), "web-rsa"), nullptr);
         ASSERT_TRUE(s.DeleteCertificate("web_ec"));
       }},
      {"a CA certificate is found when no plain certificate of its name exists",
       [](ManagerImpl& impl, bool remote) {
         IServer& s = impl;
         const brd_test::TestPki& pki = brd_test::GetTestPki();
         ASSERT_TRUE(pki.Ok());
         // Added without a key, the certificate is stored under ca and not beside the plain ones,
         // yet it is listed and fetched by the same plain name.
         ASSERT_TRUE(s.AddCertificate("root", ReadText(pki.ca_cert)));
         EXPECT_TRUE(fs::exists(CertificatesDir() / "ca" / "root.pem"));
         const core::CertificateInfo* info = nullptr;
         // Kept in a variable because `info` points into it.
         auto list = ValueOf(s.EnumCertificates());
         info = FindCert(list, "root");
         ASSERT_NE(info, nullptr);
         EXPECT_TRUE(info->ca);
         auto pem = s.GetPublicCertificatePem("root");
         ASSERT_TRUE(pem) << pem.error().message();
         EXPECT_NE(pem->find("-----BEGIN CERTIFICATE-----"), std::string::npos);
         ExpectRefused(ErrorOf(s.AddCertificate("server", "no certificate")), kInvalid, remote);
         EXPECT_FALSE(fs::exists(CertificatesDir() / "ca" / "server.pem"));
         auto missing = s.GetPublicCertificatePem("nothing");
         // The server's error for a missing certificate need not be the same code as the local
         // one, so in remote mode just the failure is checked.
         if (remote) {
           EXPECT_TRUE(ErrorOf(missing).failed());
         } else {
           EXPECT_EQ(ErrorOf(missing), kNotFound);
         }
         ASSERT_TRUE(s.DeleteCertificate("root"));
         EXPECT_FALSE(fs::exists(CertificatesDir() / "ca" / "root.pem"));
       }},
      {"a name of 129 characters or with a dot is refused before anything is written",
       [](ManagerImpl& impl, bool remote) {
         IServer& s = impl;
         const brd_test::TestPki& pki = brd_test::GetTestPki();
         ASSERT_TRUE(pki.Ok());
         const std::string cert = ReadText(pki.server_cert);
         const std::string key = ReadText(pki.server_key);
         // One character over the limit, a dot inside a name, and a path that would leave the
         // folder. Both kinds of add have to refuse all three.
         for (const std::string& name : {std::string(129, 'a'), std::string("web.local"),
                                         std::string("../x")}) {
           SCOPED_TRACE(name);
           ExpectRefused(ErrorOf(s.AddCertificateWithKey(name, cert, key)), kInvalid, remote);
           ExpectRefused(ErrorOf(s.AddCertificate(name, ReadText(pki.ca_cert))), kInvalid,
                         remote);
         }
         // The longest permitted name, so that the limit is shown from both sides: 128 is accepted
         // and 129 is not.
         ASSERT_TRUE(s.AddCertificateWithKey(std::string(128, 'a'), cert, key));
         ASSERT_TRUE(s.DeleteCertificate(std::string(128, 'a')));
         // The certificate is passed again in place of its key, which is valid PEM but holds no
         // private key.
         ExpectRefused(ErrorOf(s.AddCertificateWithKey("nokey", cert, cert)), kInvalid, remote);
         // Also proves that the checks before this one left no certificate behind.
         EXPECT_TRUE(ValueOf(s.EnumCertificates()).empty());
       }},
      {"the 101st certificate is refused",
       [](ManagerImpl& impl, bool remote) {
         IServer& s = impl;
         const brd_test::TestPki& pki = brd_test::GetTestPki();
         ASSERT_TRUE(pki.Ok());
         const std::string cert = ReadText(pki.server_cert);
         const std::string key = ReadText(pki.server_key);
         // 99 certificates with keys and one CA certificate make 100, so the limit counts both
         // kinds together.
         for (int i = 0; i < 99; ++i)
           ASSERT_TRUE(s.AddCertificateWithKey("c" + std::to_string(i), cert, key)) << i;
         ASSERT_TRUE(s.AddCertificate("ca100", ReadText(pki.ca_cert)));
         EXPECT_EQ(ValueOf(s.EnumCertificates()).size(), 100u);
         // Both kinds are tried as number 101, so neither way of adding gets round the shared
         // limit.
         ExpectRefused(ErrorOf(s.AddCertificateWithKey("c101", cert, key)),
                       errc::make_error_code(errc::no_space_on_device), remote);
         ExpectRefused(ErrorOf(s.AddCertificate("ca101", ReadText(pki.ca_cert))),
                       errc::make_error_code(errc::no_space_on_device), remote);
         EXPECT_FALSE(fs::exists(CertificatesDir() / "c101.pem"));
         for (int i = 0; i < 99; ++i) ASSERT_TRUE(s.DeleteCertificate("c" + std::to_string(i)));
         ASSERT_TRUE(s.DeleteCertificate("ca100"));
       }},
      {"limits out of range are refused, the whole range is accepted",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         // Hours run from 1 to 876000 and gigabytes from 1 to 1000000. The first four pairs each
         // break one bound by a single step, and the last one has negative hours.
         const std::pair<std::int64_t, std::int64_t> refused[] = {
             {0, 1}, {876001, 1}, {1, 0}, {1, 1000001}, {-1, 5}};
         for (auto [hours, gb] : refused)
           EXPECT_EQ(ErrorOf(s.SetStorageLimits(hours, gb)), kInvalid) << hours << " " << gb;
         // Upper ends of both ranges here, lower ends in the second call, so the bounds themselves
         // are shown to be valid.
         ASSERT_TRUE(s.SetStorageLimits(876000, 1000000));
         auto limits = s.GetStorageLimits();
         ASSERT_TRUE(limits) << limits.error().message();
         EXPECT_EQ(limits->keep_hours, 876000);
         EXPECT_EQ(limits->keep_gb, 1000000);
         ASSERT_TRUE(s.SetStorageLimits(1, 1));
         EXPECT_EQ(ValueOf(s.GetStorageLimits()).keep_hours, 1);
         EXPECT_TRUE(s.CanEditStorageLimits());
       }},
      {"the storage folder is the server's default",
       [](ManagerImpl& impl, bool remote) {
         IServer& s = impl;
         auto dir = s.GetStorageDir();
         ASSERT_TRUE(dir) << dir.error().message();
         EXPECT_EQ(fs::weakly_canonical(*dir), fs::weakly_canonical(brd_test::TwoPrograms::StorageDir()));
         if (remote) {
           const std::string before = ReadText(StorageConfigFile());
           // A remote console may see the folder but not change it. Comparing the configuration
           // text before and after shows that the refusal wrote nothing.
           EXPECT_EQ(ErrorOf(s.SetStorageDir("/srv/other")),
                     errc::make_error_code(errc::operation_not_permitted));
           EXPECT_FALSE(s.CanSetStorageDir());
           EXPECT_EQ(ReadText(StorageConfigFile()), before);
         } else {
           EXPECT_TRUE(s.CanSetStorageDir());
           // A relative folder would depend on the working directory of whichever program reads
           // it, and it is refused.
           EXPECT_EQ(ErrorOf(s.SetStorageDir("relative/folder")), kInvalid);
         }
       }},
      {"an unknown job id is an error document, not an error",
       [](ManagerImpl& impl, bool) {
         IServer& s = impl;
         EXPECT_TRUE(s.CanSendTestEmail());
         EXPECT_TRUE(s.CanSendTestHttpRequest());
         // A well-formed id that belongs to no job, so the answer concerns the missing job and not
         // the form of the id.
         auto r = s.GetTestResult("00000000-0000-4000-8000-000000000000");
         ASSERT_TRUE(r) << r.error().message();
         EXPECT_EQ(json::serialize(*r),
                   R"({"status":"done","kind":"error","message":"Test job not found or expired"})");
       }},
  };
  return edges;
}

void RunEdges(ManagerImpl& impl, bool remote) {
  for (const Edge& edge : Edges()) {
    // A fatal check inside an edge returns from its lambda alone, so the following edges still
    // run; the trace names the one that failed.
    SCOPED_TRACE(edge.name);
    edge.check(impl, remote);
  }
}

class ServerAdminLocalTest : public brd_test::ManagerLocalTest {};
class ServerAdminRemoteTest : public brd_test::ManagerRemoteTest {};

TEST_F(ServerAdminLocalTest, EdgeCases) { RunEdges(impl_, false); }

TEST_F(ServerAdminRemoteTest, EdgeCases) {
  Attach("admin");
  RunEdges(impl_, true);
  // The edges cause many refused requests, and none of them may be taken for a broken connection.
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected()) << "no request lost the session";
}

// The limits the console set are the index's settings, as the sqlite3 shell reads them.
TEST_F(ServerAdminLocalTest, LimitsAreTheIndexSettings) {
  IServer& s = impl_;
  ASSERT_TRUE(s.SetStorageLimits(72, 15));
  const fs::path index = brd_test::TwoPrograms::StorageDir() / "storage7.index";
  // The shell reads the settings table directly. Sorted by name, KeepGB comes before KeepHours,
  // which fixes the order of the two output lines.
  const auto r = brd_test::RunTool(
      {"sqlite3", index.string(),
       "SELECT Name||'='||Value FROM Settings WHERE Name IN ('KeepHours','KeepGB') ORDER BY Name"});
  EXPECT_EQ(r.out, "KeepGB=15\nKeepHours=72\n");
  auto limits = s.GetStorageLimits();
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->keep_hours, 72);
  EXPECT_EQ(limits->keep_gb, 15);
}

TEST_F(ServerAdminRemoteTest, LimitsAreTheIndexSettingsAndRolesDecide) {
  Attach("admin");
  IServer& s = impl_;
  ASSERT_TRUE(s.SetStorageLimits(24, 3));
  auto limits = s.GetStorageLimits();
  ASSERT_TRUE(limits) << limits.error().message();
  EXPECT_EQ(limits->keep_hours, 24);
  EXPECT_EQ(limits->keep_gb, 3);
  // The session has to be closed before the same console signs in again under another account.
  impl_.Detach();
  Attach("observer");
  EXPECT_FALSE(s.CanEditStorageLimits());
  EXPECT_FALSE(s.CanEditSecrets());
  EXPECT_FALSE(s.CanEditCertificates());
  EXPECT_FALSE(s.CanSetStorageDir());
  EXPECT_TRUE(ErrorOf(s.SetStorageLimits(48, 3)).failed());
  // Reading is still allowed to the observer, and the value is the administrator's 24, so the
  // refused change had no effect.
  EXPECT_EQ(ValueOf(s.GetStorageLimits()).keep_hours, 24);
}

// Local mode on a data folder without storage and without stores.
class ServerAdminBareLocalTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // Saves a configuration that names no folder, so there is no storage index to open.
    ASSERT_TRUE(core::SaveStorageConfig({}));
    (void)impl_.AttachLocal();
    // The result of the attach is ignored because no storage can be opened here; what the tests
    // need is that the console is in local mode.
    ASSERT_TRUE(static_cast<IManager&>(impl_).IsLocal());
  }
  void TearDown() override {
    // Detached before the base class clears up the data folder, so the console has no files open
    // in it.
    impl_.Detach();
    DataRootTest::TearDown();
  }
  ManagerImpl impl_;
};

TEST_F(ServerAdminBareLocalTest, ClosedIndexAndMissingFolders) {
  IServer& s = impl_;
  auto limits = s.GetStorageLimits();
  ASSERT_TRUE(limits) << limits.error().message();
  // With the index closed, reading the limits succeeds and gives 0 for both, values that
  // SetStorageLimits itself would refuse.
  EXPECT_EQ(limits->keep_hours, 0);
  EXPECT_EQ(limits->keep_gb, 0);
  // Valid limits fail because there is no index to store them in, while limits out of range fail
  // earlier with the other error. That order lets a caller tell a bad value from missing storage.
  EXPECT_EQ(ErrorOf(s.SetStorageLimits(24, 1)), kNotFound);
  EXPECT_EQ(ErrorOf(s.SetStorageLimits(0, 1)), kInvalid) << "the range is checked first";
  EXPECT_FALSE(s.CanEditStorageLimits());

  ASSERT_FALSE(fs::exists(SecretsDir()));
  EXPECT_FALSE(s.CanEditSecrets()) << "no secrets folder yet";
  EXPECT_TRUE(s.DeleteSecret("none")) << "a missing secret counts as deleted";
  EXPECT_EQ(ErrorOf(s.DeleteSecret("")), kInvalid);
  EXPECT_EQ(ErrorOf(s.AddSecret("x", "d", "")), kInvalid);
  // The first successful add makes the folder, which is why the same right turns from false to
  // true around it.
  ASSERT_TRUE(s.AddSecret("x", "d", "v"));
  EXPECT_TRUE(s.CanEditSecrets());
  EXPECT_EQ(ErrorOf(s.AddSecret("x", "d", "w")), errc::make_error_code(errc::file_exists));

  EXPECT_FALSE(s.CanEditCertificates()) << "no certificates folder yet";
  EXPECT_EQ(ErrorOf(s.GetPublicCertificatePem("x")), kNotFound);
  // The name is checked before the lookup, so a bad name gives the invalid error and not the one
  // for a missing certificate.
  EXPECT_EQ(ErrorOf(s.GetPublicCertificatePem("a.b")), kInvalid);
  EXPECT_TRUE(ValueOf(s.EnumCertificates()).empty());
  EXPECT_TRUE(s.CanEditCertificates()) << "the list made the folder";
  EXPECT_EQ(Mode(CertificatesDir()), "700\n");

  // The folder as stored (an empty one here); a new one is written in the file's form.
  EXPECT_EQ(ValueOf(s.GetStorageDir()), fs::path());
  EXPECT_TRUE(s.CanSetStorageDir());
  // The folder does not exist yet and has a space in its name; the path is expected in the
  // configuration unchanged.
  const fs::path other = brd_test::TestRoot() / "other storage";
  ASSERT_TRUE(s.SetStorageDir(other));
  EXPECT_EQ(json::parse(ReadText(StorageConfigFile())), (json::object{{"dir", other.string()}}));
  EXPECT_EQ(ValueOf(s.GetStorageDir()), other);
}

// ---- Test jobs against real peers ----

class TestJobPeers {
 public:
  // An e-mail test through the sink: delivered, polled from "pending" to the "email" document.
  static void EmailIsDelivered(IServer& s) {
    // The skip returns from this helper alone, so the closed port and HTTP parts of the calling
    // test still run.
    if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty())
      GTEST_SKIP() << why;
    brd_test::SmtpSink sink({});
    ASSERT_TRUE(sink.Running());
    // The sink holds its greeting until the job has been seen under way: on a loaded machine
    // the job could otherwise end before the first poll.
    sink.Pause();
    auto id = s.StartTestEmail(SinkAccount(sink.Port()), "ops@example.com");
    // If the start failed, the assertion below leaves the function at once, so the sink has to be
    // released here first.
    if (!id) sink.Resume();
    ASSERT_TRUE(id) << id.error().message();
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id->size(), 36u);
    const auto under_way = s.GetTestResult(*id);
    // Released before the result is checked, so a failing assertion does not leave the sink
    // paused.
    sink.Resume();
    ASSERT_TRUE(under_way && under_way->is_object());
    EXPECT_EQ(under_way->as_object().at("status"), "pending") << *under_way;
    const Polled p = PollJob(s, *id);
    EXPECT_EQ(p.statuses.back(), "done");
    ASSERT_TRUE(p.last.is_object()) << p.last;
    const json::object& doc = p.last.as_object();
    EXPECT_EQ(doc.at("kind"), "email") << doc;
    // An empty result text means the mail was sent; a failed send puts its error text in the same
    // field.
    EXPECT_EQ(doc.at("result"), "") << doc;
    ASSERT_TRUE(doc.at("transcript").is_string());
    // 250 is the SMTP reply code for a completed command, so the transcript holds the server's
    // side of the talk.
    EXPECT_NE(doc.at("transcript").as_string().find("250"), json::string::npos);
    ASSERT_TRUE(sink.WaitForMails(1));
    const auto mails = sink.Mails();
    const brd_test::ParsedMail mail = brd_test::ParseMail(mails.at(0).file);
    ASSERT_TRUE(mail.ok);
    EXPECT_EQ(mail.subject, "Brindle Test");
    // The time in the body varies, so the test checks its beginning alone: rfind from position 0
    // gives 0 exactly when the text starts with the prefix.
    EXPECT_EQ(mail.body.rfind("UTC: ", 0), 0u) << mail.body;
    EXPECT_EQ(mails.at(0).rcpt_to, std::vector<std::string>{"ops@example.com"});
    // The poll goes on giving the same document.
    EXPECT_EQ(ValueOf(s.GetTestResult(*id)), p.last);
  }

  // A closed port: the job ends as an e-mail test with the send's error text.
  static void ClosedPortGivesAResultText(IServer& s) {
    // Nothing listens on this port, so the connection is refused quickly instead of running into
    // the account's time limit.
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    auto id = s.StartTestEmail(SinkAccount(port), "ops@example.com");
    ASSERT_TRUE(id) << id.error().message();
    const Polled p = PollJob(s, *id);
    // A send that failed is still a finished job of kind "email". The kind "error" is for jobs
    // that could not be carried out as such.
    ASSERT_EQ(p.statuses.back(), "done") << p.last;
    EXPECT_EQ(p.last.at("kind"), "email") << p.last;
    ASSERT_TRUE(p.last.at("result").is_string());
    EXPECT_FALSE(p.last.at("result").as_string().empty()) << p.last;
  }

  // An HTTP test against python3's http.server: the status and the body.
  static void HttpRequestGivesTheCode(IServer& s) {
    brd_test::HttpRecorder peer;
    ASSERT_NE(peer.Port(), 0) << peer.Output();
    peer.SetReply(200, "pong");
    HttpEndpoint endpoint;
    endpoint.name = "hook";
    endpoint.server = peer.Url();
    endpoint.request_type = "POST";
    endpoint.content_type = "application/json";
    // The resource is a separate argument from the endpoint's server address, and the two are
    // joined for the request; the recorded target below shows the result.
    auto id = s.StartTestHttpRequest(endpoint, "/hooks/test", R"({"a":1})");
    ASSERT_TRUE(id) << id.error().message();
    const Polled p = PollJob(s, *id);
    ASSERT_EQ(p.statuses.back(), "done") << p.last;
    EXPECT_EQ(p.last.at("kind"), "http") << p.last;
    EXPECT_EQ(p.last.at("result").at("code"), 200) << p.last;
    EXPECT_EQ(p.last.at("result").at("body"), "pong") << p.last;
    EXPECT_TRUE(p.last.at("transcript").is_string());
    const auto requests = peer.Requests();
    // Exactly one request arrived, so the test did not repeat it, and its method, target and body
    // are those that were asked for.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hooks/test");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
  }
};

// Each block closes its own trace, so a failure is reported under the peer it belongs to.
TEST_F(ServerAdminLocalTest, TestJobsAgainstRealPeers) {
  IServer& s = impl_;
  {
    SCOPED_TRACE("e-mail");
    TestJobPeers::EmailIsDelivered(s);
  }
  {
    SCOPED_TRACE("closed port");
    TestJobPeers::ClosedPortGivesAResultText(s);
  }
  {
    SCOPED_TRACE("HTTP");
    TestJobPeers::HttpRequestGivesTheCode(s);
  }
}

TEST_F(ServerAdminRemoteTest, TestJobsAgainstRealPeers) {
  Attach("admin");
  IServer& s = impl_;
  {
    SCOPED_TRACE("e-mail");
    TestJobPeers::EmailIsDelivered(s);
  }
  {
    SCOPED_TRACE("closed port");
    TestJobPeers::ClosedPortGivesAResultText(s);
  }
  {
    SCOPED_TRACE("HTTP");
    TestJobPeers::HttpRequestGivesTheCode(s);
  }
  // A failing test e-mail is a result of the job and has no effect on the console's session.
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

// Secret values, private keys and job transcripts reach no log line of the console.
TEST_F(ServerAdminBareLocalTest, NoSecretKeyOrTranscriptIsLogged) {
  // Starts capturing before the first secret is handled, so no earlier log line can be missed.
  brd_test::LogCapture log;
  IServer& s = impl_;
  const std::string value = "Never-Logged-Value-77";
  ASSERT_TRUE(s.AddSecret("pw", "d", value));
  ASSERT_TRUE(s.EnumSecrets(true));
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const std::string key = ReadText(pki.server_key);
  ASSERT_TRUE(s.AddCertificateWithKey("web", ReadText(pki.server_cert), key));
  ASSERT_TRUE(s.GetPublicCertificatePem("web"));
  ASSERT_TRUE(s.EnumCertificates());
  ASSERT_TRUE(s.DeleteCertificate("web"));
  ASSERT_TRUE(s.DeleteSecret("pw"));

  // With no server behind the port the job still ends and leaves a transcript, which is all this
  // test needs to search for.
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  SmtpProfile account = SinkAccount(port);
  account.login = "relay-user";
  account.password = "Smtp-Password-88";
  auto id = s.StartTestEmail(account, "ops@example.com");
  ASSERT_TRUE(id);
  // The job is waited for before the log is read, so the lines written while it ran are included.
  const Polled p = PollJob(s, *id);
  ASSERT_EQ(p.statuses.back(), "done") << p.last;
  const std::string transcript(p.last.at("transcript").as_string());
  ASSERT_FALSE(transcript.empty());

  // Skips the PEM header line and takes 40 characters of the encoded key. This finds key text in
  // the log even where the header was left out.
  const std::string key_line = key.substr(key.find('\n') + 1, 40);
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(value), std::string::npos) << line;
    EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    EXPECT_EQ(line.find(key_line), std::string::npos) << line;
    EXPECT_EQ(line.find("Smtp-Password-88"), std::string::npos) << line;
    // The transcript's first line stands for the whole, since a log would hold the transcript line
    // by line.
    EXPECT_EQ(line.find(transcript.substr(0, transcript.find('\n'))), std::string::npos) << line;
  }
}

// A local test job follows the server's rule: an account or endpoint that names a stored
// secret is used only towards the host and port of the configured one of its name.
TEST_F(ServerAdminBareLocalTest, AJobNamingASecretGoesOnlyToTheConfiguredHost) {
  IServer& s = impl_;
  ASSERT_TRUE(s.AddSecret("pw", "", "Secret-For-Relay"));
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  SmtpProfile account = SinkAccount(port);
  account.login = "user";
  // A name between percent signs refers to the stored secret of that name, here the one added
  // above.
  account.password = "%pw%";
  HttpEndpoint endpoint;
  endpoint.name = "hook";
  endpoint.server = "http://127.0.0.1:" + std::to_string(port);
  endpoint.password = "%pw%";
  WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
            R"({"email_accounts":[{"name":"relay","server":"10.9.9.9","port":25}],)"
            R"("http_endpoints":[{"name":"hook","server":"http://10.9.9.9/"}]})");
  for (bool email : {true, false}) {
    SCOPED_TRACE(email ? "e-mail" : "HTTP");
    auto id = email ? s.StartTestEmail(account, "ops@example.com")
                    : s.StartTestHttpRequest(endpoint, "/", "");
    // The start itself succeeds and gives an id. The refusal arrives as the finished job's result,
    // with kind "error" and a message.
    ASSERT_TRUE(id) << id.error().message();
    const Polled p = PollJob(s, *id);
    ASSERT_EQ(p.statuses.back(), "done") << p.last;
    EXPECT_EQ(p.last.at("kind"), "error") << p.last;
    EXPECT_NE(p.last.at("message").as_string().find("configured account"), json::string::npos)
        << p.last;
  }
}

// A console whose local test hangs on a silent server ends its shutdown wait for test jobs
// after it was told to exit, although the account waits 60 s. The console reads the shortened
// wait from the environment; the production value is checked with the other waits in tests/core.
TEST(ServerAdminExitTest, ConsoleExitWaitsAtMostItsWaitForALocalTest) {
  constexpr auto kExitWait = 2s;
  // Set before the probe starts, because the probe takes its wait from the environment it
  // inherits.
  const brd_test::ShortWait exit_wait(core::WaitId::TestJobShutdown, kExitWait);
  brd_test::ClearTestRoot();
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const fs::path out = brd_test::TestRoot() / "exit-probe";
  fs::create_directories(out);
  // nc accepts the connection and then says nothing, so the mail client hangs waiting for the
  // greeting. The piped input stays open, so nc does not see an end of input.
  brd_test::ConsoleRun nc("/usr/bin/nc", out / "nc.txt", brd_test::ConsoleRun::Input::Pipe,
                          {"-l", "127.0.0.1", std::to_string(port)});
  ASSERT_TRUE(nc.Started());
  // Listening once the port shows in the kernel's table of listening sockets.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", port);
  const std::string local = std::string("0100007F:") + hex;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        // Opened anew on each try, so each one reads the current table. Connecting to the port as
        // a test would use up the one connection nc waits for.
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line))
          if (line.find(local + " 00000000:0000 0A") != std::string::npos) return true;
        return false;
      },
      20s));

  // Taken before the probe starts, so the measured time includes its start-up; that can only
  // lengthen it and does not weaken the lower bound.
  const auto start = std::chrono::steady_clock::now();
  brd_test::ConsoleRun probe(BRD_TEST_JOB_EXIT_PROBE, out / "probe.txt",
                             brd_test::ConsoleRun::Input::DevNull, {std::to_string(port)});
  ASSERT_TRUE(probe.Started());
  const int code = probe.WaitExit(90s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 0) << probe.Output();
  // The job still ran: the process ended at once after the wait instead of running its exit
  // clean-up under the job's thread, and said so.
  EXPECT_EQ(probe.Output().rfind("pending\n", 0), 0u) << probe.Output();
  EXPECT_NE(probe.Output().find("A test job still runs after 2 s"), std::string::npos)
      << probe.Output();
  // At least 2 s shows that the wait took place, and less than 45 s that the account's own 60 s
  // did not decide. The gap leaves room for a slow machine.
  EXPECT_GE(took, kExitWait);
  EXPECT_LT(took, 45s) << "the account's 60 s were waited out";
  // Stopped before the test folder is cleared, since its output file lies there.
  nc.Kill();
  brd_test::ClearTestRoot();
}

// ---- The storage folder of the running server ----

class ServerAdminStorageDirTest : public brd_test::ManagerLocalTest {
 protected:
  void TearDown() override {
    // Runs after a failed assertion too, so a service installed for the test is stopped and
    // removed in any case. This comes before the base TearDown, while the data folder is still in
    // place.
    if (installed_) {
      (void)core::StopCollectorService(console::kCollectorService);
      (void)platform::DeleteService(console::kCollectorService);
    }
    ManagerLocalTest::TearDown();
  }
  bool installed_ = false;
};

// The console writes storage.config.json; the running server sees it and restarts the
// collector service, whose state file shows a new process.
TEST_F(ServerAdminStorageDirTest, TheRunningServerRestartsTheCollector) {
  ASSERT_EQ(brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "install"}, 60s).exit_code, 0);
  // Set as soon as the install has succeeded, so that each later failure still leads to the
  // removal.
  installed_ = true;
  ICollector& c = impl_;
  IServer& s = impl_;
  auto started = c.SetCollectorRunning(true);
  ASSERT_TRUE(started) << started.error().message();
  auto before = platform::QueryServiceStatus(console::kCollectorService);
  ASSERT_TRUE(before);
  // The process id is needed as a reference below, so a service that is not yet running would make
  // the comparison meaningless.
  ASSERT_GT(before->pid, 0);

  const fs::path moved = brd_test::ProgramDataDir() / "MovedStorage";
  ASSERT_TRUE(s.CanSetStorageDir());
  ASSERT_TRUE(s.SetStorageDir(moved));
  EXPECT_EQ(json::parse(ReadText(StorageConfigFile())), (json::object{{"dir", moved.string()}}));
  EXPECT_EQ(ValueOf(s.GetStorageDir()), moved);
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        auto now = platform::QueryServiceStatus(console::kCollectorService);
        // A restart passes through a stopped state, and the old process may still be reported for
        // a while. A new id and the running state are therefore required together.
        return now && now->pid > 0 && now->pid != before->pid &&
               now->state == platform::ServiceState::Running;
      },
      90s))
      << programs_.server->Output();
  // A second effect of the same change: the storage index is created in the new folder.
  EXPECT_TRUE(brd_test::WaitUntil([&] { return fs::exists(moved / "storage7.index"); }, 30s))
      << "the server opened the new folder";
}

// ---- Odd replies from a scripted peer ----

brd_test::RecorderReply Reply(int status, std::string body = "") {
  brd_test::RecorderReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class ServerAdminStubTest : public brd_test::ManagerStubTest {
 protected:
  void SetUp() override {
    ManagerStubTest::SetUp();
    // Attaching sends requests of its own. Their number is kept so that Sent can leave them out.
    attach_requests_ = recorder_.Requests().size();
  }
  std::vector<brd_test::RecordedRequest> Sent() {
    // Copied once, so that both iterators belong to the same vector while the recorder may go on
    // recording.
    auto all = recorder_.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(attach_requests_), all.end()};
  }
  std::size_t attach_requests_ = 0;
};

// Each case gives the body of one reply with status 200 and checks how it is read. Empty or
// unexpected replies mean different things per operation: no secrets for an object, but an error
// for certificates.
TEST_F(ServerAdminStubTest, RepliesAreReadAsTheServerMightSendThem) {
  IServer& s = impl_;
  auto secrets = [&]() { return s.EnumSecrets(true); };
  auto certs = [&]() { return s.EnumCertificates(); };
  struct Case {
    const char* name;
    std::string body;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"secrets as an object", R"({"a":1})",
       [&] { EXPECT_EQ(ValueOf(secrets()), SecretList{}); }},
      {"secrets empty", "", [&] { EXPECT_EQ(ValueOf(secrets()), SecretList{}); }},
      {"a secret that is no pair", R"([["x"]])", [&] { EXPECT_TRUE(ErrorOf(secrets()).failed()); }},
      {"a secret with a number", R"([["x",1]])",
       [&] { EXPECT_TRUE(ErrorOf(secrets()).failed()); }},
      {"secrets that are no JSON", "[", [&] {
         // Text that ends too early keeps the JSON parser's own error instead of being turned into
         // a general one.
         EXPECT_EQ(ErrorOf(secrets()), error_code(json::error::incomplete));
       }},
      {"secrets", R"([["a","b"],["c",""]])",
       [&] { EXPECT_EQ(ValueOf(secrets()), (SecretList{{"a", "b"}, {"c", ""}})); }},
      {"certificate names", R"(["a",5,"b"])",
       [&] {
         auto list = ValueOf(certs());
         // Names may come as plain strings, and the element 5 is dropped, so three elements give
         // two records.
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0], Named("a"));
         EXPECT_EQ(list[1], Named("b"));
       }},
      {"certificate records", R"([{"name":"a","ca":true,"subject":7},7])",
       [&] {
         auto list = ValueOf(certs());
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0].name, "a");
         EXPECT_TRUE(list[0].ca);
         // A field of the wrong type falls back to its default while the rest of the record is
         // kept. The element 7 becomes a whole default record, unlike in the list of names.
         EXPECT_EQ(list[0].subject, "");
         EXPECT_EQ(list[1], core::CertificateInfo{});
       }},
      {"certificates as an object", R"({"a":1})",
       [&] { EXPECT_EQ(ErrorOf(certs()), kInvalid); }},
      {"certificates empty", "", [&] { EXPECT_TRUE(ValueOf(certs()).empty()); }},
      {"certificates an empty list", "[]", [&] { EXPECT_TRUE(ValueOf(certs()).empty()); }},
      {"a certificate that is no string", R"({"pem":"x"})",
       [&] { EXPECT_EQ(ErrorOf(s.GetPublicCertificatePem("a")), kInvalid); }},
      {"a certificate", R"("-----BEGIN CERTIFICATE-----\n")",
       [&] { EXPECT_EQ(ValueOf(s.GetPublicCertificatePem("a")), "-----BEGIN CERTIFICATE-----\n"); }},
      {"a job id that is a number", R"({"id":5})",
       [&] {
         const error_code ec = ErrorOf(s.StartTestEmail(SinkAccount(25), "a@example.com"));
         // A reply without a usable id gives an error in the category of the job's kind, so the
         // user sees which test could not be started.
         EXPECT_EQ(ec.message(), "Unknown");
         EXPECT_STREQ(ec.category().name(), "Send Emails");
       }},
      {"a job reply that is no JSON", "id",
       [&] {
         const error_code ec = ErrorOf(s.StartTestEmail(SinkAccount(25), "a@example.com"));
         EXPECT_EQ(ec.message(), "Unknown");
         EXPECT_STREQ(ec.category().name(), "Send Emails");
       }},
      {"an HTTP job reply without an id", R"({"job":"x"})",
       [&] {
         const error_code ec = ErrorOf(s.StartTestHttpRequest(HttpEndpoint{}, "/", ""));
         EXPECT_EQ(ec.message(), "Unknown");
         EXPECT_STREQ(ec.category().name(), "Send HTTP Requests");
       }},
      {"a job id", R"({"id":"abc"})",
       [&] { EXPECT_EQ(ValueOf(s.StartTestEmail(SinkAccount(25), "a@example.com")), "abc"); }},
      {"a test result of any kind", "[1]",
       [&] { EXPECT_EQ(ValueOf(s.GetTestResult("x")), json::array{1}); }},
      {"a storage folder that is a number", "5",
       [&] { EXPECT_EQ(ErrorOf(s.GetStorageDir()), kNotFound); }},
      {"a storage folder that is no JSON", "/srv",
       [&] { EXPECT_TRUE(ErrorOf(s.GetStorageDir()).failed()); }},
      {"a storage folder", R"("/srv/syslog")",
       [&] { EXPECT_EQ(ValueOf(s.GetStorageDir()), fs::path("/srv/syslog")); }},
      {"limits below 1 or not numbers", R"({"keep_hours":-5,"keep_gb":"10"})",
       [&] {
         auto l = ValueOf(s.GetStorageLimits());
         // Neither value is usable: -5 lies below 1 and "10" is text, so both read as 0.
         EXPECT_EQ(l.keep_hours, 0);
         EXPECT_EQ(l.keep_gb, 0);
       }},
      {"limits", R"({"keep_hours":24,"keep_gb":2.0})",
       [&] {
         auto l = ValueOf(s.GetStorageLimits());
         EXPECT_EQ(l.keep_hours, 24);
         // A number written as 2.0 has no fraction and is taken as 2.
         EXPECT_EQ(l.keep_gb, 2);
       }},
      {"limits that are no object", "[]", [&] { EXPECT_EQ(ErrorOf(s.GetStorageLimits()), kInvalid); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // One reply per case, so a check has to send exactly one request to get the body meant for it.
    recorder_.SetReplyScript({Reply(200, k.body)});
    k.check();
  }
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

TEST_F(ServerAdminStubTest, RequestsAndTheirBytes) {
  IServer& s = impl_;
  // The same empty answer serves every call, because this test looks at what is sent and not at
  // what comes back.
  recorder_.SetReply(204);
  SmtpProfile account = SinkAccount(2525);
  HttpEndpoint endpoint;
  endpoint.name = "hook";
  endpoint.server = "http://h.example";
  struct Case {
    const char* name;
    std::function<error_code()> call;
    const char* method;
    std::string target;
    std::string body;
  };
  // Bodies are compared as text, so the order of the keys counts here. In the address the name "a
  // b/c&d" becomes a%20b%2Fc%26d; an unescaped & would start another parameter.
  const Case cases[] = {
      {"add a secret", [&] { return ErrorOf(s.AddSecret("a b", "d\"", "v")); }, "POST",
       "/api/secret", R"({"name":"a b","description":"d\"","value":"v"})"},
      {"delete a secret", [&] { return ErrorOf(s.DeleteSecret("a b/c&d")); }, "DELETE",
       "/api/secret?name=a%20b%2Fc%26d", ""},
      {"secrets with descriptions", [&] { return ErrorOf(s.EnumSecrets(true)); }, "GET",
       "/api/secrets?description=1", ""},
      {"secrets without", [&] { return ErrorOf(s.EnumSecrets(false)); }, "GET", "/api/secrets",
       ""},
      {"a certificate with its key", [&] { return ErrorOf(s.AddCertificateWithKey("n", "C", "K")); },
       "POST", "/api/certificate", R"({"name":"n","cert":"C","key":"K"})"},
      {"a CA certificate", [&] { return ErrorOf(s.AddCertificate("n", "C")); }, "POST",
       "/api/certificate", R"({"name":"n","cert":"C","ca":true})"},
      {"delete a certificate", [&] { return ErrorOf(s.DeleteCertificate("web-1")); }, "DELETE",
       "/api/certificate?name=web-1", ""},
      {"the whole range of limits", [&] { return ErrorOf(s.SetStorageLimits(876000, 1000000)); },
       "PUT", "/api/storage-limits", R"({"keep_hours":876000,"keep_gb":1000000})"},
      {"a test e-mail", [&] { return ErrorOf(s.StartTestEmail(account, "ops@example.com")); },
       "POST", "/api/send-test-email",
       json::serialize(json::object{{"to", "ops@example.com"}, {"account", json::value_from(account)}})},
      {"a test request", [&] { return ErrorOf(s.StartTestHttpRequest(endpoint, "/r?x=1", "B")); },
       "POST", "/api/send-test-http-request",
       json::serialize(json::object{
           {"resource", "/r?x=1"}, {"body", "B"}, {"endpoint", json::value_from(endpoint)}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t before = Sent().size();
    (void)k.call();  // the 204 is no job id: the starts fail, after their request
    const auto sent = Sent();
    // One new request per call: a repeated or an extra one would fail here before its content is
    // compared.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, k.method);
    EXPECT_EQ(sent.back().target, k.target);
    EXPECT_EQ(sent.back().body, k.body);
  }
  // The account has to be sent with its name, since a job that uses a stored secret is matched by
  // name with the configured account.
  EXPECT_NE(std::string(json::serialize(json::value_from(account))).find("\"name\":\"relay\""),
            std::string::npos);

  // Refused before any request: limits out of range and the storage folder.
  const std::size_t before = Sent().size();
  EXPECT_EQ(ErrorOf(s.SetStorageLimits(0, 1)), kInvalid);
  EXPECT_EQ(ErrorOf(s.SetStorageLimits(876001, 1)), kInvalid);
  EXPECT_EQ(ErrorOf(s.SetStorageLimits(1, 1000001)), kInvalid);
  EXPECT_EQ(ErrorOf(s.SetStorageDir("/srv/x")), errc::make_error_code(errc::operation_not_permitted));
  EXPECT_FALSE(s.CanSetStorageDir());
  // The count is unchanged, so these refusals were decided in the console without asking the
  // server.
  EXPECT_EQ(Sent().size(), before);
}

// The job result and the storage reads are polled without the wait cursor; starts, stores and
// the limits' change show it.
TEST_F(ServerAdminStubTest, WaitCursor) {
  int shown = 0;
  console::ShellHooks hooks;
  // Counts the times the cursor is switched on; switching it off adds nothing, so one operation
  // counts as one.
  hooks.wait_cursor = [&](bool on) { shown += on ? 1 : 0; };
  impl_.SetHooks(std::move(hooks));
  IServer& s = impl_;
  recorder_.SetReply(200, R"({"status":"pending"})");
  ASSERT_TRUE(s.GetTestResult("x"));
  recorder_.SetReply(200, R"("/srv")");
  ASSERT_TRUE(s.GetStorageDir());
  recorder_.SetReply(200, R"({"keep_hours":1,"keep_gb":1})");
  ASSERT_TRUE(s.GetStorageLimits());
  // The three reads above all succeeded without showing the cursor, so polling them does not make
  // it flicker.
  EXPECT_EQ(shown, 0);
  recorder_.SetReply(204);
  ASSERT_TRUE(s.SetStorageLimits(1, 1));
  ASSERT_TRUE(s.AddSecret("a", "", "v"));
  // One for setting the limits and one for adding the secret.
  EXPECT_EQ(shown, 2);
}

// A failed OPTIONS request answers the access tests false and ends no session; Allow bits
// decide otherwise.
TEST_F(ServerAdminStubTest, AccessTests) {
  IServer& s = impl_;
  brd_test::RecorderReply allow = Reply(204);
  allow.headers = {{"Allow", "GET, POST"}};
  // Five copies, one for each of the five access tests below, as each sends a request of its own.
  recorder_.SetReplyScript({allow, allow, allow, allow, allow});
  EXPECT_TRUE(s.CanSendTestEmail());
  EXPECT_TRUE(s.CanSendTestHttpRequest());
  // POST is allowed but the right to edit secrets also needs DELETE, so half of the methods is not
  // enough; the limits need PUT in the same way.
  EXPECT_FALSE(s.CanEditSecrets()) << "no DELETE";
  EXPECT_FALSE(s.CanEditCertificates()) << "no DELETE";
  EXPECT_FALSE(s.CanEditStorageLimits()) << "no PUT";
  // From here on each request gets this status. An access test has no way to report an error, so a
  // failure has to read as no.
  recorder_.SetReply(500);
  EXPECT_FALSE(s.CanSendTestEmail());
  EXPECT_FALSE(s.CanEditSecrets());
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

}  // namespace
