#pragma once
// The read-only items installed with the program: JSON objects (view layouts,
// report templates, parsers) and named blobs (field dictionaries, field
// collections, filter lists), one file each in a folder of the installation.
// Nothing is cached: every call reads the folder anew, so an update of the
// installation shows at once. Extensions and names compare exactly (byte for
// byte, case-sensitive). Any thread; no lock.

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/blob_header.h"

namespace core {

// The separator of an installed blob's description and content.
inline constexpr std::string_view kBlobHeaderSeparator = "\r\n---\r\n";
// How much of an installed blob the list reads for its description.
inline constexpr std::uint64_t kBlobHeaderReadBytes = 4096;

// File name without the extension -> whole text, for the files of `folder` (not
// of its subfolders) whose extension is `extension` (with its dot). A missing
// folder, or one whose state cannot be read, gives an empty map; an error while
// walking the folder is returned; a file that cannot be read is left out.
boost::system::result<std::map<std::string, std::string>> LoadFolderTexts(
    const std::filesystem::path& folder, std::string_view extension);

// The JSON array text of the installed objects of `folder_name` in the
// installation folder, in name order: each file that parses (strictly: no
// comments, no trailing commas, depth 32) to an object, its "name" set to the
// file's name (replaced where it stands, else added last). Other files are left
// out.
boost::system::result<std::string> LoadInstalledNamedItems(std::string_view folder_name,
                                                           std::string_view extension);

// The text after the header of the first regular file of `folder` named `name`
// + `extension`; generic error 2 when there is none, the error of walking the
// folder (a missing folder too).
boost::system::result<std::string> LoadInstalledNamedItem(const std::filesystem::path& folder,
                                                          std::string_view name,
                                                          std::string_view extension);

// The text after the first kBlobHeaderSeparator, or the whole text without one;
// an error passes through.
boost::system::result<std::string> SkipBlobHeader(boost::system::result<std::string> text);

// The headers of the installed blobs of `folder` in name order: the description
// is the text before the separator within the first kBlobHeaderReadBytes bytes
// (empty when it lies beyond or is missing), the count -1. A missing folder, or
// a file in its place, gives an empty list; a file that cannot be read is left
// out; an error while walking the folder is returned.
boost::system::result<std::vector<strg::BlobHeader>> LoadInstalledNamedBlobs(
    const std::filesystem::path& folder, std::string_view extension);

}  // namespace core
