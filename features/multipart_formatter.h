#pragma once
// FmtPart: one output part {filter, format} of an exporter, and feature::Formatter, its compiled
// form. For one message a list of parts renders the concatenation, in list order, of the formats
// of every part whose filter is empty or passes; nothing goes between two parts.

#include <optional>
#include <string>
#include <vector>

#include "syslog/filter_expr.h"
#include "syslog/printer.h"

struct FmtPart {
  std::string filter;  // filter expression; empty: every message
  std::string format;  // message template
  bool operator==(const FmtPart&) const = default;
};

namespace feature {

struct Formatter {
  syslog::FilterExpr filter;
  syslog::Printer printer;
};

// Appends the output of `parts` for the message loaded in their enclosure to `out`.
void RenderParts(std::vector<Formatter>& parts, std::string& out);

}  // namespace feature
