#pragma once
// The General tab's status page, apart from the browser that shows it: the page itself, the
// element cache that keeps page writes idempotent, the row sets that grow and shrink under a
// template row, the captions, the server card, the zoom for the screen's DPI and the timing the
// tab's status bar reports. The model writes the page only through IStatusPageDom, as batches of
// operations; the window's adapter runs one batch as one script in the browser, a test applies
// it to a page of its own. Headless (no wx). UI thread only.
//
// Invariants: (1) a value reaches the page only when it differs from the last value written
// for that id (the empty text equals a never-written id); (2) the rows of a set are always the
// template's id followed by 0 … n−1, appended after the template in ascending order, and a
// removed row's cache entry is empty, so a row made again is written again; (3) after a
// document completes, the cache and the row counts start empty: everything shows again on a
// page the browser reloaded.

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class IFormatter;

// The page the General tab shows (ASCII, CRLF line ends), compiled into the program.
std::string_view StatusPageHtml();

// One change of the page.
struct StatusPageOp {
  enum class Kind {
    kText,       // `id`'s text becomes `value`, shown literally
    kMarkup,     // `id`'s inner HTML becomes `value`
    kCloneRow,   // a deep copy of the template row `id`, with the id `value`, is appended to
                 // the template's parent (skipped when `value` exists already)
    kRemoveRow,  // the row `id` goes with its children
    kBodyStyle,  // the body's style property `id` (DOM name, e.g. "boxSizing") becomes `value`
  };
  Kind kind = Kind::kText;
  std::string id;
  std::string value;

  friend bool operator==(const StatusPageOp&, const StatusPageOp&) = default;
};

// The loaded page as the model reaches it. An element that is missing makes its operation do
// nothing.
class IStatusPageDom {
 public:
  virtual ~IStatusPageDom() = default;
  // The number of child nodes of the parent of element `id`; 0 when either is missing.
  virtual std::int64_t CountChildren(std::string_view id) = 0;
  // Applies the operations in order, as one batch.
  virtual void Apply(const std::vector<StatusPageOp>& ops) = 0;
};

// One script that applies the operations in order. Every id and value is a JSON-quoted string
// literal, so no text from the server can change what the script does.
std::string StatusPageScript(const std::vector<StatusPageOp>& ops);
// A script whose value is CountChildren of `id`.
std::string CountChildrenScript(std::string_view id);

// The state signs of the cards, each ending in one blank.
namespace status_sign {
inline constexpr char kGreenCircle[] = "<span class=\"green\">&#x2b24;</span> ";
inline constexpr char kRedSquare[] = "<span class=\"red\">&#x2b1b;</span> ";
inline constexpr char kRedWarning[] = "<strong class=\"red\">&#x26A0;</strong> ";
inline constexpr char kOrangeWarning[] = "<strong class=\"orange\">&#x26A0;</strong> ";
inline constexpr char kBlueHourglass[] = "<strong class=\"blue\">&#x231B;</strong> ";
inline constexpr char kRedHourglass[] = "<strong class=\"red\">&#x231B;</strong> ";
}  // namespace status_sign

// A status member as the cards read it: a JSON integer, or a number with an integral value in
// the signed 64-bit range; anything else (missing, false, text) is 0.
std::int64_t StatusInteger(const boost::json::value* v);
// A status member as text; anything but a JSON string is the empty text.
std::string StatusString(const boost::json::value* v);

class CTabGeneralModel {
 public:
  // Reads both services' status (IServer::GetStatus of the console).
  using StatusReader = std::function<boost::system::result<boost::json::value>()>;
  // The clocks of the refresh timing; empty members use the system's.
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> steady;
    std::function<std::int64_t()> wall_seconds;  // seconds since 1970 UTC
  };

  // The caption of the tab.
  static constexpr std::uint32_t kTitleId = 12490;

  // `formatter` outlives the model.
  CTabGeneralModel(const IFormatter& formatter, StatusReader reader, Clock clock = {});
  CTabGeneralModel(const CTabGeneralModel&) = delete;
  CTabGeneralModel& operator=(const CTabGeneralModel&) = delete;

  // The browser reports a completed document: the model forgets what it wrote before (the
  // cache and the row counts), takes `dom` (which outlives the model or is detached first),
  // zooms for `dpi`, sets the captions and refreshes.
  void OnDocumentComplete(IStatusPageDom& dom, int dpi);
  // The document is gone (the window closes): nothing is written any more.
  void Detach();
  // Ready: a document is loaded and its captions are set; refreshes write into it.
  bool IsReady() const { return dom_ != nullptr; }

  // The body's zoom for the screen's horizontal DPI: 100% at 96 DPI (or none, or below 1),
  // scaled in whole percent; above 100% also the width that keeps the zoomed body in the view.
  void ApplyDpiZoom(int dpi);
  // Queues the value for element `id` (as markup or as text) unless the cache holds it already;
  // true when queued.
  bool SetElement(bool markup, std::string_view id, std::string_view value);
  // The number of child nodes of the parent of element `id`, as loaded; 0 when not positive.
  std::int64_t CountRows(std::string_view id);
  // Makes exactly the rows prefix+0 … prefix+(wanted−1) exist after the template row `prefix`,
  // whose table body held `base` nodes as loaded (0: no template, nothing happens). Removed rows
  // go from the highest index down, their cache entries emptied; new rows are clones of the
  // (always empty) template.
  void EnsureRowCount(std::string_view prefix, std::int64_t wanted, std::int64_t base);
  // The captions of the page, and the base rows of the interface and feature tables.
  void SetCaptions();
  // Reads the status and redraws the cards. A status without a server time ("/server/t" 0 or
  // missing) or a failed read leaves the page as it was. Nothing while no document is loaded.
  // With a starter set, the starter runs instead of the read, and the read's outcome comes
  // back through ShowStatus.
  void Refresh();
  // Who reads the status elsewhere (a thread of the window): Refresh only asks it to start.
  void SetReadStarter(std::function<void()> start) { read_starter_ = std::move(start); }
  // Redraws the cards from a status read since `start` (of the model's steady clock), as
  // Refresh does with its own read. Nothing while no document is loaded.
  void ShowStatus(const boost::system::result<boost::json::value>& status,
                  std::chrono::steady_clock::time_point start);
  // The model's steady clock.
  std::chrono::steady_clock::time_point SteadyNow() const { return clock_.steady(); }
  // The server card. No server record: nothing.
  void UpdateServer(const boost::json::value& status, std::int64_t t);
  // The remote-access cell from the web server's status record.
  void UpdateRemoteAccess(const boost::json::value& r);
  // The network interfaces card: one row per listener of the collector record's "i", also
  // those of a stopped collector's last record; a listener that failed is a red row with its
  // error. Names and errors are escaped: they may come from a remote server.
  void UpdateInterfaces(const boost::json::value& collector);
  // The collector card: version, state row (stopped, not collecting and why, collecting with
  // its uptime and buffer usage) and the discard rows, which a collector that does not run
  // empties.
  void UpdateCollector(const boost::json::value& collector);
  // One discard row: the reason `caption`, the age against `now` of the last discard (at the
  // JSON pointer `time_pointer`) with its sign, and the count at `count_pointer`; true when the
  // count is not 0.
  bool AddDiscardRow(const boost::json::value& collector, std::int64_t now, std::uint32_t caption,
                     std::string_view count_pointer, std::string_view time_pointer,
                     std::string_view row_id);
  // The storage card: the collector's counts per severity.
  void UpdateStorage(const boost::json::value& collector);
  // The archive card from the server record's "u".
  void UpdateArchive(const boost::json::value& status);
  // Forgets "arch_em" and empties the archive's error row.
  void ClearArchiveError();
  // The feature card from the server record's "f", sorted by name in UTF-16 code-unit order;
  // each feature a main row and an error row. Names and errors are written as text.
  void UpdateFeatures(const boost::json::value& status, std::int64_t t);
  // Runs the queued operations as one batch; without a document they are dropped.
  void Flush();

  // "Tab updated: 7 sec ago (45 ms)" at `now` (seconds since 1970 UTC); before the first
  // refresh that showed a status, "Tab updated: — ago (0 ms)".
  std::string UpdatedPaneText(std::int64_t now) const;
  // "Time zone: <session zone>".
  static std::string TimeZonePaneText(const IFormatter& formatter);

  std::int64_t InterfaceBaseRows() const { return interface_base_rows_; }
  std::int64_t FeatureBaseRows() const { return feature_base_rows_; }
  // Rows of the set `prefix` that the page holds now.
  std::int64_t RowCount(std::string_view prefix) const;
  // Of the last refresh that showed a status (0 before the first): its duration and its end.
  std::int64_t LastRefreshMs() const { return last_refresh_ms_; }
  std::int64_t LastRefreshTime() const { return last_refresh_time_; }
  // Wall-clock seconds since 1970 UTC of the model's clock.
  std::int64_t Now() const;

 private:
  std::string SafeDateTime(std::int64_t utc_seconds) const;
  // The short date and time of `utc_seconds`; the dash when the calendar cannot hold it.
  std::string SafeShortDateTime(std::int64_t utc_seconds) const;
  // Drops the cache entry of `id`, so that the next write reaches the page whatever it holds.
  void ForgetElement(std::string_view id);
  // Writes the value (also an empty one) whatever the cache holds, and caches it.
  void RewriteElement(bool markup, std::string_view id, std::string_view value);

  const IFormatter& formatter_;
  StatusReader reader_;
  std::function<void()> read_starter_;
  Clock clock_;
  IStatusPageDom* dom_ = nullptr;
  bool refreshing_ = false;
  std::int64_t interface_base_rows_ = 0;
  std::int64_t feature_base_rows_ = 0;
  std::map<std::string, std::string, std::less<>> cache_;
  std::map<std::string, std::int64_t, std::less<>> rows_;
  std::vector<StatusPageOp> pending_;
  std::int64_t last_refresh_ms_ = 0;
  std::int64_t last_refresh_time_ = 0;
};
