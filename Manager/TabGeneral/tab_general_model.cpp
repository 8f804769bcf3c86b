#include "Manager/TabGeneral/tab_general_model.h"

#include <boost/json.hpp>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <limits>

#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"

namespace json = boost::json;

namespace {

struct Caption {
  const char* id;
  std::uint32_t text;
};

// In page order; every one is written as text once per loaded page.
constexpr Caption kCaptions[] = {
    {"server_title", 12499}, {"server_h1", 12536},   {"server_h2", 12556},
    {"server_h3", 12557},    {"server_h6", 12550},   {"intf_title", 12533},
    {"intf_h1", 12506},      {"intf_h2", 12510},     {"intf_h3", 12509},
    {"intf_h4", 12507},      {"intf_h5", 12512},     {"strg_title", 12511},
    {"strg_h1", 12520},      {"strg_h2", 12521},     {"strg_h3", 12522},
    {"strg_h4", 12523},      {"coll_title", 12524},  {"coll_h1", 12528},
    {"disc_title", 12525},   {"disc_h1", 12535},     {"disc_h2", 12513},
    {"disc_h3", 12523},      {"features_title", 12558}, {"feature_h0", 31078},
    {"feature_h1", 31018},   {"feature_h2", 12560},  {"feature_h3", 12508},
    {"feature_h4", 12507},   {"feature_h5", 12501},  {"arch_title", 12549},
    {"arch_h1", 12552},      {"arch_h2", 12551},     {"arch_h3", 12553},
    {"arch_h4", 12554},
};

const json::value* Member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  return o != nullptr ? o->if_contains(key) : nullptr;
}

std::string Quoted(std::string_view s) { return json::serialize(json::string(s)); }

// "AnyIPv4(0.0.0.0)" and "AnyIPv6(::0)" name the wildcard addresses; any other address is
// shown as it stands (a partial match such as the "::0" in "fe80::0123" is no wildcard).
std::string ShownAddress(std::string ip) {
  if (ip.empty() || ip == "0.0.0.0") return "AnyIPv4(0.0.0.0)";
  if (ip == "::0" || ip == "::") return "AnyIPv6(::0)";
  return ip;
}

}  // namespace

std::int64_t StatusInteger(const json::value* v) {
  if (v == nullptr) return 0;
  if (const std::int64_t* i = v->if_int64()) return *i;
  if (const std::uint64_t* u = v->if_uint64())
    return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(*u)
               : 0;
  if (const double* d = v->if_double()) {
    // -2^63 is exact as a double, 2^63 is the first value out of range.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
        *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return 0;
}

std::string StatusString(const json::value* v) {
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

std::string StatusPageScript(const std::vector<StatusPageOp>& ops) {
  // Helpers first, then one call per operation; a missing element makes its call do nothing.
  std::string script =
      "(function(){var d=document;"
      "function e(i){return d.getElementById(i);}"
      "function t(i,v){var x=e(i);if(x)x.textContent=v;}"
      "function m(i,v){var x=e(i);if(x)x.innerHTML=v;}"
      "function c(p,i){var x=e(p);if(x&&x.parentNode&&!e(i)){var y=x.cloneNode(true);"
      "y.id=i;x.parentNode.appendChild(y);}}"
      "function r(i){var x=e(i);if(x&&x.parentNode)x.parentNode.removeChild(x);}"
      "function s(k,v){if(d.body&&d.body.style)d.body.style[k]=v;}";
  for (const StatusPageOp& op : ops) {
    char f = 't';
    switch (op.kind) {
      case StatusPageOp::Kind::kText: f = 't'; break;
      case StatusPageOp::Kind::kMarkup: f = 'm'; break;
      case StatusPageOp::Kind::kCloneRow: f = 'c'; break;
      case StatusPageOp::Kind::kRemoveRow: f = 'r'; break;
      case StatusPageOp::Kind::kBodyStyle: f = 's'; break;
    }
    script += f;
    script += '(';
    script += Quoted(op.id);
    if (op.kind != StatusPageOp::Kind::kRemoveRow) {
      script += ',';
      script += Quoted(op.value);
    }
    script += ");";
  }
  script += "return true;})()";
  return script;
}

std::string CountChildrenScript(std::string_view id) {
  return "(function(){var x=document.getElementById(" + Quoted(id) +
         ");if(!x||!x.parentNode)return 0;return x.parentNode.childNodes.length;})()";
}

CTabGeneralModel::CTabGeneralModel(const IFormatter& formatter, StatusReader reader, Clock clock)
    : formatter_(formatter), reader_(std::move(reader)), clock_(std::move(clock)) {
  if (!clock_.steady) clock_.steady = [] { return std::chrono::steady_clock::now(); };
  if (!clock_.wall_seconds)
    clock_.wall_seconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

std::int64_t CTabGeneralModel::Now() const { return clock_.wall_seconds(); }

void CTabGeneralModel::OnDocumentComplete(IStatusPageDom& dom, int dpi) {
  // A reloaded page is a fresh copy of the resource: what the cache remembers is not on it.
  cache_.clear();
  rows_.clear();
  pending_.clear();
  interface_base_rows_ = 0;
  feature_base_rows_ = 0;
  dom_ = &dom;
  ApplyDpiZoom(dpi);
  SetCaptions();
  Refresh();
}

void CTabGeneralModel::Detach() {
  dom_ = nullptr;
  pending_.clear();
}

void CTabGeneralModel::ApplyDpiZoom(int dpi) {
  if (dpi < 1) dpi = 96;
  // Rounded to the nearest whole percent, halves away from zero.
  const int zoom = static_cast<int>((200LL * dpi + 96) / 192);
  pending_.push_back({StatusPageOp::Kind::kBodyStyle, "zoom", fmt::format("{}%", zoom)});
  if (zoom > 100) {
    pending_.push_back(
        {StatusPageOp::Kind::kBodyStyle, "width", fmt::format("{:.4f}%", 10000.0 / zoom)});
    pending_.push_back({StatusPageOp::Kind::kBodyStyle, "boxSizing", "border-box"});
  }
  Flush();
}

bool CTabGeneralModel::SetElement(bool markup, std::string_view id, std::string_view value) {
  auto it = cache_.find(id);
  if (it == cache_.end()) it = cache_.emplace(std::string(id), std::string()).first;
  if (it->second == value) return false;
  it->second.assign(value);
  pending_.push_back({markup ? StatusPageOp::Kind::kMarkup : StatusPageOp::Kind::kText,
                      std::string(id), std::string(value)});
  return true;
}

std::int64_t CTabGeneralModel::CountRows(std::string_view id) {
  if (dom_ == nullptr) return 0;
  Flush();  // counts what the page holds after every queued change
  const std::int64_t n = dom_->CountChildren(id);
  return n > 0 ? n : 0;
}

std::int64_t CTabGeneralModel::RowCount(std::string_view prefix) const {
  const auto it = rows_.find(prefix);
  return it != rows_.end() ? it->second : 0;
}

void CTabGeneralModel::EnsureRowCount(std::string_view prefix, std::int64_t wanted,
                                      std::int64_t base) {
  // The page changes only through this model, so the rows it made are the rows it holds; no
  // base means the loaded page has no template to clone.
  if (dom_ == nullptr || base <= 0) return;
  if (wanted < 0) wanted = 0;
  auto it = rows_.find(prefix);
  if (it == rows_.end()) it = rows_.emplace(std::string(prefix), 0).first;
  std::int64_t& current = it->second;
  const std::string name(prefix);
  while (current > wanted) {
    const std::string id = name + std::to_string(current - 1);
    // Emptied, so that a row made again at this index is written again.
    if (auto c = cache_.find(id); c != cache_.end()) c->second.clear();
    pending_.push_back({StatusPageOp::Kind::kRemoveRow, id, {}});
    --current;
  }
  while (current < wanted) {
    pending_.push_back({StatusPageOp::Kind::kCloneRow, name, name + std::to_string(current)});
    ++current;
  }
}

void CTabGeneralModel::SetCaptions() {
  if (dom_ == nullptr) return;
  for (const Caption& caption : kCaptions) SetElement(false, caption.id, LoadResString(caption.text));
  Flush();
  interface_base_rows_ = CountRows("intf");
  feature_base_rows_ = CountRows("feature");
}

void CTabGeneralModel::Refresh() {
  // A browser that runs events while it answers must not start a refresh inside a refresh.
  if (dom_ == nullptr || refreshing_) return;
  if (read_starter_) {
    read_starter_();
    return;
  }
  const auto start = clock_.steady();
  ShowStatus(reader_ ? reader_() : boost::system::result<json::value>(json::object()), start);
}

void CTabGeneralModel::ShowStatus(const boost::system::result<json::value>& status,
                                  std::chrono::steady_clock::time_point start) {
  if (dom_ == nullptr || refreshing_) return;
  refreshing_ = true;
  bool shown = false;
  if (status) {
    const json::value* server = Member(*status, "server");
    const std::int64_t t = server != nullptr ? StatusInteger(Member(*server, "t")) : 0;
    if (t != 0) {
      UpdateServer(*status, t);
      const json::value* member = Member(*status, "collector");
      const json::value collector = member != nullptr ? *member : json::value(json::object());
      UpdateInterfaces(collector);
      UpdateCollector(collector);
      UpdateStorage(collector);
      UpdateArchive(*status);
      UpdateFeatures(*status, t);
      shown = true;
    }
  }
  Flush();
  // The pane tells how old the values on the page are: a read that failed, or that found no
  // server time, showed nothing new and leaves the last good time standing.
  if (shown) {
    last_refresh_ms_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady() - start).count();
    last_refresh_time_ = clock_.wall_seconds();
  }
  refreshing_ = false;
}

std::string CTabGeneralModel::SafeDateTime(std::int64_t utc_seconds) const {
  // The time comes from a status file or a remote server: one the calendar cannot hold, or a
  // session without a zone, must not end the console.
  try {
    return formatter_.FormatDateTimeSecZ(utc_seconds);
  } catch (const std::exception&) {
    return LoadResString(31075);
  }
}

void CTabGeneralModel::UpdateServer(const json::value& status, std::int64_t t) {
  const json::value* server = Member(status, "server");
  if (server == nullptr || !server->is_object()) return;
  const std::string storage = StatusString(Member(*server, "g"));
  SetElement(false, "strg_location", storage.empty() ? std::string() : ": " + storage);
  const std::string archive = StatusString(Member(*server, "a"));
  SetElement(false, "arch_location", archive.empty() ? std::string() : ": " + archive);

  const std::int64_t s = StatusInteger(Member(*server, "s"));
  const std::int64_t p = StatusInteger(Member(*server, "p"));
  const std::string dash = LoadResString(31075);
  // The column's caption is decided first, so that a steady state writes it no more.
  SetElement(false, "server_h2", LoadResString(s == 0 && p != 0 ? 12548 : 12556));
  if (s != 0) {
    SetElement(false, "server_ver", StatusString(Member(*server, "v")));
    SetElement(true, "server_d1",
               std::string("<span class=\"badge badge-green\">") + status_sign::kGreenCircle +
                   LoadResString(31156) + "</span> (" + formatter_.FormatDuration(t - s, 2) +
                   ")");
    SetElement(false, "server_d2", SafeDateTime(t));
    SetElement(false, "server_d3", formatter_.GetTimeZoneName());
    if (const json::value* r = Member(*server, "r"))
      UpdateRemoteAccess(*r);
    else
      SetElement(false, "server_d6", dash);
  } else if (p != 0) {
    SetElement(true, "server_d1",
               std::string("<span class=\"badge badge-red\">") + status_sign::kRedSquare +
                   LoadResString(12545) + "</span>");
    SetElement(false, "server_d2", SafeDateTime(p));
    SetElement(true, "server_d3", dash);
    SetElement(true, "server_d6", dash);
  }
}

void CTabGeneralModel::UpdateRemoteAccess(const json::value& r) {
  const bool active = StatusInteger(Member(r, "a")) != 0;
  std::string text = LoadResString(31087);
  if (active) {
    const auto port = static_cast<std::uint16_t>(StatusInteger(Member(r, "p")));
    const bool secure = StatusInteger(Member(r, "s")) != 0;
    text = ShownAddress(StatusString(Member(r, "i")));
    if (text.find(':') != std::string::npos) text = "[" + text + "]";
    text += fmt::format(":{} ({})", port, LoadResString(secure ? 12571 : 12570));
  }
  SetElement(false, "server_d6", text);
}

void CTabGeneralModel::Flush() {
  if (pending_.empty()) return;
  std::vector<StatusPageOp> ops;
  ops.swap(pending_);
  if (dom_ != nullptr) dom_->Apply(ops);
}

std::string CTabGeneralModel::UpdatedPaneText(std::int64_t now) const {
  // Loaded once: the pane is redrawn every second.
  static const std::string updated = LoadResString(31053);
  static const std::string ago = LoadResString(31152);
  static const std::string ms = LoadResString(31054);
  const std::string age = last_refresh_time_ == 0
                              ? LoadResString(31075)
                              : formatter_.FormatDuration(now - last_refresh_time_, 1);
  return fmt::format("{}: {} {} ({} {})", updated, age, ago,
                     formatter_.FormatNumber(last_refresh_ms_), ms);
}

std::string CTabGeneralModel::TimeZonePaneText(const IFormatter& formatter) {
  return LoadResString(31126) + ": " + formatter.GetTimeZoneName();
}
