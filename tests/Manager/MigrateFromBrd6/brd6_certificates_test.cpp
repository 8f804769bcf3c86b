// The previous version's TLS files copied into the certificate store: names, reuse across runs
// and sources, the listener walk, the dry run, and what each problem logs and counts.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_certificates.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "core/core_common.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::J;

// Files of the copied previous data folder, named as the old configuration names them.
class Brd6CertificatesTest : public brd_test::DataRootTest {
 protected:
  // Runs the base set-up first, then checks the shared test keys, because the tests copy from
  // them. The certs folder is made here since copy_file does not create missing parents.
  void SetUp() override {
    brd_test::DataRootTest::SetUp();
    ASSERT_TRUE(brd_test::GetTestPki().Ok());
    fs::create_directories(brd6::Brd6DataFolder() / "certs");
  }

  // Copies `from` into the copied data folder as certs/NAME; its Windows path.
  static std::string Place(const fs::path& from, const std::string& name) {
    // Overwriting lets a test place the same name again; without the option copy_file would fail
    // on an existing target.
    fs::copy_file(from, brd6::Brd6DataFolder() / "certs" / name,
                  fs::copy_options::overwrite_existing);
    // Callers get the path as the old Windows configuration spells it, so each import also
    // exercises the mapping from that path to the copied folder. Logged lines show the mapped path
    // instead.
    return "C:\\ProgramData\\Brindlex\\certs\\" + name;
  }

  // All calls share sink_ and state_, so several calls in one test behave as one run. A test that
  // needs a new run resets state_ or passes a state of its own. The result is the name of the
  // stored entry, or "" when nothing was imported.
  std::string Import(const std::string& cert, const std::string& key, bool dry_run = false) {
    return brd6::ImportTlsCertificatePair(cert, key, dry_run, sink_, state_);
  }

  // Dereferences the lookup without a check, so use it just for names the store accepts.
  static fs::path Stored(const std::string& name) { return *core::GetCertificateFile(name); }

  std::vector<std::string> lines_;
  // Copies the line, since a string_view need not stay valid after the call returns.
  brd6::LogSink sink_ = [this](std::string_view line) { lines_.emplace_back(line); };
  // Carries the counters and the sources already imported, which is what makes a repeat within one
  // run silent.
  brd6::Brd6CertImportState state_;
};

TEST(Brd6CertificateNames, BaseNamesAndSourceKeys) {
  // The last extension goes, and what is left is made fit for an entry name: "a.b.pem" loses
  // ".pem" and its inner dot becomes "_". Replacement works on bytes, so the two-byte UTF-8 letter
  // in the fourth case gives two underscores. The last case is cut from 130 to 128 characters.
  struct Case {
    std::string file;
    std::string base;
  } cases[] = {
      {"server.crt", "server"},
      {"my cert.pem", "my_cert"},
      {"a.b.pem", "a_b"},
      {"caf\xC3\xA9.pem", "caf__"},
      {std::string(130, 'x') + ".pem", std::string(128, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(brd6::CertificateBaseName(c.file), c.base) << c.file;
  // The key joins both paths with "|" and keeps their case: "Server.crt" is not folded, so this
  // function alone would tell two spellings of one file apart.
  EXPECT_EQ(brd6::CertificateSourceKey("/a/Server.crt", "/a/server.key"),
            "/a/Server.crt|/a/server.key");
}

TEST_F(Brd6CertificatesTest, StoresThePairOnceAndReusesItInTheNextRun) {
  const auto& pki = brd_test::GetTestPki();
  const std::string cert = Place(pki.server_cert, "server.crt");
  const std::string key = Place(pki.server_key, "server.key");

  EXPECT_EQ(Import(cert, key), "server");
  // The stored entry is the certificate, a line feed when missing, then the key.
  EXPECT_EQ(brd_test::ReadText(Stored("server")), brd_test::JoinPemFiles(pki.server_cert,
                                                                         pki.server_key));
  // Lets openssl parse the stored entry, which shows that the certificate is still readable with
  // the key appended behind it.
  const std::string subject =
      brd_test::RunTool({"openssl", "x509", "-in", Stored("server").string(), "-noout",
                         "-subject"})
          .out;
  EXPECT_NE(subject.find("localhost"), std::string::npos) << subject;
  // The same source again in this run: the recorded name, no line, no count.
  const std::string other_case_path = "c:/programdata/brindlex/CERTS/server.crt";
  // Drive letter, slashes and folder case all differ from the first call, yet the path leads to
  // the same file and so to the same recorded source.
  EXPECT_EQ(Import(other_case_path, key), "server");
  EXPECT_EQ(state_.imported, 1);
  // Stops the test here if the count is wrong, because the next check indexes the first line.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "\tTLS certificate 'server' from " +
                           (brd6::Brd6DataFolder() / "certs" / "server.crt").string());

  // A second run: the identical pair reuses "server"; another pair of that stem gets server_1.
  brd6::Brd6CertImportState next;
  // The fresh state knows no sources, so the name can come only from comparing the pair with what
  // the store already holds.
  EXPECT_EQ(brd6::ImportTlsCertificatePair(cert, key, false, sink_, next), "server");
  // "server.pem" has the same stem as "server.crt" but other content, so it can neither reuse
  // "server" nor overwrite it.
  const std::string client = Place(pki.client_cert, "server.pem");
  const std::string client_key = Place(pki.client_key, "client.key");
  EXPECT_EQ(brd6::ImportTlsCertificatePair(client, client_key, false, sink_, next), "server_1");
  // Reusing a stored entry counts as an import in a new run, unlike a repeat within one run: one
  // for "server" and one for "server_1".
  EXPECT_EQ(next.imported, 2);
  EXPECT_EQ(brd_test::ReadText(Stored("server_1")),
            brd_test::JoinPemFiles(pki.client_cert, pki.client_key));
}

TEST_F(Brd6CertificatesTest, NameConflictsWithCaEntriesAndTheLongestName) {
  const auto& pki = brd_test::GetTestPki();
  // A CA entry named "server" makes the pair server_1.
  const fs::path ca = *core::GetCaCertificateFile("server");
  // The lookup only yields a path; the folder has to exist before the copy.
  fs::create_directories(ca.parent_path());
  // Pairs and CA certificates share one set of names, so this file alone makes "server" taken
  // although no pair is stored yet.
  fs::copy_file(pki.ca_cert, ca);
  // The two Place calls may be evaluated in either order, which is harmless as they copy different
  // files.
  EXPECT_EQ(Import(Place(pki.server_cert, "server.crt"), Place(pki.server_key, "server.key")),
            "server_1");

  // A 128-character stem whose name is taken: "_1" would not fit.
  const std::string stem(128, 'k');
  // 128 characters is the longest base name, so the stem is used whole while it is free.
  EXPECT_EQ(Import(Place(pki.server_cert, stem + ".crt"), Place(pki.server_key, "k.key")), stem);
  // The client pair differs from the stored one, so reuse is out, and a suffix would make 130
  // characters. The import gives up with "" instead of shortening the stem.
  EXPECT_EQ(Import(Place(pki.client_cert, stem + ".pem"), Place(pki.client_key, "c.key")), "");
  EXPECT_EQ(lines_.back(), "\tTLS certificate skipped (name conflict): " +
                               (brd6::Brd6DataFolder() / "certs" / (stem + ".pem")).string());
  // Only the conflict counts as skipped; the two imports before it leave this counter alone.
  EXPECT_EQ(state_.skipped, 1);
}

TEST_F(Brd6CertificatesTest, ProblemsAreLoggedAndCountedPerSource) {
  const auto& pki = brd_test::GetTestPki();
  const std::string cert = Place(pki.server_cert, "server.crt");
  const std::string key = Place(pki.server_key, "server.key");
  // The file exists and can be read, so this case fails on its content and not on a missing file.
  brd_test::WriteText(brd6::Brd6DataFolder() / "certs" / "junk.crt", "not a certificate");
  // Never placed, so the mapped path leads to nothing.
  const std::string missing = "C:\\ProgramData\\Brindlex\\certs\\gone.key";
  const fs::path certs = brd6::Brd6DataFolder() / "certs";

  // Two empty paths mean no pair is configured, which is neither logged nor counted; one empty
  // path is a problem and counts. A path outside the old data folder, such as C:\junk.crt, is
  // logged as it was given, while one inside it is logged with its mapped path. In the last case a
  // certificate stands where the key should be, and that file is named as not PEM.
  struct Case {
    std::string cert, key;
    std::string line;  // "" : none
    int skipped;
  } cases[] = {
      {"", "", "", 0},
      {cert, "", "\tTLS certificate skipped (missing cert or key file)", 1},
      {"", key, "\tTLS certificate skipped (missing cert or key file)", 1},
      {cert, missing,
       "\tWARNING: Skipped file " + (certs / "gone.key").string() + ": No such file or directory",
       1},
      {"C:\\junk.crt", key, "\tWARNING: Skipped file C:\\junk.crt: No such file or directory", 1},
      {"C:\\ProgramData\\Brindlex\\certs\\junk.crt", key,
       "\tTLS certificate skipped (not PEM): " + (certs / "junk.crt").string(), 1},
      {cert, cert, "\tTLS certificate skipped (not PEM): " + (certs / "server.crt").string(), 1},
  };
  for (const Case& c : cases) {
    lines_.clear();
    // Every case starts as a new run, so its counters are its own and no earlier source is
    // remembered.
    state_ = {};
    EXPECT_EQ(Import(c.cert, c.key), "") << c.cert << " " << c.key;
    if (c.line.empty()) {
      EXPECT_TRUE(lines_.empty());
    } else {
      // Compares the whole list, so an extra line fails the case as much as a wrong one.
      EXPECT_EQ(lines_, std::vector<std::string>{c.line});
    }
    EXPECT_EQ(state_.skipped, c.skipped) << c.line;
    EXPECT_EQ(state_.imported, 0);
  }
  // Several cases had a valid certificate and failed on the key alone; none of them may leave an
  // entry behind.
  EXPECT_FALSE(fs::exists(core::GetCertificatesDir(false) / "server.pem"));
}

TEST_F(Brd6CertificatesTest, DryRunChoosesTheSameNamesAndWritesNothing) {
  const auto& pki = brd_test::GetTestPki();
  const std::string a = Place(pki.server_cert, "web.crt");
  const std::string ak = Place(pki.server_key, "web.key");
  const std::string b = Place(pki.client_cert, "web.pem");
  const std::string bk = Place(pki.client_key, "webc.key");
  // Nothing is written for "web", so the next call can give "web_1" only because the state
  // remembers names chosen earlier in the dry run.
  EXPECT_EQ(Import(a, ak, true), "web");
  EXPECT_EQ(Import(b, bk, true), "web_1");
  const std::vector<std::string> dry = lines_;
  // The argument must not create the folder, or this check would defeat itself.
  EXPECT_FALSE(fs::exists(core::GetCertificatesDir(false)));

  lines_.clear();
  // Without the reset the sources would count as already imported, and the real run would log
  // nothing to compare with the dry run.
  state_ = {};
  EXPECT_EQ(Import(a, ak), "web");
  EXPECT_EQ(Import(b, bk), "web_1");
  EXPECT_EQ(lines_, dry);
}

TEST_F(Brd6CertificatesTest, ListenerWalkAndForwarderWriteTheNames) {
  const auto& pki = brd_test::GetTestPki();
  const std::string cert = Place(pki.server_cert, "server.crt");
  const std::string key = Place(pki.server_key, "server.key");
  const std::string other = Place(pki.client_cert, "client.crt");
  const std::string other_key = Place(pki.client_key, "client.key");
  // Holds entries the converted list has no counterpart for (the relp listener and a plain string)
  // and a TLS listener without settings.
  json::value previous = json::object{
      {"network",
       {{"interfaces",
         json::array{
             json::object{{"type", "tls"}, {"tls", {{"cert_file", cert}, {"key_file", key}}}},
             json::object{{"type", "udp"}},
             json::object{{"type", "relp"}},
             "not a listener",
             json::object{{"type", "tls"},
                          {"tls", {{"cert_file", other}, {"key_file", other_key}}}},
             json::object{{"type", "tls"}},
         }}}}};
  // Positions do not match those in the previous list, so pairing by index would go wrong. The
  // third converted listener belongs to the fifth previous entry, and the fourth to the last one,
  // which has no pair and therefore leaves "keep" in place.
  json::value converted = J(R"({"network":[{"type":"tls"},{"type":"udp"},{"type":"tls"},
                                           {"type":"tls","tls":{"certificate":"keep"}}]})");
  // The forwarder step runs first and shares the state: its pair is stored once.
  json::value feature = J(R"({"exp":{}})");
  // Reads the pair from the old sender settings and writes the entry's name under "exp", creating
  // the "tls" object that was not there.
  brd6::ImportForwarderTlsCertificate(
      feature,
      json::value{{"syslog_sender", {{"tls", {{"cert_file", cert}, {"key_file", key}}}}}}, false,
      sink_, state_);
  EXPECT_EQ(feature, J(R"({"exp":{"tls":{"certificate":"server"}}})"));

  brd6::ImportCollectorTlsCertificates(converted, previous, false, sink_, state_);
  EXPECT_EQ(converted, J(R"({"network":[{"type":"tls","tls":{"certificate":"server"}},
                                        {"type":"udp"},
                                        {"type":"tls","tls":{"certificate":"client"}},
                                        {"type":"tls","tls":{"certificate":"keep"}}]})"));
  // Three places name a certificate, but two of them use the same pair, so two imports and two
  // lines remain.
  EXPECT_EQ(state_.imported, 2);
  EXPECT_EQ(state_.skipped, 0);
  EXPECT_EQ(lines_.size(), 2u);

  // Without both lists nothing happens.
  json::value no_network = J(R"({"network":{}})");
  // Here "network" is an object and not a list, so the value must come back unchanged.
  brd6::ImportCollectorTlsCertificates(no_network, previous, false, sink_, state_);
  EXPECT_EQ(no_network, J(R"({"network":{}})"));
}

TEST(Brd6ClientValidation, ReadsNumbersAndDecimalTexts) {
  // Accepts whole numbers and texts that start with one: "1x" gives 1, as reading stops at the
  // first other character. A leading blank, a fraction such as 2.0, a boolean and null give -1.
  // The text "-1" gives the same result, so callers cannot tell it from an unreadable value.
  struct Case {
    const char* json;  // nullptr: missing
    std::int64_t expected;
  } cases[] = {
      {"2", 2}, {R"("2")", 2}, {R"("1x")", 1}, {R"("-1")", -1}, {R"("x")", -1},
      {"true", -1}, {"null", -1}, {"2.0", -1}, {R"(" 2")", -1}, {nullptr, -1},
  };
  for (const Case& c : cases) {
    if (c.json == nullptr) {
      EXPECT_EQ(brd6::Brd6ClientValidation(nullptr), c.expected);
      continue;
    }
    // The function takes a pointer, so the parsed value is kept in a variable that outlives the
    // call.
    const json::value v = J(c.json);
    EXPECT_EQ(brd6::Brd6ClientValidation(&v), c.expected) << c.json;
  }
}

TEST_F(Brd6CertificatesTest, ClientTrustFromCaFilesAndFolders) {
  const auto& pki = brd_test::GetTestPki();
  const fs::path copied = brd6::Brd6DataFolder();
  const std::string ca_file = Place(pki.ca_cert, "root.crt");
  // A CA folder: two CA certificates and a private key, in one bundle named after the first
  // certificate's common name.
  fs::create_directories(copied / "cas");
  // The upper-case extension checks that files are picked without regard to case; the "a" puts
  // this certificate first in the bundle.
  fs::copy_file(pki.ca_cert, copied / "cas" / "a.PEM");
  // The generated files go to a folder of their own, so that only the certificate is copied into
  // "cas" and not its key.
  fs::create_directories(copied / "made");
  brd_test::SelfSignedSpec spec;
  spec.subject = "/CN=Second CA";
  const brd_test::SelfSignedFiles second = brd_test::MakeSelfSigned(copied / "made", "second", spec);
  ASSERT_FALSE(second.cert.empty());
  fs::copy_file(second.cert, copied / "cas" / "b.crt");
  fs::copy_file(pki.server_key, copied / "cas" / "key.pem");
  fs::create_directories(copied / "empty");
  brd_test::WriteText(copied / "empty" / "notes.pem", "no certificate here");
  // This folder is not really empty: both files have a .pem extension, but neither holds a
  // certificate.
  fs::copy_file(pki.server_key, copied / "empty" / "key.pem");

  // The mode decides which setting is read: 1 takes the CA file and 2 the CA folder, as number or
  // text. Mode 3 has neither and leads to the default path line. The mode "x" is unreadable, so
  // its valid ca_file is ignored.
  json::value previous = json::object{
      {"network",
       {{"interfaces",
         json::array{
             json::object{{"type", "tls"},
                          {"tls", {{"client_validation", "1"}, {"ca_file", ca_file}}}},
             json::object{{"type", "tls"},
                          {"tls",
                           {{"client_validation", 1},
                            {"ca_file", "c:\\PROGRAMDATA\\brindlex\\certs\\ROOT.crt"}}}},
             json::object{{"type", "tls"},
                          {"tls",
                           {{"client_validation", 2},
                            {"ca_folder", "C:\\ProgramData\\Brindlex\\cas"}}}},
             json::object{{"type", "tls"}, {"tls", {{"client_validation", "3"}}}},
             json::object{{"type", "tls"},
                          {"tls", {{"client_validation", "x"}, {"ca_file", ca_file}}}},
             json::object{{"type", "tls"},
                          {"tls",
                           {{"client_validation", 2},
                            {"ca_folder", "C:\\ProgramData\\Brindlex\\empty"}}}},
         }}}}};
  // One empty object for each previous listener, kept constant so that the dry run and the real
  // run start from the same value.
  const json::value converted_before = J(R"({"network":[{},{},{},{},{},{}]})");
  // The dry run chooses the same names and logs the same lines, and writes nothing.
  std::vector<std::string> dry_lines;
  {
    json::value converted = converted_before;
    brd6::ImportCollectorTlsClientTrust(converted, previous, true, sink_, state_);
    dry_lines = lines_;
    EXPECT_FALSE(fs::exists(core::GetCertificatesDir(false)));
  }
  lines_.clear();
  // Forgets the names and sources of the dry run, so the real run has to choose them again.
  state_ = {};
  json::value converted = converted_before;
  brd6::ImportCollectorTlsClientTrust(converted, previous, false, sink_, state_);
  EXPECT_EQ(lines_, dry_lines);

  const std::string ca_cn = brd_test::RunTool({"openssl", "x509", "-in", pki.ca_cert.string(),
                                               "-noout", "-subject", "-nameopt", "multiline"})
                                .out;
  const json::array& list = converted.at("network").as_array();
  const std::string first = std::string(list[0].at_pointer("/tls/ca_certificate").as_string());
  // The second listener spells the path in another case, yet must get the entry of the first.
  EXPECT_EQ(list[1].at_pointer("/tls/ca_certificate"), first.c_str()) << "the same file, one entry";
  const std::string bundle = std::string(list[2].at_pointer("/tls/ca_certificate").as_string());
  EXPECT_NE(bundle, first);
  EXPECT_EQ(list[3], json::object{});
  EXPECT_EQ(list[4], json::object{});
  EXPECT_EQ(list[5], json::object{});
  EXPECT_EQ(brd_test::ReadText(*core::GetCaCertificateFile(first)),
            brd_test::ReadText(pki.ca_cert));
  // The folder's bundle: a.PEM then b.crt, the key left out.
  std::string expected_bundle = brd_test::ReadText(pki.ca_cert);
  // Mirrors the joining rule: a line feed is added only when missing, so that one certificate's
  // end line does not run into the next one's begin line.
  if (!expected_bundle.empty() && expected_bundle.back() != '\n') expected_bundle += '\n';
  expected_bundle += brd_test::ReadText(second.cert);
  EXPECT_EQ(brd_test::ReadText(*core::GetCaCertificateFile(bundle)), expected_bundle);
  // The CA file and the folder's bundle; the second listener reuses the first entry and adds
  // nothing.
  EXPECT_EQ(state_.imported, 2);
  EXPECT_EQ(state_.skipped, 1);
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "\tCA default path skipped (not imported)"),
            lines_.end());
  EXPECT_EQ(lines_.back(),
            "\tCA folder skipped (no CA PEM files): " + (copied / "empty").string());
  // Both texts start with the same certificate and so get the same base name, but the bundle holds
  // a second one, so its content differs and it needs a suffix.
  EXPECT_EQ(bundle, first + "_1") << "both are named after the same first certificate";
}

TEST_F(Brd6CertificatesTest, CaTextsThatAreNotCaCertificatesAreSkipped) {
  const auto& pki = brd_test::GetTestPki();
  brd_test::WriteText(brd6::Brd6DataFolder() / "certs" / "leaf.crt", "no certificate here");
  EXPECT_EQ(brd6::ImportCaFile("C:\\ProgramData\\Brindlex\\certs\\leaf.crt", false, sink_, state_), "");
  // A CA certificate with its private key behind it is refused as a whole; the key is not cut out
  // to save the rest, unlike a key file of its own in a folder.
  const std::string with_key = brd_test::ReadText(pki.ca_cert) + brd_test::ReadText(pki.ca_key);
  EXPECT_EQ(brd6::ImportCaCertificateText(with_key, "x", "src", false, sink_, state_), "");
  // The path exists but is a file, which has its own message, distinct from a folder without
  // certificates.
  EXPECT_EQ(brd6::ImportCaFolder("C:\\ProgramData\\Brindlex\\certs\\leaf.crt", false, sink_,
                                 state_),
            "");
  EXPECT_EQ(lines_,
            (std::vector<std::string>{
                "\tCA certificate skipped (not a CA PEM): " +
                    (brd6::Brd6DataFolder() / "certs" / "leaf.crt").string(),
                "\tCA certificate skipped (not a CA PEM): src",
                "\tCA folder skipped (not a directory): " +
                    (brd6::Brd6DataFolder() / "certs" / "leaf.crt").string(),
            }));
  // Each refusal counts once, whether it came from a file, a text or a folder.
  EXPECT_EQ(state_.skipped, 3);
}

}  // namespace
