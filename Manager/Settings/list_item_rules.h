#pragma once
// The rules of the multipart formatter category and of the message context category, without
// windows: which mode a list of output parts opens in, the captions, the check order of parts
// and of a context, and the access name a new field collection gets. Texts are UTF-8. UI
// thread only (the string table).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/multipart_formatter.h"
#include "storage/context_cfg.h"

namespace console {

// ---- Multipart formatter ----

// The most parts the Add button makes; a paste is not limited.
inline constexpr std::size_t kMaxAddedParts = 100;

// True when `parts` is shown as the single template: no part, or one part without filter.
bool OpensInSimpleMode(const std::vector<FmtPart>& parts);

// The category's caption: `simple` in simple mode, else `advanced` followed by " (count)".
std::string MultipartCaption(bool simple_mode, std::string_view simple, std::string_view advanced,
                             std::size_t count);

// The first part that fails the checks, in list order: a filter that `filter_ok` refuses (an
// empty one passes) comes before an empty template of the same part.
enum class PartFault { kFilter, kTemplate };
struct PartError {
  std::size_t index = 0;
  PartFault fault = PartFault::kFilter;
  unsigned string_id = 0;  // 31015 or 31164
};
std::optional<PartError> CheckParts(const std::vector<FmtPart>& parts,
                                    const std::function<bool(std::string_view)>& filter_ok);

// The new index of a part moved up (`up`) or down, or nothing at either end of the list.
std::optional<std::size_t> MovedIndex(std::size_t index, std::size_t count, bool up);

// ---- Message context ----

// "{name}", or "<unnamed>" (31014) for an empty name.
std::string FieldCaption(std::string_view name);
// "{name.⎵}", or "<unnamed>" for an empty access name.
std::string CollectionCaption(std::string_view access_name);
// "{MESSAGE} → collection[selector]".
std::string CollectionValueText(const strg::ContextCfg::FieldCollection& collection);

// The access name Add Collection gives: "COL" + one more than the largest N (1 to 2147483647)
// some name spells exactly as "COL" and N in canonical decimal; "COL1" when none does;
// "COL2147483647" stays.
std::string NextCollectionName(const std::vector<std::string>& access_names);

// The first row that fails the checks: every field's name first, then each collection's access
// name, collection and selector in that order.
enum class ContextFault { kFieldName, kAccessName, kCollection, kSelector };
struct ContextError {
  std::size_t index = 0;  // in the fields or in the collections
  ContextFault fault = ContextFault::kFieldName;
  unsigned string_id = 0;  // 10175 to 10178
};
std::optional<ContextError> CheckFields(const std::vector<strg::ContextCfg::Field>& fields);
std::optional<ContextError> CheckCollections(
    const std::vector<strg::ContextCfg::FieldCollection>& collections);
std::optional<ContextError> CheckContext(const strg::ContextCfg& context);

// A context the category opens expanded for: an extractor, a field or a collection (a sample
// message alone does not count).
bool ContextShowsOpen(const strg::ContextCfg& context);

}  // namespace console
