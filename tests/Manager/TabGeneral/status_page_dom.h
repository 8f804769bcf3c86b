#pragma once
// The status page as a test holds it: the elements with ids of the real page resource, their
// parents and the child nodes of every parent, changed by the model's batches as the browser's
// script changes them, with a count of every write that reaches it; and a formatter in UTC.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "Manager/TabGeneral/tab_general_model.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"

namespace brd_test {

// The page's elements with ids, their parents and the child nodes of every parent, read from
// the resource; the model's operations change it as the browser's script does.
class PageDom final : public IStatusPageDom {
 public:
  struct Element {
    std::string parent;
    std::string text;    // what textContent or innerHTML last set
    bool markup = false;
    int writes = 0;
  };

  explicit PageDom(std::string_view html) { Parse(html); }

  std::int64_t CountChildren(std::string_view id) override {
    ++counts;
    const auto it = elements.find(std::string(id));
    if (it == elements.end()) return 0;
    return static_cast<std::int64_t>(children[it->second.parent].size());
  }

  void Apply(const std::vector<StatusPageOp>& batch) override {
    ++batches;
    for (const StatusPageOp& op : batch) {
      ops.push_back(op);
      auto it = elements.find(op.id);
      switch (op.kind) {
        case StatusPageOp::Kind::kText:
        case StatusPageOp::Kind::kMarkup:
          if (it == elements.end()) break;
          it->second.text = op.value;
          it->second.markup = op.kind == StatusPageOp::Kind::kMarkup;
          ++it->second.writes;
          ++writes;
          break;
        case StatusPageOp::Kind::kCloneRow: {
          if (it == elements.end() || elements.count(op.value) != 0) break;
          Element clone = it->second;
          clone.writes = 0;
          elements[op.value] = clone;
          children[clone.parent].push_back(op.value);
          break;
        }
        case StatusPageOp::Kind::kRemoveRow: {
          if (it == elements.end()) break;
          auto& siblings = children[it->second.parent];
          siblings.erase(std::find(siblings.begin(), siblings.end(), op.id));
          elements.erase(it);
          removed.push_back(op.id);
          break;
        }
        case StatusPageOp::Kind::kBodyStyle:
          body_style[op.id] = op.value;
          break;
      }
    }
  }

  // The elements that follow the template row `prefix` in its parent (text nodes left out).
  std::vector<std::string> RowsAfter(const std::string& prefix) {
    const auto& siblings = children[elements.at(prefix).parent];
    std::vector<std::string> rows;
    for (auto at = std::next(std::find(siblings.begin(), siblings.end(), prefix));
         at != siblings.end(); ++at)
      if (at->rfind("#text", 0) != 0) rows.push_back(*at);
    return rows;
  }
  const std::string& Text(const std::string& id) { return elements.at(id).text; }
  void ClearLog() {
    ops.clear();
    removed.clear();
    writes = 0;
  }

  std::map<std::string, Element> elements;
  std::map<std::string, std::vector<std::string>> children;  // node names by parent
  std::map<std::string, std::string> body_style;
  std::vector<StatusPageOp> ops;
  std::vector<std::string> removed;
  int writes = 0;
  int batches = 0;
  int counts = 0;

 private:
  // Tags and the text between them; whitespace between tags is a text node, as in a browser.
  void Parse(std::string_view html) {
    static const std::set<std::string> kVoid = {"meta", "br", "hr", "img", "link", "input"};
    const std::regex tag(R"(<(/?)([A-Za-z0-9!]+)([^>]*)>)");
    const std::regex id_attr(R"re(\bid="([^"]+)")re");
    std::vector<std::string> open = {"#document"};
    int anonymous = 0;
    std::string text(html);
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator();
         ++it) {
      const std::smatch& m = *it;
      const auto pos = static_cast<std::size_t>(m.position(0));
      if (pos > last) children[open.back()].push_back("#text" + std::to_string(anonymous++));
      last = pos + static_cast<std::size_t>(m.length(0));
      const std::string name = m[2].str();
      if (name[0] == '!') continue;
      if (m[1].length() > 0) {
        if (open.size() > 1) open.pop_back();
        continue;
      }
      std::smatch id;
      const std::string attrs = m[3].str();
      std::string key = std::regex_search(attrs, id, id_attr)
                            ? id[1].str()
                            : "#" + name + std::to_string(anonymous++);
      elements[key].parent = open.back();
      children[open.back()].push_back(key);
      if (kVoid.count(name) == 0) open.push_back(key);
    }
  }
};

class FixedZoneFormatter {
 public:
  FixedZoneFormatter() {
    f.SetFormats(SetupDateTimeFormats({}));
    f.SetTimeZone(date::locate_zone("UTC"), "UTC");
  }
  Formatter f{NumberFormat{",", 3}};
};

}  // namespace brd_test
