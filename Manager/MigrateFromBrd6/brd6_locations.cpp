/*
 * Turns folder and file names of the old Windows installation into paths on this machine. Text is
 * first split into a root and a list of names; the mapping then works on those names alone, trying
 * the copied data folder before the entries of the path map. The fixed locations, the data-folder
 * branch of the mapping and the machine identifier file all hang off one folder that is computed
 * once. Failures come back as an empty path or string, or as an error code from the map loader, so
 * callers test the result before using it.
 */
#include "Manager/MigrateFromBrd6/brd6_locations.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include <boost/json.hpp>

#include "Manager/MigrateFromBrd6/brd6_secrets.h"
#include "core/core_common.h"
#include "core/files.h"

namespace brd6 {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A MachineGuid file holds one short line; anything much longer is not one.
constexpr std::uint64_t kMaxMachineGuidFileBytes = 4096;

// The early return matters: joining the elements to an empty base would give a relative path,
// which would then be looked up in the current folder.
fs::path Under(std::initializer_list<const char*> elements) {
  const fs::path& base = Brd6DataFolder();
  if (base.empty()) return {};
  fs::path p = base;
  for (const char* e : elements) p /= e;
  return p;
}

// Changes only the letters A to Z and ignores the locale, so the bytes of UTF-8 names pass through
// untouched and accented letters still compare exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only the root is lowered, so roots can be compared with ==. The elements keep their spelling
// because they may be joined to a real path here, where case can matter.
struct WindowsPath {
  std::string root;  // "c:" or "\\host\share", lower case
  std::vector<std::string> elements;
};

// Splits an absolute Windows path the way the old computer resolved it: both slashes separate,
// empty and "." names vanish, ".." takes one name back but never the root.
std::optional<WindowsPath> ParseWindowsPath(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string p(text);
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string_view rest = p;
  bool unc = false;
  // The longest prefix has to be tested first: "\\?\UNC\host\share" also starts with "\\?\" and
  // with "\\", and either of those branches would take the wrong names for the root.
  if (rest.starts_with("\\\\?\\UNC\\")) {
    rest.remove_prefix(8);
    unc = true;
  } else if (rest.starts_with("\\\\?\\")) {
    rest.remove_prefix(4);
  } else if (rest.starts_with("\\\\.\\")) {
    return std::nullopt;  // a device, not a file
  } else if (rest.starts_with("\\\\")) {
    rest.remove_prefix(2);
    unc = true;
  }

  std::vector<std::string> names;
  // The loop runs while start <= size, so a trailing separator yields a last empty name. "C:\"
  // gives "C:" and "", which passes the two-name check below, while a bare "C:" gives one name and
  // is refused.
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    names.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }

  WindowsPath out;
  std::size_t first = 0;
  if (unc) {
    if (names.size() < 2 || names[0].empty() || names[1].empty() || names[0] == "." ||
        names[0] == ".." || names[1] == "." || names[1] == "..")
      return std::nullopt;
    out.root = LowerCopy("\\\\" + names[0] + "\\" + names[1]);
    first = 2;
  } else {
    // "X:" followed by a separator; "X:name" is relative to the drive's current folder.
    if (names.size() < 2 || names[0].size() != 2 || !IsAsciiLetter(names[0][0]) ||
        names[0][1] != ':')
      return std::nullopt;
    out.root = LowerCopy(names[0]);
    first = 1;
  }
  for (std::size_t i = first; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!out.elements.empty()) out.elements.pop_back();
      continue;
    }
    out.elements.push_back(name);
  }
  return out;
}

// Compares whole names, not characters: a prefix of "Sys" does not match a path through "Syslog".
// An empty prefix, as from "D:\", matches every path.
bool StartsWithNoCase(const std::vector<std::string>& elements,
                      const std::vector<std::string>& prefix) {
  if (prefix.size() > elements.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!EqualsNoCase(elements[i], prefix[i])) return false;
  return true;
}

// The entry of `folder` named `name` as Windows would have found it: the exact name when it
// exists, else the first (in name order) whose name equals it without regard to case.
std::optional<std::string> FindNoCase(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is missing still counts as an
  // entry.
  if (fs::exists(fs::symlink_status(folder / name, ec))) return name;
  std::optional<std::string> found;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // Directory order is unspecified; keeping the smallest name makes the choice repeatable. With
    // "LOGS" and "Logs" present and "logs" wanted, "LOGS" wins. A folder that cannot be opened
    // leaves nothing found.
    if (EqualsNoCase(entry, name) && (!found || entry < *found)) found = entry;
  }
  return found;
}

// `base` joined with the names, each matched without regard to case while the folders exist;
// from the first name that matches nothing on, the names are joined as written.
fs::path ResolveNoCase(const fs::path& base, const std::vector<std::string>& names,
                       std::size_t first) {
  fs::path p = base;
  bool matching = true;
  for (std::size_t i = first; i < names.size(); ++i) {
    if (matching) {
      if (auto found = FindNoCase(p, names[i])) {
        p /= *found;
        continue;
      }
      matching = false;
    }
    p /= names[i];
  }
  return p;
}

fs::path WithoutTrailingSeparator(fs::path p) {
  p = p.lexically_normal();
  // After normalising, "/srv/syslog/" has an empty file name and becomes "/srv/syslog". The root
  // "/" has no relative part and is left alone.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

}  // namespace

const fs::path& Brd6DataFolder() {
  // The static local is initialised once even when several threads call at the same time, and the
  // returned reference stays valid until the program ends.
  static const fs::path folder = [] {
    fs::path base = core::GetCommonAppDataDir();
    return base.empty() ? fs::path{} : base / "Brindlex";
  }();
  return folder;
}

fs::path Brd6ConfigFile() { return Under({"config", "config.json"}); }
fs::path Brd6SecretsFolder() { return Under({"secrets"}); }
fs::path Brd6KnowledgeBaseFolder() { return Under({"knowledge_base"}); }
fs::path Brd6FilterListsFolder() { return Under({"filter_lists"}); }
fs::path Brd6ViewLayoutsFolder() { return Under({"options", "view_layouts"}); }
fs::path Brd6ReportTemplatesFolder() { return Under({"options", "report_templates"}); }
fs::path Brd6PathMapFile() { return Under({"path-map.json"}); }

bool Brd6DataExists() {
  const fs::path& folder = Brd6DataFolder();
  if (folder.empty()) return false;
  std::error_code ec;
  return fs::is_directory(fs::status(folder, ec));
}

bool IsWindowsAbsolutePath(std::string_view text) {
  if (text.size() >= 3 && IsAsciiLetter(text[0]) && text[1] == ':' &&
      (text[2] == '\\' || text[2] == '/'))
    return true;
  return text.starts_with("\\\\");
}

fs::path StorageFolderFromBrd6Config(const json::value& config) {
  // Each lookup passes a null pointer on, so a missing key or a value of the wrong type at any
  // level ends in the single check below.
  const json::object* root = config.if_object();
  const json::value* storage = root ? root->if_contains("storage") : nullptr;
  const json::object* storage_obj = storage ? storage->if_object() : nullptr;
  const json::value* folder = storage_obj ? storage_obj->if_contains("folder") : nullptr;
  const json::string* text = folder ? folder->if_string() : nullptr;
  if (text == nullptr || text->empty()) return {};
  const std::string_view view(text->data(), text->size());
  if (view.find('\0') != std::string_view::npos) return {};

  // The Windows test comes first because fs::path here would take "D:\Logs" for a relative name
  // and place it under the current folder. A Windows path that maps to nothing ends as an empty
  // result.
  fs::path path = IsWindowsAbsolutePath(view) ? MapBrd6Path(view) : fs::path(std::string(view));
  if (path.empty()) return {};
  std::error_code ec;
  path = fs::absolute(path, ec);
  if (ec) return {};
  // Links are resolved in the part of the path that exists; the remainder is only normalised by
  // text, so a folder that is not there yet still gives a path.
  path = fs::weakly_canonical(path, ec);
  if (ec) return {};
  return WithoutTrailingSeparator(path);
}

Brd6PathMap ParseBrd6PathMap(const json::value& document) {
  Brd6PathMap map;
  const json::object* o = document.if_object();
  if (o == nullptr) return map;
  for (const auto& [key, value] : *o) {
    auto from = ParseWindowsPath(std::string_view(key.data(), key.size()));
    const json::string* to = value.if_string();
    if (!from || to == nullptr) continue;
    const std::string_view target(to->data(), to->size());
    if (target.empty() || target.front() != '/' || target.find('\0') != std::string_view::npos)
      continue;
    map.entries.push_back({std::move(from->root), std::move(from->elements),
                           WithoutTrailingSeparator(fs::path(std::string(target)))});
  }
  return map;
}

boost::system::result<Brd6PathMap> LoadBrd6PathMap() {
  const fs::path file = Brd6PathMapFile();
  std::error_code ec;
  // Only a name that is absent counts as "no map". A link with a missing target goes on to the
  // reader instead of being taken for an empty map.
  if (file.empty() || !fs::exists(fs::symlink_status(file, ec))) return Brd6PathMap{};
  auto document = core::ReadJsonFile(file);
  if (!document) return document.error();
  if (!document->is_object()) return make_error_code(boost::system::errc::invalid_argument);
  return ParseBrd6PathMap(*document);
}

fs::path MapBrd6Path(std::string_view windows_path, const Brd6PathMap& map) {
  auto parsed = ParseWindowsPath(windows_path);
  if (!parsed) return {};
  const std::vector<std::string>& names = parsed->elements;

  static const std::vector<std::string> kDataFolder{"ProgramData", "Brindlex"};
  // A root of two characters is a drive such as "c:"; a UNC root is always longer. This branch
  // returns before the map is looked at, so an entry for the data folder has no effect.
  if (parsed->root.size() == 2 && StartsWithNoCase(names, kDataFolder)) {
    const fs::path& base = Brd6DataFolder();
    if (base.empty()) return {};
    return ResolveNoCase(base, names, kDataFolder.size());
  }

  const Brd6PathMap::Entry* best = nullptr;
  for (const Brd6PathMap::Entry& entry : map.entries) {
    if (entry.root != parsed->root || !StartsWithNoCase(names, entry.elements)) continue;
    // The strict comparison keeps the earlier entry on a tie. With "D:\" to "/mnt/d" and
    // "D:\Syslog" to "/srv/syslog", the path "D:\Syslog\2020" picks the second (one name against
    // none) and becomes "/srv/syslog/2020".
    if (best == nullptr || entry.elements.size() > best->elements.size()) best = &entry;
  }
  if (best == nullptr) return {};
  fs::path p = best->target;
  for (std::size_t i = best->elements.size(); i < names.size(); ++i) p /= names[i];
  return p;
}

fs::path MapBrd6Path(std::string_view windows_path) {
  auto map = LoadBrd6PathMap();
  return MapBrd6Path(windows_path, map ? *map : Brd6PathMap{});
}

}  // namespace brd6

namespace core {

std::string ReadMachineGuid() {
  std::string text;
  // A variable that is set decides alone: if its text is not a GUID, the result is empty and the
  // file is not tried.
  if (const char* env = std::getenv("BRINDLE_BRD6_MACHINE_GUID"); env != nullptr && *env != 0) {
    text = env;
  } else {
    const std::filesystem::path& base = brd6::Brd6DataFolder();
    if (base.empty()) return {};
    const auto name = brd6::FindNoCase(base, "MachineGuid");
    if (!name) return {};
    // Asking for one byte more than the limit lets the size check below tell a file of exactly
    // 4096 bytes from a longer one.
    auto bytes = ReadFileData(base / *name, 0, brd6::kMaxMachineGuidFileBytes + 1);
    if (!bytes || bytes->size() > brd6::kMaxMachineGuidFileBytes) return {};
    text = std::move(*bytes);
    // Without a line break the search gives npos, and erase would throw for a position past the
    // end; the minimum turns that into erasing nothing.
    text.erase(std::min(text.find_first_of("\r\n"), text.size()));
  }
  std::string_view view = text;
  // The mark is removed before trimming because its bytes are not among the blanks and would
  // shield any blanks behind it.
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  view = brd6::TrimBlanks(view);
  if (!brd6::IsUuidText(view)) return {};
  return std::string(view);
}

}  // namespace core
