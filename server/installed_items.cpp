/*
 * Lists folders one level deep and turns the files of one extension into a map of texts, a JSON
 * array, a single item's text or a list of blob headers. WalkFolder drives the reading and hands
 * each entry to a visitor that filters and collects. In the listing functions a file that fails is
 * dropped inside the visitor, while a failed walk discards what was gathered and returns the
 * error.
 */
#include "server/installed_items.h"

#include <algorithm>
#include <boost/json.hpp>
#include <optional>
#include <system_error>

#include "core/core_common.h"
#include "core/files.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using boost::system::result;

namespace {

// Only the number is kept and put in the system category, so ENOENT stays 2 and still compares
// equal to the matching errc value.
error_code FromStd(const std::error_code& ec) {
  return error_code(ec.value(), boost::system::system_category());
}

// The folder's entries, not those of its subfolders; `visit` sees each one. An
// error of opening the walk or of stepping to the next entry ends it and is
// returned.
template <class Visit>
error_code WalkFolder(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return FromStd(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return FromStd(ec);
    visit(*it);
  }
  // A failed increment(ec) makes the iterator equal to the end iterator, so the loop stops before
  // its own check can run; this one reports the listing that was cut short.
  if (ec) return FromStd(ec);
  return {};
}

// True when the folder exists as far as its state can be read.
bool FolderExists(const fs::path& folder, bool must_be_folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return false;
  return !must_be_folder || fs::is_directory(status);
}

}  // namespace

result<std::map<std::string, std::string>> LoadFolderTexts(const fs::path& folder,
                                                           std::string_view extension) {
  std::map<std::string, std::string> texts;
  // Tested first because opening a missing folder is an error in WalkFolder. A plain file in its
  // place passes this test and then fails there.
  if (!FolderExists(folder, false)) return texts;
  const error_code walked = WalkFolder(folder, [&](const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    // Only the last extension counts: "a.b.json" matches ".json" and gets the key "a.b".
    if (path.extension().native() != extension) return;
    auto text = ReadFileData(path);
    if (!text) return;
    texts.insert_or_assign(path.stem().string(), std::move(*text));
  });
  if (walked) return walked;
  return texts;
}

result<std::string> LoadInstalledNamedItems(std::string_view folder_name,
                                            std::string_view extension) {
  auto texts = LoadFolderTexts(GetInstallDir() / folder_name, extension);
  if (!texts) return texts.error();
  json::array items;
  for (const auto& [name, text] : *texts) {
    error_code ec;
    json::value v = json::parse(text, ec);  // default options: strict, depth 32
    if (ec || !v.is_object()) continue;
    v.get_object()["name"] = name;
    items.push_back(std::move(v));
  }
  // With no object left this is "[]", so a missing folder reads as an empty list.
  return json::serialize(items);
}

result<std::string> LoadInstalledNamedItem(const fs::path& folder, std::string_view name,
                                           std::string_view extension) {
  std::optional<fs::path> found;
  const error_code walked = WalkFolder(folder, [&](const fs::directory_entry& entry) {
    // The visitor cannot stop the walk, so entries after the first match are passed over; an error
    // in stepping through them still fails the call.
    if (found) return;
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return;
    const fs::path& path = entry.path();
    if (path.extension().native() == extension && path.stem().native() == name) found = path;
  });
  if (walked) return walked;
  if (!found) return errc::make_error_code(errc::no_such_file_or_directory);
  return SkipBlobHeader(ReadFileData(*found));
}

result<std::string> SkipBlobHeader(result<std::string> text) {
  if (!text) return text;
  const std::size_t at = text->find(kBlobHeaderSeparator);
  if (at == std::string::npos) return text;
  // For "ab\r\n---\r\nxyz" the separator is found at 2 and is 7 bytes long, so the text from 9 on,
  // "xyz", is returned.
  return text->substr(at + kBlobHeaderSeparator.size());
}

result<std::vector<strg::BlobHeader>> LoadInstalledNamedBlobs(const fs::path& folder,
                                                              std::string_view extension) {
  std::vector<strg::BlobHeader> headers;
  if (!FolderExists(folder, true)) return headers;
  const error_code walked = WalkFolder(folder, [&](const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    if (path.extension().native() != extension) return;
    auto head = ReadFileData(path, 0, kBlobHeaderReadBytes);
    if (!head) return;
    strg::BlobHeader header;
    header.name = path.stem().string();
    // The whole separator must be among the 4096 bytes read, so it has to start at offset 4089 or
    // earlier.
    if (const std::size_t at = head->find(kBlobHeaderSeparator); at != std::string::npos)
      header.description = head->substr(0, at);
    header.count = -1;
    headers.push_back(std::move(header));
  });
  if (walked) return walked;
  // Directory order differs between file systems; the list is in name order
  // (byte order).
  std::sort(headers.begin(), headers.end(),
            [](const strg::BlobHeader& a, const strg::BlobHeader& b) { return a.name < b.name; });
  return headers;
}

}  // namespace core
