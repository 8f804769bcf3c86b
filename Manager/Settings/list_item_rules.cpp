/*
 * Supplies captions, checks and numbering for lists of output parts and context rows, working on
 * vectors and strings that it never changes. The checkers walk a list in order and stop at the
 * first fault, returning its row index, kind and string id, so an empty result means the list
 * passed. CheckContext chains the field and collection checks, and NextCollectionName relies on
 * the strict parsing in CollectionNumber. Nothing is kept between calls.
 */
#include "Manager/Settings/list_item_rules.h"

#include <cstdint>
#include <string>

#include "Manager/common/res_strings.h"

namespace console {

namespace {

constexpr std::string_view kCollectionPrefix = "COL";
constexpr std::int64_t kLargestCollectionNumber = 2147483647;

// N when `name` is "COL" and N in canonical decimal within 1 to 2147483647.
std::optional<std::int64_t> CollectionNumber(std::string_view name) {
  if (name.substr(0, kCollectionPrefix.size()) != kCollectionPrefix) return std::nullopt;
  const std::string_view digits = name.substr(kCollectionPrefix.size());
  // 2147483647 has ten digits, so this length limit keeps the sum below 10^10, which cannot
  // overflow 64 bits. Refusing a leading zero rejects both "COL0" and "COL007".
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kLargestCollectionNumber) return std::nullopt;
  return n;
}

}  // namespace

bool OpensInSimpleMode(const std::vector<FmtPart>& parts) {
  return parts.empty() || (parts.size() == 1 && parts.front().filter.empty());
}

std::string MultipartCaption(bool simple_mode, std::string_view simple, std::string_view advanced,
                             std::size_t count) {
  if (simple_mode) return std::string(simple);
  return std::string(advanced) + " (" + std::to_string(count) + ")";
}

std::optional<PartError> CheckParts(const std::vector<FmtPart>& parts,
                                    const std::function<bool(std::string_view)>& filter_ok) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // filter_ok is called only for a part with a filter, and a refused filter hides an empty
    // template in the same part.
    if (!parts[i].filter.empty() && !filter_ok(parts[i].filter))
      return PartError{i, PartFault::kFilter, 31015};
    if (parts[i].format.empty()) return PartError{i, PartFault::kTemplate, 31164};
  }
  return std::nullopt;
}

std::optional<std::size_t> MovedIndex(std::size_t index, std::size_t count, bool up) {
  if (index >= count) return std::nullopt;
  if (up) {
    if (index == 0) return std::nullopt;
    return index - 1;
  }
  // With three entries, index 2 gives 3 >= 3 and cannot move down.
  if (index + 1 >= count) return std::nullopt;
  return index + 1;
}

std::string FieldCaption(std::string_view name) {
  if (name.empty()) return LoadResString(31014);
  return "{" + std::string(name) + "}";
}

std::string CollectionCaption(std::string_view access_name) {
  if (access_name.empty()) return LoadResString(31014);
  // The last hex escape ends at the brace; a hex digit placed directly after it would be read as
  // part of the escape.
  return "{" + std::string(access_name) + ".\xE2\x8E\xB5}";  // ⎵
}

std::string CollectionValueText(const strg::ContextCfg::FieldCollection& collection) {
  return "{MESSAGE} \xE2\x86\x92 " + collection.collection + "[" + collection.selector + "]";
}

std::string NextCollectionName(const std::vector<std::string>& access_names) {
  std::int64_t largest = 0;
  for (const std::string& name : access_names) {
    // Names that do not parse are skipped: "COL2", "COL07" and "COL5" leave 5 here and produce
    // "COL6". Gaps are not filled.
    if (auto n = CollectionNumber(name); n && *n > largest) largest = *n;
  }
  const std::int64_t next = largest < kLargestCollectionNumber ? largest + 1 : largest;
  return std::string(kCollectionPrefix) + std::to_string(next);
}

std::optional<ContextError> CheckFields(const std::vector<strg::ContextCfg::Field>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].field.empty()) return ContextError{i, ContextFault::kFieldName, 10175};
  }
  return std::nullopt;
}

std::optional<ContextError> CheckCollections(
    const std::vector<strg::ContextCfg::FieldCollection>& collections) {
  for (std::size_t i = 0; i < collections.size(); ++i) {
    const auto& c = collections[i];
    if (c.name.empty()) return ContextError{i, ContextFault::kAccessName, 10176};
    if (c.collection.empty()) return ContextError{i, ContextFault::kCollection, 10177};
    if (c.selector.empty()) return ContextError{i, ContextFault::kSelector, 10178};
  }
  return std::nullopt;
}

std::optional<ContextError> CheckContext(const strg::ContextCfg& context) {
  // A field fault hides any collection fault. The index alone does not tell which list it belongs
  // to, so callers must look at the fault kind too.
  if (auto error = CheckFields(context.fields)) return error;
  return CheckCollections(context.collections);
}

bool ContextShowsOpen(const strg::ContextCfg& context) {
  return !context.extractor.empty() || !context.fields.empty() || !context.collections.empty();
}

}  // namespace console
