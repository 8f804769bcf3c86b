// The console's own operations: preferences (in the per-user folder, and on the real server
// object through its API, read back with curl), window sizes and splits, the settings file,
// help, links and programs through a stand-in desktop opener, the update check against a TLS
// peer, and the support data as a zip that unzip lists.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Manager/RemoteConnection/web_service.h"
#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/test_pki.h"
#include "tests/support/result_checks.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ReadText;
using brd_test::WriteText;

using brd_test::kInvalid;

// Exercises the manager twice, once on the local machine and once attached to a running API
// server, and compares what its methods return with what lands on disk or arrives at a peer. The
// local fixture and the remote one each own a FakeDesktop and a ManagerImpl; SetUp links the two
// through hooks, so error boxes and window sizes end up in vectors that the tests read. Calls
// mostly go through the IManager interface, while attaching, detaching and loading the user guide
// use the implementation directly. Each fixture sets up its base first and tears it down last,
// because the manager works on what the base provides.
fs::path UserFolder() { return brd_test::AppDataDir() / "Brindle7"; }

// Records the error boxes and plays one window of a given client size.
struct FakeDesktop {
  struct Box {
    std::string title, message, keyword;
  };
  std::vector<Box> boxes;
  // The size reported for the window. Tests overwrite it before saving; the default is what the
  // split test finds in its file.
  WindowSize client{640, 480};
  // Sizes applied by the manager, in order. A load that refuses the stored size leaves no entry,
  // so the length of this vector tells whether the window was touched.
  std::vector<WindowSize> resized;

  // The lambdas capture this, so the FakeDesktop must stay at its address and outlive the manager
  // that holds the hooks.
  DesktopHooks Hooks() {
    DesktopHooks h;
    h.error_box = [this](const std::string& t, const std::string& m, const std::string& k) {
      boxes.push_back({t, m, k});
    };
    h.client_size = [this](const std::string& window) -> std::optional<WindowSize> {
      // "dlg" is the one window that exists here. For other names the size is absent, which is
      // different from a size of zero.
      if (window != "dlg") return std::nullopt;
      return client;
    };
    h.set_client_size = [this](const std::string& window, WindowSize size) {
      if (window == "dlg") resized.push_back(size);
    };
    return h;
  }
};

class ManagerOpsTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    impl_.SetDesktopHooks(desktop_.Hooks());
  }
  IManager& M() { return impl_; }

  // Declared before impl_ and therefore destroyed after it, which keeps the hooks' pointer valid
  // for the whole life of the manager.
  FakeDesktop desktop_;
  ManagerImpl impl_;
};

TEST_F(ManagerOpsTest, LocalPreferencesLiveInThePerUserFolder) {
  // A missing preference is null and leaves the folder made.
  EXPECT_TRUE(M().GetPreference("reports-tab").is_null());
  // The folder exists after a mere read, so reading a preference has a side effect on disk.
  EXPECT_TRUE(fs::is_directory(UserFolder() / "preferences"));

  const json::value value = json::parse(R"({"columns":[1,2],"sort":"name"})");
  ASSERT_TRUE(M().SetPreference("reports-tab", value));
  // The file is named after the preference with ".json" added, and holds the compact serialised
  // text without any wrapper.
  EXPECT_EQ(ReadText(UserFolder() / "preferences" / "reports-tab.json"), json::serialize(value));
  EXPECT_EQ(M().GetPreference("reports-tab"), value);

  // Locally any JSON kind comes back as it is stored; damaged text gives null.
  ASSERT_TRUE(M().SetPreference("numbers", json::parse("[1,2,3]")));
  EXPECT_EQ(M().GetPreference("numbers"), json::parse("[1,2,3]"));
  // Written behind the manager's back to show that a read goes to the file and that a bare number
  // is accepted as a whole document.
  WriteText(UserFolder() / "preferences" / "seven.json", "7");
  EXPECT_EQ(M().GetPreference("seven"), json::value(7));
  WriteText(UserFolder() / "preferences" / "broken.json", "{\"a\":");
  EXPECT_TRUE(M().GetPreference("broken").is_null());
  // Neither the missing nor the damaged preference raises an error box: a failed read is reported
  // by null alone.
  EXPECT_TRUE(desktop_.boxes.empty());
}

TEST_F(ManagerOpsTest, PreferenceNamesStayInsideTheFolder) {
  // From the preferences folder, two steps up is the parent of the user folder. Used as a plain
  // path, this name would put escape.json there, which is the first place checked below.
  ASSERT_TRUE(M().SetPreference("../../escape", json::value("x")));
  ASSERT_TRUE(M().SetPreference("/tmp/Abs-Name", json::value("y")));
  EXPECT_FALSE(fs::exists(brd_test::AppDataDir() / "escape.json"));
  EXPECT_FALSE(fs::exists(UserFolder() / "escape.json"));
  // The server's own rule: only "a" to "z" and "-" are kept.
  EXPECT_EQ(ReadText(UserFolder() / "preferences" / "escape.json"), "\"x\"");
  // Characters are dropped, not converted: "/tmp/Abs-Name" loses its slashes and the capitals A
  // and N, and "tmpbs-ame" is left.
  EXPECT_EQ(ReadText(UserFolder() / "preferences" / "tmpbs-ame.json"), "\"y\"");
  EXPECT_EQ(M().GetPreference("../../escape"), json::value("x"));
  // Both spellings reduce to the same file, so names that differ just in dropped characters share
  // one preference and overwrite each other.
  EXPECT_EQ(M().GetPreference("escape"), json::value("x"));
}

TEST_F(ManagerOpsTest, FailedSavesShowTheirErrorBoxes) {
  // A file where each folder should be makes every write fail.
  fs::create_directories(UserFolder());
  // A regular file in place of a folder blocks the write whatever rights the test runs with;
  // removing write permission would not stop a run as root.
  for (const char* folder : {"preferences", "window-sizes", "settings"})
    WriteText(UserFolder() / folder, "in the way");

  EXPECT_FALSE(M().SetPreference("x", json::value(1)));
  // This method returns nothing, so the error box is the only sign of its failure. The other two
  // calls report through both their result and a box.
  M().SaveWindowSize("ui-alert-groups", "dlg", "");
  EXPECT_FALSE(M().SetSettings(json::object{{"check_updates", false}}));
  // One box for each failed call, in the order of the calls. The indexes below rely on that.
  ASSERT_EQ(desktop_.boxes.size(), 3u);
  EXPECT_EQ(desktop_.boxes[0].title, "Unable to Save Preference");
  EXPECT_EQ(desktop_.boxes[0].keyword, "BRD_ERR_SET_PREFERENCE");
  EXPECT_EQ(desktop_.boxes[1].title, "Unable to Save Window Size");
  EXPECT_EQ(desktop_.boxes[1].keyword, "BRD_ERR_SAVE_WINDOW_SIZE");
  EXPECT_EQ(desktop_.boxes[2].title, "Unable to Save Manager Settings");
  EXPECT_EQ(desktop_.boxes[2].keyword, "BRD_ERR_SET_SETTINGS");
  for (const auto& box : desktop_.boxes) EXPECT_FALSE(box.message.empty());
}

TEST_F(ManagerOpsTest, WindowSizesRoundTripWithinTheirLimits) {
  desktop_.client = {800, 600};
  M().SaveWindowSize("ui-alert-groups", "dlg", "");
  // Width sits in the upper 32 bits and height in the lower: 800 * 4294967296 + 600 =
  // 3435973837400, stored as decimal text. The 64-bit type is needed before the shift, since a
  // 32-bit value cannot be shifted by 32.
  const std::uint64_t n800x600 = (std::uint64_t{800} << 32) + 600;
  EXPECT_EQ(ReadText(UserFolder() / "window-sizes" / "ui-alert-groups"), std::to_string(n800x600));
  // The return value is the extra text stored behind the size, not the size itself, which goes to
  // the window through the hook. Nothing was stored behind it here.
  EXPECT_EQ(M().LoadWindowSize("ui-alert-groups", "dlg"), "");
  ASSERT_EQ(desktop_.resized.size(), 1u);
  EXPECT_EQ(desktop_.resized[0].width, 800u);
  EXPECT_EQ(desktop_.resized[0].height, 600u);

  struct Case {
    std::uint64_t width, height;
    // Text put directly after the number, including its leading space. The member extra is the
    // part of it that the load must return.
    std::string tail;
    bool applied;
    std::string extra;
  };
  // The limits 100 and 10000 are themselves accepted, while 99 and 10001 are refused. A refused
  // size does not discard the extra text: the row with 99 still returns "note". A lone space
  // counts as no extra text.
  const Case cases[] = {
      {100, 100, "", true, ""},    {10000, 10000, "", true, ""}, {99, 600, " note", false, "note"},
      {800, 10001, "", false, ""}, {800, 600, " ", true, ""},    {800, 600, " 0.25", true, "0.25"},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the count afterwards is 0 or 1 for this load alone.
    desktop_.resized.clear();
    WriteText(UserFolder() / "window-sizes" / "k",
              std::to_string((c.width << 32) + c.height) + c.tail);
    EXPECT_EQ(M().LoadWindowSize("k", "dlg"), c.extra) << c.width << "x" << c.height;
    EXPECT_EQ(desktop_.resized.size(), c.applied ? 1u : 0u) << c.width << "x" << c.height;
  }
  // No file: nothing happens.
  desktop_.resized.clear();
  EXPECT_EQ(M().LoadWindowSize("ui-never", "dlg"), "");
  EXPECT_TRUE(desktop_.resized.empty());
}

TEST_F(ManagerOpsTest, SplitsKeepOnlyRatiosBetweenZeroAndOne) {
  M().SaveWindowSplit("ui-connect-remote", "dlg", 0.5);
  // A split is saved in the same kind of file as a size, so the current client size of 640 by 480
  // is written in front of the ratio.
  const std::uint64_t n640x480 = (std::uint64_t{640} << 32) + 480;
  EXPECT_EQ(ReadText(UserFolder() / "window-sizes" / "ui-connect-remote"),
            std::to_string(n640x480) + " 0.500000");
  // A starting value that differs from the stored one, so that a load which did nothing would be
  // noticed.
  double ratio = 0.4;
  M().LoadWindowSplit("ui-connect-remote", "dlg", ratio);
  EXPECT_DOUBLE_EQ(ratio, 0.5);

  // The range is open at both ends, so 0 and 1 are refused like values outside it and like text
  // that is no number. In each case the caller's variable keeps its old value, which lets callers
  // put their default in it beforehand.
  for (const char* stored : {"0", "1", "abc", "-0.5", "1.5"}) {
    WriteText(UserFolder() / "window-sizes" / "s", std::to_string(n640x480) + " " + stored);
    double kept = 0.4;
    M().LoadWindowSplit("s", "dlg", kept);
    EXPECT_DOUBLE_EQ(kept, 0.4) << stored;
  }
  // The same file with a ratio inside the range is accepted, so the refusals above came from the
  // ratios and not from the file.
  WriteText(UserFolder() / "window-sizes" / "s", std::to_string(n640x480) + " 0.25");
  M().LoadWindowSplit("s", "dlg", ratio);
  EXPECT_DOUBLE_EQ(ratio, 0.25);
}

TEST_F(ManagerOpsTest, SettingsRoundTripAndKeepUnknownKeys) {
  // With no settings file yet the answer is an empty object and not an error.
  EXPECT_EQ(M().GetSettings(), json::object());
  const json::object settings{{"check_updates", false},
                              {"short_date_fmt", "dd.MM.yyyy"},
                              {"someone_elses", json::array{1, 2}}};
  ASSERT_TRUE(M().SetSettings(settings));
  EXPECT_EQ(ReadText(UserFolder() / "settings" / "manager.json"), json::serialize(settings));
  EXPECT_EQ(M().GetSettings(), settings);
  // Well-formed JSON whose top level is not an object is treated like text that cannot be parsed:
  // both read as empty settings.
  WriteText(UserFolder() / "settings" / "manager.json", "[1]");
  EXPECT_EQ(M().GetSettings(), json::object());
  WriteText(UserFolder() / "settings" / "manager.json", "not json");
  EXPECT_EQ(M().GetSettings(), json::object());
}

TEST_F(ManagerOpsTest, RoleNamesMatchExactly) {
  EXPECT_EQ(M().GetRoleDisplayName("Admin"), "Admin");
  EXPECT_EQ(M().GetRoleDisplayName("Observer"), "Observer");
  // Case is significant: the lower-case form comes back as it was given and is not turned into
  // "Admin".
  EXPECT_EQ(M().GetRoleDisplayName("admin"), "admin");
  EXPECT_EQ(M().GetRoleDisplayName("Auditor"), "Auditor");
}

// A stand-in for the desktop opener and the browser on PATH.
class DesktopOpenerTest : public ManagerOpsTest {
 protected:
  void SetUp() override {
    ManagerOpsTest::SetUp();
    opener_.emplace();
    bin_ = opener_->Bin();
  }
  void TearDown() override {
    opener_.reset();
    ManagerOpsTest::TearDown();
  }
  // The argument lines of the `n`-th run (0-based), once that run has finished.
  std::vector<std::string> Run(std::size_t n) { return opener_->Run(n); }

  std::optional<brd_test::StandInOpener> opener_;
  fs::path bin_;
};

TEST_F(DesktopOpenerTest, LinksHelpAndProgramsOpenWithoutAShell) {
  // Without the web service a link has nowhere to go.
  M().OpenWebLink("ui-x");
  ASSERT_TRUE(M().SetSettings({{"web_service_host", "links.example"}}));
  M().OpenWebLink("ui-alert-groups");
  // Run 0 belongs to the second link, which shows that the first one started no program. The first
  // entry is the path of the program itself, so arguments begin at index 1.
  EXPECT_EQ(Run(0), (std::vector<std::string>{
                        (bin_ / "xdg-open").string(),
                        "https://links.example/v1/router?p=tarvik&v=7.0.2&t=ui-alert-groups"}));

  // Without a user guide help is the link of its topic.
  impl_.InitUserGuide();
  // The topic of the help call takes the place of the link name in the same address, so help needs
  // the web service host as long as no guide is loaded.
  M().ShowHelp("BRD_ERR_SET_PREFERENCE");
  EXPECT_EQ(Run(1).at(1),
            "https://links.example/v1/router?p=tarvik&v=7.0.2&t=BRD_ERR_SET_PREFERENCE");

  // A local guide opens its pages in the configured browser; "https://" pages as they are.
  const fs::path guide = brd_test::TestRoot() / "guide";
  // The guide's index maps a topic to a page. The entry "default" is used for topics that are not
  // listed.
  WriteText(guide / "keywords.json", R"({"default":"start.html","ui-connect-remote":"remote.html",)"
                                     R"("ui-web":"https://docs.example/a b"})");
  // The settings object is stored as given, so this call also drops the web service host set
  // earlier. From here on, help has to come from the guide.
  ASSERT_TRUE(M().SetSettings(
      {{"user_guide", guide.string()}, {"web_browser", (bin_ / "browser").string()}}));
  // The guide has to be initialised again after the settings change; the earlier call was made
  // before user_guide was set.
  ASSERT_TRUE(impl_.InitUserGuide());
  EXPECT_EQ(M().GetUserGuideFolder(), guide.string());
  M().ShowHelp("ui-connect-remote");
  EXPECT_EQ(Run(2), (std::vector<std::string>{(bin_ / "browser").string(),
                                              "file://" + (guide / "remote.html").string()}));
  // Not in the index, so the page of "default" opens instead of an error.
  M().ShowHelp("ui-unknown");
  EXPECT_EQ(Run(3).at(1), "file://" + (guide / "start.html").string());
  M().ShowHelp("ui-web");
  // A web page goes to the desktop opener even though a browser is configured for the guide's own
  // pages. The space in the address is not escaped and does not split it into two arguments.
  EXPECT_EQ(Run(4),
            (std::vector<std::string>{(bin_ / "xdg-open").string(), "https://docs.example/a b"}));

  // A folder opens in the desktop's application; a program runs with its arguments as words.
  M().RunProgram(guide, "");
  EXPECT_EQ(Run(5).at(1), guide.string());
  // Quotes group words and are then removed, while ";" has no special meaning and stays part of
  // its word. The line therefore becomes five arguments to one program, and "rm" is never run as a
  // command.
  M().RunProgram(bin_ / "browser", R"(one "two words" ;rm -rf x)");
  EXPECT_EQ(Run(6), (std::vector<std::string>{(bin_ / "browser").string(), "one", "two words",
                                              ";rm", "-rf", "x"}));
}

TEST_F(ManagerOpsTest, UpdateCheckIsOffUntilConfigured) {
  auto off = M().CheckUpdates(false);
  ASSERT_FALSE(off);
  // Tests the specific code, so that a failed connection could not pass for a service that is not
  // configured.
  EXPECT_EQ(off.error(), WebServiceErr::NotConfigured);
}

TEST_F(ManagerOpsTest, UpdateCheckReadsTheReplyObject) {
  // The peer's certificate comes from this test PKI. SSL_CERT_FILE makes its CA a default trust
  // root for OpenSSL, and it is set before the first request so that the handshake can succeed.
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  brd_test::HttpRecorder peer(pki.server_cert, pki.server_key);
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  // The host setting may carry a port, which is how the request reaches the recorder instead of
  // the standard HTTPS port.
  ASSERT_TRUE(M().SetSettings({{"web_service_host", "localhost:" + std::to_string(peer.Port())},
                               {"web_service_api_key", "k"}}));
  brd_test::RecorderReply newer;
  newer.body = R"({"major":"7.1","minor":""})";
  brd_test::RecorderReply empty;
  empty.body = "";
  brd_test::RecorderReply list;
  list.body = "[]";
  // Replies are played in this order, one for each CheckUpdates call below, so calls and script
  // must be changed together.
  peer.SetReplyScript({newer, empty, list});

  auto detailed = M().CheckUpdates(true);
  ASSERT_TRUE(detailed) << detailed.error().message();
  EXPECT_EQ(detailed->at("major"), "7.1");
  auto none = M().CheckUpdates(false);
  ASSERT_TRUE(none) << none.error().message();
  // An empty body is a successful answer and becomes an empty object, so callers can look for keys
  // without handling a special case.
  EXPECT_EQ(*none, json::object());
  auto odd = M().CheckUpdates(false);
  ASSERT_FALSE(odd);
  // The array is valid JSON, but a reply must be an object, so it is reported as invalid instead
  // of being passed on.
  EXPECT_EQ(odd.error(), kInvalid);

  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The flag argument adds "&detailed" without a value, and the second request shows that it is
  // left out otherwise.
  EXPECT_EQ(requests[0].target, "/v1/upd?p=tarvik&v=7.0.2&detailed");
  EXPECT_EQ(requests[1].target, "/v1/upd?p=tarvik&v=7.0.2");
}

TEST_F(ManagerOpsTest, LocalSupportDataIsAZipOfThisMachine) {
  // Gives the archive a known member to look for, since the data root of a test starts without
  // this file.
  WriteText(core::GetDataDir() / "server" / "server.config.json", R"({"ui":{"enabled":false}})");
  const fs::path zip = brd_test::TestRoot() / "local-support.zip";
  auto made = M().GetSupportData(zip, "");
  ASSERT_TRUE(made) << made.error().message();
  // Listing with an outside tool checks that the result is a readable archive, independently of
  // the code that wrote it.
  const auto listed = brd_test::RunTool({"unzip", "-l", zip.string()}, 30s);
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.out.find("server/server.config.json"), std::string::npos) << listed.out;
}

// The same operations while connected to the real server object.
class ManagerOpsRemoteTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // The server has to be running before its port is read and before the attach below, which
    // needs a live peer.
    StartApiServer();
    impl_.SetDesktopHooks(desktop_.Hooks());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = "admin";
    props.password = Password("admin");
    auto attached = impl_.AttachRemote(props);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // against a manager that silently stayed local.
    ASSERT_TRUE(attached) << attached.error().message();
  }
  void TearDown() override {
    // The manager leaves the session while the server is still up; the base stops the server
    // afterwards.
    impl_.Detach();
    ApiServerTest::TearDown();
  }
  IManager& M() { return impl_; }
  // GET of the API resource with curl, logged in as "admin".
  brd_test::ToolResult Curl(const std::string& target) {
    // With -f curl turns an HTTP error status into a non-zero exit code, so a test can check
    // exit_code instead of reading an error page as data. The session id comes from a login of its
    // own, separate from the manager's connection.
    return brd_test::RunTool({"curl", "-s", "-f", "-b", "sid=" + Login("admin"),
                              "http://127.0.0.1:" + std::to_string(Port()) + "/api/" + target},
                             30s);
  }

  FakeDesktop desktop_;
  ManagerImpl impl_;
};

TEST_F(ManagerOpsRemoteTest, PreferencesAreTheServersAndReadBackWithCurl) {
  const json::value value = json::parse(R"({"server":"h","port":8005})");
  ASSERT_TRUE(M().SetPreference("last-remote-conn", value));
  // Read through a second client, so the value must have reached the server and cannot come from
  // something the manager kept.
  const auto read = Curl("preference?name=last-remote-conn");
  ASSERT_EQ(read.exit_code, 0);
  // Compares parsed values, so spacing in the server's reply does not matter.
  EXPECT_EQ(json::parse(read.out), value);
  EXPECT_EQ(M().GetPreference("last-remote-conn"), value);
  // Nothing went to the per-user folder.
  EXPECT_FALSE(fs::exists(UserFolder() / "preferences" / "last-remote-conn.json"));

  // A "../" name stays in the account's profile folder under the same sanitised name.
  ASSERT_TRUE(M().SetPreference("../../escape", json::value("x")));
  // The server stores the file in the profile of the account that the manager logged in with,
  // under the name left after dropping the dots and slashes.
  EXPECT_EQ(ReadText(core::GetUserProfileDir("admin") / "escape.json"), "\"x\"");
  // The string is stored and served as it was sent. The null that follows is therefore the
  // manager's own rule for remote reads and not a lost value.
  EXPECT_EQ(Curl("preference?name=escape").out, "\"x\"");
  // Remotely only an object counts.
  EXPECT_TRUE(M().GetPreference("escape").is_null());
  EXPECT_TRUE(M().GetPreference("never-stored").is_null());
  EXPECT_TRUE(desktop_.boxes.empty());
}

TEST_F(ManagerOpsRemoteTest, SupportDataIsTheServersZip) {
  const fs::path zip = brd_test::TestRoot() / "remote-support.zip";
  auto made = M().GetSupportData(zip, "");
  ASSERT_TRUE(made) << made.error().message();
  const auto listed = brd_test::RunTool({"unzip", "-l", zip.string()}, 30s);
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  // The server's configuration is listed under "server/config/" in this archive, while the local
  // test looks for it directly under "server/".
  EXPECT_NE(listed.out.find("server/config/server.config.json"), std::string::npos) << listed.out;
}

}  // namespace
