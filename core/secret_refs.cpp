/*
 * Expands references in one left-to-right pass, copying the text around them to the result and
 * asking Secrets::Read for each non-empty name between two percent signs.
 */
#include "core/secret_refs.h"

#include "core/core_common.h"
#include "core/secrets.h"

namespace core {

std::string ReadSecret(std::string_view text) {
  // Determined once per process and never created here: a missing folder only means that no
  // reference expands.
  static const std::filesystem::path folder = GetSecretsDir(false);
  std::string result;
  std::size_t position = 0;
  for (;;) {
    const std::size_t open = text.find('%', position);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = Secrets::Read(folder, name);
    if (value) {
      result.append(text.substr(position, open - position));
      result.append(*value);
    } else {
      // The closing sign is consumed with the unresolved reference, so it cannot open another:
      // with only "b" stored, "%a%b%" stays as written.
      result.append(text.substr(position, close + 1 - position));
    }
    position = close + 1;
  }
  result.append(text.substr(position));
  return result;
}

}  // namespace core
