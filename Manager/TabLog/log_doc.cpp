/*
 * Maps grid rows to log records and turns records into text for copying and saving. Once records
 * have been added to m_records, UpdateVisible has to run before rows are looked up with m_showAll
 * off, because RowOfRecord then searches m_visible. SaveUtf16Le encodes the whole text in memory
 * before it writes the file.
 */
#include "Manager/TabLog/log_doc.h"

#include <algorithm>

#include "core/files.h"
#include "core/text.h"

void CLogDoc::Reset(std::int64_t key) {
  m_records.clear();
  m_visible.clear();
  m_visibleScanned = 0;
  m_offset = 0;
  m_timestamp = key;
}

// Looks only at records past m_visibleScanned, so a record already scanned must not change its
// level in place. Fewer records than were scanned means the list was cut or replaced, and the scan
// starts over.
void CLogDoc::UpdateVisible() {
  if (m_records.size() < m_visibleScanned) {
    m_visible.clear();
    m_visibleScanned = 0;
  }
  for (std::size_t i = m_visibleScanned; i < m_records.size(); ++i) {
    const char level = m_records[i].level;
    if (level != 'T' && level != 'D') m_visible.push_back(i);
  }
  m_visibleScanned = m_records.size();
}

namespace {

void AppendLine(std::string& out, const logs::Record& r) {
  out += r.level;
  out += ',';
  out += r.time;
  out += ",[";
  out += r.tag;
  out += "] ";
  out += r.message;
}

}  // namespace

std::string CLogDoc::FormatRecord(std::size_t index) const {
  const logs::Record& r = m_records[index];
  std::string line;
  line.reserve(r.time.size() + r.tag.size() + r.message.size() + 6);
  AppendLine(line, r);
  return line;
}

std::string CLogDoc::FormatAll() const {
  std::size_t size = 0;
  // The 8 is the level, the five separator characters and the CR LF of each line.
  for (const logs::Record& r : m_records)
    size += r.time.size() + r.tag.size() + r.message.size() + 8;
  std::string text;
  text.reserve(size);
  for (const logs::Record& r : m_records) {
    AppendLine(text, r);
    text += "\r\n";
  }
  return text;
}

std::int64_t CLogDoc::RowOfRecord(std::int64_t record) const {
  const std::size_t rows = RowCount();
  if (rows == 0 || record < 0) return rows == 0 ? -1 : 0;
  if (m_showAll) return std::min<std::int64_t>(record, static_cast<std::int64_t>(rows) - 1);
  // With visible records 2 and 5, record 3 gives row 1; record 9 lies past both and falls back to
  // the last row, also 1.
  const auto it = std::lower_bound(m_visible.begin(), m_visible.end(),
                                   static_cast<std::size_t>(record));
  if (it == m_visible.end()) return static_cast<std::int64_t>(rows) - 1;
  return it - m_visible.begin();
}

namespace logs {

std::string EncodeUtf16Le(std::string_view text) {
  const std::u16string units = core::Utf8ToWide(text);
  std::string bytes(units.size() * 2, '\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return bytes;
}

boost::system::result<void> SaveUtf16Le(const std::filesystem::path& path,
                                        std::string_view text) {
  return core::WriteFileData(path, EncodeUtf16Le(text), core::WriteMode::Overwrite);
}

}  // namespace logs
