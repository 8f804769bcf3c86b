// The message functions of the viewer's API resources.

#include "server/core_server_funcs.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/text.h"

#include "features/multipart_formatter.h"
#include "options/request.h"
#include "storage/context_cfg.h"
#include "storage/index.h"
#include "storage/index_intf.h"
#include "storage/parser.h"
#include "storage/reader.h"
#include "syslog/enclosure.h"
#include "syslog/extractor.h"
#include "syslog/filter_expr.h"
#include "syslog/originator.h"
#include "syslog/printer.h"
#include "syslog/render_limit.h"

namespace core {

namespace {

using boost::system::result;

constexpr int kPrintDepth = 5;

boost::system::error_code InvalidArgument() {
  return make_error_code(boost::system::errc::invalid_argument);
}

// Error 22 for a client text that does not compile; `problem`, when given, receives the part's
// name and the compiler's reason.
boost::system::error_code Unusable(std::string* problem, std::string_view part,
                                   const std::exception& e) {
  if (problem != nullptr) *problem = fmt::format("{}: {}", part, ExceptionMessage(e));
  return InvalidArgument();
}

// A rendering that broke a bound of `limit`; `problem`, when given, receives which.
boost::system::error_code Unrenderable(std::string* problem, const syslog::RenderLimit& limit,
                                       std::string_view what = "format") {
  if (problem != nullptr) *problem = std::string(what) + ": " + limit.Problem();
  return make_error_code(boost::system::errc::value_too_large);
}

bool ContextIsSet(const strg::ContextCfg& context) {
  return !context.extractor.empty() || !context.fields.empty() || !context.collections.empty();
}

// The message now in the enclosure makes output only with an enabled originator and a parser.
bool Loaded(const syslog::Enclosure& enclosure) {
  const auto& originator = enclosure.CurrentOriginator();
  return originator && originator->enabled && enclosure.CurrentParser();
}

// The originator list of the read: a group restricts through its members, else the listed ids
// through the index's map (a disabled originator maps to -1, which matches nothing; unknown ids
// are left out); neither: every originator.
std::optional<std::vector<std::int64_t>> QueryOriginators(strg::Index& index,
                                                          const strg::FilterRules& filter) {
  if (!filter.group.empty()) {
    auto members = index.GetGroupOriginators(filter.group);
    if (!members) return std::vector<std::int64_t>{};
    return std::move(*members);
  }
  if (filter.originators.empty()) return std::nullopt;
  strg::OriginatorIndexMap map;
  (void)index.LoadOriginatorIndexes(-1, map);  // without an open index the map stays empty
  std::vector<std::int64_t> indexes;
  for (const auto& id : filter.originators) {
    if (auto found = map.find(id); found != map.end()) indexes.push_back(found->second);
  }
  return indexes;
}

// A row must pass the tab's filter and its layout's: the originators both allow.
std::optional<std::vector<std::int64_t>> QueryOriginators(strg::Index& index,
                                                          const view::Request& request) {
  auto tab = QueryOriginators(index, request.filter);
  auto layout = QueryOriginators(index, request.layout_filter);
  if (!tab) return layout;
  if (!layout) return tab;
  std::sort(tab->begin(), tab->end());
  std::sort(layout->begin(), layout->end());
  std::vector<std::int64_t> both;
  std::set_intersection(tab->begin(), tab->end(), layout->begin(), layout->end(),
                        std::back_inserter(both));
  return both;
}

// Answers the message model's lookups of a parse test from the request alone.
class StorageMock final : public strg::IndexIntf {
 public:
  explicit StorageMock(const FieldCollections& collections) : collections_(collections) {}

  void SetParser(std::shared_ptr<strg::Parser> parser) { parser_ = std::move(parser); }

  result<std::shared_ptr<strg::Parser>> LoadParser(std::int64_t /*known_stamp*/,
                                                   std::int64_t /*id*/) override {
    return parser_;
  }
  result<std::shared_ptr<syslog::Originator>> LoadOriginator(std::int64_t /*known_stamp*/,
                                                             std::int64_t /*index*/) override {
    auto originator = std::make_shared<syslog::Originator>();
    originator->index = 0;
    originator->parser = 1;
    originator->enabled = true;
    return originator;
  }
  result<std::int64_t> LoadNamedBlob(std::string_view kind, std::int64_t /*known_stamp*/,
                                     std::string_view name, std::string& content) override {
    if (kind != "FC") return 0;
    const auto found = collections_.find(std::string(name));
    if (found == collections_.end()) return 0;
    content = found->second;
    return 1;
  }
  result<std::int64_t> GetChanges(std::string_view /*type*/) override { return 0; }
  result<std::string> GetSetting(std::string_view /*name*/) override { return std::string(); }
  const date::time_zone* GetTimeZone() override { return nullptr; }

 private:
  const FieldCollections& collections_;
  std::shared_ptr<strg::Parser> parser_;
};

std::int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::int64_t SearchedUpTo(const view::Request& request, std::int64_t largest, std::int64_t now) {
  const std::int64_t until = request.until;
  // Long enough for the collector's queue and its commit interval: an end this far in the past
  // has had every message before it committed.
  if (until <= now - kCommittedLagMicros) return until;
  // Nearer the present the collector may still hold received messages in its queue or in an
  // open transaction. Their times will be later than the newest committed row (the writer
  // never stores a row before one it already stored in the file), so the newest row this read
  // saw is the last point known to be complete; without one, nothing past `from` is.
  const std::int64_t before_from =
      request.from == std::numeric_limits<std::int64_t>::min() ? request.from : request.from - 1;
  const std::int64_t complete = largest == 0 ? before_from : std::max(before_from, largest);
  // Stored times can run a little ahead of the clock (the writer moves ties on by a
  // microsecond each), so "now" may lie before `from`: the position then stays where it is.
  return std::max(before_from, std::min(until, complete));
}

result<MessageTime> ReadMessages(strg::Index& index, const view::Request& request,
                                 std::vector<strg::GridMessage>& rows, MonotonicNow now,
                                 std::string* problem,
                                 std::vector<strg::Reader::Unreadable>* unreadable) {
  syslog::Enclosure enclosure(&index);
  if (ContextIsSet(request.context)) enclosure.SetContext(request.context);

  std::vector<syslog::Printer> printers;
  std::vector<syslog::FilterExpr> color_filters;
  std::optional<syslog::FilterExpr> filter;
  std::optional<syslog::FilterExpr> layout_filter;
  std::string part = "filter";  // what is being compiled, for the problem text
  try {
    if (!request.filter.filter.empty()) filter.emplace(request.filter.filter, enclosure);
    part = "layout_filter";
    if (!request.layout_filter.filter.empty())
      layout_filter.emplace(request.layout_filter.filter, enclosure);
    printers.reserve(request.columns.size());
    for (std::size_t n = 0; n < request.columns.size(); ++n) {
      part = fmt::format("columns[{}].format", n);
      printers.emplace_back(request.columns[n].format, enclosure);
    }
    color_filters.reserve(request.colors.size());
    for (std::size_t n = 0; n < request.colors.size(); ++n) {
      part = fmt::format("colors[{}].filter", n);
      color_filters.emplace_back(request.colors[n].filter, enclosure);
    }
  } catch (const std::exception& e) {
    return Unusable(problem, part, e);
  }
  if (filter && filter->Empty()) filter.reset();
  if (layout_filter && layout_filter->Empty()) layout_filter.reset();

  const auto start = now();
  // The call's time limit on the clock the renderings are checked against.
  const auto deadline = std::chrono::steady_clock::now() + kPageTimeLimit;
  std::uint32_t examined = 0;
  std::optional<std::int64_t> last_time;
  std::uint64_t text_bytes = 0;
  std::vector<strg::GridMessage> page;
  std::optional<std::int64_t> failed;  // the message whose rendering broke a bound
  std::string failure;

  auto handle = [&](strg::Message& stored) {
    // The filter and the cells of one message are held to the call's limits: at most the
    // call's cell text, and done within the call's time. A message that breaks a bound makes no
    // row. Were it not the first message of the call, the page ends before it and the next call,
    // starting there, tries it with the whole time; the first message of a call fails the call.
    syslog::RenderLimit limit(
        {.output = static_cast<std::size_t>(kPageTextLimit), .deadline = deadline});
    enclosure.Load(stored);
    std::optional<strg::GridMessage> row;
    if (Loaded(enclosure) && (!filter || filter->Passes()) &&
        (!layout_filter || layout_filter->Passes()) && !limit.Stopped()) {
      row.emplace();
      row->i = stored.time;
      for (std::size_t n = 0; n < color_filters.size(); ++n) {
        if (color_filters[n].Empty() || color_filters[n].Passes()) {
          row->f = request.colors[n].color_front;
          row->b = request.colors[n].color_back;
          break;
        }
      }
      row->c.reserve(printers.size());
      std::size_t row_bytes = 0;
      for (const auto& printer : printers) {
        std::string cell;
        printer.PrintTo(cell, kPrintDepth);
        row_bytes += cell.size();
        row->c.push_back(std::move(cell));
        if (limit.Stopped()) break;
        if (row_bytes > limit.Limits().output) {
          failure = fmt::format("the cells render more than {} bytes", limit.Limits().output);
          break;
        }
      }
    }
    if (limit.Stopped()) failure = limit.Problem();
    if (!failure.empty()) {
      failed = stored.time;
      if (examined != 0) failure.clear();  // the page ends before this message
      return false;
    }
    ++examined;
    last_time = stored.time;
    if (row) {
      for (const std::string& cell : row->c) text_bytes += cell.size();
      page.push_back(std::move(*row));
    }
    return examined < request.max_msgs && text_bytes < kPageTextLimit &&
           now() - start < kPageTimeLimit;
  };

  strg::Reader reader(handle, nullptr, "Reader");
  (void)reader.Open(index.GetStoragePath(), index.GetTimeZone());
  reader.SkipUnreadableFiles(unreadable != nullptr);

  strg::Reader::Query query;
  query.from = request.from;
  query.until = request.until;
  // Both filters' severity ranges; ranges that do not overlap select nothing.
  query.min_severity = std::max(request.filter.min_severity, request.layout_filter.min_severity);
  query.max_severity = std::min(request.filter.max_severity, request.layout_filter.max_severity);
  query.originators = QueryOriginators(index, request);

  auto read = reader.Read(query);
  if (!read) return read.error();
  if (!failure.empty()) {
    if (problem != nullptr)
      *problem = fmt::format(
          "message {}: {} (one message may render at most {} bytes of cells, {} bytes of "
          "modifier output and {} parts, within the call's {} ms)",
          *failed, failure, kPageTextLimit, syslog::kRenderWorkLimit, syslog::kRenderPartLimit,
          kPageTimeLimit.count() / 1000000);
    return make_error_code(boost::system::errc::value_too_large);
  }
  rows.insert(rows.end(), std::make_move_iterator(page.begin()),
              std::make_move_iterator(page.end()));
  if (unreadable != nullptr)
    unreadable->insert(unreadable->end(), read->unreadable.begin(), read->unreadable.end());
  std::int64_t tm = last_time.value_or(request.until);
  if (read->completed) tm = SearchedUpTo(request, read->largest, WallMicros());
  return MessageTime(std::chrono::microseconds(tm));
}

result<std::string> FormatMessageDetails(strg::Index& index, const strg::ContextCfg& context,
                                         std::int64_t id,
                                         const std::vector<view::Layout::DetailsPart>& parts,
                                         std::string* problem) {
  syslog::Enclosure enclosure(&index);
  enclosure.SetContext(context);

  std::vector<feature::Formatter> formatters;
  std::string what;
  try {
    formatters.reserve(parts.size());
    for (std::size_t n = 0; n < parts.size(); ++n) {
      what = fmt::format("parts[{}].filter", n);
      syslog::FilterExpr part_filter(parts[n].filter, enclosure);
      what = fmt::format("parts[{}].format", n);
      syslog::Printer printer(parts[n].format, enclosure);
      formatters.push_back({std::move(part_filter), std::move(printer)});
    }
  } catch (const std::exception& e) {
    return Unusable(problem, what, e);
  }

  std::string text;
  std::string failure;
  strg::Reader reader(
      [&](strg::Message& stored) {
        syslog::RenderLimit limit;  // the details of one message, as one rendering
        enclosure.Load(stored);
        const std::size_t start = text.size();
        if (Loaded(enclosure)) feature::RenderParts(formatters, text);
        if (!limit.Stopped() && text.size() - start > limit.Limits().output)
          failure = fmt::format("the details render more than {} bytes", limit.Limits().output);
        if (limit.Stopped()) failure = limit.Problem();
        return true;
      },
      nullptr, "Reader");
  (void)reader.Open(index.GetStoragePath(), index.GetTimeZone());

  strg::Reader::Query query;
  query.from = id;
  query.until = id + 1;
  auto read = reader.Read(query);
  if (!read) return read.error();
  if (!failure.empty()) {
    if (problem != nullptr) *problem = fmt::format("message {}: {}", id, failure);
    return make_error_code(boost::system::errc::value_too_large);
  }
  return text;
}

FieldCollections LoadParserCollections(strg::Index& index, const strg::Parser& parser) {
  FieldCollections collected;
  std::set<std::string, std::less<>> tried;
  for (const auto& entry : parser.context.collections) {
    if (entry.collection.empty() || !tried.insert(entry.collection).second) continue;
    std::string content;
    auto loaded = index.LoadNamedBlob("FC", -1, entry.collection, content);
    if (loaded) collected.emplace(entry.collection, std::move(content));
  }
  return collected;
}

result<std::string> ParseMessage(const strg::Parser& parser, const std::string& format,
                                 const std::string& message, const FieldCollections& collections,
                                 std::string* problem) {
  // The context's extractor is refused as extract-fields refuses it: a pattern that does not
  // compile or that the engine will not run is the caller's error, not an empty result.
  if (!parser.context.extractor.empty()) {
    const syslog::Extractor compiled(parser.context.extractor);
    if (!compiled.Error().empty()) {
      if (problem != nullptr) *problem = "parser: context extractor: " + compiled.Error();
      return InvalidArgument();
    }
  }
  StorageMock mock(collections);
  syslog::Enclosure enclosure(&mock);
  mock.SetParser(std::make_shared<strg::Parser>(parser));
  // Loading the sample runs the parser's extractors: within the same scope as the rendering.
  syslog::RenderLimit limit;

  strg::Message sample;
  sample.time = 0;
  sample.text = message;
  sample.originator = 1;
  sample.severity = 0;
  sample.facility = 0;
  enclosure.Load(sample);

  try {
    if (limit.Stopped()) return Unrenderable(problem, limit, "parser");
    syslog::Printer printer(format, enclosure);
    std::string text;
    printer.PrintTo(text, kPrintDepth);
    if (limit.Stopped()) return Unrenderable(problem, limit);
    return text;
  } catch (const std::exception& e) {
    return Unusable(problem, "format", e);
  }
}

result<std::string> ExtractFields(const std::string& extractor, const std::string& message,
                                  const std::string& format, std::string* problem) {
  syslog::Enclosure enclosure(nullptr);
  enclosure.Msg().Reset(message, 0, 0, 0);
  const char* what = "extractor";
  try {
    const syslog::Extractor compiled(extractor);
    if (!compiled.Error().empty()) {
      if (problem != nullptr) *problem = "extractor: " + compiled.Error();
      return InvalidArgument();
    }
    // The extractor's search and the rendering share one scope: its bounds end both.
    syslog::RenderLimit limit;
    compiled.Apply(enclosure.Msg(), "");
    if (limit.Stopped()) return Unrenderable(problem, limit, "extractor");
    what = "format";
    syslog::Printer printer(format, enclosure);
    std::string text;
    printer.PrintTo(text, kPrintDepth);
    if (limit.Stopped()) return Unrenderable(problem, limit);
    return text;
  } catch (const std::exception& e) {
    return Unusable(problem, what, e);
  }
}

}  // namespace core
