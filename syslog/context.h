#pragma once
// syslog::Context: the compiled message context of a parser, feature, report or view: an
// extractor, computed fields (templates) and field collections chosen by a selector template.
// It holds printers compiled against one enclosure and must not outlive that enclosure; it is
// used by that enclosure's thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/extractor.h"

namespace strg {
struct ContextCfg;
}

namespace syslog {

class Enclosure;
class FieldCollection;
class Printer;

class Context {
 public:
  struct ComputedField {
    std::uint64_t key = 0;  // FieldKey(name)
    std::string name;
    std::unique_ptr<Printer> printer;
  };

  // Never fails: an invalid extractor pattern leaves the extractor without expression, a bad
  // template renders what it can. Of two computed fields with the same name the first is kept;
  // of two collections with the same name the last.
  Context(const strg::ContextCfg& cfg, Enclosure& enclosure);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Applied by the enclosure to every loaded message, with an empty name prefix.
  const Extractor& GetExtractor() const { return extractor_; }

  // When the context defines the field `name` (with key `key`): appends its value rendered at
  // `depth` to `out` (nothing at depth 1 or less) and returns true; otherwise false.
  bool PrintField(int depth, std::uint64_t key, std::string_view name, std::string& out) const;

  // When the context has a collection named `name`: renders its selector and applies its field
  // collection to `enclosure`'s message with the prefix `name` + ".", and returns true.
  // A collection whose selector reaches back into the same collection is not applied again
  // from inside its own selector.
  bool ResolveCollection(std::string_view name, Enclosure& enclosure);
  // Applies every collection, in name order.
  void ApplyCollections(Enclosure& enclosure);

  // Sorted by key, keys unique.
  const std::vector<ComputedField>& ComputedFields() const { return computed_; }

 private:
  struct Collection {
    std::string collection_name;  // of the "FC" blob
    std::unique_ptr<Printer> selector;
    std::shared_ptr<FieldCollection> fields;  // fetched on first use, then kept
    bool applying = false;                    // its selector is being rendered
  };

  void Apply(const std::string& name, Collection& collection, Enclosure& enclosure);

  Extractor extractor_;
  std::vector<ComputedField> computed_;
  std::map<std::string, Collection, std::less<>> collections_;
};

}  // namespace syslog
