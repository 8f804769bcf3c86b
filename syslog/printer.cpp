#include "syslog/printer.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "syslog/detail_receive_time.h"
#include "syslog/enclosure.h"
#include "syslog/field_dictionary.h"
#include "syslog/message.h"
#include "syslog/regex_util.h"
#include "syslog/render_limit.h"

namespace syslog {
namespace {

using detail::TimePrecision;

// Doubled braces in literal text stand for single ones.
std::string CollapseBraces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') ++i;
  }
  std::string result;
  result.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    result += out[i];
    if (out[i] == '}' && i + 1 < out.size() && out[i + 1] == '}') ++i;
  }
  return result;
}

// The next reference in `rest`: where its "{" is and where its closing "}" is. `open` is npos
// when there is none; `close` is npos when the reference is not terminated.
struct RefPos {
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
};

RefPos FindReference(std::string_view rest) {
  RefPos pos;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '{') continue;
    if (i + 1 < rest.size() && rest[i + 1] == '{') {
      ++i;  // "{{" is a literal brace
      continue;
    }
    pos.open = i;
    break;
  }
  if (pos.open == std::string_view::npos) return pos;
  bool in_mods = false;
  int level = 0;
  for (std::size_t j = pos.open + 1; j < rest.size(); ++j) {
    const char c = rest[j];
    if (!in_mods) {
      if (c == '|') {
        in_mods = true;
      } else if (c == '}') {
        pos.close = j;
        return pos;
      }
      continue;
    }
    // In the modifier section braces nest, so a default value or pattern may hold them.
    if (c == '{') {
      if (j + 1 < rest.size() && rest[j + 1] == '{') {
        ++j;
      } else {
        ++level;
      }
    } else if (c == '}') {
      if (level > 0) {
        --level;
      } else if (j + 1 < rest.size() && rest[j + 1] == '}') {
        ++j;
      } else {
        pos.close = j;
        return pos;
      }
    }
  }
  return pos;
}

Printer::Tokens SplitTokens(std::string_view ref) {
  Printer::Tokens tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = ref.find('|', start);
    tokens.push_back(ref.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return tokens;
    start = bar + 1;
  }
}

void AppendValue(std::string& out, std::string value, const printer::ModChain& chain, int depth) {
  out += chain.empty() ? value : printer::ApplyChain(chain, std::move(value), depth);
}

// One piece of an enumeration's sub-template.
struct EnumSubPart {
  enum class Kind { Text, Name, Value } kind;
  std::string text;
  printer::ModChain chain;
};

void PushFieldTextPart(std::vector<EnumSubPart>& parts, std::string_view text) {
  if (text.empty()) return;
  parts.push_back({EnumSubPart::Kind::Text, CollapseBraces(text), {}});
}

// What a dictionary modifier holds: the dictionary object from the enclosure's cache, fetched
// again by name once the enclosure has marked it outdated or let it go, so edits reach compiled
// templates. The enclosure's cache owns the object; the modifier only watches it: an entry of
// a dictionary that applies that same dictionary ("{x|KBX:d}" inside "d") is compiled into the
// dictionary, and an owning reference back would keep both alive for ever.
struct DictionaryRef {
  DictionaryRef(std::string dict_name, Enclosure& enc)
      : name(std::move(dict_name)), enclosure(enc), dictionary(enc.GetFieldDictionary(name)) {}

  // The current object; a shared reference, so a nested rendering that replaces it cannot
  // free the object its caller is still reading.
  std::shared_ptr<FieldDictionary> Current() {
    std::shared_ptr<FieldDictionary> current = dictionary.lock();
    if (!current || !current->valid) {
      current = enclosure.GetFieldDictionary(name);
      dictionary = current;
    }
    return current;
  }

  std::string name;
  Enclosure& enclosure;
  std::weak_ptr<FieldDictionary> dictionary;
};

// The fields of every message, each computed from the message, its originator or its parser.
enum class BuiltIn {
  RawMessage,
  Message,
  OriginatorId,
  OriginatorName,
  Parser,
  ParserId,
  Severity,
  Facility,
  Priority,
  SeverityNum,
  FacilityNum
};

constexpr std::string_view kBuiltInNames[] = {
    "RAW_MESSAGE", "MESSAGE",  "ORIGINATOR_ID", "ORIGINATOR_NAME", "PARSER",      "PARSER_ID",
    "SEVERITY",    "FACILITY", "PRIORITY",      "SEVERITY_NUM",    "FACILITY_NUM"};
constexpr BuiltIn kBuiltIns[] = {
    BuiltIn::RawMessage, BuiltIn::Message,  BuiltIn::OriginatorId, BuiltIn::OriginatorName,
    BuiltIn::Parser,     BuiltIn::ParserId, BuiltIn::Severity,     BuiltIn::Facility,
    BuiltIn::Priority,   BuiltIn::SeverityNum, BuiltIn::FacilityNum};
static_assert(std::size(kBuiltInNames) == std::size(kBuiltIns));

// The receive-time fields: local time (the storage's zone) or UTC, to the microsecond unless
// "_S" or "_MS" rounds it. Longer names first: a reference takes the first name it starts with.
struct TimeField {
  bool utc;
  TimePrecision precision;
};
constexpr std::string_view kTimeFieldNames[] = {
    "RECEIVED_UTC_MS", "RECEIVED_UTC_S", "RECEIVED_UTC", "RECEIVED_MS", "RECEIVED_S", "RECEIVED"};
constexpr TimeField kTimeFields[] = {
    {true, TimePrecision::Milliseconds}, {true, TimePrecision::Seconds},
    {true, TimePrecision::Microseconds}, {false, TimePrecision::Milliseconds},
    {false, TimePrecision::Seconds},     {false, TimePrecision::Microseconds}};
static_assert(std::size(kTimeFieldNames) == std::size(kTimeFields));

}  // namespace

std::span<const std::string_view> Printer::BuiltInFields() { return kBuiltInNames; }
std::span<const std::string_view> Printer::TimeFields() { return kTimeFieldNames; }

namespace printer {

Modifier KB(std::string name, Enclosure& enclosure) {
  auto ref = std::make_shared<DictionaryRef>(std::move(name), enclosure);
  return [ref](std::string value, int) -> std::string {
    const std::shared_ptr<FieldDictionary> dict = ref->Current();
    if (!dict) return {};
    if (const auto entry = dict->Entry(value)) return std::string(*entry);
    if (const auto fallback = dict->DefaultEntry()) return std::string(*fallback);
    return {};
  };
}

Modifier KBX(std::string name, Enclosure& enclosure) {
  auto ref = std::make_shared<DictionaryRef>(std::move(name), enclosure);
  return [ref](std::string value, int depth) -> std::string {
    const std::shared_ptr<FieldDictionary> dict = ref->Current();
    if (!dict) return {};
    // The entry renders one level below the reference that applies it, so a cycle through
    // dictionaries and computed fields ends at the depth limit instead of exhausting the stack.
    return dict->Render(value, ref->enclosure, depth);
  };
}

}  // namespace printer

Printer::Printer(std::string_view text, Enclosure& enclosure, SqlDialect sql) : sql_(sql) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const RefPos ref = FindReference(rest);
    if (ref.open == std::string_view::npos || ref.close == std::string_view::npos) break;
    PushTextPart(rest.substr(0, ref.open));
    const std::string_view content = rest.substr(ref.open + 1, ref.close - ref.open - 1);
    if (content.starts_with("RECEIVED")) {
      PushTimePart(content, enclosure);
    } else if (const std::size_t star = content.find("*|"); star != std::string_view::npos) {
      PushEnumFieldsPart(content.substr(star + 2), enclosure, content.substr(0, star));
    } else {
      PushFieldPart(content, enclosure);
    }
    rest = rest.substr(ref.close + 1);
  }
  PushTextPart(rest);
  parts_.shrink_to_fit();
}

Printer::Printer(Printer&& other) noexcept = default;
Printer& Printer::operator=(Printer&& other) noexcept = default;
Printer::~Printer() = default;

void Printer::PrintTo(std::string& out, int depth) const {
  std::optional<RenderLimit> own;  // a rendering outside any scope is bounded on its own
  RenderLimit* limit = RenderLimit::Active();
  if (limit == nullptr) limit = &own.emplace();
  // Every rendering counts, also one below the depth limit that runs nothing: a dictionary
  // entry with k references to its own dictionary makes about k^3 of them, all empty.
  if (!limit->ChargeParts(depth <= 1 ? 1 : 1 + parts_.size())) return;
  if (depth <= 1) {
    if (!parts_.empty()) limit->NoteDepthCut();
    return;
  }
  const std::size_t start = out.size();
  for (const Part& part : parts_) {
    part(depth - 1, out);
    if (!limit->CheckOutput(out, start)) return;
  }
}

std::string Printer::Print() const {
  std::string out;
  PrintTo(out, 5);
  return out;
}

void Printer::PushTextPart(std::string_view text) {
  if (text.empty()) return;
  parts_.emplace_back([literal = CollapseBraces(text)](int, std::string& out) { out += literal; });
}

void Printer::PushFieldPart(std::string_view ref, Enclosure& enclosure) {
  if (ref.empty()) return;
  const Tokens tokens = SplitTokens(ref);
  const std::string_view name = tokens[0];
  if (name.empty()) return;
  printer::ModChain chain = ParseMods(tokens, enclosure, sql_);
  Enclosure* enc = &enclosure;

  // The message's own parts are appended straight from its text when nothing modifies them.
  const auto message_part = [&](MessagePart Message::*member) -> Part {
    if (chain.empty())
      return [enc, member](int, std::string& out) { out += enc->Msg().View(enc->Msg().*member); };
    return [enc, member, chain = std::move(chain)](int depth, std::string& out) {
      AppendValue(out, std::string(enc->Msg().View(enc->Msg().*member)), chain, depth);
    };
  };
  // Any other built-in: a text computed from the enclosure.
  const auto text_part = [&](auto value_of) -> Part {
    return [enc, value_of, chain = std::move(chain)](int depth, std::string& out) {
      AppendValue(out, value_of(*enc), chain, depth);
    };
  };
  const auto number = [](int n) { return std::to_string(n); };

  const auto* found = std::find(std::begin(kBuiltInNames), std::end(kBuiltInNames), name);
  if (found == std::end(kBuiltInNames)) {
    parts_.push_back([enc, key = FieldKey(name), field = std::string(name),
                      chain = std::move(chain)](int depth, std::string& out) {
      AppendValue(out, enc->GetFieldValue(depth, key, field), chain, depth);
    });
    return;
  }
  switch (kBuiltIns[found - std::begin(kBuiltInNames)]) {
    case BuiltIn::RawMessage:
      parts_.push_back(message_part(&Message::raw));
      break;
    case BuiltIn::Message:
      parts_.push_back(message_part(&Message::message));
      break;
    case BuiltIn::OriginatorId:
      parts_.push_back(text_part([](Enclosure& e) { return e.OriginatorId(); }));
      break;
    case BuiltIn::OriginatorName:
      parts_.push_back(text_part([](Enclosure& e) { return e.OriginatorName(); }));
      break;
    case BuiltIn::Parser:
      parts_.push_back(text_part([](Enclosure& e) { return e.ParserName(); }));
      break;
    case BuiltIn::ParserId:
      parts_.push_back(text_part([](Enclosure& e) { return e.ParserIdText(); }));
      break;
    case BuiltIn::Severity:
      parts_.push_back(text_part([](Enclosure& e) { return e.SeverityName(e.Msg().severity); }));
      break;
    case BuiltIn::Facility:
      parts_.push_back(text_part([](Enclosure& e) { return e.FacilityName(e.Msg().facility); }));
      break;
    case BuiltIn::Priority:
      parts_.push_back(text_part(
          [number](Enclosure& e) { return number(e.Msg().facility * 8 + e.Msg().severity); }));
      break;
    case BuiltIn::SeverityNum:
      parts_.push_back(text_part([number](Enclosure& e) { return number(e.Msg().severity); }));
      break;
    case BuiltIn::FacilityNum:
      parts_.push_back(text_part([number](Enclosure& e) { return number(e.Msg().facility); }));
      break;
  }
}

void Printer::PushTimePart(std::string_view ref, Enclosure& enclosure) {
  std::size_t which = 0;
  while (!ref.starts_with(kTimeFieldNames[which])) ++which;  // "RECEIVED" ends the list
  std::string_view rest = ref.substr(kTimeFieldNames[which].size());
  const bool utc = kTimeFields[which].utc;
  const TimePrecision precision = kTimeFields[which].precision;
  std::string_view format = utc ? "%FT%TZ" : "%FT%T%z";
  if (rest.size() >= 2 && rest[0] == '|') format = rest.substr(1);
  Enclosure* enc = &enclosure;
  if (format == "%Q") {
    parts_.emplace_back([enc, utc](int, std::string& out) {
      if (utc) {
        detail::AppendReceiveCount(out, enc->Msg().time, nullptr);
      } else if (const date::time_zone* zone = enc->TimeZone()) {
        detail::AppendReceiveCount(out, enc->Msg().time, zone);
      }
    });
    return;
  }
  parts_.emplace_back([enc, utc, precision, fmt = std::string(format)](int, std::string& out) {
    const date::time_zone* zone = utc ? nullptr : enc->TimeZone();
    if (!utc && zone == nullptr) return;  // local time without a zone renders nothing
    detail::AppendReceiveTime(out, enc->Msg().time, zone, precision, fmt);
  });
}

void Printer::PushEnumFieldsPart(std::string_view sub_template, Enclosure& enclosure,
                                 std::string_view prefix) {
  if (sub_template.empty()) return;
  std::vector<EnumSubPart> subs;
  std::string_view rest = sub_template;
  while (!rest.empty()) {
    const RefPos ref = FindReference(rest);
    if (ref.open == std::string_view::npos || ref.close == std::string_view::npos) break;
    PushFieldTextPart(subs, rest.substr(0, ref.open));
    const std::string_view content = rest.substr(ref.open + 1, ref.close - ref.open - 1);
    if (content.starts_with("FIELD_NAME")) {
      subs.push_back({EnumSubPart::Kind::Name, {}, {}});
    } else if (content.starts_with("FIELD_VALUE")) {
      subs.push_back({EnumSubPart::Kind::Value, {}, ParseMods(SplitTokens(content), enclosure, sql_)});
    }
    rest = rest.substr(ref.close + 1);
  }
  PushFieldTextPart(subs, rest);

  Enclosure* enc = &enclosure;
  parts_.emplace_back([enc, prefix = std::string(prefix),
                       subs = std::make_shared<const std::vector<EnumSubPart>>(std::move(subs))](
                          int depth, std::string& out) {
    enc->ComputeContextFields();
    // Every field examined counts as a part: a template of many enumerations over a message of
    // many fields is bounded even where it renders nothing.
    RenderLimit* limit = RenderLimit::Active();
    if (limit != nullptr && !limit->ChargeParts(enc->Msg().fields.size())) return;
    // Parts, not views: a value's modifiers may add fields and so move the message's buffer.
    std::vector<std::pair<MessagePart, MessagePart>> fields;
    fields.reserve(enc->Msg().fields.size());
    for (const Message::Field& f : enc->Msg().fields) fields.emplace_back(f.name, f.value);
    const auto name_of = [enc](MessagePart p) { return enc->Msg().View(p); };
    std::sort(fields.begin(), fields.end(),
              [&](const auto& a, const auto& b) { return name_of(a.first) < name_of(b.first); });
    const std::size_t start = out.size();
    for (const auto& [name, value] : fields) {
      if (!name_of(name).starts_with(prefix)) continue;
      // Every field repeats the sub-template: bounded as one rendering.
      if (limit != nullptr && !limit->CheckOutput(out, start)) return;
      for (const EnumSubPart& sub : *subs) {
        switch (sub.kind) {
          case EnumSubPart::Kind::Text:
            out += sub.text;
            break;
          case EnumSubPart::Kind::Name:
            out += name_of(name);
            break;
          case EnumSubPart::Kind::Value:
            AppendValue(out, std::string(enc->Msg().View(value)), sub.chain, depth);
            break;
        }
      }
    }
  });
}

printer::ModChain Printer::ParseMods(const Tokens& tokens, Enclosure& enclosure,
                                     SqlDialect sql) {
  printer::ModChain chain;
  std::optional<std::string> pattern;  // set while a regular expression is being collected
  const auto append_pattern = [&](std::string_view piece) {
    if (piece.empty() || piece.back() != '/') return;
    pattern->pop_back();  // the final "/" closes the expression
    if (pattern->size() <= kMaxRegexPatternBytes)
      if (auto re = CompileWideRegex(*pattern)) chain.push_back(printer::RegexGroups(*re));
    pattern.reset();
  };
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (pattern) {
      *pattern += '|';
      *pattern += t;
      append_pattern(t);
    } else if (t.size() >= 2 && t.starts_with("r/")) {
      pattern.emplace(t.substr(2));
      append_pattern(t.substr(2));
    } else if (t.find('#') != std::string_view::npos) {
      chain.push_back(printer::Substring(t));
    } else if (!t.empty() && t[0] >= '0' && t[0] <= '9') {
      chain.push_back(printer::LimitLength(t));
    } else if (t.starts_with("KB:") || t.starts_with("FD:")) {
      if (t.size() > 3) chain.push_back(printer::KB(std::string(t.substr(3)), enclosure));
    } else if (t.starts_with("KBX:") || t.starts_with("FDX:")) {
      if (t.size() > 4) chain.push_back(printer::KBX(std::string(t.substr(4)), enclosure));
    } else if (t.size() >= 2 && t[0] == '?') {
      chain.push_back(printer::DefaultValue(std::string(t.substr(1))));
    } else if (t == "EscSQL" && sql == SqlDialect::kSqlite) {
      chain.push_back([](std::string value, int) { return printer::EscSQLite(std::move(value)); });
    } else if (printer::KeywordFunc f = printer::FindKeyword(t)) {
      chain.push_back([f](std::string value, int) { return f(std::move(value)); });
    }
  }
  return chain;
}

}  // namespace syslog
