#pragma once
// Runs parser sections over one text the way the enclosure does, and returns what a test
// checks: the fields as name -> value, the rest of the cursor, and whether a section stopped
// the parser.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/message.h"
#include "syslog/parser.h"

namespace brd_test {

struct Parsed {
  std::map<std::string, std::string> fields;
  std::string rest;        // the cursor's bytes after the sections ran
  bool rest_null = false;  // the cursor is the null part
  bool stopped = false;    // a section returned false
  int sections_run = 0;
};

inline Parsed RunSections(const std::vector<syslog::Parser::Section>& sections,
                          std::string_view text) {
  syslog::Message msg;
  msg.Reset(text, 0, 7, 23);
  Parsed out;
  for (const syslog::Parser::Section& section : sections) {
    ++out.sections_run;
    if (!section(msg)) {
      out.stopped = true;
      break;
    }
  }
  for (const syslog::Message::Field& f : msg.fields)
    out.fields.emplace(std::string(msg.View(f.name)), std::string(msg.View(f.value)));
  out.rest = msg.View(msg.message);
  out.rest_null = msg.message.IsNull();
  return out;
}

inline Parsed RunSection(const syslog::Parser::Section& section, std::string_view text) {
  return RunSections({section}, text);
}

using Fields = std::map<std::string, std::string>;

}  // namespace brd_test
