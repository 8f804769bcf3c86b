#pragma once
// The message context of a parser, feature, report or view: an extractor and computed fields.

#include <string>
#include <vector>

namespace strg {

struct ContextCfg {
  struct Field {
    std::string field;  // the computed field's name
    std::string value;  // its template text
    friend bool operator==(const Field&, const Field&) = default;
  };
  struct FieldCollection {
    std::string name;        // the collection's name and field-name prefix
    std::string collection;  // the name of the field collection blob "FC"
    std::string selector;    // template whose rendering chooses the entry
    friend bool operator==(const FieldCollection&, const FieldCollection&) = default;
  };

  std::string extractor;      // regular expression with named groups
  std::string extractor_msg;  // sample text kept for the editor; not used by the server
  std::vector<Field> fields;
  std::vector<FieldCollection> collections;
  friend bool operator==(const ContextCfg&, const ContextCfg&) = default;
};

}  // namespace strg
