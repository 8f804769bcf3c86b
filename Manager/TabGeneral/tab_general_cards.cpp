// The cards of the status page below the server card: network interfaces, collector, storage,
// archive and features. Every value goes through the element cache; anything that came from
// the status files (names, error texts) is escaped before it enters markup, or written as text.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/TabGeneral/tab_general_model.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "core/text.h"
#include "syslog/receiver/interface_info.h"

namespace json = boost::json;

namespace {

// Turns one parsed status into queued changes for the page. CTabGeneralModel::ShowStatus calls the
// Update methods in turn and then flushes the queue. StatusInteger, StatusString and Field yield
// 0, an empty string or null for a member that is missing or of another type; the cells are
// composed as markup, and SetElement queues an element when its value differs from the cached one.
// Cloned rows must be queued by EnsureRowCount before they are filled. Text inside a span goes in
// through RewriteElement after the markup that makes the span.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Not 0, because 0 is a valid time here. A stored smallest integer passes through TimeOf unchanged
// and so compares equal to this as well.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// Null also when v is no object, so lookups need no type check first. The result points into v and
// must not outlive it.
const json::value* Field(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  return o != nullptr ? o->if_contains(key) : nullptr;
}

// The value at a JSON pointer of object keys ("/q/ms"); null when any step is missing.
const json::value* AtPointer(const json::value& v, std::string_view pointer) {
  const json::value* at = &v;
  while (at != nullptr && !pointer.empty() && pointer.front() == '/') {
    pointer.remove_prefix(1);
    // For "/q/ms" the first round cuts the key "q" and leaves "/ms"; the second finds no further
    // slash, so the minimum with the size takes the rest, "ms". An empty pointer yields v itself.
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    at = Field(*at, pointer.substr(0, end));
    pointer.remove_prefix(end);
  }
  return at;
}

// A missing member and a stored 0 look the same to the caller; where they must differ, TimeOf is
// used instead.
std::int64_t IntegerAt(const json::value& v, std::string_view pointer) {
  return StatusInteger(AtPointer(v, pointer));
}

// The archive's "enabled" member: the storage supervisor writes a JSON boolean, older status
// records the number 1. Anything else (missing, false, 0, text) is disabled.
bool ArchiveEnabled(const json::value* v) {
  if (v == nullptr) return false;
  // Tested before the number: StatusInteger reads a boolean as 0, so a plain true would come out
  // as disabled.
  if (v->is_bool()) return v->get_bool();
  return StatusInteger(v) == 1;
}

// The value as a time: none (kNoTime) when it is missing, not a whole number in range, or the
// smallest 64-bit integer, which the archive writes while a synchronisation runs.
std::int64_t TimeOf(const json::value* v) {
  if (v == nullptr) return kNoTime;
  if (const std::int64_t* i = v->if_int64()) return *i;
  // An unsigned value above the signed maximum becomes no time; a bare cast would wrap it to a
  // negative one.
  if (const std::uint64_t* u = v->if_uint64())
    return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(*u)
               : kNoTime;
  if (const double* d = v->if_double()) {
    // StatusInteger reads what it cannot hold as 0; only a real 0 is the time 0.
    const std::int64_t n = StatusInteger(v);
    // 5.0 gives 5 and 0.0 gives 0, but 0.5 also comes back from StatusInteger as 0 and is told
    // apart here by the double itself, giving kNoTime.
    return n != 0 || *d == 0.0 ? n : kNoTime;
  }
  return kNoTime;
}

// a − b without overflow: the times come from files and from other machines.
std::int64_t Elapsed(std::int64_t a, std::int64_t b) {
  std::int64_t d = 0;
  // On overflow the result is held at the limit on the side of the true difference: a = 1 and b =
  // the smallest integer give the largest integer, not a wrapped negative age.
  if (__builtin_sub_overflow(a, b, &d))
    return a > b ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return d;
}

// Counters are unsigned, the number formatter is fed signed values: a count past the signed
// maximum is shown as that maximum instead of a negative number.
std::int64_t ClampToSigned(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

// The wildcard addresses of a listener name "protocol/address/port" get their names; any other
// address stays as it is (the "0.0.0.0" inside "10.0.0.0" is no wildcard).
std::string ShownListenerName(const std::string& name) {
  const std::size_t first = name.find('/');
  const std::size_t last = name.rfind('/');
  // With no slash or a single one both searches return the same position; there is no middle part,
  // and the name is returned unchanged.
  if (first == std::string::npos || last == first) return name;
  const std::string_view address = std::string_view(name).substr(first + 1, last - first - 1);
  std::string_view shown;
  if (address == "::0")
    shown = "AnyIPv6(::0)";
  else if (address == "::")
    shown = "Any_IPv6(::)";
  else if (address == "0.0.0.0")
    shown = "AnyIPv4(0.0.0.0)";
  else
    return name;
  return name.substr(0, first + 1) + std::string(shown) + name.substr(last);
}

// A missing or non-array "i" gives an empty list, the same as an empty array, so UpdateInterfaces
// has one case for having no listeners.
std::vector<syslog::InterfaceInfo> ReadListeners(const json::value& collector) {
  std::vector<syslog::InterfaceInfo> listeners;
  const json::value* i = Field(collector, "i");
  if (i == nullptr || !i->is_array()) return listeners;
  listeners.reserve(i->get_array().size());
  for (const json::value& v : i->get_array())
    listeners.push_back(json::value_to<syslog::InterfaceInfo>(v));
  return listeners;
}

// An empty object counts as no record: ShowStatus passes one when the status has no "collector"
// member.
bool HasMembers(const json::value& v) { return v.is_object() && !v.get_object().empty(); }

// The text goes into the markup unescaped, which is why this takes a resource id and not a string:
// text from a status must not come this way. The column count has to match the table of the card.
std::string MessageRow(int columns, std::uint32_t text, bool muted = true) {
  return fmt::format("<td colspan=\"{}\"{}>{}</td>", columns, muted ? " class=\"nw\"" : "",
                     LoadResString(text));
}

// The count and time members are JSON pointers into the collector record; id names the page
// element that the row fills.
struct DiscardRow {
  const char* id;
  std::uint32_t caption;
  const char* count;
  const char* time;
};

// UpdateCollector walks this table both to fill the rows and to empty them, so an added entry is
// covered in both cases, provided the page has an element with its id.
constexpr DiscardRow kDiscardRows[] = {
    {"disc_row2", 12538, "/d/c", "/d/ct"},  {"disc_row3", 12539, "/d/s", "/d/st"},
    {"disc_row4", 12540, "/d/u", "/d/ut"},  {"disc_row5", 12541, "/d/d", "/d/dt"},
    {"disc_row6", 12542, "/d/i", "/d/it"},  {"disc_row7", 12543, "/d/x", "/d/xt"},
    {"disc_row8", 12516, "/q/dr", "/q/ld"},
};

// Finished markup, shared by the archive and feature error rows; it must be inserted unescaped.
constexpr const char* kErrorArrow =
    "<span style=\"font-weight:bold;position:relative; top:-0.4em;\">&#x21b3</span> ";

// One feature, held until sorting has settled its row index. The badge and errors members are
// whole cells, while type, last and messages are cell contents ready for markup. The name and
// error are raw and may be written as text only. An empty error_prefix means that there is no
// error to show; otherwise it opens a cell that the writing loop closes.
struct FeatureRow {
  std::string name;
  std::string badge;
  std::string type;
  std::string last;
  std::string messages;
  std::string errors;
  std::string error_prefix;
  std::string error;
};

}  // namespace

// For elements that vanish with the markup around them. SetElement takes an id it does not know as
// holding an empty string, so after this call a non-empty value is queued again.
void CTabGeneralModel::ForgetElement(std::string_view id) {
  if (auto it = cache_.find(id); it != cache_.end()) cache_.erase(it);
}

// Queues the value even when it equals the cached one. SetElement would skip it, and a span just
// recreated by its row's markup would stay blank.
void CTabGeneralModel::RewriteElement(bool markup, std::string_view id, std::string_view value) {
  // Also an empty value: the element may still show what an earlier page or row held.
  ForgetElement(id);
  // An emplace leaves an existing entry as it is, so the new value is stored only because the old
  // entry was dropped first.
  cache_.emplace(std::string(id), std::string(value));
  pending_.push_back({markup ? StatusPageOp::Kind::kMarkup : StatusPageOp::Kind::kText,
                      std::string(id), std::string(value)});
}

// A time the formatter refuses with an exception shows the same text that UpdateArchive uses for a
// missing time, and the rest of the refresh goes on.
std::string CTabGeneralModel::SafeShortDateTime(std::int64_t utc_seconds) const {
  try {
    return formatter_.FormatShortDateZ(utc_seconds) + " " +
           formatter_.FormatShortTimeZ(utc_seconds);
  } catch (const std::exception&) {
    return LoadResString(31075);
  }
}

// The rows follow the listener list alone, while the message row follows the running state and the
// count. A stopped collector whose record still lists interfaces shows both.
void CTabGeneralModel::UpdateInterfaces(const json::value& collector) {
  const bool running = StatusInteger(Field(collector, "s")) > 0;
  const std::vector<syslog::InterfaceInfo> listeners = ReadListeners(collector);
  const auto n = static_cast<std::int64_t>(listeners.size());
  // Queued before the rows are written, since a write to an element that does not exist does
  // nothing. Going from 3 listeners to 1 removes intf2, then intf1, and empties their cache
  // entries.
  EnsureRowCount("intf", n, interface_base_rows_);
  if (!running)
    SetElement(true, "no_intfs", MessageRow(6, 12514));
  else if (n == 0)
    SetElement(true, "no_intfs", MessageRow(6, 12534, false));
  else
    SetElement(true, "no_intfs", "");

  static const std::string ago = LoadResString(31152);
  // Read once, so that all rows are measured from the same moment.
  const std::int64_t now = Now();
  for (std::int64_t i = 0; i < n; ++i) {
    const syslog::InterfaceInfo& l = listeners[static_cast<std::size_t>(i)];
    std::string last = "&mdash;";
    if (l.last_message_time != 0) {
      // Whole seconds by the console's own clock, rounded down.
      std::int64_t ticks = 0;
      // Clock seconds become ticks, ten million to a second, to match last_message_time. If that
      // overflows, the message time stands in for the present and the age shown is zero.
      if (__builtin_mul_overflow(now, kTicksPerSecond, &ticks)) ticks = l.last_message_time;
      const std::int64_t elapsed = Elapsed(ticks, l.last_message_time);
      std::int64_t seconds = elapsed / kTicksPerSecond;
      // Division truncates towards zero, so negative ages need one more step down: -15,000,000
      // ticks give -1 with a negative remainder, hence -2. Such ages arise when the listener's
      // clock is ahead of the console's.
      if (elapsed % kTicksPerSecond < 0) --seconds;
      last = formatter_.FormatDuration(seconds, 2) + " " + ago;
    }
    const std::string name = core::EscapeHtml(ShownListenerName(l.name));
    std::string row;
    // The error takes the place of the figures. Both forms fill six columns, here 2 + 4 and below
    // 2 + 1 + 1 + 1 + 1, the same width as the message row.
    if (!l.error.empty()) {
      row = fmt::format(
          "<td colspan=\"2\" class=\"red\">{}{}</td><td colspan=\"4\" class=\"red\">{}</td>",
          status_sign::kRedSquare, name, core::EscapeHtml(l.error));
    } else {
      // UDP has no connections, so a session count would mean nothing. Searching backwards from
      // position 0 matches the prefix alone, not "UDP" later in the name.
      const std::string clients =
          l.name.size() > 2 && l.name.rfind("UDP", 0) == 0
              ? std::string("<td>&mdash;</td>")
              : fmt::format("<td>{} / {}</td>", l.current_sessions, l.max_sessions);
      row = fmt::format(
          "<td colspan=\"2\">{}{}</td>{}<td class=\"ar\">{}</td><td class=\"ar\">{}</td>"
          "<td class=\"ar\">{}</td>",
          status_sign::kGreenCircle, name, clients, formatter_.FormatSize(l.octets_received),
          formatter_.FormatNumber(ClampToSigned(l.messages_received)), last);
    }
    SetElement(true, "intf" + std::to_string(i), row);
  }
}

void CTabGeneralModel::UpdateCollector(const json::value& collector) {
  // Ages on this card and in the discard rows are taken against the record's own time, not Now(),
  // so a difference between the collector's clock and the console's does not shift them.
  const std::int64_t t = StatusInteger(Field(collector, "t"));
  const std::int64_t ms = IntegerAt(collector, "/q/ms");
  const std::int64_t sz = IntegerAt(collector, "/q/sz");
  const std::int64_t wl = IntegerAt(collector, "/q/wl");
  const std::string xe = StatusString(AtPointer(collector, "/x/e"));
  const std::int64_t s = StatusInteger(Field(collector, "s"));
  const std::int64_t p = StatusInteger(Field(collector, "p"));
  const json::value* i = Field(collector, "i");
  // A missing list, a value of another type and an empty array all count as having no listeners.
  const bool no_listeners = i == nullptr || !i->is_array() || i->get_array().empty();

  // The version is blanked while p is set, which is also the state that shows p as a date below.
  SetElement(false, "coll_ver", p != 0 ? std::string() : StatusString(Field(collector, "v")));
  const bool has_record = HasMembers(collector);
  if (has_record) {
    // The reason is inserted as markup, so the caller must escape it unless it is resource text.
    // The third heading is emptied because the reason cell spans the last two columns.
    const auto not_collecting = [&](const std::string& reason) {
      SetElement(false, "coll_h3", "");
      SetElement(false, "coll_h2", LoadResString(12535));
      SetElement(true, "coll_d",
                 fmt::format("<td>{}</td><td colspan=\"2\">{}</td>",
                             std::string("<span class=\"badge badge-red\">") +
                                 status_sign::kRedWarning + LoadResString(12546) + "</span>",
                             reason));
    };
    // The first match wins: a set p hides missing listeners, those hide an error text, and the
    // running state with its usage figures is shown when none of the three applies.
    if (p != 0) {
      SetElement(false, "coll_h2", LoadResString(12548));
      SetElement(false, "coll_h3", LoadResString(12527));
      SetElement(true, "coll_d",
                 fmt::format("<td>{}</td><td>{}</td><td class=\"ar\">&mdash;</td>",
                             std::string("<span class=\"badge badge-red\">") +
                                 status_sign::kRedSquare + LoadResString(12545) + "</span>",
                             SafeDateTime(p)));
    } else if (no_listeners) {
      not_collecting(LoadResString(12534));
    } else if (!xe.empty()) {
      not_collecting(core::EscapeHtml(xe));
    } else if (s != 0) {
      SetElement(false, "coll_h2", LoadResString(12500));
      SetElement(false, "coll_h3", LoadResString(12527));
      // Widened: the sizes come from a file, and 100 times any of them must not wrap.
      const std::int64_t pct =
          ms == 0
              ? 0
              : static_cast<std::int64_t>(std::clamp<__int128>(
                    static_cast<__int128>(sz) * 100 / ms, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max()));
      // The limit wl is a percentage and is itself included. With ms 1000 and wl 90, an sz of 900
      // gives 90 and warns; 899 is cut down to 89 and does not.
      const bool warn = pct >= wl;
      const std::string usage =
          fmt::format("<span class=\"{}\">{}{}% of {}</span>", warn ? "red" : "",
                      warn ? status_sign::kRedWarning : "", pct, formatter_.FormatNumber(ms));
      SetElement(true, "coll_d",
                 fmt::format("<td>{}</td><td>{}</td><td class=\"ar\">{}</td>",
                             std::string("<span class=\"badge badge-green\">") +
                                 status_sign::kGreenCircle + LoadResString(12504) + "</span>",
                             formatter_.FormatDuration(Elapsed(t, s), 2), usage));
    }
  } else {
    SetElement(true, "coll_d",
               fmt::format("<td colspan=\"3\">{}{}<br>{}</td>", status_sign::kRedSquare,
                           LoadResString(12514), LoadResString(12515)));
  }

  if (has_record && s > 0) {
    bool any = false;
    // The call stands to the left of the || so that it runs for all rows. The other way round,
    // rows after the first hit would be neither written nor emptied.
    for (const DiscardRow& row : kDiscardRows)
      any = AddDiscardRow(collector, t, row.caption, row.count, row.time, row.id) || any;
    SetElement(true, "no_discards", any ? std::string() : MessageRow(3, 12544));
  } else {
    SetElement(true, "no_discards", MessageRow(3, 12514));
    // Counts of a collector that no longer runs would read as current: emptied, as the
    // storage card's rows are.
    for (const DiscardRow& row : kDiscardRows) SetElement(true, row.id, "");
  }
}

// Returns whether the row has content, from which the caller decides about the "no_discards"
// message. The now parameter is the collector's time, to match the times it is compared with.
bool CTabGeneralModel::AddDiscardRow(const json::value& collector, std::int64_t now,
                                     std::uint32_t caption, std::string_view count_pointer,
                                     std::string_view time_pointer, std::string_view row_id) {
  const std::int64_t count = IntegerAt(collector, count_pointer);
  if (count == 0) {
    // Text or markup makes no difference for an empty value: the cache compares values alone, and
    // a row that is already empty queues nothing.
    SetElement(false, row_id, "");
    return false;
  }
  const std::int64_t age = Elapsed(now, IntegerAt(collector, time_pointer));
  // An age of 3599 seconds gets the red sign, 3600 to 86399 the orange one, and from 86400, one
  // day, there is none. A negative age, from a time ahead of the record's, counts as recent.
  const char* sign = age < 3600    ? status_sign::kRedWarning
                     : age < 86400 ? status_sign::kOrangeWarning
                                   : "";
  static const std::string ago = LoadResString(31152);
  SetElement(
      true, row_id,
      fmt::format("<td>{}</td><td>{}{} {}</td><td class=\"ar\">{}</td>", LoadResString(caption),
                  sign, formatter_.FormatDuration(age, 1), ago, formatter_.FormatNumber(count)));
  return true;
}

// The eight rows, one for each syslog severity from 0 to 7, are addressed by fixed ids and not
// cloned, so unused ones are emptied rather than removed.
void CTabGeneralModel::UpdateStorage(const json::value& collector) {
  const bool running = StatusInteger(Field(collector, "s")) > 0;
  if (!running) {
    SetElement(true, "no_strg", MessageRow(4, 12514));
    for (int i = 0; i < 8; ++i) SetElement(true, "storage_row" + std::to_string(i), "");
    return;
  }
  // The result has eight entries whatever the record holds: a missing or short array leaves zeros
  // and extra entries are ignored. The loop below relies on this when it indexes all three lists
  // alike.
  const auto counts = [&](std::string_view pointer) {
    std::vector<std::int64_t> out(8, 0);
    if (const json::value* a = AtPointer(collector, pointer); a != nullptr && a->is_array()) {
      const json::array& array = a->get_array();
      for (std::size_t i = 0; i < 8 && i < array.size(); ++i) out[i] = StatusInteger(&array[i]);
    }
    return out;
  };
  const std::vector<std::int64_t> h = counts("/w/h");
  const std::vector<std::int64_t> p = counts("/w/p");
  const std::vector<std::int64_t> t = counts("/w/t");
  bool any = false;
  for (std::size_t i = 0; i < 8; ++i) {
    std::string row;
    // A severity with three zeros gets an empty row; if that holds for all eight, the message row
    // takes their place.
    if (h[i] != 0 || p[i] != 0 || t[i] != 0) {
      any = true;
      // Escaped: severity names may be the server's custom names.
      row = fmt::format(
          "<td>{}</td><td class=\"ar\">{}</td><td class=\"ar\">{}</td><td class=\"ar\">{}</td>",
          core::EscapeHtml(formatter_.GetSeverityName(static_cast<std::int32_t>(i))),
          formatter_.FormatNumber(h[i]), formatter_.FormatNumber(p[i]),
          formatter_.FormatNumber(t[i]));
    }
    SetElement(true, "storage_row" + std::to_string(i), row);
  }
  SetElement(true, "no_strg", any ? std::string() : MessageRow(4, 12547));
}

// The span "arch_em" lives inside "arch_err" and goes away with its markup, so its remembered text
// is dropped too.
void CTabGeneralModel::ClearArchiveError() {
  ForgetElement("arch_em");
  SetElement(true, "arch_err", "");
}

void CTabGeneralModel::UpdateArchive(const json::value& status) {
  // Used with both message rows, so that times and an error from an earlier status do not stand
  // beside a message saying otherwise.
  const auto empty_cells = [&] {
    for (const char* id : {"arch_d1", "arch_d2", "arch_d3", "arch_d4"}) SetElement(false, id, "");
    ClearArchiveError();
  };
  if (IntegerAt(status, "/server/s") <= 0) {
    SetElement(true, "no_arch", MessageRow(4, 12517));
    empty_cells();
    return;
  }
  const json::value* u = AtPointer(status, "/server/u");
  // Without the archive member the card is left as it stands, message row included.
  if (u == nullptr) return;
  if (!ArchiveEnabled(Field(*u, "e"))) {
    SetElement(true, "no_arch", MessageRow(4, 12568));
    empty_cells();
    return;
  }
  SetElement(false, "no_arch", "");
  static const std::string dash = LoadResString(31075);
  // Read with TimeOf and not StatusInteger, which would turn a missing time into 0 and show it as
  // a real date.
  const std::int64_t l = TimeOf(Field(*u, "l"));
  const std::int64_t n = TimeOf(Field(*u, "n"));
  SetElement(false, "arch_d1", l == kNoTime ? dash : SafeShortDateTime(l));
  SetElement(false, "arch_d2", n == kNoTime ? dash : SafeShortDateTime(n));
  const std::int64_t d = TimeOf(Field(*u, "d"));
  std::string duration = dash;
  // A duration of -1 counts as unknown, like a missing one, and without a time in l none is shown.
  // Zero gets its own text instead of a formatted duration.
  if (d != kNoTime && d != -1 && l != kNoTime)
    duration = d != 0 ? formatter_.FormatDuration(d, 2) : LoadResString(31153);
  SetElement(false, "arch_d3", duration);
  const std::int64_t a = StatusInteger(Field(*u, "a"));
  const std::int64_t s = StatusInteger(Field(*u, "s"));
  std::string synced;
  // Negative sizes are raised to 0 before the cast, since -1 would otherwise become the largest
  // unsigned number. When both are 0 the cell shows a text if l holds a time, and the dash if not.
  if (a != 0 || s != 0)
    synced = formatter_.FormatSize(static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0))) +
             " \xE2\x86\x92 " +
             formatter_.FormatSize(static_cast<std::uint64_t>(std::max<std::int64_t>(a, 0)));
  else
    synced = l == kNoTime ? dash : LoadResString(12569);
  SetElement(false, "arch_d4", synced);

  const std::string x = StatusString(Field(*u, "x"));
  if (x.empty()) {
    ClearArchiveError();
    return;
  }
  // This markup is the same for any error, so a changed error text alone does not queue it again.
  // The text itself is written into the span as text and needs no escaping.
  SetElement(true, "arch_err",
             std::string("<td colspan=\"4\" class=\"red no-border left-pad\">") + kErrorArrow +
                 LoadResString(12561) + ": <span id=\"arch_em\"></span></td>");
  // The span may just have been made anew, empty.
  RewriteElement(false, "arch_em", x);
}

// The t parameter is the server's time, which ShowStatus has checked to be non-zero; the ages and
// waiting times below are counted from it.
void CTabGeneralModel::UpdateFeatures(const json::value& status, std::int64_t t) {
  if (status.is_null() || IntegerAt(status, "/server/s") < 1) {
    // Wanting no rows removes all cloned ones and clears their cache entries, so rows made later
    // at the same index are filled again.
    EnsureRowCount("feature", 0, feature_base_rows_);
    SetElement(true, "no_features", MessageRow(6, 12517));
    return;
  }
  const json::value* f = AtPointer(status, "/server/f");
  if (f == nullptr || !f->is_array() || f->get_array().empty()) {
    EnsureRowCount("feature", 0, feature_base_rows_);
    SetElement(true, "no_features", MessageRow(6, 12567));
    return;
  }
  static const std::string ago = LoadResString(31152);
  std::vector<FeatureRow> rows;
  rows.reserve(f->get_array().size());
  for (const json::value& v : f->get_array()) {
    const json::value* s_value = Field(v, "s");
    // Only a JSON true suspends a feature; unlike the archive's switch, the number 1 does not.
    const bool suspended = s_value != nullptr && s_value->is_bool() && s_value->get_bool();
    const std::int64_t e = StatusInteger(Field(v, "e"));
    const std::int64_t r = StatusInteger(Field(v, "r"));
    const std::int64_t et = StatusInteger(Field(v, "et"));
    const std::int64_t el = StatusInteger(Field(v, "el"));
    const std::int64_t nt = StatusInteger(Field(v, "nt"));
    const std::int64_t lc = StatusInteger(Field(v, "lc"));
    FeatureRow row;
    row.name = StatusString(Field(v, "n"));
    row.error = StatusString(Field(v, "em"));
    row.type = core::EscapeHtml(formatter_.GetFeatureKindName(StatusString(Field(v, "k"))));
    row.last = lc == 0 ? std::string("&mdash;") : SafeDateTime(lc);
    row.messages = formatter_.FormatNumber(StatusInteger(Field(v, "c")));
    // Either an error text or an error time is enough; the part that is missing shows as a dash or
    // stays empty.
    const bool has_error = !row.error.empty() || el != 0;
    if (suspended) {
      row.badge = std::string("<td><span class=\"badge ") +
                  (has_error ? "badge-red\">" : "badge-blue\">") +
                  (has_error ? status_sign::kRedHourglass : status_sign::kBlueHourglass) +
                  LoadResString(12559) + "</span></td>";
      row.errors = "<td class=\"ar\">&mdash;</td>";
    } else {
      // The red badge states an age counted from et, so it needs that time as well as r below e.
      if (r < e && et != 0)
        row.badge = std::string("<td><span class=\"badge badge-red\">") + status_sign::kRedWarning +
                    fmt::format("{} {} {}</span></td>", LoadResString(12564),
                                formatter_.FormatDuration(Elapsed(t, et), 1), ago);
      else
        row.badge = std::string("<td><span class=\"badge badge-green\">") +
                    status_sign::kGreenCircle + LoadResString(12566) + "</span></td>";
      // With e 3 and r 3 the cell is plain; with e 3 and r 2 it turns red and may add the time
      // left until nt.
      if (r >= e) {
        row.errors = fmt::format("<td class=\"ar\">{} / {}</td>", formatter_.FormatNumber(e),
                                 formatter_.FormatNumber(r));
      } else {
        // The operands are reversed against the ages above because nt normally lies ahead: t + 120
        // gives a wait of 120 seconds.
        const std::string retry = nt != 0
                                      ? fmt::format(" ({} {})", LoadResString(12563),
                                                    formatter_.FormatDuration(Elapsed(nt, t), 1))
                                      : std::string();
        row.errors = fmt::format("<td class=\"ar red\">{} / {}{}</td>", formatter_.FormatNumber(e),
                                 formatter_.FormatNumber(r), retry);
      }
    }
    // The cell is left open on purpose; the span for the text and the closing tag are added once
    // the row index is known.
    if (has_error)
      row.error_prefix = std::string("<td colspan=\"6\" class=\"red no-border left-pad\">") +
                         kErrorArrow +
                         fmt::format("{} [{}]: ", LoadResString(suspended ? 12565 : 12561),
                                     el == 0 ? std::string("&mdash;") : SafeDateTime(el));
    rows.push_back(std::move(row));
  }

  // Each feature takes two rows, 2i for its values and 2i + 1 for its error: three features use
  // feature0 to feature5. The error row exists even when empty, which keeps this numbering fixed.
  EnsureRowCount("feature", 2 * static_cast<std::int64_t>(rows.size()), feature_base_rows_);
  SetElement(true, "no_features", "");
  // Stable, so features with equal names keep the order of the status and do not swap places
  // between refreshes of the same list. It must run before the loop, which builds ids from the
  // sorted position.
  std::stable_sort(rows.begin(), rows.end(), [](const FeatureRow& a, const FeatureRow& b) {
    return core::CompareUtf16Units(a.name, b.name) < 0;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FeatureRow& row = rows[i];
    // The name cell is left empty and filled below as text. The badge and errors members bring
    // their own cell tags, which makes six cells in all.
    SetElement(true, "feature" + std::to_string(2 * i),
               fmt::format("{}<td id=\"feature-{}-name\"></td><td>{}</td><td>{}</td>"
                           "<td class=\"ar\">{}</td>{}",
                           row.badge, i, row.type, row.last, row.messages, row.errors));
    SetElement(
        true, "feature" + std::to_string(2 * i + 1),
        row.error_prefix.empty()
            ? std::string()
            : row.error_prefix + fmt::format("<span id=\"feature-{}-error\"></span></td>", i));
    // Written every time: the spans are made anew whenever their row's markup changes.
    RewriteElement(false, fmt::format("feature-{}-name", i), row.name);
    const std::string error_id = fmt::format("feature-{}-error", i);
    // Without an error the row was emptied and its span went with it, so there is nothing to write
    // and the remembered text is dropped.
    if (row.error_prefix.empty())
      ForgetElement(error_id);
    else
      RewriteElement(false, error_id, row.error);
  }
}
