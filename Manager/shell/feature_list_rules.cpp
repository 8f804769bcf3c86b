/*
 * Works out what the features list shows and sends, from plain values to texts, flags or JSON. A
 * new feature passes through three steps: the kind table supplies the menu entry, the numbering
 * picks a free name, and the template turns kind and name into a document. For an existing feature
 * the stored active and suspended flags settle the row's texts and, with the user's rights, the
 * buttons. The resume functions then turn a menu command or a picked local time into the text to
 * send.
 */
#include "Manager/shell/feature_list_rules.h"

#include <time.h>

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include <boost/json/value_from.hpp>

#include "Manager/common/res_strings.h"
#include "Manager/shell/view_tabs_impl.h"
#include "features/feature_email_cfg.h"
#include "features/feature_email_cfg_json.h"
#include "features/feature_files_exporter_cfg.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_http_cfg.h"
#include "features/feature_http_cfg_json.h"
#include "features/feature_odbc_cfg.h"
#include "features/feature_odbc_cfg_json.h"
#include "features/feature_proc_exporter_cfg.h"
#include "features/feature_proc_exporter_cfg_json.h"
#include "features/feature_syslog_cfg.h"
#include "features/feature_syslog_cfg_json.h"

namespace console {

namespace {

// Placeholders the user replaces; reserved example names, so a template that is resumed
// unchanged reaches nobody.
constexpr char kSampleSyslogHost[] = "syslog.example.com";
constexpr char kSampleRecipient[] = "alerts@example.com";
constexpr char kRawFormat[] = "<{PRIORITY}>{RAW_MESSAGE}";

// The common part every template shares: a new feature is stored active and suspended, so it
// exports nothing until the user resumes it.
template <class Record>
Record TemplateRecord(const std::string& kind, const std::string& name) {
  // The caller fills exp afterwards. Active and suspended are not set here, so both come from the
  // defaults of cfg, and changing those defaults changes what every template stores.
  Record record;
  record.cfg.name = name;
  record.cfg.kind = kind;
  record.fwd = feature::ForwarderCfg{5, 30, 600};
  return record;
}

}  // namespace

// Built on the first call and shared by all callers, so the returned reference stays valid. A kind
// added here also needs a branch in NewFeatureTemplate, which otherwise returns null for it.
const std::vector<FeatureKindEntry>& FeatureKinds() {
  static const std::vector<FeatureKindEntry> kinds = {
      {"WF", 3050, 15200}, {"EO", 3051, 15250}, {"FS", 3052, 15400},
      {"SE", 3058, 15050}, {"SH", 3057, 15300}, {"EC", 3056, 15350},
  };
  return kinds;
}

std::string FeatureNamePrefix() { return LoadResString(14953) + ' '; }

// Counts with the same prefix that new names are built from, so both follow the text resource
// together.
std::int32_t NextFeatureNumber(const std::vector<std::string>& names) {
  return NextTabNumber(FeatureNamePrefix(), names);
}

// Each branch fills the typed record of its kind and lets value_from write the JSON, so fields
// left alone keep the record's defaults.
boost::json::value NewFeatureTemplate(const std::string& kind, const std::string& name) {
  if (kind == "WF") {
    auto r = TemplateRecord<feature::FilesCfg>(kind, name);
    r.exp.filename = "{RECEIVED|%Y-%m-%d}.txt";
    r.exp.formatters = {{"", kRawFormat}};
    return boost::json::value_from(r);
  }
  if (kind == "EO") {
    auto r = TemplateRecord<feature::OdbcCfg>(kind, name);
    r.exp.commands = {{"", "INSERT INTO syslog (message) VALUES ('{MESSAGE|EscSQL}');"}};
    return boost::json::value_from(r);
  }
  if (kind == "FS") {
    auto r = TemplateRecord<feature::SyslogCfg>(kind, name);
    r.exp.server = kSampleSyslogHost;
    r.exp.formatters = {{"", kRawFormat}};
    return boost::json::value_from(r);
  }
  if (kind == "SE") {
    auto r = TemplateRecord<feature::EmailCfg>(kind, name);
    r.exp.consolidated_subject = LoadResString(15083);
    r.exp.to = kSampleRecipient;
    r.exp.alerts = {{"Email 1", "", "{MESSAGE|80}", "{RAW_MESSAGE}"}};
    return boost::json::value_from(r);
  }
  if (kind == "SH") {
    auto r = TemplateRecord<feature::HttpCfg>(kind, name);
    r.exp.resource = "/send-message";
    r.exp.body = {{"", "{MESSAGE|70}"}};
    return boost::json::value_from(r);
  }
  if (kind == "EC") {
    auto r = TemplateRecord<feature::ProcCfg>(kind, name);
    r.exp.file = "example.exe";
    r.exp.parameters = {{"", "example.script {MESSAGE|70|EscCMD}"}};
    return boost::json::value_from(r);
  }
  return nullptr;
}

FeatureRowTexts FeatureRow(const feature::Cfg& cfg, const std::string& kind_name) {
  FeatureRowTexts row;
  row.group = LoadResString(cfg.active ? 31159 : 31160);
  // Inactive is tested first: a feature both inactive and suspended shows the inactive text,
  // though FeatureButtonState still offers Resume for it.
  row.state = LoadResString(!cfg.active ? 31075 : cfg.suspended ? 14970 : 14969);
  row.name = cfg.name;
  row.type = kind_name;
  row.description = cfg.description;
  return row;
}

FeatureButtons FeatureButtonState(const FeatureListState& state) {
  FeatureButtons b;
  const bool selected = state.selected.has_value();
  // The && guards the dereference. With nothing selected this is false, which is why resume below
  // needs no test of its own for a selection.
  const bool suspended = selected && state.selected->suspended;
  b.add = state.edit_right;
  b.open = selected;
  b.remove = state.edit_right && selected;
  b.suspend = state.suspend_right && selected && !suspended;
  b.resume = state.suspend_right && suspended;
  return b;
}

// The commands are the same in both menus, but their texts differ, so an entry must be recognised
// by its command and not by its caption.
std::vector<FeatureMenuEntry> FeatureResumeMenu(bool has_saved_position) {
  if (has_saved_position)
    return {{kCmdResumeFromSuspension, LoadResString(14971)},
            {kCmdResumeFromNow, LoadResString(14974)},
            {kCmdResumeFromDateTime, LoadResString(14975)}};
  return {{kCmdResumeFromNow, LoadResString(14972)},
          {kCmdResumeFromDateTime, LoadResString(14973)}};
}

// The empty text and nullopt mean different things here, so callers have to test has_value() and
// not emptiness.
std::optional<std::string> FeatureResumeFrom(int command) {
  if (command == kCmdResumeFromNow) return std::string();
  return std::nullopt;
}

std::optional<std::string> FeatureResumeFromLocal(const std::string& picked) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  // Equal length keeps picked[i] in range in the loop below.
  if (picked.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == 'd' ? picked[i] < '0' || picked[i] > '9' : picked[i] != kShape[i])
      return std::nullopt;
  // The shape check has to come first: sscanf alone would accept blanks, signs and short fields,
  // such as a month written as "+3".
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(picked.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  // Only digits got this far, so hour, minute and second need no lower limit. Day 31 passes for
  // every month here; shorter months are caught after mktime.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // the zone's rules say whether summer time applies
  // Reads the fields in this machine's zone and normalizes them in place: 2025-02-30 comes back as
  // 2 March, with tm_mon 2 instead of 1, and is refused below.
  const time_t instant = ::mktime(&local);
  // mktime moves a day past the month's end into the next month: such a date was not picked.
  if (instant == static_cast<time_t>(-1) || local.tm_mon != month - 1) return std::nullopt;
  std::tm utc{};
  if (::gmtime_r(&instant, &utc) == nullptr) return std::nullopt;
  char text[32];
  // 19 is the length of the shape. In a zone behind UTC, the last hours of 9999 fall into year
  // 10000, which takes 20 characters and is refused.
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) != 19) return std::nullopt;
  return std::string(text);
}

std::string DeleteFeatureQuestion(const std::string& name) {
  return LoadResString(31036) + "\r\n\r\n" + LoadResString(14953) + ": " + name;
}

}  // namespace console
