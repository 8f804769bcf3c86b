#pragma once
// What the management API does with the client lists of the collector's TLS listeners: finding
// a listener's folder from the query, reading a list and counting its entries. The collector's
// receiver owns the files' content and picks up changes at its next reload. Any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>
#include <boost/url/params_view.hpp>

namespace core {

// The largest list text a PUT may store (1 MiB); one byte more is error 27.
inline constexpr std::size_t kMaxTlsClientListBytes = 1048576;

// The listener folder named by the query's "addr" (an IP literal: only the characters of
// "0123456789.:abcdefABCDEF") and "port" (1 to 65535, the whole value). Nothing is created.
// Anything else is generic error 22.
boost::system::result<std::filesystem::path> ParseTlsClientQuery(
    const boost::urls::params_view& query);

// The whole text of a list file. A missing file is the empty text; a missing listener folder
// is win32 error 3 (path not found); any other error is the read's.
boost::system::result<std::string> ReadTlsClientList(const std::filesystem::path& file);

// The lines of a list text that hold a character other than space, tab and carriage return;
// the text after the last line feed counts as a line.
std::size_t CountTlsClientListLines(std::string_view text);

}  // namespace core
