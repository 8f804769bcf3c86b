#include "Manager/MigrateFromBrd6/brd6_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Manager/MigrateFromBrd6/brd6_checks.h"
#include "Manager/MigrateFromBrd6/brd6_forwarders.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/common/res_strings.h"
#include "core/configuration_v6/item_conversion.h"
#include "core/files.h"
#include "options/layout.h"
#include "options/layout_json.h"
#include "report/template.h"
#include "report/template_json.h"
#include "storage/blob_header.h"
#include "storage/index.h"
#include "storage/sqlite_stmt.h"

namespace brd6 {
namespace json = boost::json;
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kKbStep = 21437;
constexpr std::uint32_t kCannotOpenIndex = 21438;
constexpr std::uint32_t kSkippedFile = 21439;
constexpr std::uint32_t kNoKeywordSection = 21440;
constexpr std::uint32_t kCannotAddFd = 21441;
constexpr std::uint32_t kFlStep = 21442;
constexpr std::uint32_t kCannotAddFl = 21443;
constexpr std::uint32_t kLayoutStep = 21444;
constexpr std::uint32_t kLayoutParseFailed = 21445;
constexpr std::uint32_t kLayoutNotAdded = 21446;
constexpr std::uint32_t kTemplateStep = 21447;
constexpr std::uint32_t kTemplateParseFailed = 21448;
constexpr std::uint32_t kTemplateNotAdded = 21449;
constexpr std::uint32_t kKbTotals = 21463;
constexpr std::uint32_t kFlTotals = 21464;
constexpr std::uint32_t kLayoutTotals = 21465;
constexpr std::uint32_t kTemplateTotals = 21466;

// A folder whose entries cannot be listed ends its step's walk; the files already handled stay
// counted and the run goes on with the next step.
constexpr std::string_view kFolderUnreadable = "ERROR: Cannot read Brd6 folder {}. {}";

constexpr std::string_view kKbDescription = "Migrated from Brindle 6 knowledge base";
constexpr std::string_view kFlDescription = "Migrated from Brindle 6 filter list";
constexpr std::string_view kFdKind = "FD";
constexpr std::string_view kFlKind = "FL";
constexpr std::string_view kLayoutsKind = "ViewLayouts";
constexpr std::string_view kTemplatesKind = "ReportTemplates";

struct Counts {
  std::int32_t good = 0;
  std::int32_t bad = 0;
};

// Why an entry of an item folder is no item file; empty for a regular file.
std::string NotAnItemFile(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) return "a symbolic link (links are not followed)";
  if (entry.is_directory(ec)) return "a folder";
  if (!entry.is_regular_file(ec)) return "not a regular file";
  return {};
}

// Calls `handle` for every regular file directly in `folder` whose extension is `extension`
// exactly (letter case included; empty: every file), in name order. A missing folder has no
// files. Links are not followed: the copied folder is outside input, and a link could carry
// any file of this machine into the storage, where every console user can read it. An entry
// with the extension that is a link, a folder or anything else but a regular file is an item
// left out: it is named with its reason and counted in `counts.bad`, in its place in the order.
// False (after its ERROR line) when the folder could not be walked to its end.
bool ForEachFile(const fs::path& folder, std::string_view extension, const LogSink& log,
                 Counts& counts, const std::function<void(const fs::path&)>& handle) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::is_directory(status)) return true;
  std::vector<std::pair<fs::path, std::string>> files;  // with the reason it is skipped
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!extension.empty() && path.extension().string() != extension) continue;
    files.emplace_back(path, NotAnItemFile(*it));
  }
  // In name order, so that two runs over the same files log the same lines (and the same one
  // of two items with one name is the one refused).
  std::sort(files.begin(), files.end());
  for (const auto& [path, skipped] : files) {
    if (skipped.empty()) {
      handle(path);
      continue;
    }
    ++counts.bad;
    log(FormatResString(kSkippedFile, path.string(), skipped));
  }
  if (ec) {
    log(fmt::format(fmt::runtime(kFolderUnreadable), folder.string(), ec.message()));
    return false;
  }
  return true;
}

// The index of the run's storage folder, open for one step.
class StepIndex {
 public:
  explicit StepIndex(ItemImportContext& context) {
    auto opened = index_.OpenWithLegacyFallback(context.storage, context.tz, false);
    if (!opened) {
      context.log(FormatResString(kCannotOpenIndex, opened.error().message()));
      ++context.failed;
    }
    open_ = opened.has_value();
  }
  ~StepIndex() { index_.Close(); }
  StepIndex(const StepIndex&) = delete;
  StepIndex& operator=(const StepIndex&) = delete;

  bool open() const { return open_; }
  strg::Index& operator*() { return index_; }

 private:
  strg::Index index_;
  bool open_ = false;
};

// The converted layout (on the default record) or template; null when the file is no usable
// source.
json::value ConvertedLayout(const fs::path& path) {
  auto parsed = core::ReadJsonFile(path, core::kMaxJsonFileBytes);
  if (!parsed) return nullptr;
  json::value layout = json::value_from(view::Layout{});
  core::v6::ConvertViewLayoutConfig(layout, *parsed);
  return layout;
}

json::value ConvertedTemplate(const fs::path& path) {
  auto parsed = core::ReadJsonFile(path, core::kMaxJsonFileBytes);
  if (!parsed || !parsed->is_object()) return nullptr;
  json::value converted = json::value_from(report::Template{});
  core::v6::ConvertReportTemplateConfig(converted, *parsed);
  return converted;
}

// Gives the converted item its name (adding "name" when missing) and returns that name.
std::string NameItem(json::value& item, const fs::path& path) {
  json::object& object = item.as_object();
  std::string name;
  if (const json::value* own = object.if_contains("name");
      own != nullptr && own->is_string() && !own->get_string().empty())
    name = own->get_string();
  else
    name = path.stem().string();
  object["name"] = name;
  return name;
}

std::string FileName(const fs::path& path) { return path.filename().string(); }

constexpr std::string_view kNameTaken = "An item with the same name already exists.";

// Why an item was not added: a name the storage holds already is said as the console's editors
// say it, not as the database's "constraint failed".
std::string NotAddedReason(const boost::system::error_code& ec) {
  constexpr int kSqliteConstraint = 19;  // primary code; extended codes keep it in the low byte
  if (ec.category() == strg::SqliteErrCat() && (ec.value() & 0xff) == kSqliteConstraint)
    return std::string(kNameTaken);
  return ec.message();
}

// The named-item steps of the migration run: convert, name, add.
void ImportNamedItems(ItemImportContext& context, std::uint32_t step_text, std::uint32_t totals,
                      const fs::path& folder, std::string_view extension, std::string_view kind,
                      std::uint32_t parse_failed, std::uint32_t not_added,
                      json::value (*convert)(const fs::path&)) {
  WriteStepLine(context.step, step_text, context.log);
  Counts counts;
  {
    StepIndex index(context);
    if (index.open()) {
      if (!ForEachFile(folder, extension, context.log, counts, [&](const fs::path& path) {
        json::value item = convert(path);
        if (item.is_null()) {
          ++counts.bad;
          context.log(FormatResString(parse_failed, FileName(path)));
          return;
        }
        const std::string name = NameItem(item, path);
        if (auto added = (*index).AddNamedItem(kind, name, json::serialize(item)); added) {
          ++counts.good;
        } else {
          ++counts.bad;
          context.log(FormatResString(not_added, name, NotAddedReason(added.error())));
        }
      }))
        ++context.failed;
    }
  }
  context.failed += counts.bad;
  context.log(FormatResString(totals, counts.good, counts.bad));
}

// The dry run's named-item steps: the same conversion and naming, dropped. The run adds the
// items to a storage index it has just created, which holds none of these kinds yet: a name is
// refused there exactly when an earlier file of the same step took it, so the dry run refuses
// it with the run's line.
void CheckNamedItems(ItemCheckContext& context, std::uint32_t step_text, std::uint32_t totals,
                     const fs::path& folder, std::string_view extension, std::uint32_t parse_failed,
                     std::uint32_t not_added, json::value (*convert)(const fs::path&)) {
  WriteStepLine(context.step, step_text, context.log);
  Counts counts;
  std::set<std::string> names;
  if (!ForEachFile(folder, extension, context.log, counts, [&](const fs::path& path) {
        json::value item = convert(path);
        if (item.is_null()) {
          ++counts.bad;
          context.ok = false;
          context.log(FormatResString(parse_failed, FileName(path)));
          return;
        }
        const std::string name = NameItem(item, path);
        if (names.insert(name).second) {
          ++counts.good;
        } else {
          ++counts.bad;
          context.ok = false;
          context.log(FormatResString(not_added, name, kNameTaken));
        }
      }))
    context.ok = false;
  if (counts.bad > 0) context.ok = false;  // an entry that is no item file
  context.log(FormatResString(totals, counts.good, counts.bad));
}

}  // namespace

void ImportKnowledgeBase(ItemImportContext& context) {
  WriteStepLine(context.step, kKbStep, context.log);
  Counts counts;
  {
    StepIndex index(context);
    if (index.open()) {
      if (!ForEachFile(Brd6KnowledgeBaseFolder(), ".kb", context.log, counts, [&](const fs::path& path) {
        auto text = core::ReadFileData(path);
        if (!text) {
          ++counts.bad;
          context.log(FormatResString(kSkippedFile, path.string(), text.error().message()));
          return;
        }
        std::string header_text;
        std::string sections;
        core::v6::SplitKbHeader(*text, header_text, sections);
        if (sections.empty()) {
          ++counts.bad;
          context.log(FormatResString(kNoKeywordSection, FileName(path)));
          return;
        }
        strg::BlobHeader header;
        header.name = path.stem().string();
        header.description = header_text.empty() ? std::string(kKbDescription) : header_text;
        header.count = static_cast<std::int64_t>(CountKeywordSections(sections));
        if (auto added = (*index).AddNamedBlob(kFdKind, header, sections); added) {
          ++counts.good;
        } else {
          ++counts.bad;
          context.log(FormatResString(kCannotAddFd, header.name, NotAddedReason(added.error())));
        }
      }))
        ++context.failed;
    }
  }
  context.failed += counts.bad;
  context.log(FormatResString(kKbTotals, counts.good, counts.bad));
}

void ImportFilterLists(ItemImportContext& context) {
  WriteStepLine(context.step, kFlStep, context.log);
  Counts counts;
  {
    StepIndex index(context);
    if (index.open()) {
      if (!ForEachFile(Brd6FilterListsFolder(), ".fl", context.log, counts, [&](const fs::path& path) {
        auto text = core::ReadFileData(path);
        if (!text) {
          ++counts.bad;
          context.log(FormatResString(kSkippedFile, path.string(), text.error().message()));
          return;
        }
        strg::BlobHeader header;
        header.name = path.stem().string();
        header.description = std::string(kFlDescription);
        header.count = static_cast<std::int64_t>(CountFilterListEntries(*text));
        if (auto added = (*index).AddNamedBlob(kFlKind, header, *text); added) {
          ++counts.good;
        } else {
          ++counts.bad;
          context.log(FormatResString(kCannotAddFl, header.name, NotAddedReason(added.error())));
        }
      }))
        ++context.failed;
    }
  }
  context.failed += counts.bad;
  context.log(FormatResString(kFlTotals, counts.good, counts.bad));
}

void ImportViewLayouts(ItemImportContext& context) {
  ImportNamedItems(context, kLayoutStep, kLayoutTotals, Brd6ViewLayoutsFolder(), ".json",
                   kLayoutsKind, kLayoutParseFailed, kLayoutNotAdded, ConvertedLayout);
}

void ImportReportTemplates(ItemImportContext& context) {
  ImportNamedItems(context, kTemplateStep, kTemplateTotals, Brd6ReportTemplatesFolder(), "",
                   kTemplatesKind, kTemplateParseFailed, kTemplateNotAdded, ConvertedTemplate);
}

void CheckKnowledgeBase(ItemCheckContext& context) {
  WriteStepLine(context.step, kKbStep, context.log);
  Counts counts;
  if (!ForEachFile(Brd6KnowledgeBaseFolder(), ".kb", context.log, counts, [&](const fs::path& path) {
        auto text = core::ReadFileData(path);
        if (!text) {
          ++counts.bad;
          context.ok = false;
          context.log(FormatResString(kSkippedFile, path.string(), text.error().message()));
          return;
        }
        std::string header_text;
        std::string sections;
        core::v6::SplitKbHeader(*text, header_text, sections);
        if (sections.empty()) {
          ++counts.bad;
          context.ok = false;
          context.log(FormatResString(kNoKeywordSection, FileName(path)));
          return;
        }
        ++counts.good;
      }))
    context.ok = false;
  if (counts.bad > 0) context.ok = false;  // an entry that is no item file
  context.log(FormatResString(kKbTotals, counts.good, counts.bad));
}

void CheckFilterLists(ItemCheckContext& context) {
  WriteStepLine(context.step, kFlStep, context.log);
  Counts counts;
  if (!ForEachFile(Brd6FilterListsFolder(), ".fl", context.log, counts, [&](const fs::path& path) {
        if (auto text = core::ReadFileData(path); text) {
          ++counts.good;
        } else {
          ++counts.bad;
          context.ok = false;
          context.log(FormatResString(kSkippedFile, path.string(), text.error().message()));
        }
      }))
    context.ok = false;
  if (counts.bad > 0) context.ok = false;  // an entry that is no item file
  context.log(FormatResString(kFlTotals, counts.good, counts.bad));
}

void CheckViewLayouts(ItemCheckContext& context) {
  CheckNamedItems(context, kLayoutStep, kLayoutTotals, Brd6ViewLayoutsFolder(), ".json",
                  kLayoutParseFailed, kLayoutNotAdded, ConvertedLayout);
}

void CheckReportTemplates(ItemCheckContext& context) {
  CheckNamedItems(context, kTemplateStep, kTemplateTotals, Brd6ReportTemplatesFolder(), "",
                  kTemplateParseFailed, kTemplateNotAdded, ConvertedTemplate);
}

}  // namespace brd6
