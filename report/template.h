#pragma once
// report::Template: how one report is built. The collector part is the SQL that fills the
// report's scratch database before, during and after the pass over the stored messages; the
// output part is the HTML page (and its file name) expanded from that database at the end.

#include <string>
#include <vector>

#include "storage/context_cfg.h"

namespace report {

struct Template {
  // One per-message command: when `filter` (a filter expression; empty matches every message)
  // passes, `cmd` (a message template) is rendered and run as SQL.
  struct FilterCmd {
    std::string filter;
    std::string cmd;

    friend bool operator==(const FilterCmd&, const FilterCmd&) = default;
  };

  struct Collector {
    std::string cmd_pre;   // SQL script run once before the first message
    std::string cmd_post;  // SQL script run once after the last message
    std::vector<FilterCmd> cmds;
    bool dump_data = false;  // also keep the scratch database beside the report

    friend bool operator==(const Collector&, const Collector&) = default;
  };

  struct Output {
    // The page used when a template gives none: 124 bytes, CR LF between lines, none after
    // the last.
    static constexpr char kDefaultBody[] =
        "<!doctype html>\r\n"
        "<html lang=en>\r\n"
        "<head>\r\n"
        "<meta charset=utf-8>\r\n"
        "<title>Syslog Report</title>\r\n"
        "</head>\r\n"
        "<body></body>\r\n"
        "</html>";

    std::string body = kDefaultBody;
    std::string filename = "report.html";  // may hold the {GENERATED} time tag

    friend bool operator==(const Output&, const Output&) = default;
  };

  std::string name;
  std::string description;
  strg::ContextCfg context;  // kept with the template; generation does not apply it
  Collector collector;
  Output output;

  friend bool operator==(const Template&, const Template&) = default;
};

}  // namespace report
