// The features interface in both modes: locally on the feature files of the real server's data
// folder (and a "WF" feature that the running server then runs), remotely through the API of
// the real server object, and against a scripted peer for the replies a server never gives.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "server/feature_files.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/udp_peer.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using namespace std::chrono_literals;
using boost::system::error_code;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::WriteText;
using FeatureMap = std::map<console::ItemId, feature::Cfg>;

using brd_test::kInvalid;
using brd_test::kTooLarge;
// Two error codes are equal only if value and category both match, so ENOENT has to be in the
// system category here, as the comparisons below expect from the file calls.
const error_code kNoFile(ENOENT, boost::system::system_category());

// Configuration and state of a feature lie in two folders under the same id, which is why the
// tests can create, compare and delete either one alone.
fs::path ConfigFile(std::int64_t id) {
  return core::FeatureFile(core::GetFeatureConfigsDir(false), id);
}
fs::path StateFile(std::int64_t id) {
  return core::FeatureFile(core::GetFeatureStoreDir(false), id);
}

// `jq -c FILTER FILE` without its line end; empty when jq fails.
std::string JqOrEmpty(const std::string& filter, const fs::path& file) {
  auto r = RunTool({"jq", "-c", filter, file.string()}, 10s);
  // A missing file also ends here, so a comparison with an expected text such as "true" fails
  // instead of passing on old output.
  if (r.exit_code != 0) return {};
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// A document whose compact text is exactly `bytes` long.
json::value DocumentOfSize(std::size_t bytes) {
  json::object o{{"name", ""}};
  // The document with an empty name takes 11 bytes, so a size of 70000 needs 69989 letters. The
  // letter x is never escaped, which makes one character one byte. Sizes below 11 are not allowed:
  // the unsigned subtraction would wrap to a huge length.
  const std::size_t base = json::serialize(o).size();
  o["name"] = std::string(bytes - base, 'x');
  return o;
}

// With the error_code overloads a folder that does not exist counts as 0 instead of throwing.
// Subfolders count as one entry each and are not entered.
std::size_t FileCount(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Local mode. Tests that move the configuration folder stop the server first, so that its
// directory watcher never sees the folder go.
using ManagerFeaturesLocalTest = brd_test::ManagerLocalTest;

TEST_F(ManagerFeaturesLocalTest, AddCreatesTheFolderAndAFileNamedByTheCreationTime) {
  ASSERT_EQ(programs_.server->Stop(), 0);
  IServerFeatures& features = impl_;
  std::error_code ec;
  fs::remove_all(core::GetFeatureConfigsDir(false), ec);
  EXPECT_FALSE(features.CanEditFeatures());
  // Ids are creation times in ticks of 100 ns since the epoch, so the clock is read in the same
  // unit just before and just after the add, and the id has to lie between the two.
  const auto ticks = [] {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = ticks();
  auto id = features.AddFeature(json::parse(R"({"name":"nightly","kind":"WF"})"));
  const std::int64_t after = ticks();
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_GE(*id, before);
  EXPECT_LE(*id, after);
  EXPECT_TRUE(features.CanEditFeatures());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(core::GetFeatureConfigsDir(false)))
    names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // About 1.7 billion seconds times 10,000,000 gives 17 digits; 18 digits are reached at 10
  // billion seconds, in the year 2286. The first digit may not be 0, so the name is exactly the id
  // in decimal.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"([1-9][0-9]{16,17}\.json)"))) << names[0];
  EXPECT_EQ(names[0], std::to_string(*id) + ".json");
  // The file holds the given document as compact text, with no defaults filled in.
  EXPECT_EQ(ReadText(ConfigFile(*id)), R"({"name":"nightly","kind":"WF"})");
}

// Adds this close together may fall into the same clock tick, and each must still get an id of its
// own, or one feature would overwrite another. The set shows a repeated id by its size, the folder
// by its file count.
TEST_F(ManagerFeaturesLocalTest, EightAddsInATightLoopGiveEightFiles) {
  IServerFeatures& features = impl_;
  // Counted first because only the growth by eight matters, not what the folder already holds.
  const std::size_t existing = FileCount(core::GetFeatureConfigsDir(true));
  std::set<std::int64_t> ids;
  for (int i = 0; i < 8; ++i) {
    auto id = features.AddFeature(json::object{{"name", "f" + std::to_string(i)}});
    ASSERT_TRUE(id) << id.error().message();
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(FileCount(core::GetFeatureConfigsDir(false)), existing + 8);
  FeatureMap all;
  ASSERT_TRUE(features.EnumFeatures(all));
  for (std::int64_t id : ids) EXPECT_EQ(all.count(id), 1u) << id;
}

TEST_F(ManagerFeaturesLocalTest, EnumerationSkipsWhatIsNoFeatureAndFailsWithoutTheFolder) {
  ASSERT_EQ(programs_.server->Stop(), 0);
  IServerFeatures& features = impl_;
  const fs::path dir = core::GetFeatureConfigsDir(true);
  struct File {
    const char* name;
    const char* text;
  };
  // Only 22.json passes. The others fail on an id of zero or below, a name that is not a number,
  // content that is an array or broken JSON, or an ending other than .json; a backup such as
  // 22.json.bak must not appear as a second feature 22.
  const File files[] = {
      {"0.json", R"({"name":"zero"})"},      {"-5.json", R"({"name":"negative"})"},
      {"abc.json", R"({"name":"letters"})"}, {"20.json", R"([{"name":"array"}])"},
      {"21.json", R"({"name":"broken")"},    {"22.json", R"({"name":"kept","kind":"WF"})"},
      {"22.json.bak", R"({"name":"backup"})"}, {"23.txt", R"({"name":"other extension"})"},
  };
  for (const File& f : files) WriteText(dir / f.name, f.text);
  FeatureMap all;
  ASSERT_TRUE(features.EnumFeatures(all));
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all.count(22), 1u);
  EXPECT_EQ(all[22].name, "kept");
  EXPECT_EQ(all[22].kind, "WF");

  // Without the folder: the folder's error, and the caller's map as it was.
  fs::rename(dir, dir.string() + ".away");
  auto missing = features.EnumFeatures(all);
  // Moved back before the first check, because a failing ASSERT leaves the test at once and the
  // folder would stay under its other name.
  fs::rename(dir.string() + ".away", dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNoFile) << missing.error().message();
  EXPECT_EQ(all.size(), 1u);
}

TEST_F(ManagerFeaturesLocalTest, DocumentsOverTheLoadLimitAreNeitherAddedNorWritten) {
  IServerFeatures& features = impl_;
  const fs::path dir = core::GetFeatureConfigsDir(true);
  // A file larger than the limit, as another tool may have left it, does not load.
  WriteText(ConfigFile(31), json::serialize(DocumentOfSize(70000)));
  // Reading has the same limit as writing, and the error says that the document is too large, not
  // that it is broken.
  EXPECT_EQ(features.LoadFeature(31).error(), kTooLarge);

  // The largest document that still loads is written; one byte more is refused before any
  // file changes.
  auto id = features.AddFeature(DocumentOfSize(65536));
  ASSERT_TRUE(id) << id.error().message();
  auto loaded = features.LoadFeature(*id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(json::serialize(*loaded).size(), 65536u);
  const std::size_t files = FileCount(dir);
  const std::string before = ReadText(ConfigFile(*id));
  // 65537 is one byte over the limit of 65536 and pins the exact border; 70000 is well beyond it.
  // Afterwards the file count shows that no add left a file behind, and the unchanged text that no
  // edit began to write.
  for (std::size_t size : {std::size_t{65537}, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(features.AddFeature(DocumentOfSize(size)).error(), kTooLarge);
    EXPECT_EQ(features.EditFeature(*id, DocumentOfSize(size)).error(), kTooLarge);
  }
  EXPECT_EQ(FileCount(dir), files);
  EXPECT_EQ(ReadText(ConfigFile(*id)), before);
}

TEST_F(ManagerFeaturesLocalTest, EditLoadAndDeleteInTheirOrder) {
  IServerFeatures& features = impl_;
  auto id = features.AddFeature(json::parse(R"({"name":"a","suspended":true})"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(features.EditFeature(*id, json::parse(R"({"name":"b","suspended":true})")));
  EXPECT_EQ(*features.LoadFeature(*id), json::parse(R"({"name":"b","suspended":true})"));
  // Whatever JSON the file holds is returned; broken JSON is the parser's error.
  WriteText(ConfigFile(41), "[1,2]");
  EXPECT_EQ(*features.LoadFeature(41), json::parse("[1,2]"));
  WriteText(ConfigFile(42), "{");
  auto broken = features.LoadFeature(42);
  ASSERT_FALSE(broken);
  // Just the category is compared: it shows that the error came from the JSON parser, without
  // fixing which of its errors an unfinished object gives.
  EXPECT_EQ(broken.error().category(), json::error_code(json::error::syntax).category());
  EXPECT_EQ(features.LoadFeature(43).error(), kNoFile);

  // No state file: deleting the configuration is enough.
  ASSERT_FALSE(fs::exists(StateFile(*id)));
  EXPECT_TRUE(features.DeleteFeature(*id));
  EXPECT_FALSE(fs::exists(ConfigFile(*id)));
  // A state file without a configuration goes, and the missing configuration is the error.
  WriteText(StateFile(44), R"({"ll":1})");
  // The call reports an error and has still done part of its work: the state file is gone. A
  // caller must not take the error to mean that nothing changed.
  EXPECT_EQ(features.DeleteFeature(44).error(), kNoFile);
  EXPECT_FALSE(fs::exists(StateFile(44)));
}

TEST_F(ManagerFeaturesLocalTest, SuspendAndResumeChangeTheFilesAsTold) {
  IServerFeatures& features = impl_;
  // Each case starts from this suspended feature, so "false" afterwards means that the resume took
  // effect and "true" that it was refused.
  const std::string config = R"({"name":"r","kind":"WF","suspended":true})";
  struct Case {
    const char* name;
    // Three different orders: a time sets the position, an empty text removes it, and no value
    // leaves the state file as it is.
    std::optional<std::string> from;
    const char* state_before;  // nullptr: no state file
    error_code error;
    const char* state_after;  // jq -c of the state; nullptr: no state file
    const char* suspended;    // jq of "suspended" afterwards
  };
  // 2025-03-01T08:30:00 read as UTC is 1740817800 seconds after the epoch. In microseconds, less
  // one, that is 1740817799999999, so the position lies just before the chosen moment. Setting a
  // time also drops "fit" and "msg", while the empty text removes "ll" alone and keeps "fit". A
  // time that cannot be read leaves both files as they were.
  const Case cases[] = {
      {"a time moves the position", "2025-03-01T08:30:00", R"({"ll":5,"fit":7,"msg":1})", {},
       R"({"ll":1740817799999999})", "false"},
      {"a time on a feature without state", "2025-03-01T08:30:00", nullptr, {},
       R"({"ll":1740817799999999})", "false"},
      {"an empty text drops the position only", "", R"({"ll":5,"fit":7})", {}, R"({"fit":7})",
       "false"},
      {"an empty text without state", "", nullptr, {}, nullptr, "false"},
      {"no text keeps the state", std::nullopt, R"({"ll":5,"fit":7})", {}, R"({"ll":5,"fit":7})",
       "false"},
      {"another date format", "01.03.2025", R"({"ll":5})", kInvalid, R"({"ll":5})", "true"},
      {"seconds above 59", "2025-03-01T08:30:60", R"({"ll":5})", kInvalid, R"({"ll":5})", "true"},
  };
  std::int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id for each case keeps the files of one case from being the starting point of the
    // next.
    ++id;
    WriteText(ConfigFile(id), config);
    if (c.state_before != nullptr) WriteText(StateFile(id), c.state_before);
    const auto result = features.ResumeFeature(id, c.from);
    EXPECT_EQ(result ? error_code() : result.error(), c.error);
    if (c.state_after == nullptr) {
      EXPECT_FALSE(fs::exists(StateFile(id)));
    } else {
      EXPECT_EQ(JqOrEmpty(".", StateFile(id)), c.state_after);
    }
    EXPECT_EQ(JqOrEmpty(".suspended", ConfigFile(id)), c.suspended);
    // For a refused resume the text itself must be unchanged, which is stricter than the flag: a
    // file rewritten with the same values in another layout would fail.
    if (c.error) {
      EXPECT_EQ(ReadText(ConfigFile(id)), config);
    }
  }
  ASSERT_TRUE(features.SuspendFeature(id - 1));
  EXPECT_EQ(JqOrEmpty(".suspended", ConfigFile(id - 1)), "true");
  // A configuration that is no object: suspending leaves it, resuming refuses it.
  WriteText(ConfigFile(200), "[]");
  EXPECT_TRUE(features.SuspendFeature(200));
  EXPECT_EQ(features.ResumeFeature(200, std::nullopt).error(), kInvalid);
  EXPECT_EQ(ReadText(ConfigFile(200)), "[]");
}

TEST_F(ManagerFeaturesLocalTest, StateIsReadWhole) {
  IServerFeatures& features = impl_;
  // A feature without a state file gives the file error, not an empty document, so callers have to
  // expect it for a feature that has no state yet.
  EXPECT_EQ(features.GetFeatureState(300).error(), kNoFile);
  WriteText(StateFile(300), R"({"ll":12,"fit":3})");
  EXPECT_EQ(*features.GetFeatureState(300), json::parse(R"({"ll":12,"fit":3})"));
  WriteText(StateFile(301), "");
  EXPECT_FALSE(features.GetFeatureState(301));
}

TEST_F(ManagerFeaturesLocalTest, AStorageFolderIsNoServer) {
  // The fixture arrives attached to the local server, so that connection is given up before the
  // same object is attached to a plain storage folder. There both rights are denied and listing
  // fails with an error instead of giving an empty list.
  impl_.Detach();
  ASSERT_TRUE(impl_.AttachStorageFolder(brd_test::TwoPrograms::StorageDir()));
  IServerFeatures& features = impl_;
  EXPECT_FALSE(features.CanEditFeatures());
  EXPECT_FALSE(features.CanSuspendFeatures());
  FeatureMap all;
  EXPECT_EQ(features.EnumFeatures(all).error(), kInvalid);
}

// A files feature added suspended and resumed through the console is run by the server, which
// writes what the collector stores from `logger`.
TEST_F(ManagerFeaturesLocalTest, AResumedFilesFeatureRunsInTheServer) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  programs_.StartCollector(
      brd_test::TwoPrograms::CollectorConfig(brd_test::TwoPrograms::UdpEntry(port)));
  // UDP gives the sender no sign of a lost message, so nothing is sent until the collector is
  // listening.
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port));
  const fs::path out = brd_test::ProgramDataDir() / "exported";
  // The format is the bare message text, so the marker passed to logger can be searched for in the
  // output file as it is.
  const json::object exp{{"dir", out.string()},
                         {"filename", "messages.log"},
                         {"idle_timeout", 3600},
                         {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}};
  IServerFeatures& features = impl_;
  auto id = features.AddFeature(json::object{
      {"active", true}, {"suspended", true}, {"name", "to file"}, {"kind", "WF"}, {"exp", exp}});
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_TRUE(features.ResumeFeature(*id, std::nullopt));
  EXPECT_EQ(JqOrEmpty(".suspended", ConfigFile(*id)), "false");

  const fs::path file = out / "messages.log";
  // Until the server has created the file, cat fails and the answer is simply "not yet".
  const auto exported = [&](const std::string& marker) {
    auto cat = RunTool({"cat", file.string()}, 10s);
    return cat.exit_code == 0 && cat.out.find(marker) != std::string::npos;
  };
  int sent = 0;
  // A message sent before the feature has started need not be exported, so waiting for a single
  // one could fail for no good reason. Each round sends a new message with the next number and
  // waits up to 5 seconds for that very marker, for two minutes in all.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        const std::string marker = "console-resumed-" + std::to_string(++sent);
        RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port), "-p",
                 "user.notice", marker});
        return brd_test::WaitUntil([&] { return exported(marker); }, 5s);
      },
      120s))
      << programs_.server->Output();
}

// Remote mode against the real server.
using ManagerFeaturesRemoteTest = brd_test::ManagerRemoteTest;

TEST_F(ManagerFeaturesRemoteTest, TheWholeRoundThroughTheApi) {
  Attach("admin");
  IServerFeatures& features = impl_;
  EXPECT_TRUE(features.CanEditFeatures());
  EXPECT_TRUE(features.CanSuspendFeatures());
  // A feature that can start: a resume is refused for one whose start would fail.
  const json::value doc = {{"name", "nightly"},
                           {"kind", "WF"},
                           {"suspended", true},
                           {"exp", {{"dir", (brd_test::DataDir() / "out").string()},
                                    {"filename", "nightly.log"},
                                    {"formatters", {{{"format", "{MESSAGE}"}}}}}}};
  auto id = features.AddFeature(doc);
  ASSERT_TRUE(id) << id.error().message();
  // The server stores the document exactly as the console sent it, byte for byte, as the local
  // mode does.
  EXPECT_EQ(ReadText(ConfigFile(*id)), json::serialize(doc));
  // Feature 7 does not exist on the server. That it is gone afterwards shows that a successful
  // call replaces the map instead of adding to it.
  FeatureMap all{{7, feature::Cfg{}}};  // replaced on success
  ASSERT_TRUE(features.EnumFeatures(all));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at(*id).name, "nightly");

  ASSERT_TRUE(features.ResumeFeature(*id, "2025-03-01T08:30:00"));
  // The same value as in the local cases, so both modes turn a time into the same position.
  EXPECT_EQ(JqOrEmpty(".", StateFile(*id)), R"({"ll":1740817799999999})");
  EXPECT_EQ(*features.GetFeatureState(*id), json::parse(R"({"ll":1740817799999999})"));
  EXPECT_EQ(JqOrEmpty(".suspended", ConfigFile(*id)), "false");
  // A bad time changes nothing on the server either.
  const std::string state = ReadText(StateFile(*id));
  // Suspended again first, so that a resume carried out in spite of its bad time would be visible
  // as a changed flag in the configuration.
  ASSERT_TRUE(features.SuspendFeature(*id));
  const std::string config = ReadText(ConfigFile(*id));
  EXPECT_FALSE(features.ResumeFeature(*id, "01.03.2025"));
  EXPECT_EQ(ReadText(StateFile(*id)), state);
  EXPECT_EQ(ReadText(ConfigFile(*id)), config);
  // A quote in the time stays inside the string: the feature is not resumed by it.
  EXPECT_FALSE(features.ResumeFeature(*id, R"(x","suspended":false,"from":")"));
  // Pasted into the body without escaping, that text would close the string early and add a second
  // "suspended" member. The flag still being true shows that it arrived as one odd time, which the
  // server refused.
  EXPECT_EQ(JqOrEmpty(".suspended", ConfigFile(*id)), "true");

  // Too large for the server to keep: refused before it is sent.
  const std::size_t files = FileCount(core::GetFeatureConfigsDir(false));
  EXPECT_EQ(features.AddFeature(DocumentOfSize(70000)).error(), kTooLarge);
  EXPECT_EQ(features.EditFeature(*id, DocumentOfSize(70000)).error(), kTooLarge);
  EXPECT_EQ(FileCount(core::GetFeatureConfigsDir(false)), files);
  EXPECT_EQ(ReadText(ConfigFile(*id)), config);

  // An edit replaces the whole document: "exp" and "suspended" are not carried over from the old
  // one.
  ASSERT_TRUE(features.EditFeature(*id, json::parse(R"({"name":"renamed","kind":"WF"})")));
  EXPECT_EQ(*features.LoadFeature(*id), json::parse(R"({"name":"renamed","kind":"WF"})"));
  // Deleting also takes the state file that the earlier resume created, so no position stays
  // behind without its feature.
  ASSERT_TRUE(features.DeleteFeature(*id));
  EXPECT_FALSE(fs::exists(ConfigFile(*id)));
  EXPECT_FALSE(fs::exists(StateFile(*id)));
  EXPECT_FALSE(features.LoadFeature(*id));
}

TEST_F(ManagerFeaturesRemoteTest, AnObserverMayNotChangeFeatures) {
  Attach("observer");
  IServerFeatures& features = impl_;
  EXPECT_FALSE(features.CanEditFeatures());
  EXPECT_FALSE(features.CanSuspendFeatures());
  // The add is sent although the rights already say no: the refusal has to hold even for a caller
  // that does not ask first.
  EXPECT_FALSE(features.AddFeature(json::object{{"name", "x"}}));
  EXPECT_EQ(FileCount(core::GetFeatureConfigsDir(false)), 0u);
}

// Remote mode against a scripted peer.
using ManagerFeaturesStubTest = brd_test::ManagerStubTest;

TEST_F(ManagerFeaturesStubTest, ResumeSendsItsBodyAsJson) {
  IServerFeatures& features = impl_;
  // A 204 has no body, so success is read from the status alone.
  recorder_.SetReply(204);
  ASSERT_TRUE(features.ResumeFeature(9, std::nullopt));
  auto last = LastRequest();
  EXPECT_EQ(last.method, "PUT");
  EXPECT_EQ(last.target, "/api/feature-state?id=9");
  // Without a value the member "from" is left out altogether; the next request sends it as an
  // empty string. The receiver can tell the two orders apart only by this.
  EXPECT_EQ(last.body, R"({"suspended":false})");

  ASSERT_TRUE(features.ResumeFeature(9, ""));
  EXPECT_EQ(LastRequest().body, R"({"suspended":false,"from":""})");

  const std::string hostile = R"(2025-03-01T08:30:00","suspended":true,"x":")";
  ASSERT_TRUE(features.ResumeFeature(9, hostile));
  // The body is parsed rather than compared as text, so the way the quotes are escaped is left
  // open. Two members, with the whole odd text as the value of "from", show that nothing broke out
  // of the string.
  const json::value body = json::parse(LastRequest().body);
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body.as_object().size(), 2u);
  EXPECT_EQ(body.at("suspended"), json::value(false));
  EXPECT_EQ(body.at("from").as_string(), hostile);

  ASSERT_TRUE(features.SuspendFeature(9));
  EXPECT_EQ(LastRequest().body, R"({"suspended":true})");
}

TEST_F(ManagerFeaturesStubTest, TheNewIdMustBeAnExactInteger) {
  IServerFeatures& features = impl_;
  struct Case {
    const char* reply;
    std::optional<std::int64_t> id;
  };
  // The value counts, not the spelling: 12.0 is accepted as 12. Refused are a number in quotes, a
  // fraction, and values beyond int64 such as 18446744073709551615, which a plain cast would turn
  // into -1. The member name is case-sensitive, so "ID" is not found.
  const Case cases[] = {
      {R"({"id":12})", 12},
      {R"({"id":12.0})", 12},
      {R"({"id":9223372036854775807})", INT64_MAX},
      {R"({"id":"12"})", std::nullopt},
      {R"({"id":12.5})", std::nullopt},
      {R"({"id":1e30})", std::nullopt},
      {R"({"id":18446744073709551615})", std::nullopt},
      {R"({"ID":12})", std::nullopt},
      {R"([12])", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    recorder_.SetReply(200, c.reply);
    auto id = features.AddFeature(json::object{{"name", "n"}});
    // This has to be an ASSERT, since a mismatch must not reach the dereference of an empty result
    // below.
    ASSERT_EQ(id.has_value(), c.id.has_value());
    if (c.id) {
      EXPECT_EQ(*id, *c.id);
    }
  }
  EXPECT_EQ(LastRequest().method, "POST");
  EXPECT_EQ(LastRequest().body, R"({"name":"n"})");
  // Too large: nothing is sent.
  const std::size_t sent = recorder_.Requests().size();
  EXPECT_EQ(features.AddFeature(DocumentOfSize(65537)).error(), kTooLarge);
  // The size is checked in the console, so the number of recorded requests stays the same.
  EXPECT_EQ(recorder_.Requests().size(), sent);
}

TEST_F(ManagerFeaturesStubTest, AFeatureListThatDoesNotFitLeavesTheMapAlone) {
  IServerFeatures& features = impl_;
  // The id 5 comes twice and the first entry wins; 6.0 is a whole number and is taken as 6.
  recorder_.SetReply(200, R"([[5,{"name":"first"}],[5,{"name":"second"}],[6.0,{"kind":"SE"}]])");
  FeatureMap all;
  ASSERT_TRUE(features.EnumFeatures(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at(5).name, "first");
  EXPECT_EQ(all.at(6).kind, "SE");

  // Each reply breaks the list of [id, object] pairs in its own way. In [[5,{}],"x"] the first
  // pair is good and the second entry is not, so the map may be replaced only after the whole
  // reply has been read; otherwise feature 5 would have got in.
  const char* bad[] = {R"({})",        R"([[5]])",          R"([[5,{},1]])", R"([["5",{}]])",
                       R"([[5.5,{}]])", R"([[5,{}],"x"])", "not json",      ""};
  for (const char* reply : bad) {
    SCOPED_TRACE(reply);
    recorder_.SetReply(200, reply);
    FeatureMap kept{{1, feature::Cfg{}}};
    EXPECT_FALSE(features.EnumFeatures(kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.count(1), 1u);
  }
}

TEST_F(ManagerFeaturesStubTest, RepliesAreReadWhateverTheirKind) {
  IServerFeatures& features = impl_;
  recorder_.SetReply(200, "[1]");
  EXPECT_EQ(*features.LoadFeature(3), json::parse("[1]"));
  EXPECT_EQ(LastRequest().target, "/api/feature?id=3");
  recorder_.SetReply(200, "{");
  EXPECT_FALSE(features.GetFeatureState(3));
  EXPECT_EQ(LastRequest().target, "/api/feature-state?id=3");
  // A failed access check is a plain no.
  recorder_.SetReply(500);
  // The check returns a plain bool, so a server error can only appear as false. It must not end
  // the connection either, which the next line confirms.
  EXPECT_FALSE(features.CanEditFeatures());
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

}  // namespace
