#pragma once
// CLogDoc: the model of a log tab. It holds the records read so far from the one log file the
// tab shows (by key and offset, so the next read continues where the last ended), which of them
// are shown while the DEBUG switch is off, and the text of a record as the clipboard and the
// saved file carry it. UI thread only; headless.
//
// Invariants: (1) `m_visible` holds ascending indices of records whose level is neither 'T' nor
// 'D'; after Reset it is empty too, so no row can name a record that is gone; (2) the views map
// rows to records only through RecordOfRow and RowOfRecord.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "Manager/common/log_line.h"

class CLogDoc {
 public:
  // Starts on the file `key` with no records and offset 0.
  void Reset(std::int64_t key);
  // Brings m_visible up to date with m_records.
  void UpdateVisible();

  // The line of a record: level, ",", time (with its blank), ",[", component, "] ", text.
  std::string FormatRecord(std::size_t index) const;
  // Every record (whatever m_showAll says), each line ended by CR LF.
  std::string FormatAll() const;

  // The number of rows the grid shows.
  std::size_t RowCount() const { return m_showAll ? m_records.size() : m_visible.size(); }
  // The record index of a shown row (row < RowCount()).
  std::size_t RecordOfRow(std::size_t row) const { return m_showAll ? row : m_visible[row]; }
  // The row that shows record `record` or, when that record is hidden, the first shown one
  // after it, else the last row; -1 when no row is shown.
  std::int64_t RowOfRecord(std::int64_t record) const;

  std::vector<logs::Record> m_records;
  std::int64_t m_timestamp = 0;
  std::int64_t m_offset = 0;
  bool m_followLast = false;
  bool m_showAll = false;
  std::vector<std::size_t> m_visible;

 private:
  // Records already looked at by UpdateVisible: a file only grows, so each update looks at
  // the new records alone.
  std::size_t m_visibleScanned = 0;
};

namespace logs {

// UTF-8 text as UTF-16 code units, little-endian, without a byte order mark or a terminating
// zero: the form of saved log files. Invalid UTF-8 becomes U+FFFD.
std::string EncodeUtf16Le(std::string_view text);

// Writes EncodeUtf16Le(text) as the file `path`, created or replaced. Errors: the system's (a
// folder that does not exist or is a file, no permission, a full disk).
boost::system::result<void> SaveUtf16Le(const std::filesystem::path& path, std::string_view text);

}  // namespace logs
