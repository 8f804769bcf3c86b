#pragma once
// A view layout: how the console's message viewer shows stored messages (grid columns, row colour
// rules, the HTML details pane), with the message context and the filter that go with it.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/context_cfg.h"
#include "storage/filter_rules.h"

namespace view {

struct Layout {
  // One grid column.
  struct Column {
    std::string name;           // column title
    std::string format;         // template of the cell text
    std::uint32_t width = 100;  // pixels, 1 to 10000
    bool resizable = true;
    friend bool operator==(const Column&, const Column&) = default;
  };

  // One row colour rule. Colours are 0x00BBGGRR: red in the lowest byte.
  struct Color {
    std::string name;
    std::string filter;             // filter expression a message must pass to get these colours
    std::uint32_t color_front = 0;  // black text
    std::uint32_t color_back = 0xFFFFFF;  // on white
    friend bool operator==(const Color&, const Color&) = default;
  };

  // One HTML section of the details pane.
  struct DetailsPart {
    std::string name;
    std::string format;  // HTML template
    std::string filter;  // the section is rendered only for messages that pass it
    friend bool operator==(const DetailsPart&, const DetailsPart&) = default;
  };

  // The details pane.
  struct Details {
    std::int32_t position = 1;  // 0 left, 1 bottom, 2 right
    std::uint32_t size = 300;   // width of a side pane, height of a bottom pane, in pixels
    std::vector<DetailsPart> parts;
    std::string style;  // CSS of the pane
    friend bool operator==(const Details&, const Details&) = default;
  };

  std::string name;
  std::string description;
  Details details;
  bool fit_columns = true;
  std::vector<Column> columns;
  std::vector<Color> colors;
  strg::FilterRules filter;
  strg::ContextCfg context;
  friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace view
