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

std::string CLogDoc::FormatRecord(std::size_t index) const {
  const logs::Record& r = m_records[index];
  std::string line;
  line.reserve(r.time.size() + r.tag.size() + r.message.size() + 6);
  line += r.level;
  line += ',';
  line += r.time;
  line += ",[";
  line += r.tag;
  line += "] ";
  line += r.message;
  return line;
}

std::string CLogDoc::FormatAll() const {
  std::string text;
  for (std::size_t i = 0; i < m_records.size(); ++i) {
    text += FormatRecord(i);
    text += "\r\n";
  }
  return text;
}

std::int64_t CLogDoc::RowOfRecord(std::int64_t record) const {
  const std::size_t rows = RowCount();
  if (rows == 0 || record < 0) return rows == 0 ? -1 : 0;
  if (m_showAll) return std::min<std::int64_t>(record, static_cast<std::int64_t>(rows) - 1);
  const auto it = std::lower_bound(m_visible.begin(), m_visible.end(),
                                   static_cast<std::size_t>(record));
  if (it == m_visible.end()) return static_cast<std::int64_t>(rows) - 1;
  return it - m_visible.begin();
}

namespace logs {

std::string EncodeUtf16Le(std::string_view text) {
  const std::u16string units = core::Utf8ToWide(text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

boost::system::result<void> SaveUtf16Le(const std::filesystem::path& path,
                                        std::string_view text) {
  return core::WriteFileData(path, EncodeUtf16Le(text), core::WriteMode::Overwrite);
}

}  // namespace logs
