/*
 * Holds the rows of one page and turns them into what a grid displays. ResetPages fixes the time
 * range, LoadData fills rows_ and lowered_ in step, ApplyRowFilter rebuilds shown_, and PlanRefill
 * then matches the remembered ids against it. A load that changes the page empties shown_, so no
 * row can be reached by display index until ApplyRowFilter has run. Selection, focus and top row
 * are kept as message ids because indexes shift when rows are dropped or filtered.
 */
#include "Manager/TabViewer/tab_viewer_page.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "Manager/shell/interfaces.h"
#include "core/text.h"
#include "options/request.h"
#include "storage/request_range.h"

namespace {

// One code point from `s` at `i` (advanced past it); nothing for a byte that does not start a
// well-formed sequence, which the caller copies unchanged.
std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is rejected here, before the loop could read past
  // it. `i` moves only on success, so the caller still knows where the bad byte was.
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80 decodes
  // to 0, below 0x80, so this overlong form is refused, as are surrogates and values above
  // 0x10FFFF.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// result<bool> does not convert from an error code implicitly (bool would take it).
boost::system::result<bool> Failed(const boost::system::error_code& ec) {
  return boost::system::result<bool>(boost::system::in_place_error, ec);
}

}  // namespace

std::string LowerForFind(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {  // the common case, without the wide call
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (const std::optional<char32_t> cp = DecodeUtf8(utf8, i)) {
      const auto lower = static_cast<char32_t>(std::towlower(static_cast<wint_t>(*cp)));
      core::AppendUtf8(out, lower <= 0x10FFFF ? lower : *cp);
    } else {
      out += utf8[at];
      i = at + 1;
    }
  }
  return out;
}

boost::system::result<void> CTabViewerPage::ResetPages(
    const view::Tab& tab, const date::time_zone* zone,
    std::optional<std::chrono::sys_seconds> now) {
  auto span = now ? tab.range.Resolve(zone, *now) : tab.range.Resolve(zone);
  if (!span) return span.error();
  range_from_ = span->first;
  range_until_ = span->second;
  // Drops the starts of any later pages too, so the next interactive load begins at the start of
  // the range.
  page_starts_.assign(1, range_from_);
  return {};
}

boost::system::result<bool> CTabViewerPage::LoadData(const view::Tab& tab, bool interactive,
                                                     const ProgressRunner& run) {
  // A timed refresh of a moving range drops the rows that fell out of it and reads only what
  // came after the newest kept row.
  // The rows ascend by id, so the kept ones are a tail of them; they stay in place until the
  // load has succeeded.
  std::size_t dropped = rows_.size();
  // An interactive load keeps the initial value, all rows, and so keeps none. With ids 5, 8, 12
  // and range_from_ 8, a timed load gets dropped = 1 and keeps two rows.
  if (!interactive)
    dropped = static_cast<std::size_t>(
        std::partition_point(rows_.begin(), rows_.end(),
                             [this](const strg::GridMessage& row) { return row.i < range_from_; }) -
        rows_.begin());
  const std::size_t kept = rows_.size() - dropped;
  const std::size_t max_rows = tab.max_rows;
  // When the kept rows already fill the page, nothing is read and the older rows stay as well.
  // Past this point `remaining` is at least 1.
  if (kept >= max_rows) return false;
  const std::size_t remaining = max_rows - kept;

  view::Request request;
  request.max_msgs = static_cast<std::uint32_t>(remaining);
  // Starting one past the newest kept id keeps that row from being read twice.
  if (kept == 0)
    request.from = page_starts_.empty() ? range_from_ : page_starts_.back();
  else
    request.from = rows_.back().i + 1;
  request.until = range_until_;
  request.filter = tab.filter;
  request.layout_filter = tab.layout.filter;
  request.columns = tab.layout.columns;
  request.colors = tab.layout.colors;
  request.context = tab.layout.context;

  std::vector<strg::GridMessage> got;
  std::int64_t reached = request.from;
  // One read; true when the page is complete. A reached time that does not move past the
  // start of the read ends the search too: a back end that stops advancing must not keep a
  // timed refresh, which shows no Stop button, reading forever.
  auto read = [&]() -> boost::system::result<bool> {
    auto t = viewer_.ReadMessages(request, got);
    if (!t) return Failed(t.error());
    reached = *t;
    const std::size_t have = got.size();
    // `got` collects the rows of all reads, so the limit shrinks with each: with 60 remaining and
    // 25 found, the next read may bring 35.
    request.max_msgs = have >= remaining ? 0 : static_cast<std::uint32_t>(remaining - have);
    // Reaching exactly request.from still counts as progress, since the next read starts one
    // later.
    if (request.max_msgs == 0 || *t >= range_until_ || *t < request.from) return true;
    request.from = *t + 1;
    return false;
  };

  auto first = read();
  if (!first) return Failed(first.error());
  if (!*first) {
    if (interactive) {
      // The worker can only return a bool, so a read error leaves through this variable. If the
      // user stops the load it stays clear, and the rows found so far are stored below.
      boost::system::error_code failed;
      if (run) {
        run([&](Progress& progress) {
          auto done = read();
          if (!done) {
            failed = done.error();
            return false;
          }
          progress.messages = got.size();
          progress.current = reached;
          return !*done;
        });
      }
      if (failed) return Failed(failed);
    } else {
      for (;;) {
        auto done = read();
        if (!done) return Failed(done.error());
        if (*done) break;
      }
    }
  }

  // Up to here only locals have changed, which is why the error returns above leave the page
  // intact.
  if (!interactive && got.empty() && dropped == 0) return false;
  // shown_ holds indexes into rows_, which the erase below would make wrong.
  shown_.clear();
  const auto dropped_end = static_cast<std::ptrdiff_t>(dropped);
  rows_.erase(rows_.begin(), rows_.begin() + dropped_end);
  lowered_.erase(lowered_.begin(), lowered_.begin() + dropped_end);  // one list per row
  rows_.insert(rows_.end(), std::make_move_iterator(got.begin()),
               std::make_move_iterator(got.end()));
  // The lowered copies of kept rows stay; only the new rows are lowered.
  lowered_.reserve(rows_.size());
  // lowered_ lost as many entries as rows_, so its size is the index of the first new row. With 10
  // rows, 3 dropped and 2 read, it holds 7 and the loop lowers rows 7 and 8.
  for (std::size_t i = lowered_.size(); i < rows_.size(); ++i) {
    std::vector<std::string>& cells = lowered_.emplace_back();
    cells.reserve(rows_[i].c.size());
    for (const std::string& cell : rows_[i].c) cells.push_back(LowerForFind(cell));
  }
  return true;
}

void CTabViewerPage::ApplyRowFilter(const std::vector<std::string>& filters) {
  shown_.clear();
  shown_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::vector<std::string>& cells = rows_[i].c;
    bool pass = true;
    for (std::size_t j = 0; j < filters.size() && pass; ++j) {
      if (filters[j].empty()) continue;
      // A row with too few cells for a non-empty filter text is hidden.
      pass = j < cells.size() && cells[j].find(filters[j]) != std::string::npos;
    }
    if (pass) shown_.push_back(i);
  }
}

// The pointer leads into rows_, so it must not be held across a LoadData. With three rows shown in
// descending order, index 0 gives shown_[2], the newest.
const strg::GridMessage* CTabViewerPage::GetRowAt(std::size_t i, bool ascending) const {
  if (i >= shown_.size()) return nullptr;
  return &rows_[RowIndexAt(i, ascending)];
}

const std::vector<std::string>* CTabViewerPage::LoweredAt(std::size_t i, bool ascending) const {
  if (i >= shown_.size()) return nullptr;
  return &lowered_[RowIndexAt(i, ascending)];
}

std::optional<std::size_t> CTabViewerPage::FindRow(bool up, std::string_view lowered_text,
                                                   int column,
                                                   std::optional<std::size_t> focused,
                                                   bool ascending) const {
  const std::size_t n = shown_.size();
  if (n == 0) return std::nullopt;
  const std::size_t start = focused && *focused < n ? *focused : 0;
  for (std::size_t k = 1; k <= n; ++k) {
    // Both directions wrap, and k == n comes back to the start. With n = 5 and start 1, going up
    // tries 0, 4, 3, 2, 1 and going down 2, 3, 4, 0, 1.
    const std::size_t x = up ? (start + n - k % n) % n : (start + k) % n;
    const std::vector<std::string>& cells = *LoweredAt(x, ascending);
    for (std::size_t m = 0; m < cells.size(); ++m) {
      if (column != -1 && static_cast<std::size_t>(column) != m) continue;
      if (cells[m].size() < lowered_text.size()) continue;
      if (lowered_text.empty() || cells[m].find(lowered_text) != std::string::npos) return x;
    }
  }
  return std::nullopt;
}

CTabViewerPage::RefillPlan CTabViewerPage::PlanRefill(bool autoscroll, bool ascending) {
  RefillPlan plan;
  bool something_new = false;
  std::int64_t newest = -1;
  if (shown_.empty()) {
    // After an empty grid, the first row to appear counts as new whatever its id.
    newest_known_ = false;
  } else {
    // shown_ ascends by id in either display order, so its last entry is the newest row the filter
    // lets through. newest_id_ only rises while rows are shown: if a filter takes the newest from
    // 50 to 40 and back, nothing counts as new.
    newest = rows_[shown_.back()].i;
    if (!newest_known_ || newest_id_ < newest) {
      newest_id_ = newest;
      newest_known_ = true;
      something_new = true;
    }
  }
  // The remembered ids are set aside and only those found among the shown rows are put back, so a
  // selected row that is filtered out or dropped loses its selection for good.
  std::set<std::int64_t> aside = std::move(selected_ids_);
  selected_ids_.clear();

  if (autoscroll && something_new) {
    const std::size_t i = ascending ? shown_.size() - 1 : 0;
    plan.select.push_back(i);
    plan.focus = i;
    plan.scroll_to_focus = true;
    selected_ids_.insert(newest);
    focused_id_ = newest;
    return plan;
  }
  // An id of -1 means nothing is remembered, so there is nothing to look for and the loop can stop
  // sooner.
  bool focus_done = focused_id_ == -1;
  bool top_done = top_row_id_ == -1;
  std::optional<std::size_t> first_selected;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (focus_done && top_done && aside.empty()) break;
    const std::int64_t id = rows_[RowIndexAt(i, ascending)].i;
    if (!focus_done && id == focused_id_) {
      plan.focus = i;
      focus_done = true;
    }
    if (auto it = aside.find(id); it != aside.end()) {
      plan.select.push_back(i);
      selected_ids_.insert(id);
      aside.erase(it);
      if (!first_selected) first_selected = i;
    }
    if (!top_done && id == top_row_id_) {
      plan.top = i;
      top_done = true;
    }
  }
  // When the focused row is gone, the first row still selected takes the focus in the plan;
  // focused_id_ itself is not changed here.
  if (!plan.focus && first_selected) plan.focus = first_selected;
  return plan;
}

void CTabViewerPage::OnFocusChanged(std::optional<std::size_t> row, bool ascending) {
  const strg::GridMessage* m = row ? GetRowAt(*row, ascending) : nullptr;
  focused_id_ = m != nullptr ? m->i : -1;
}

void CTabViewerPage::OnSelectionChanged(const std::vector<std::size_t>& rows, bool ascending) {
  selected_ids_.clear();
  for (std::size_t row : rows)
    if (const strg::GridMessage* m = GetRowAt(row, ascending)) selected_ids_.insert(m->i);
}

// Unlike the focus, a missing or out-of-range row leaves the remembered id alone while rows are
// shown; only an empty grid clears it.
void CTabViewerPage::OnTopRowChanged(std::optional<std::size_t> row, bool ascending) {
  if (shown_.empty()) {
    top_row_id_ = -1;
    return;
  }
  if (row && *row < shown_.size()) top_row_id_ = GetRowAt(*row, ascending)->i;
}
