/*
 * Stores viewer tabs and the last view request, through requests to the server in remote mode and
 * in JSON files otherwise. The storing operations look up the session's mode on entry, and the
 * object itself holds nothing but the reference to the session. Locally the file name decides a
 * tab's id: NewTab picks it, EditTab and DeleteTab build the path from it, and LoadTabs accepts
 * just the names that lead back to the same path. Failed requests pass through CheckConnectionLost
 * before the error is returned or dropped.
 */
#include "Manager/shell/view_tabs_impl.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Manager/common/console_files.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/shell_detail.h"
#include "core/files.h"
#include "options/tab_json.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;
using console::detail::NotAvailable;
using console::detail::WaitCursor;

namespace {

constexpr char kTabsFolder[] = "viewer-tabs";
constexpr char kLastRequestFile[] = "last-request.json";
constexpr std::uint32_t kDefaultTabBaseText = 10222;  // "View"

// Returned when GetAppDataFolder gives an empty path. Without that test TabFile would yield a bare
// "42.json", relative to the current directory.
error_code NoSuchFile() {
  return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
}

// Both back ends get this same text, as the request body or as the content of the file.
std::string TabText(const view::Tab& tab) { return json::serialize(json::value_from(tab)); }

// The counterpart of TabIdOfName: 42 becomes "42.json", which reads back as 42. That holds for
// positive ids only, so the callers refuse others first.
fs::path TabFile(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".json");
}

// 100-ns ticks since 1970 of the system clock.
std::int64_t NowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  // A second has 10,000,000 ticks, so 1700000000 s becomes 17000000000000000. Its 17 digits are
  // within the 19 that TabIdOfName accepts.
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The id a tab file's name stands for: "<n>.json" with n a positive number in plain decimal
// (no sign, no leading zeros). Any other name is no tab file: "last-request.json", and
// "042.json" beside "42.json", which would list one record twice and let the deletion of one
// window's tab remove the file of the other.
std::optional<std::int64_t> TabIdOfName(const std::string& name) {
  constexpr std::string_view kExtension = ".json";
  // The size test turns away a bare ".json" and keeps the unsigned subtraction after it from
  // wrapping round for shorter names.
  if (name.size() <= kExtension.size() ||
      name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
    return std::nullopt;
  const std::string_view digits(name.data(), name.size() - kExtension.size());
  // The greatest 64-bit id, 9223372036854775807, has 19 digits, so a longer name cannot fit.
  // Refusing a leading zero also rules out the id 0.
  if (digits.empty() || digits.size() > 19 || digits.front() == '0') return std::nullopt;
  std::int64_t id = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication because signed overflow is undefined. After
    // 922337203685477580 a last digit of 7 still passes, while 8 is refused.
    if (id > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

// A whole file parsed to an object; anything else is nothing.
std::optional<json::object> ReadObjectFile(const fs::path& file) {
  auto text = core::ReadFileData(file);
  if (!text || text->empty()) return std::nullopt;
  error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// The number at the start of `text` as a decimal integer: leading white space and a sign
// allowed, reading stops at the first character that is no digit, no digits give 0; clamped to
// the 32-bit range.
std::int32_t LeadingNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  std::int64_t value = 0;
  // One above the 32-bit maximum, so that the magnitude of -2147483648 can be held. Capping after
  // each digit keeps the multiplication from overflowing, however long the row of digits is.
  constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    value = std::min(kCap, value * 10 + (text[pos] - '0'));
  if (negative) value = -value;
  // A capped 2147483648 comes down to 2147483647 here, while its negative fits as it is.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

namespace console {

// Goes one past the greatest number and fills no gaps: for the prefix "View " the captions "View
// 1", "View 5" and "View 01" give 6. The order of the captions does not matter, because a number
// below n is passed over.
std::int32_t NextTabNumber(std::string_view prefix, const std::vector<std::string>& captions) {
  std::int32_t n = 1;
  for (const std::string& caption : captions) {
    if (caption.size() < prefix.size() || caption.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(caption).substr(prefix.size());
    // "View 0" and "View -3" are in plain form too, but they fail the k < n test below, since n
    // starts at 1 and does not shrink.
    const std::int32_t k = LeadingNumber(rest);
    // Only the plain form counts: "View 01", "View +2" and "View 2a" name no number.
    if (rest != std::to_string(k) || k < n) continue;
    // At the 32-bit maximum n stays where it is, because k + 1 would overflow.
    n = k == std::numeric_limits<std::int32_t>::max() ? k : k + 1;
  }
  return n;
}

}  // namespace console

// Hands a failed request to the session first, so that a lost connection is noticed whichever
// operation meets it. What the session hands back is the caller's error.
console::Result<std::string> ViewTabsImpl::Call(const char* verb, const std::string& path,
                                                const std::string& body) {
  auto reply = session_.Remote().Request(verb, path, body);
  if (!reply) return session_.CheckConnectionLost(reply.error());
  return reply;
}

// `tab` itself is not changed. The caller has to put the returned id into its record, since
// EditTab addresses the tab by tab.id.
console::Result<console::ItemId> ViewTabsImpl::NewTab(const view::Tab& tab) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    // The server names the tab; the id sent is the record's own, whatever it is.
    auto reply = Call("POST", "viewer-tab", TabText(tab));
    if (!reply) return reply.error();
    error_code ec;
    const json::value v = json::parse(*reply, ec);
    if (ec) return ec;
    const json::object* o = v.if_object();
    if (o == nullptr) return json::error::not_object;
    const json::value* id = o->if_contains("id");
    if (id == nullptr) return json::error::not_found;
    // An id of the wrong kind, such as a string, becomes an error in the Result; value_to would
    // throw.
    return json::try_value_to<std::int64_t>(*id);
  }
  if (!session_.IsLocalMode()) return console::ItemId{0};
  const fs::path folder = GetAppDataFolder(kTabsFolder);
  if (folder.empty()) return NoSuchFile();
  view::Tab saved = tab;
  // The id is set before the record is turned into text, so the file's name and the id inside it
  // agree and LoadTabs has nothing to repair.
  saved.id = NowTicks();
  // A clock set before 1970 gives such a value, and LoadTabs would not accept the file name made
  // from it.
  if (saved.id <= 0) return NotAvailable();
  auto written =
      core::WriteFileData(TabFile(folder, saved.id), TabText(saved), core::WriteMode::Overwrite);
  if (!written) return written.error();
  return saved.id;
}

console::Result<void> ViewTabsImpl::EditTab(const view::Tab& tab) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  const std::string text = TabText(tab);
  if (session_.IsRemoteMode()) {
    auto reply = Call("PUT", "viewer-tab?id=" + std::to_string(tab.id), text);
    if (!reply) return reply.error();
    return {};
  }
  // Stands before the test of the id: a tab opened without a store got 0 from NewTab, and its
  // edits have to succeed here without an error.
  if (!session_.IsLocalMode()) return {};
  if (tab.id <= 0) return NotAvailable();
  const fs::path folder = GetAppDataFolder(kTabsFolder);
  if (folder.empty()) return NoSuchFile();
  // Truncate: a tab whose file is gone (its window closed elsewhere) is not brought back.
  return core::WriteFileData(TabFile(folder, tab.id), text, core::WriteMode::Truncate);
}

console::Result<void> ViewTabsImpl::DeleteTab(console::ItemId id) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.Remote().Delete("viewer-tab?id=" + std::to_string(id));
    if (!reply) return session_.CheckConnectionLost(reply.error());
    return {};
  }
  if (!session_.IsLocalMode()) return {};
  // Ids below 1 name no tab file, so they are refused before a path is built from them.
  if (id <= 0) return NotAvailable();
  const fs::path folder = GetAppDataFolder(kTabsFolder);
  if (folder.empty()) return NoSuchFile();
  return core::DeleteFileWithRetry(TabFile(folder, id));
}

console::Result<std::vector<view::Tab>> ViewTabsImpl::LoadTabs() {
  WaitCursor wait(session_.Hooks().wait_cursor);
  std::vector<view::Tab> tabs;
  if (session_.IsRemoteMode()) {
    auto reply = session_.Remote().Get("viewer-tabs");
    if (!reply) return session_.CheckConnectionLost(reply.error());
    error_code ec;
    const json::value v = json::parse(*reply, ec);
    if (ec) return ec;
    if (const json::array* a = v.if_array()) {
      tabs.reserve(a->size());
      for (const json::value& e : *a) tabs.push_back(json::value_to<view::Tab>(e));
    }
  } else if (session_.IsLocalMode()) {
    const fs::path folder = GetAppDataFolder(kTabsFolder);
    if (folder.empty()) return tabs;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened counts as one without tabs. An error that breaks off the walk
    // later is returned after the loop.
    if (ec) return tabs;
    // A failed increment makes the iterator equal to the end, so the loop stops and `ec` still
    // holds the reason.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // Kept apart from `ec`: a file whose type cannot be read is skipped and leaves no error for
      // the check after the loop.
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      const auto id = TabIdOfName(it->path().filename().string());
      if (!id) continue;
      auto object = ReadObjectFile(it->path());
      if (!object) continue;
      view::Tab tab = json::value_to<view::Tab>(json::value(std::move(*object)));
      if (tab.id != *id) {
        // A copied or hand-edited file: its name decides, and the record is repaired.
        tab.id = *id;
        (void)core::WriteFileData(it->path(), TabText(tab), core::WriteMode::Overwrite);
      }
      tabs.push_back(std::move(tab));
    }
    if (ec) return error_code(ec.value(), boost::system::system_category());
  }
  // A directory walk has no defined order. Local ids are times of saving, so sorting by id puts
  // the oldest tab first.
  std::stable_sort(tabs.begin(), tabs.end(),
                   [](const view::Tab& a, const view::Tab& b) { return a.id < b.id; });
  return tabs;
}

std::optional<view::Tab> ViewTabsImpl::LoadLastRequest() {
  WaitCursor wait(session_.Hooks().wait_cursor);
  if (session_.IsRemoteMode()) {
    auto reply = session_.Remote().Get("last-view-request");
    if (!reply) {
      // The error is dropped for the caller, but the session still has to learn of a lost
      // connection.
      session_.CheckConnectionLost(reply.error());
      return std::nullopt;
    }
    error_code ec;
    const json::value v = json::parse(*reply, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return json::value_to<view::Tab>(v);
  }
  const fs::path folder = GetAppDataFolder(kTabsFolder);
  if (folder.empty()) return std::nullopt;
  auto object = ReadObjectFile(folder / kLastRequestFile);
  if (!object) return std::nullopt;
  return json::value_to<view::Tab>(json::value(std::move(*object)));
}

void ViewTabsImpl::SaveLastRequest(const view::Tab& tab) {
  WaitCursor wait(session_.Hooks().wait_cursor);
  const std::string text = TabText(tab);
  if (session_.IsRemoteMode()) {
    (void)Call("PUT", "last-view-request", text);
    return;
  }
  const fs::path folder = GetAppDataFolder(kTabsFolder);
  if (folder.empty()) return;
  (void)core::WriteFileData(folder / kLastRequestFile, text, core::WriteMode::Overwrite);
}

std::string ViewTabsImpl::MakeUniqueTabName(const std::string& base) {
  // The blank belongs to the prefix, so for the base "View" a caption such as "Viewer 3" does not
  // count.
  const std::string prefix = (base.empty() ? LoadResString(kDefaultTabBaseText) : base) + ' ';
  std::vector<std::string> captions;
  // The captions come from the open windows, not from the stored tabs. Without the hook the list
  // is empty and the number is 1.
  if (session_.Hooks().tab_captions) captions = session_.Hooks().tab_captions();
  return prefix + std::to_string(console::NextTabNumber(prefix, captions));
}

void ViewTabsImpl::OpenNewTab(const view::Tab& tab) {
  if (session_.Hooks().open_new_tab) session_.Hooks().open_new_tab(tab);
}
