#pragma once
// Cleaning of a received text before it is stored: trailing control bytes, one UTF-8 byte-order
// mark and every NUL byte go, and a text in a legacy charset becomes UTF-8.

#include <string>
#include <string_view>

#include "syslog/preprocessor/preprocessor_config.h"

namespace syslog {

// Cleans `text` in place. Pure ASCII texts and texts taken as UTF-8 are never converted.
void Preprocess(std::string& text, const PreprocessorConfig& config);

// Removes the first EF BB BF of a text longer than 3 bytes, unless the mark ends the text; true
// when one was removed.
bool RemoveUtf8Bom(std::string& text);

// `text` converted from `charset` to UTF-8, byte sequences invalid in the charset skipped; an
// unchanged copy when the charset cannot convert (reported once per charset name).
std::string ConvertToUtf8(std::string_view text, const std::string& charset);

}  // namespace syslog
