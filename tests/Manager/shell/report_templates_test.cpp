// Report templates as the console keeps them: stored ones as rows of the storage index the
// real server made (locally and through its API, checked with the sqlite3 shell), installed
// ones read once per session from the installation's folder or the server, and the edit right.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "report/template_json.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/result_checks.h"
#include "tests/support/run_tool.h"
#include "tests/support/storage_index.h"
#include "tests/support/two_programs.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The stored templates' names and values, through the sqlite3 shell (which waits while the
// server writes), in name order.
std::vector<std::string> StoredTemplateNames() {
  // The dot command makes the shell wait up to 10000 ms for a lock instead of failing at once
  // while another program writes.
  const auto r = brd_test::RunSqlite(brd_test::TwoPrograms::StorageDir() / "storage7.index",
                                     ".timeout 10000\nselect Name from ReportTemplates;");
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  // One line of output is taken as one name, so test names must not contain line breaks.
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

// The name is put between single quotes as it is, so it must not contain an apostrophe. The output
// can end in the shell's newline, which json::parse accepts as trailing white space.
std::string StoredTemplateValue(const std::string& name) {
  const auto r = brd_test::RunSqlite(
      brd_test::TwoPrograms::StorageDir() / "storage7.index",
      ".timeout 10000\nselect Value from ReportTemplates where Name='" + name + "';");
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

// The double quotes in the description and the single quotes, braces and percent sign in the other
// fields have to survive JSON, SQL and, in remote mode, HTTP unchanged.
report::Template SummaryTemplate(std::string name) {
  report::Template t;
  t.name = std::move(name);
  t.description = "Messages per host \"today\"";
  t.collector.cmd_pre = "CREATE TABLE hosts(name TEXT, n INTEGER);";
  t.collector.cmds.push_back({"{SEVERITY} <= 3", "INSERT INTO hosts VALUES('{HOST}', 1);"});
  t.output.filename = "summary-{GENERATED|%F}.html";
  return t;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Adds, edits, lists and deletes stored templates, checking the index's rows after each step;
// the same in both modes.
void RunTemplateLifecycle(IReportTemplates& templates) {
  // Every later step writes, so the test ends here when the right to edit is missing.
  ASSERT_TRUE(templates.GetReportTemplateAccess());
  // The index may already hold templates, so all expectations below are built on this first list
  // and not on an empty table.
  const std::vector<std::string> fresh = StoredTemplateNames();
  std::vector<report::Template> list;
  // The first argument is the table state the caller already knows. -1 matches none, so the list
  // is filled, and the returned number is what the caller passes next time.
  auto before = templates.LoadReportTemplates(-1, list);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(list.size(), fresh.size());

  const report::Template weekly = SummaryTemplate("Weekly hosts");
  ASSERT_TRUE(templates.AddReportTemplate(weekly));
  // A space, "&", "#" and "+" all have a meaning in a URL; a name sent to the server without
  // escaping would arrive cut short or altered.
  ASSERT_TRUE(templates.AddReportTemplate(SummaryTemplate("a&b #c+d")));
  std::vector<std::string> want = fresh;
  want.push_back("Weekly hosts");
  want.push_back("a&b #c+d");
  EXPECT_EQ(StoredTemplateNames(), Sorted(want));
  // Reading the row with the sqlite3 shell checks what was really stored, independently of the
  // console's own loading code.
  EXPECT_EQ(json::parse(StoredTemplateValue("Weekly hosts")).at("description"),
            "Messages per host \"today\"");
  auto loaded = templates.LoadReportTemplate("Weekly hosts");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(json::value_from(*loaded), json::value_from(weekly));
  EXPECT_TRUE(templates.AddReportTemplate(weekly).has_error()) << "a second of the same name";

  // An edit finds its row by name, so the name stays the same and only the value changes; the list
  // of names must be as before.
  report::Template edited = weekly;
  edited.collector.dump_data = true;
  edited.output.body = "<p>{N}</p>";
  ASSERT_TRUE(templates.EditReportTemplate(edited));
  EXPECT_EQ(StoredTemplateNames(), Sorted(want));
  EXPECT_EQ(json::parse(StoredTemplateValue("Weekly hosts")).at("output").at("body"), "<p>{N}</p>");
  EXPECT_EQ(json::value_from(*templates.LoadReportTemplate("Weekly hosts")),
            json::value_from(edited));

  // The table moved on: the kept list is replaced, not added to.
  auto after = templates.LoadReportTemplates(*before, list);
  ASSERT_TRUE(after) << after.error().message();
  // `before` was taken ahead of two additions and an edit, so the number has to differ, or callers
  // would keep showing their old list.
  EXPECT_NE(*after, *before);
  // With 3 templates at the start the replaced list has 5 entries; appending to the old one would
  // give 8.
  EXPECT_EQ(list.size(), fresh.size() + 2);
  // An unchanged table leaves the caller's list alone.
  std::vector<report::Template> kept(1);
  // No stored template has this name, so the entry can only survive if the list is not touched at
  // all.
  kept[0].name = "mine";
  EXPECT_EQ(*templates.LoadReportTemplates(*after, kept), *after);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "mine");

  auto names = templates.EnumReportTemplateNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(Sorted(*names), Sorted(want));

  // Both additions are removed again, which brings the index back to the names it started with; a
  // deleted template then has to fail to load, not come back empty.
  ASSERT_TRUE(templates.DeleteReportTemplate("Weekly hosts"));
  ASSERT_TRUE(templates.DeleteReportTemplate("a&b #c+d"));
  EXPECT_EQ(StoredTemplateNames(), fresh);
  EXPECT_TRUE(templates.LoadReportTemplate("Weekly hosts").has_error());
}

// Installed templates: "*.report" files named by their stems, read once per session.
void WriteInstalledTemplate(const std::string& stem, const std::string& description) {
  // The name inside the file is deliberately different from the stem, so a loader that trusted the
  // content would report "ignored".
  brd_test::WriteText(
      core::GetInstallDir() / "ReportTemplates" / (stem + ".report"),
      json::serialize(json::object{{"name", "ignored"}, {"description", description}}));
}

// The caller supplies how a session ends and the next begins, as local and remote mode attach
// differently. Both files must be written before the first call that reads installed templates,
// since that read is kept.
void ExpectInstalledOncePerSession(IReportTemplates& templates,
                                   const std::function<void()>& next_session) {
  WriteInstalledTemplate("daily", "one day");
  WriteInstalledTemplate("Weekly", "seven days");
  // A file that is valid JSON but no object is left out without spoiling the others: "list" is
  // absent from the names and the call still succeeds.
  brd_test::WriteText(core::GetInstallDir() / "ReportTemplates" / "list.report", "[1]");
  auto names = templates.EnumInstalledReportTemplateNames();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(Sorted(*names), (std::vector<std::string>{"Weekly", "daily"}));
  auto daily = templates.LoadInstalledReportTemplate("daily");
  ASSERT_TRUE(daily) << daily.error().message();
  EXPECT_EQ(daily->name, "daily");
  EXPECT_EQ(daily->description, "one day");
  // Names are matched with their case, even where the file system would open daily.report for
  // "Daily".
  EXPECT_EQ(brd_test::ErrorOf(templates.LoadInstalledReportTemplate("Daily")),
            brd_test::kNoSuchFile);

  // Read once: a file added meanwhile shows in the next session only.
  WriteInstalledTemplate("monthly", "a month");
  EXPECT_EQ(Sorted(*templates.EnumInstalledReportTemplateNames()),
            (std::vector<std::string>{"Weekly", "daily"}));
  // The file is on disk by now, so this error shows that loading looks in the kept list and does
  // not go back to the folder.
  EXPECT_EQ(brd_test::ErrorOf(templates.LoadInstalledReportTemplate("monthly")),
            brd_test::kNoSuchFile);
  next_session();
  EXPECT_EQ(Sorted(*templates.EnumInstalledReportTemplateNames()),
            (std::vector<std::string>{"Weekly", "daily", "monthly"}));
  EXPECT_EQ(templates.LoadInstalledReportTemplate("monthly")->description, "a month");
}

// Local mode beside the real server.
using ReportTemplatesLocalTest = brd_test::ManagerLocalTest;

TEST_F(ReportTemplatesLocalTest, StoredTemplatesAreRowsOfTheServersIndex) {
  RunTemplateLifecycle(impl_);
}

TEST_F(ReportTemplatesLocalTest, InstalledTemplatesAreReadOncePerSession) {
  // ASSERT_TRUE inside the lambda leaves only the lambda; the calling function carries on, and its
  // own checks then report the failure.
  ExpectInstalledOncePerSession(impl_, [this] {
    impl_.Detach();
    ASSERT_TRUE(impl_.AttachLocal());
  });
}

TEST_F(ReportTemplatesLocalTest, AnIndexThatTakesNoWritesGivesNoRight) {
  IReportTemplates& templates = impl_;
  ASSERT_TRUE(templates.GetReportTemplateAccess());
  // The console's open index is replaced underneath it by a read-only one. The right was granted
  // just above, so the next check passes only if the answer is worked out anew on each call.
  brd_test::ReopenReadOnly(impl_.StorageIndex(), brd_test::TwoPrograms::StorageDir(),
                           impl_.SessionZone());
  EXPECT_FALSE(templates.GetReportTemplateAccess());
  // Adding is refused by the call itself with a definite error, so a caller that never asked for
  // the right gets no silent loss.
  EXPECT_EQ(brd_test::ErrorOf(templates.AddReportTemplate(SummaryTemplate("x"))),
            boost::system::errc::make_error_code(boost::system::errc::read_only_file_system));

  // The previous version's storage opens for viewing only.
  impl_.Detach();
  const fs::path old = brd_test::ProgramDataDir() / "previous-version-storage";
  brd_test::MakeLegacyIndex(old, "INSERT INTO Settings VALUES('timezone','UTC');");
  // The current storage was detached first; this one is attached by folder, and viewing it must
  // work even though editing does not.
  ASSERT_TRUE(impl_.AttachStorageFolder(old));
  EXPECT_FALSE(templates.GetReportTemplateAccess());
  EXPECT_TRUE(templates.AddReportTemplate(SummaryTemplate("x")).has_error());
}

// Remote mode against the real server object.
using ReportTemplatesRemoteTest = brd_test::ManagerRemoteTest;

TEST_F(ReportTemplatesRemoteTest, StoredTemplatesGoThroughTheApi) {
  Attach("admin");
  RunTemplateLifecycle(impl_);
}

TEST_F(ReportTemplatesRemoteTest, InstalledTemplatesAreReadOncePerSession) {
  // The session has to exist before the helper runs, because its first step already asks for
  // names; each later session signs in again as the same user.
  Attach("admin");
  ExpectInstalledOncePerSession(impl_, [this] {
    impl_.Detach();
    Attach("admin");
  });
}

TEST_F(ReportTemplatesRemoteTest, AnObserverMayNotEdit) {
  Attach("observer");
  IReportTemplates& templates = impl_;
  EXPECT_FALSE(templates.GetReportTemplateAccess());
  // The refusal holds for the request itself and not just for the access question, while listing
  // the names stays open to the observer.
  EXPECT_TRUE(templates.AddReportTemplate(SummaryTemplate("denied")).has_error());
  EXPECT_TRUE(templates.EnumReportTemplateNames()) << "reading is allowed";
}

// A scripted server for what the real one never answers.
using ReportTemplatesStubTest = brd_test::ManagerStubTest;

TEST_F(ReportTemplatesStubTest, EditingNeedsAllFourMethods) {
  using brd_test::RecorderReply;
  // The right is read from the Allow header of the reply: GET, POST, PUT and DELETE must all be
  // there. The second reply is a copy without DELETE, and that one gap is enough to refuse.
  RecorderReply all;
  all.status = 204;
  all.headers = {{"Allow", "OPTIONS, DELETE, GET, POST, PUT"}};
  RecorderReply no_delete = all;
  no_delete.headers = {{"Allow", "OPTIONS, GET, POST, PUT"}};
  // Replies are handed out in order, one per request, so the two access calls get different
  // answers only because each sends a request of its own.
  recorder_.SetReplyScript({all, no_delete});
  IReportTemplates& templates = impl_;
  EXPECT_TRUE(templates.GetReportTemplateAccess());
  EXPECT_EQ(LastRequest().method, "OPTIONS");
  EXPECT_EQ(LastRequest().target, "/api/report-template");
  EXPECT_FALSE(templates.GetReportTemplateAccess());
}

TEST_F(ReportTemplatesStubTest, InstalledTemplatesThatCannotBeReadAreAskedForAgain) {
  using brd_test::RecorderReply;
  RecorderReply failed;
  failed.status = 500;
  RecorderReply installed;
  installed.body = R"([{"name":"daily","description":"one day"},{"name":"Weekly"}])";
  // One failure is meant for the call that lists names and one for the call that loads a template.
  // A failed read must not count as the session's single read, or the third call would never reach
  // the good reply.
  recorder_.SetReplyScript({failed, failed, installed});
  IReportTemplates& templates = impl_;
  EXPECT_TRUE(templates.EnumInstalledReportTemplateNames().has_error());
  EXPECT_TRUE(templates.LoadInstalledReportTemplate("daily").has_error());
  EXPECT_EQ(Sorted(*templates.EnumInstalledReportTemplateNames()),
            (std::vector<std::string>{"Weekly", "daily"}));
  // From here on the list is known, so a hit and a miss are both answered from memory and the
  // request count must stay the same.
  const std::size_t asked = recorder_.Requests().size();
  EXPECT_EQ(templates.LoadInstalledReportTemplate("daily")->description, "one day");
  EXPECT_EQ(brd_test::ErrorOf(templates.LoadInstalledReportTemplate("Daily")),
            brd_test::kNoSuchFile);
  EXPECT_EQ(recorder_.Requests().size(), asked);
  EXPECT_EQ(LastRequest().target, "/api/installed-report-templates");
}

}  // namespace
