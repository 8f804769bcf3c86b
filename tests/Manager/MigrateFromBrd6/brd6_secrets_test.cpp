// The previous version's passwords: files enciphered by the openssl tool, deciphered, named,
// stored in the secrets store and read back from it; every value that cannot be carried over is
// counted and named in the log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/MigrateFromBrd6/brd6_secrets.h"
#include "core/configuration_v6/json_pointer.h"
#include "core/core_common.h"
#include "core/secrets.h"
#include "tests/support/brd6_secret_files.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Drives the password migration over small JSON documents whose password members hold identifiers
// of enciphered files, then checks the rewritten document, the secrets store, the counters and the
// log lines against each other. Seal puts a file for an identifier into the old secrets folder,
// PwdRun walks a document with a chosen machine identifier, and Stored and StoredNames show what
// reached the store. Tests seal their files first and then walk, and one PwdRun can walk several
// documents while its counters and taken names carry on. The last test covers the identifier
// parser alone, without files.
constexpr const char* kMachine = "7c1f0e2a-93b4-4d5e-8f60-a1b2c3d4e5f6";
constexpr const char* kId1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kId2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The same kind of identifier in other spellings: braces with upper case here, 32 digits without
// dashes in kId4. Both forms must lead to their files just as the plain dashed one does.
constexpr const char* kId3 = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
constexpr const char* kId4 = "6ba7b8109dad11d180b400c04fd430c8";

// One run's state with its log kept as lines.
class PwdRun {
 public:
  // The log sink captures this, and the counters that the migration raises are members of this
  // object, so a PwdRun has to stay where it was built and must not be copied or moved.
  explicit PwdRun(bool apply, std::string machine_id = kMachine)
      : reader_{brd6::Brd6SecretsFolder(), std::move(machine_id)},
        sink_([this](std::string_view line) { lines.emplace_back(line); }),
        migration{.apply = apply,
                  .reader = reader_,
                  .log = sink_,
                  .decrypted = decrypted,
                  .reenter = reenter} {
    // Names already in the store count as taken before the first walk, so a migrated password gets
    // a counter in its name instead of replacing an existing secret. A test that wants a name
    // taken has to write it before it builds the PwdRun.
    brd6::CollectSecretNames(migration.taken);
  }

  // When the run applies, the document is changed in place. The name is used in the detail lines
  // of the log, so a test with more than one document can tell them apart.
  void Walk(json::value& document, std::string_view prefix,
            std::string_view name = "server.config.json") {
    brd6::DecryptBrd6SecretPasswords(document, name, "", prefix, migration);
  }

  std::int32_t decrypted = 0;
  std::int32_t reenter = 0;
  std::vector<std::string> lines;

 private:
  brd6::Brd6SecretReader reader_;
  brd6::LogSink sink_;

 public:
  // Stands after the reader, the sink and the counters because members are initialised in the
  // order of their declaration and this one is built from them. It is public so that a test can
  // look at the taken names after a walk.
  brd6::Brd6PwdMigration migration;
};

class Brd6SecretsTest : public brd_test::DataRootTest {
 protected:
  static fs::path Old() { return brd6::Brd6SecretsFolder(); }
  // The default machine is the one PwdRun uses by default, so a file sealed without a third
  // argument can be deciphered by a default run. A fatal failure in here returns from Seal only,
  // not from the test that called it.
  static void Seal(const std::string& id, std::string_view plaintext,
                   std::string_view machine = kMachine) {
    ASSERT_NO_FATAL_FAILURE(brd_test::WriteBrd6SecretFile(Old(), id, machine, plaintext));
  }
  static std::optional<std::string> Stored(std::string_view name) {
    return core::Secrets::Read(core::GetSecretsDir(false), name);
  }
  static std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    auto list = core::Secrets::List(core::GetSecretsDir(false), false);
    // A listing that fails gives no names, the same result as an empty store.
    if (list)
      for (auto& [name, description] : *list) names.push_back(name);
    return names;
  }
};

TEST_F(Brd6SecretsTest, NamesFromLabelsAndValuesReadBack) {
  struct Case {
    const char* name;
    const char* document;  // "ID" stands for the password's identifier
    const char* prefix;
    const char* pointer;
    const char* secret;
    const char* label;
  };
  const Case cases[] = {
      {"account name", R"({"email_accounts":[{"name":"smtp1","password":"ID"}]})", "brd6-smtp",
       "/email_accounts/0/password", "brd6-smtp-smtp1", "smtp1"},
      {"login", R"({"email_accounts":[{"name":"","login":"ops@example.org","password":"ID"}]})",
       "brd6-smtp", "/email_accounts/0/password", "brd6-smtp-ops_example_org", "ops@example.org"},
      {"members on the way", R"({"web":{"tls":{"private_key_pwd":"ID"}}})", "brd6-smtp",
       "/web/tls/private_key_pwd", "brd6-smtp-web_tls", "web/tls"},
      {"address and port", R"({"addr":"10.0.0.5","port":514,"key_file_pwd":"ID"})", "brd6-fwd",
       "/key_file_pwd", "brd6-fwd-10_0_0_5_514", "10.0.0.5:514"},
      {"top level", R"({"password":"ID"})", "brd6-coll", "/password", "brd6-coll-password",
       "password"},
      {"inside an array of a named object", R"({"name":"lst","network":[{"password":"ID"}]})",
       "brd6-coll", "/network/0/password", "brd6-coll-lst", "lst"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder and the store last for all the cases, so each case has an identifier and a file
    // of its own; the first is 00000000-0000-4000-8000-000000000001.
    const std::string id = fmt::format("00000000-0000-4000-8000-{:012d}", ++n);
    // Spaces and a character of two UTF-8 bytes have to come through unchanged, and the number
    // makes a mix-up between cases visible.
    const std::string password = fmt::format("pass word {} \xC3\xA9", n);
    // The password ends at the first NUL. What follows it in the file must not reach the store,
    // which the comparison with the bare password below proves.
    Seal(id, password + std::string(1, '\0') + "junk after the end");
    std::string text = c.document;
    // Replaces the first "ID" only, so a case's document must not contain these capitals before
    // the placeholder.
    text.replace(text.find("ID"), 2, id);
    json::value doc = json::parse(text);

    PwdRun run(true);
    run.Walk(doc, c.prefix);
    EXPECT_EQ(run.decrypted, 1);
    EXPECT_EQ(run.reenter, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], fmt::format("\tSecret '{}' assigned for '{}'.", c.secret, c.label));
    const json::value* field = core::v6::FindPointer(doc, c.pointer);
    ASSERT_NE(field, nullptr);
    // The identifier has been replaced by a reference, the secret's name between percent signs,
    // such as %brd6-smtp-smtp1%.
    EXPECT_EQ(*field, json::value(fmt::format("%{}%", c.secret)));
    EXPECT_EQ(Stored(c.secret), password);
    auto listed = core::Secrets::List(core::GetSecretsDir(false), true);
    ASSERT_TRUE(listed);
    // Stays false when the name is not listed at all, so a missing secret fails the check as well
    // as a wrong description does.
    bool described = false;
    for (const auto& [name, description] : *listed)
      if (name == c.secret)
        described = description == fmt::format("Migrated from Brindle 6.x ({})", c.label);
    EXPECT_TRUE(described);
  }
}

// The store already holds brd6-smtp-smtp1, so the first account gets _2 and the second _3. The
// third account repeats the first one's identifier and shares its secret, although its own label
// is 'other'. The feature document is walked by the same run and goes on with _4.
TEST_F(Brd6SecretsTest, TakenNamesGetCountersAndSharedIdsOneSecret) {
  // The third argument is the description and the fourth the value, as the read below shows. It
  // must be written before the PwdRun is built, which collects the taken names once.
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "brd6-smtp-smtp1", "mine", "x"));
  Seal(kId1, "first");
  Seal(kId2, "second");
  Seal(kId3, "third");
  json::value server = json::parse(fmt::format(
      R"({{"email_accounts":[{{"name":"smtp1","password":"{}"}},
          {{"name":"smtp1","password":"{}"}},{{"name":"other","password":"{}"}}]}})",
      kId1, kId2, kId1));
  json::value feature = json::parse(fmt::format(R"({{"name":"smtp1","password":"{}"}})", kId3));

  PwdRun run(true);
  run.Walk(server, "brd6-smtp");
  run.Walk(feature, "brd6-smtp", "feature 3");
  // Counts password fields, not secrets: four fields were resolved, but only three secrets were
  // made and logged, because a shared identifier is not announced again.
  EXPECT_EQ(run.decrypted, 4);
  EXPECT_EQ(run.reenter, 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"\tSecret 'brd6-smtp-smtp1_2' assigned for 'smtp1'.",
                                      "\tSecret 'brd6-smtp-smtp1_3' assigned for 'smtp1'.",
                                      "\tSecret 'brd6-smtp-smtp1_4' assigned for 'smtp1'."}));
  const json::array& accounts = server.at("email_accounts").as_array();
  EXPECT_EQ(accounts[0].at("password"), "%brd6-smtp-smtp1_2%");
  EXPECT_EQ(accounts[1].at("password"), "%brd6-smtp-smtp1_3%");
  EXPECT_EQ(accounts[2].at("password"), "%brd6-smtp-smtp1_2%");  // the same identifier
  EXPECT_EQ(feature.at("password"), "%brd6-smtp-smtp1_4%");
  // The secret that was there first keeps its value.
  EXPECT_EQ(Stored("brd6-smtp-smtp1"), "x");
  EXPECT_EQ(Stored("brd6-smtp-smtp1_2"), "first");
  EXPECT_EQ(Stored("brd6-smtp-smtp1_3"), "second");
  EXPECT_EQ(Stored("brd6-smtp-smtp1_4"), "third");
  // The earlier secret and the three new ones.
  EXPECT_EQ(StoredNames().size(), 4u);
}

// A long label is cut so that the whole name fits the limit, and a counter takes the place of the
// last characters instead of adding to them. That is why the second name is as long as the first
// and differs only in its last two bytes. The label with one more 'x' is cut to the same text, so
// it counts as a repeat and gets _3.
TEST_F(Brd6SecretsTest, LongLabelsStayWithinWhatTheStoreHolds) {
  const std::string label(300, 'L');
  std::set<std::string> taken;
  // The call also enters the name it returns into the set, which is why the same arguments give
  // another name next time.
  const std::string first = brd6::UniqueSecretName("brd6-smtp", label, taken);
  const std::string second = brd6::UniqueSecretName("brd6-smtp", label, taken);
  const std::string third = brd6::UniqueSecretName("brd6-smtp", label + "x", taken);
  EXPECT_LE(first.size(), 128u);
  EXPECT_EQ(first.size(), brd6::kMaxMigratedSecretNameBytes);
  EXPECT_TRUE(first.starts_with("brd6-smtp-LLL"));
  EXPECT_EQ(second.size(), first.size());
  EXPECT_TRUE(second.ends_with("_2"));
  EXPECT_TRUE(third.ends_with("_3"));
  EXPECT_EQ(second.substr(0, second.size() - 2), first.substr(0, first.size() - 2));

  // Both long names are stored and read back.
  Seal(kId1, "one");
  Seal(kId2, "two");
  json::value doc = json::parse(fmt::format(R"([{{"name":"{0}","password":"{1}"}},
      {{"name":"{0}","password":"{2}"}}])",
                                            label, kId1, kId2));
  // The store is still empty here, so the run starts without taken names and must arrive at the
  // same two names as the direct calls above.
  PwdRun run(true);
  run.Walk(doc, "brd6-smtp");
  EXPECT_EQ(run.decrypted, 2);
  EXPECT_EQ(Stored(first), "one");
  EXPECT_EQ(Stored(second), "two");
}

// One document covers the ways in which a file can fail, with one good file among them to show
// that a failure does not stop the walk. A failed field is emptied, counted once and logged with
// its reason.
TEST_F(Brd6SecretsTest, FilesThatHoldNoPasswordAreReenteredWithTheirReason) {
  Seal(kId1, "");
  Seal(kId2, std::string(16385, 'a'));
  Seal(kId3, std::string(16383, 'b') + '\0');  // the largest file still read
  // The bytes FF and FE cannot occur in UTF-8, so the deciphered content is no text.
  Seal(kId4, "\xFF\xFEnot text");
  const std::string control = "00000000-0000-4000-8000-000000000001";
  const std::string nul_first = "00000000-0000-4000-8000-000000000002";
  const std::string missing = "00000000-0000-4000-8000-000000000003";
  // A control character inside the text is enough to refuse the whole value.
  Seal(control, "pass\x01word");
  // The length is given because the literal starts with a NUL and would otherwise end there. With
  // the NUL first, nothing is left for a password.
  Seal(nul_first, std::string("\0abc", 4));
  // Sealed by Windows data protection instead: its blob header, then bytes of its own.
  const std::string sealed_elsewhere = "00000000-0000-4000-8000-000000000004";
  // The explicit 16 keeps the zero bytes, which would end the literal early.
  std::string blob("\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0", 16);
  // A fixed pattern, so each run sees the same bytes. The cast keeps the low eight bits: i = 7
  // gives 270, stored as 14.
  for (int i = 0; i < 200; ++i) blob.push_back(static_cast<char>(i * 37 + 11));
  brd_test::WriteText(Old() / sealed_elsewhere, blob);

  json::value doc = json::parse(fmt::format(
      R"({{"a":{{"password":"{}"}},"b":{{"password":"{}"}},"c":{{"password":"{}"}},
          "d":{{"password":"{}"}},"e":{{"password":"{}"}},"f":{{"password":"{}"}},
          "g":{{"password":"{}"}},"h":{{"password":"{}"}}}})",
      kId1, kId2, kId3, kId4, control, nul_first, missing, sealed_elsewhere));
  PwdRun run(true);
  run.Walk(doc, "brd6-coll", "collector.config.json");
  EXPECT_EQ(run.decrypted, 1);
  EXPECT_EQ(run.reenter, 7);
  // Used for each failed field. As the format is an ordinary string and not a constant, fmt can
  // check it only at run time, hence fmt::runtime below.
  const std::string lost =
      "\tWARNING: Could not decrypt the password for '{}'. Re-enter it "
      "after migration.";
  // Lines come in the order of the document. A failure writes two: the warning with the label,
  // then the document's name, the JSON pointer and the reason. A success writes one.
  EXPECT_EQ(
      run.lines,
      (std::vector<std::string>{
          fmt::format(fmt::runtime(lost), "a"), "\t\tcollector.config.json /a/password: file size",
          fmt::format(fmt::runtime(lost), "b"), "\t\tcollector.config.json /b/password: file size",
          "\tSecret 'brd6-coll-c' assigned for 'c'.", fmt::format(fmt::runtime(lost), "d"),
          "\t\tcollector.config.json /d/password: not a password",
          fmt::format(fmt::runtime(lost), "e"),
          "\t\tcollector.config.json /e/password: not a password",
          fmt::format(fmt::runtime(lost), "f"),
          "\t\tcollector.config.json /f/password: not a password",
          fmt::format(fmt::runtime(lost), "g"),
          "\t\tcollector.config.json /g/password: file missing",
          fmt::format(fmt::runtime(lost), "h"),
          "\t\tcollector.config.json /h/password: not a password"}));
  // The useless identifier is removed so that it cannot be taken for a password later. The member
  // "c" is left out because it was migrated.
  for (const char* member : {"a", "b", "d", "e", "f", "g", "h"}) {
    SCOPED_TRACE(member);
    EXPECT_EQ(doc.at(member).at("password"), "");
  }
  // The closing NUL is dropped, so 16383 of the 16384 sealed bytes are stored.
  EXPECT_EQ(Stored("brd6-coll-c"), std::string(16383, 'b'));
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"brd6-coll-c"});
}

// The machine identifier is part of what opens a file, so neither a different one nor an empty one
// may yield a password. The two are told apart by the reason in the log.
TEST_F(Brd6SecretsTest, WrongOrMissingMachineIdStoresNothing) {
  Seal(kId1, "alpha");
  Seal(kId2, "a longer password of the old computer");
  // kId1 appears twice, and a failed identifier is counted and logged for each field: three
  // fields, three to re-enter. The member 'x~y/z' checks the escaping in JSON pointers, where '~'
  // becomes ~0 and '/' becomes ~1, while the warning shows the label unescaped.
  const std::string doc_text = fmt::format(
      R"({{"email_accounts":[{{"name":"s1","password":"{}"}},{{"name":"s2","password":"{}"}}],
          "x~y/z":{{"key_file_pwd":"{}"}}}})",
      kId1, kId2, kId1);
  struct Case {
    const char* name;
    std::string machine;
    const char* reason;
  };
  const Case cases[] = {
      {"another computer's id", "11111111-2222-4333-8444-555555555555", "not a password"},
      {"no id", "", "no machine identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::value doc = json::parse(doc_text);
    PwdRun run(true, c.machine);
    run.Walk(doc, "brd6-smtp");
    EXPECT_EQ(run.decrypted, 0);
    EXPECT_EQ(run.reenter, 3);
    // Two lines for each of the three fields, warnings at even and reasons at odd indexes. The
    // check is fatal because the lines are indexed below.
    ASSERT_EQ(run.lines.size(), 6u);
    EXPECT_EQ(run.lines[1],
              fmt::format("\t\tserver.config.json /email_accounts/0/password: {}", c.reason));
    EXPECT_EQ(run.lines[3],
              fmt::format("\t\tserver.config.json /email_accounts/1/password: {}", c.reason));
    EXPECT_EQ(run.lines[4],
              "\tWARNING: Could not decrypt the password for 'x~y/z'. Re-enter it after "
              "migration.");
    EXPECT_EQ(run.lines[5],
              fmt::format("\t\tserver.config.json /x~0y~1z/key_file_pwd: {}", c.reason));
    EXPECT_EQ(doc.at("email_accounts").at(0).at("password"), "");
    EXPECT_TRUE(StoredNames().empty());
  }
}

// kId1 is used by two accounts and kId3 has no file, so both runs count three passwords as
// deciphered and one to re-enter, while only the real run writes, and it writes two secrets.
TEST_F(Brd6SecretsTest, DryRunLogsAndCountsAsTheRunButStoresAndChangesNothing) {
  Seal(kId1, "alpha");
  Seal(kId2, "beta");
  const std::string doc_text = fmt::format(
      R"({{"email_accounts":[{{"name":"s1","password":"{0}"}},{{"name":"s2","password":"{0}"}},
          {{"name":"s3","password":"{1}"}},{{"name":"s4","password":"{2}"}}]}})",
      kId1, kId2, kId3);

  json::value dry_doc = json::parse(doc_text);
  // The dry run has to come first: after the real one the names would be taken, its log would show
  // counters, and the two logs could not be equal.
  PwdRun dry(false);
  dry.Walk(dry_doc, "brd6-smtp");
  EXPECT_EQ(dry_doc, json::parse(doc_text));
  EXPECT_TRUE(StoredNames().empty());

  json::value doc = json::parse(doc_text);
  PwdRun run(true);
  run.Walk(doc, "brd6-smtp");
  EXPECT_EQ(dry.lines, run.lines);
  EXPECT_EQ(dry.decrypted, run.decrypted);
  EXPECT_EQ(dry.reenter, run.reenter);
  EXPECT_EQ(run.decrypted, 3);
  EXPECT_EQ(run.reenter, 1);
  EXPECT_EQ(StoredNames().size(), 2u);
}

// Only a non-empty string that is neither an identifier nor a %reference% is reported. A number is
// passed over, and an object under "password" is not searched, so its inner password brings no
// warning. The document stays as it was.
TEST_F(Brd6SecretsTest, ClearPasswordsReportedNotCounted) {
  json::value doc = json::parse(R"({"accounts":[
      {"name":"clear","password":"hunter2"},
      {"name":"ref","password":"%brd6-smtp-a%"},
      {"name":"empty","password":""},
      {"name":"number","password":5},
      {"name":"object","password":{"password":"inner"}}]})");
  const json::value before = doc;
  PwdRun run(true);
  run.Walk(doc, "brd6-smtp");
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "\tWARNING: Password for 'clear' is stored in clear; move it to a "
                           "secret."}));
  EXPECT_EQ(run.decrypted, 0);
  EXPECT_EQ(run.reenter, 0);
  EXPECT_EQ(doc, before);
}

TEST_F(Brd6SecretsTest, SecretThatCannotBeCreatedIsReentered) {
  Seal(kId1, "alpha");
  // The store's folder is a file here, so no secret can be written into it.
  brd_test::WriteText(core::GetSecretsDir(false), "in the way");
  json::value doc = json::parse(fmt::format(R"({{"name":"s1","password":"{}"}})", kId1));
  PwdRun run(true);
  run.Walk(doc, "brd6-smtp");
  EXPECT_EQ(run.decrypted, 0);
  EXPECT_EQ(run.reenter, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "\tWARNING: Could not create secret 'brd6-smtp-s1' for 's1'. Re-enter "
                           "the password after migration.",
                           "\t\tserver.config.json /password: secret not created"}));
  EXPECT_EQ(doc.at("password"), "");
  // The name is given back when the secret could not be written, so another password with the same
  // label can still have it.
  EXPECT_FALSE(run.migration.taken.contains("brd6-smtp-s1"));
}

// Accepted are 32 hex digits in either case, with dashes in the usual places or with none, and
// with both braces or neither. A misplaced dash fails although the length of 36 is right, and so
// does the path, which has the 38 characters of the braced form. The text also serves as a file
// name.
TEST(Brd6UuidText, Forms) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{0f8fad5bd9cb469fa16570867728950e}", true},
      {"", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"../../../../etc/passwd-000000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(brd6::IsUuidText(c.text), c.ok);
  }
  // The bytes come in the order of the text, with no swapping of the first groups: byte 0 is 0x00
  // and not 0x33.
  const auto bytes = brd6::ParseUuidText("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0x00);
  EXPECT_EQ((*bytes)[1], 0x11);
  EXPECT_EQ((*bytes)[15], 0xFF);
}

}  // namespace
