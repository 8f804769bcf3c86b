#pragma once
// Reading the services' log files by line, from a byte position on, as the diagnostic log
// watcher and the log pages read them. Positions always stay on a line break, so a line that
// is still being written is read again, whole, once its break has arrived.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace core {

// Appends every non-empty run of bytes that a CR or LF ends (an unterminated last run is not
// appended) and returns the index of the last CR or LF in `text`, 0 when there is none.
std::size_t SplitLines(std::string_view text, std::vector<std::string>& lines);

}  // namespace core

namespace logs {

// Reads the server log numbered yyyymmdd ("yyyy-mm-dd.log" in the server's logs folder) from
// `offset`, appends its complete lines and returns the offset to read from next time. A read
// error is returned (a missing file: error 2). The folder is not created.
// At most `max_bytes` are read: the lines complete within them are returned, and a single line
// longer than that comes back cut to that size, so the returned offset always advances while
// there are that many bytes to read.
boost::system::result<std::uint64_t> LoadServerLog(std::vector<std::string>& lines,
                                                   std::int64_t file, std::uint64_t offset,
                                                   std::uint64_t max_bytes);
boost::system::result<std::uint64_t> LoadServerLog(std::vector<std::string>& lines,
                                                   std::int64_t file, std::uint64_t offset);

// The same for the collector log "NUMBER.log" of the collector's logs folder.
boost::system::result<std::uint64_t> LoadCollectorLog(std::vector<std::string>& lines,
                                                      std::int64_t file, std::uint64_t offset,
                                                      std::uint64_t max_bytes);
boost::system::result<std::uint64_t> LoadCollectorLog(std::vector<std::string>& lines,
                                                      std::int64_t file, std::uint64_t offset);

}  // namespace logs
