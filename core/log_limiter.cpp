/*
 * Limits log lines per client address: Allow finds the address's row through RowFor, restarts its
 * interval when that has run out, and then either counts the line as left out or lets it through.
 */
#include "core/log_limiter.h"

#include <utility>

#include <spdlog/spdlog.h>

namespace core {

LogLimiter::Row& LogLimiter::RowFor(const boost::asio::ip::address& source,
                                    Clock::time_point now) {
  if (auto it = rows_.find(source); it != rows_.end()) return it->second;
  if (rows_.size() >= limits_.max_sources) {
    // Rows whose interval has ended and that hold no count carry nothing worth keeping.
    std::erase_if(rows_, [&](const auto& item) {
      return now - item.second.start >= limits_.interval && item.second.left_out == 0;
    });
  }
  // Rows with an unreported count survive the clearing above, so the table can still be full here.
  if (rows_.size() >= limits_.max_sources) return overflow_;
  Row& row = rows_[source];
  row.start = now;
  return row;
}

bool LogLimiter::Allow(const boost::asio::ip::address& source, Clock::time_point now) {
  std::uint64_t left_out = 0;
  {
    std::lock_guard lock(mutex_);
    Row& row = RowFor(source, now);
    if (now - row.start >= limits_.interval) {
      row.start = now;
      row.written = 0;
    }
    if (row.written >= limits_.lines) {
      ++row.left_out;
      return false;
    }
    ++row.written;
    // Taking the count under the lock means one thread reports it. With 5 lines allowed and 8
    // asked for, the first line of the next interval reports 3.
    left_out = std::exchange(row.left_out, 0);
  }
  // Written after the lock is released, so a slow sink does not hold up other callers.
  if (left_out != 0) {
    spdlog::warn("{} (Client {}) {} similar lines were left out.", tag_, source.to_string(),
                 left_out);
  }
  return true;
}

std::size_t LogLimiter::Sources() const {
  std::lock_guard lock(mutex_);
  return rows_.size();
}

std::string CutForLog(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  static constexpr std::string_view kMark = "...";
  std::size_t keep = limit > kMark.size() ? limit - kMark.size() : 0;
  // Back up over continuation bytes so that no sequence is split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += kMark;
  return out;
}

}  // namespace core
