#pragma once
// The `/preprocessor` section of collector.config.json: how received texts are cleaned before
// they are stored.

#include <string>

namespace syslog {

struct PreprocessorConfig {
  bool utf8 = true;                     // texts are UTF-8: no charset conversion
  bool remove_bom = true;               // drop the first UTF-8 byte-order mark
  bool remove_trailing_symbols = true;  // drop trailing control bytes
  std::string locale;                   // charset of the texts when `utf8` is false

  bool operator==(const PreprocessorConfig&) const = default;
};

}  // namespace syslog
