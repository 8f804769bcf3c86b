/*
 * Builds two tables of ready-made calls on a ManagerImpl, one of operations and one of permission
 * queries, so that a test can loop over them instead of spelling out each call. A row pairs the
 * source text of its call, as a label, with a lambda that binds the given ManagerImpl to one
 * interface and makes the call through it. Operation rows also carry flags for the modes in which
 * they apply, and pass their result through ErrorOf; permission rows return the answer itself.
 * Building a table runs none of the calls: they happen when a caller invokes a row with its own
 * ManagerImpl.
 */
#include "tests/Manager/shell/dispatch_table.h"

#include <boost/json/object.hpp>

#include "Manager/shell/manager_impl.h"
#include "tests/support/result_checks.h"

namespace brd_test {

namespace {

using boost::system::error_code;
using brd_test::ErrorOf;

// One row: `expr` uses `m` (the ManagerImpl as the interface the operation belongs to).
#define ROW(iface, local, remote, ...)   \
  DispatchRow {                          \
#__VA_ARGS__,                          \
        [](ManagerImpl& impl) {            \
          iface& m = impl;                 \
          return ErrorOf(__VA_ARGS__);     \
        },                                 \
        local, remote \
  }

// A row of an operation that works without a connection as well (and in both modes).
#define ROW_OFFLINE(iface, ...)        \
  DispatchRow {                        \
#__VA_ARGS__,                          \
        [](ManagerImpl& impl) {        \
          iface& m = impl;             \
          return ErrorOf(__VA_ARGS__); \
        },                             \
        true, true, true               \
  }

// Both row macros take the call as variadic arguments because the preprocessor splits at commas
// inside braces or angle brackets; __VA_ARGS__ puts the pieces together again, for the label as
// well as for the code. Since m has the interface type, a row compiles only if that interface
// offers the operation. ROW sets the local and remote flags and leaves out the third one, which
// ROW_OFFLINE sets to true.
std::vector<DispatchRow> MakeRows() {
  // The arguments sit inside the lambdas, so an object such as view::Layout{} is made afresh at
  // each run of its row. The calls are real ones: rows run in turn on one ManagerImpl can change
  // what later rows find, which matters when choosing arguments for a new row or its place in the
  // list.
  return {
      ROW(IViewLayouts, true, true, m.AddViewLayout(view::Layout{})),
      ROW(IViewLayouts, true, true, m.EditViewLayout(view::Layout{})),
      ROW(IViewLayouts, true, true, m.DeleteViewLayout("x")),
      ROW(IViewLayouts, true, true, m.LoadViewLayout("x")),
      ROW(IViewLayouts, true, true,
          [&] {
            // Operations that fill an output parameter need a variable to fill, so the row wraps
            // them in a lambda that is called on the spot. It may capture m by reference because
            // it ends before the outer lambda does. Its whole text becomes the label, which here
            // starts with "[&] {" and not with the method's name.
            std::vector<view::Layout> out;
            return m.LoadViewLayouts(-1, out);
          }()),
      ROW(IViewLayouts, true, true, m.EnumViewLayoutNames()),
      ROW_OFFLINE(IViewLayouts, m.EnumInstalledViewLayoutNames()),
      ROW_OFFLINE(IViewLayouts, m.LoadInstalledViewLayout("x")),
      ROW(IParsers, true, true, m.AddParser(strg::Parser{})),
      ROW(IParsers, true, true, m.EditParser(strg::Parser{})),
      ROW(IParsers, true, true, m.DeleteParser(1)),
      ROW(IParsers, true, true, m.LoadParser(1)),
      ROW(IParsers, true, true, m.EnumParserNames()),
      ROW(IParsers, true, true,
          [&] {
            // The comma between the two map types is not protected by parentheses, so this row
            // reaches the macro as more than one argument and relies on __VA_ARGS__ to rejoin
            // them.
            std::map<console::ItemId, std::int32_t> use;
            return m.EnumParsersInUse(-1, use);
          }()),
      ROW(IParsers, true, true,
          [&] {
            std::vector<strg::Parser> out;
            return m.LoadParsers(-1, out);
          }()),
      ROW_OFFLINE(IParsers, m.EnumInstalledParserNames()),
      ROW_OFFLINE(IParsers, m.LoadInstalledParsers()),
      ROW_OFFLINE(IParsers, m.LoadInstalledParser("x")),
      ROW(IParsers, true, true, m.SetDefaultParser(1)),
      ROW(IParsers, true, true, m.GetDefaultParser()),
      ROW(IParsers, true, true, m.ParseMessage(strg::Parser{}, "x")),
      ROW(IParsers, true, true, m.ExtractFields("(?<a>x)", "x")),
      ROW(IOriginators, true, true, m.AddOriginator(strg::Originator{})),
      ROW(IOriginators, true, true, m.EditOriginator(strg::Originator{})),
      ROW(IOriginators, true, true, m.SetParserForOriginators(1, {1})),
      ROW(IOriginators, true, true, m.EnableOriginators(true, {1})),
      ROW(IOriginators, true, true, m.DeleteOriginator(1)),
      ROW(IOriginators, true, true,
          [&] {
            std::vector<strg::Originator> out;
            // The inner lambda returns exactly what the operation returned, so ErrorOf gets the
            // same type as in a row that calls its method directly.
            return m.LoadOriginators(-1, out);
          }()),
      ROW(IOriginators, true, true,
          [&] {
            std::vector<strg::OriginatorIdName> out;
            return m.EnumOrigIdNames(-1, out);
          }()),
      ROW(IGroups, true, true, m.AddGroup(strg::Group{})),
      ROW(IGroups, true, true, m.EditGroup(strg::Group{})),
      ROW(IGroups, true, true, m.DeleteGroup(1)),
      ROW(IGroups, true, true,
          [&] {
            std::vector<strg::Group> out;
            return m.LoadGroups(-1, out);
          }()),
      ROW(IGroups, true, true, m.EnumGroupNames()),
      ROW(IStorageStructure, true, true,
          [&] {
            std::vector<strg::HourSize> out;
            return m.EnumStorageFiles(-1, out);
          }()),
      ROW(IStorageStructure, true, true, m.GetCountersForHours({0})),
      ROW(IStorageStructure, true, true, m.GetCountersForHours2({0})),
      ROW(IViewPresets, true, true, m.AddViewPreset(view::Preset{})),
      ROW(IViewPresets, true, true, m.EditViewPreset(view::Preset{})),
      ROW(IViewPresets, true, true, m.DeleteViewPreset("x")),
      ROW(IViewPresets, true, true,
          [&] {
            std::vector<view::Preset> out;
            return m.LoadViewPresets(-1, out);
          }()),
      ROW(IViewPresets, true, true, m.EnumViewPresetNames()),
      ROW(IViewPresets, true, true, m.LoadViewPreset("x")),
      ROW(IServerFeatures, true, true, m.AddFeature(boost::json::object())),
      ROW(IServerFeatures, true, true, m.EditFeature(1, boost::json::object())),
      ROW(IServerFeatures, true, true, m.DeleteFeature(1)),
      ROW(IServerFeatures, true, true,
          [&] {
            // Another map whose template comma only the variadic form of the macro lets through.
            std::map<console::ItemId, feature::Cfg> out;
            return m.EnumFeatures(out);
          }()),
      ROW(IServerFeatures, true, true, m.LoadFeature(1)),
      ROW(IServerFeatures, true, true, m.SuspendFeature(1)),
      ROW(IServerFeatures, true, true, m.ResumeFeature(1, std::nullopt)),
      ROW(IServerFeatures, true, true, m.GetFeatureState(1)),
      ROW(ICollector, true, true, m.LoadCollectorConfig()),
      ROW(ICollector, true, true, m.SaveCollectorConfig(boost::json::object())),
      ROW(ICollector, true, true, m.IsCollectorRunning()),
      ROW(ICollector, true, true, m.SetCollectorRunning(false)),
      ROW(ICollector, true, true, m.IsCollectorStartupManual()),
      ROW(ICollector, true, true, m.SetCollectorStartupManual("manual")),
      ROW(ICollector, true, true,
          [&] {
            std::vector<std::int64_t> days;
            return m.EnumCollectorLogs(-1, days);
          }()),
      ROW(ICollector, true, true,
          [&] {
            std::vector<logs::Record> out;
            // Here the output comes first and the two zeros follow, unlike in the neighbouring
            // calls, where it is the last argument.
            return m.LoadCollectorLog(out, 0, 0);
          }()),
      ROW(ICollector, true, true, m.GetTlsFingerprints(true, "127.0.0.1", 6514, false)),
      ROW(ICollector, true, true, m.SetAllowedTlsFingerprints("127.0.0.1", 6514, "")),
      ROW(ICollector, true, true, m.ClearKnownTlsFingerprints("127.0.0.1", 6514)),
      ROW(ICollector, true, true, m.GetTlsNames(true, "127.0.0.1", 6514, false)),
      ROW(ICollector, true, true, m.SetAllowedTlsNames("127.0.0.1", 6514, "")),
      ROW(ICollector, true, true, m.ClearKnownTlsNames("127.0.0.1", 6514)),
      ROW(IServer, true, true, m.GetStatus()),
      ROW(IServer, true, true, m.LoadServerConfig()),
      ROW(IServer, true, true, m.SaveServerConfig(boost::json::object())),
      ROW(IServer, true, true, m.StartTestEmail(SmtpProfile{}, "a@example.com")),
      ROW(IServer, true, true, m.EnumSmtpProfiles()),
      ROW(IServer, true, true, m.EnumHttpEndpoints()),
      ROW(IServer, true, true, m.StartTestHttpRequest(HttpEndpoint{}, "", "")),
      ROW(IServer, true, true, m.GetTestResult("1")),
      ROW(IServer, true, true,
          [&] {
            std::vector<std::int64_t> days;
            return m.EnumServerLogs(-1, days);
          }()),
      ROW(IServer, true, true,
          [&] {
            std::vector<logs::Record> out;
            return m.LoadServerLog(out, 0, 0);
          }()),
      ROW(IServer, true, true, m.AddSecret("n", "d", "v")),
      ROW(IServer, true, true, m.DeleteSecret("n")),
      ROW(IServer, true, true, m.EnumSecrets(true)),
      ROW(IServer, true, true, m.AddCertificateWithKey("n", "c", "k")),
      ROW(IServer, true, true, m.AddCertificate("n", "c")),
      ROW(IServer, true, true, m.DeleteCertificate("n")),
      ROW(IServer, true, true, m.EnumCertificates()),
      ROW(IServer, true, true, m.GetPublicCertificatePem("n")),
      ROW(IServer, true, true, m.GetStorageDir()),
      ROW(IServer, true, true, m.SetStorageDir("/nonexistent-folder")),
      ROW(IServer, true, true, m.GetStorageLimits()),
      ROW(IServer, true, true, m.SetStorageLimits(24, 1)),
      ROW(IStorageExtra, true, true, m.GetCustomNames("Severities")),
      ROW(IStorageExtra, true, true, m.SetCustomNames("Severities", {})),
      ROW(IStorageExtra, true, true, m.EnumNamedBlobNames("FC")),
      ROW(IStorageExtra, true, true,
          [&] {
            std::vector<strg::BlobHeader> out;
            return m.EnumNamedBlobs("FC", -1, out);
          }()),
      ROW_OFFLINE(IStorageExtra, m.EnumInstalledNamedBlobs("FC")),
      ROW(IStorageExtra, true, true, m.LoadNamedBlob("FC", "x")),
      ROW_OFFLINE(IStorageExtra, m.LoadInstalledNamedBlob("FC", "x")),
      ROW(IStorageExtra, true, true, m.AddNamedBlob("FC", strg::BlobHeader{}, "")),
      ROW(IStorageExtra, true, true, m.EditNamedBlob("FC", strg::BlobHeader{}, "")),
      ROW(IStorageExtra, true, true, m.DeleteNamedBlob("FC", "x")),
      ROW(IStorageViewer, true, true,
          [&] {
            // What the call puts into rows is dropped when the inner lambda returns; a caller of
            // the table learns the outcome of the call but not the data.
            std::vector<strg::GridMessage> rows;
            return m.ReadMessages(view::Request{}, rows);
          }()),
      ROW(IStorageViewer, true, true, m.FormatMessageDetails(1, strg::ContextCfg{}, {})),
      ROW(IReportTemplates, true, true, m.AddReportTemplate(report::Template{})),
      ROW(IReportTemplates, true, true, m.EditReportTemplate(report::Template{})),
      ROW(IReportTemplates, true, true, m.DeleteReportTemplate("x")),
      ROW(IReportTemplates, true, true, m.LoadReportTemplate("x")),
      ROW(IReportTemplates, true, true,
          [&] {
            std::vector<report::Template> out;
            return m.LoadReportTemplates(-1, out);
          }()),
      ROW(IReportTemplates, true, true, m.EnumReportTemplateNames()),
      ROW_OFFLINE(IReportTemplates, m.EnumInstalledReportTemplateNames()),
      ROW_OFFLINE(IReportTemplates, m.LoadInstalledReportTemplate("x")),
      ROW(IReports, true, true,
          [&] {
            std::vector<report::Record> out;
            return m.LoadReportRecords(-1, 0, out);
          }()),
      ROW(IReports, true, true, m.ScheduleReport(report::Request{})),
      ROW(IReports, true, true, m.ModifyReport(1, report::Request{})),
      ROW(IReports, true, true, m.CancelReport(1)),
      ROW(IReports, true, true, m.DeleteReport(1, false)),
      ROW(IReports, true, true, m.OpenReport(1, "/tmp/x.html")),
      ROW(IReports, true, true, m.GenerateReport(report::Request{})),
      ROW(IUsers, true, true, m.AddUser(users::User{}, "pw")),
      ROW(IUsers, true, true, m.EditUser(users::User{}, "", false)),
      ROW(IUsers, true, true, m.DeleteUser("x")),
      ROW(IUsers, true, true,
          [&] {
            std::vector<users::User> out;
            // This operation has two outputs. Both need a named variable, as a temporary does not
            // bind to a non-const reference, and both end with the row's call.
            std::optional<std::uint64_t> self_index;
            return m.LoadUsers(out, self_index);
          }()),
  };
}

#undef ROW

// Takes a single macro argument, unlike ROW, so an expression with a comma outside parentheses
// would not fit. The value is returned without ErrorOf, and its type has to suit the one function
// type that PermissionRow stores. There are no mode flags: what answer to expect in which mode is
// up to the caller.
#define PERM(iface, expr)        \
  PermissionRow {                \
#expr, [](ManagerImpl& impl) { \
      iface& m = impl;             \
      return expr;                 \
    } \
  }

// GetReportAccess returns several rights at once, so it has three rows, each making its own call
// and picking one member. That gives each right its own label, for instance
// "m.GetReportAccess().can_delete". A permission query added to an interface is covered by loops
// over this table only after it gets a row here.
std::vector<PermissionRow> MakePermissions() {
  return {
      PERM(IViewLayouts, m.GetViewLayoutAccess()),
      PERM(IParsers, m.CanEditParsers()),
      PERM(IOriginators, m.CanEditOriginators()),
      PERM(IGroups, m.CanEditGroups()),
      PERM(IViewPresets, m.GetViewPresetAccess()),
      PERM(IServerFeatures, m.CanEditFeatures()),
      PERM(IServerFeatures, m.CanSuspendFeatures()),
      PERM(ICollector, m.CanEditCollectorConfig()),
      PERM(ICollector, m.CanControlCollector()),
      PERM(IServer, m.CanEditServerConfig()),
      PERM(IServer, m.CanSendTestEmail()),
      PERM(IServer, m.CanSendTestHttpRequest()),
      PERM(IServer, m.CanEditSecrets()),
      PERM(IServer, m.CanEditCertificates()),
      PERM(IServer, m.CanSetStorageDir()),
      PERM(IServer, m.CanEditStorageLimits()),
      PERM(IStorageExtra, m.GetCustomNamesAccess()),
      PERM(IStorageExtra, m.GetNamedBlobAccess("FC")),
      PERM(IReportTemplates, m.GetReportTemplateAccess()),
      PERM(IReports, m.GetReportAccess().can_delete),
      PERM(IReports, m.GetReportAccess().can_modify),
      PERM(IReports, m.GetReportAccess().can_schedule),
      PERM(IUsers, m.CanEditUsers()),
      PERM(IUsers, m.CanEditSelf()),
      PERM(IUsers, m.AnyUsersExist()),
  };
}

#undef PERM

}  // namespace

// The returned reference stays valid until the program's static objects are destroyed, so callers
// can keep it, or pointers to its rows, without copying.
const std::vector<DispatchRow>& DispatchRows() {
  // A static inside the function is built at the first call, once even with several threads. This
  // makes the table usable from the static initialisation of another source file, where a
  // namespace-scope vector might not be constructed yet.
  static const std::vector<DispatchRow> rows = MakeRows();
  return rows;
}

const std::vector<PermissionRow>& PermissionRows() {
  // Built separately from the operation table, with the same lifetime and first-use rule; asking
  // for one table does not build the other.
  static const std::vector<PermissionRow> rows = MakePermissions();
  return rows;
}

}  // namespace brd_test
