/*
 * Compiles a context's configuration into printers, then serves the enclosure's field lookups from
 * them. Computed fields are found by binary search on their key; collections are found by name,
 * and their selector text decides what gets applied to the current message.
 */
#include "syslog/context.h"

#include <algorithm>

#include "storage/context_cfg.h"
#include "syslog/enclosure.h"
#include "syslog/field_collection.h"
#include "syslog/printer.h"

namespace syslog {

Context::Context(const strg::ContextCfg& cfg, Enclosure& enclosure) : extractor_(cfg.extractor) {
  computed_.reserve(cfg.fields.size());
  for (const strg::ContextCfg::Field& field : cfg.fields) {
    const std::uint64_t key = FieldKey(field.field);
    // Inserting at the lower bound keeps the vector sorted, which PrintField's search relies on.
    const auto pos =
        std::lower_bound(computed_.begin(), computed_.end(), key,
                         [](const ComputedField& f, std::uint64_t k) { return f.key < k; });
    if (pos != computed_.end() && pos->key == key) continue;  // the first definition wins
    computed_.insert(
        pos, ComputedField{key, field.field, std::make_unique<Printer>(field.value, enclosure)});
  }
  for (const strg::ContextCfg::FieldCollection& c : cfg.collections) {
    Collection collection;
    collection.collection_name = c.collection;
    collection.selector = std::make_unique<Printer>(c.selector, enclosure);
    collections_.insert_or_assign(c.name, std::move(collection));  // the last definition wins
  }
}

// Defined here because the header only forward-declares Printer, and unique_ptr needs the complete
// type to delete it.
Context::~Context() = default;

bool Context::PrintField(int depth, std::uint64_t key, std::string_view name,
                         std::string& out) const {
  const auto pos =
      std::lower_bound(computed_.begin(), computed_.end(), key,
                       [](const ComputedField& f, std::uint64_t k) { return f.key < k; });
  // The name is compared too, so an equal key alone never returns another field's value.
  if (pos == computed_.end() || pos->key != key || pos->name != name) return false;
  pos->printer->PrintTo(out, depth);  // renders nothing at depth 1 or less
  return true;
}

void Context::Apply(const std::string& name, Collection& collection, Enclosure& enclosure) {
  // A selector that reads a field of its own collection would otherwise apply the collection
  // from inside its own rendering without end.
  if (collection.applying) return;
  // The enclosure returns an object even for a name it cannot load, so the pointer is set from
  // here on.
  if (!collection.fields)
    collection.fields = enclosure.GetFieldCollection(collection.collection_name);
  // Rendering can come back here through Enclosure::GetFieldValue and ResolveCollection when the
  // selector reads a field such as "coll.user"; the flag makes that inner call return at once.
  collection.applying = true;
  std::string selector;
  collection.selector->PrintTo(selector, 5);
  collection.applying = false;
  // The prefix makes a collection named "coll" set fields such as "coll.user", the form
  // GetFieldValue splits at the first dot.
  collection.fields->Apply(enclosure.Msg(), selector, name + ".");
}

bool Context::ResolveCollection(std::string_view name, Enclosure& enclosure) {
  const auto it = collections_.find(name);
  if (it == collections_.end()) return false;
  Apply(it->first, it->second, enclosure);
  return true;
}

void Context::ApplyCollections(Enclosure& enclosure) {
  for (auto& [name, collection] : collections_) Apply(name, collection, enclosure);
}

}  // namespace syslog
