#pragma once
// The section format of the field collection and field dictionary blobs; used by the blob
// objects of this folder only.

#include <string_view>
#include <vector>

namespace syslog::detail {

struct BlobSection {
  std::string_view key;      // the "#" line's rest as written; empty for the default section
  std::string_view content;  // a slice of the blob text, never empty
};

// Splits `text` into lines at every CR and LF. Lines before the first line that begins with
// "#" are ignored; a "#" line starts a section whose content runs from the first non-empty
// line after it to the end of the last line before the next "#" line, without trailing CR and
// LF bytes; empty lines inside the content stay. Sections with empty content are left out. The
// sections come in text order, so a caller that keeps the later of two equal keys stores them
// in this order.
std::vector<BlobSection> ReadBlobSections(std::string_view text);

// The first line of `text` (up to the first CR or LF).
std::string_view FirstLine(std::string_view text);

}  // namespace syslog::detail
