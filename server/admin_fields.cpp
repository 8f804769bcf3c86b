#include "server/admin_fields.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "core/credential_headers.h"

namespace core {

namespace json = boost::json;

namespace {

constexpr char kProgramMessage[] =
    "Only an Administrator may set a program, a command, a file-system path or a run-as account.";
constexpr char kCredentialMessage[] =
    "Only an Administrator may set a credential or a secret reference.";
constexpr char kDestinationMessage[] =
    "Only an Administrator may change where or how a record that holds a credential connects "
    "(host, port, TLS, certificate checks, authentication, headers that name the site such as "
    "Host and X-Forwarded-Host).";
constexpr char kMaskMessage[] =
    "A field holds the credential mask, but no stored value stands behind it; enter the value.";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "%name%": the value names a stored secret and holds nothing secret itself.
bool IsSecretReference(std::string_view v) {
  return v.size() >= 3 && v.front() == '%' && v.back() == '%' &&
         v.substr(1, v.size() - 2).find('%') == std::string_view::npos;
}

bool IsPasswordKey(std::string_view key) {
  return EndsWithNoCase(key, "password") || EndsWithNoCase(key, "pwd");
}

// ---- header lines ("Name: value", CR and/or LF separated) ----

struct HeaderLine {
  std::string_view name;   // as written, before the colon
  std::string_view value;  // after the colon, as written (leading space kept)
};

// Every line, also those without a colon (name empty, value the whole line), with the separators
// between them, so that the text can be rebuilt byte for byte.
struct HeaderText {
  std::vector<HeaderLine> lines;
  std::vector<std::string_view> separators;  // separators[i] follows lines[i]
};

HeaderText SplitHeaders(std::string_view text) {
  HeaderText out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon != 0) {
      out.lines.push_back({line.substr(0, colon), line.substr(colon + 1)});
    } else {
      out.lines.push_back({{}, line});
    }
    std::size_t next = end;
    while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
    out.separators.push_back(text.substr(end, next - end));
    if (end == text.size()) break;
    start = next;
    if (start == text.size()) break;
  }
  return out;
}

std::string JoinHeaders(const std::vector<std::pair<std::string_view, std::string>>& lines,
                        const std::vector<std::string_view>& separators) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].first.empty()) {
      out.append(lines[i].first);
      out.push_back(':');
    }
    out.append(lines[i].second);
    if (i < separators.size()) out.append(separators[i]);
  }
  return out;
}

// `all`: every header value, not only the credential ones.
std::string MaskHeaders(std::string_view text, bool keep_references, bool all) {
  const HeaderText split = SplitHeaders(text);
  std::vector<std::pair<std::string_view, std::string>> lines;
  bool changed = false;
  for (const HeaderLine& line : split.lines) {
    std::string value(line.value);
    const std::string_view bare = Trim(line.value);
    if (!line.name.empty() && (all || IsCredentialHeader(line.name)) && !bare.empty() &&
        !(keep_references && IsSecretReference(bare))) {
      value = std::string(" ") + kCredentialMask;
      changed = true;
    }
    lines.emplace_back(line.name, std::move(value));
  }
  return changed ? JoinHeaders(lines, split.separators) : std::string(text);
}

// Header names that say which site or scheme a request is meant for: a shared reverse proxy,
// a CDN or name-based virtual hosts route by them, so they belong with the URL.
bool IsRoutingHeader(std::string_view name) {
  name = Trim(name);
  for (std::string_view routing : {"host", "forwarded", "x-host", "x-original-host",
                                   "x-original-url", "x-rewrite-url", "x-http-host-override"})
    if (EqualsNoCase(name, routing)) return true;
  constexpr std::string_view kForwarded = "x-forwarded-";
  return name.size() > kForwarded.size() &&
         EqualsNoCase(name.substr(0, kForwarded.size()), kForwarded);
}

// The credential header lines, or with `routing` the routing header lines, of a header text as
// (lower-case name, trimmed value), in order.
std::vector<std::pair<std::string, std::string>> HeadersOfKind(std::string_view text,
                                                               bool routing) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const HeaderLine& line : SplitHeaders(text).lines) {
    if (line.name.empty() ||
        !(routing ? IsRoutingHeader(line.name) : IsCredentialHeader(line.name)))
      continue;
    std::string name(Trim(line.name));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.emplace_back(std::move(name), std::string(Trim(line.value)));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> CredentialHeaders(std::string_view text) {
  return HeadersOfKind(text, false);
}

// Masked header values take the stored value of the first stored line of the same name; false
// when a masked line has none.
bool RestoreHeaders(json::string& wanted, std::string_view stored) {
  const HeaderText split = SplitHeaders(wanted);
  const HeaderText old = SplitHeaders(stored);
  std::vector<std::pair<std::string_view, std::string>> lines;
  bool changed = false;
  for (const HeaderLine& line : split.lines) {
    std::string value(line.value);
    if (!line.name.empty() && Trim(line.value) == kCredentialMask) {
      auto match = std::find_if(old.lines.begin(), old.lines.end(), [&](const HeaderLine& h) {
        return !h.name.empty() && EqualsNoCase(Trim(h.name), Trim(line.name));
      });
      if (match == old.lines.end()) return false;
      value = std::string(match->value);
      changed = true;
    }
    lines.emplace_back(line.name, std::move(value));
  }
  if (changed) wanted = JoinHeaders(lines, split.separators);
  return true;
}

// ---- ODBC connection strings ----

// Masks the PWD= and Password= items of an ODBC connection string; other text is kept as is.
std::string MaskConnectionString(std::string_view s, bool keep_references) {
  constexpr auto npos = std::string_view::npos;
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t eq = s.find('=', pos);
    const std::size_t semi = s.find(';', pos);
    if (eq == npos || (semi != npos && semi < eq)) {  // an item without a value
      const std::size_t end = semi == npos ? s.size() : semi + 1;
      out.append(s.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::string_view name = Trim(s.substr(pos, eq - pos));
    const std::size_t value_start = eq + 1;
    std::size_t value_end = semi == npos ? s.size() : semi;
    if (value_start < s.size() && s[value_start] == '{') {
      // A braced value may hold ';' and escapes '}' as "}}".
      std::size_t i = value_start + 1;
      while (i < s.size() && !(s[i] == '}' && (i + 1 >= s.size() || s[i + 1] != '}')))
        i += s[i] == '}' ? 2 : 1;
      value_end = std::min(s.size(), i + 1);
    }
    const std::string_view value = s.substr(value_start, value_end - value_start);
    out.append(s.substr(pos, value_start - pos));
    std::string_view bare = value;
    if (bare.size() >= 2 && bare.front() == '{' && bare.back() == '}')
      bare = bare.substr(1, bare.size() - 2);
    if ((EqualsNoCase(name, "pwd") || EqualsNoCase(name, "password")) && !bare.empty() &&
        !(keep_references && IsSecretReference(bare))) {
      out.append(kCredentialMask);
    } else {
      out.append(value);
    }
    pos = value_end;
  }
  return out;
}

struct MaskOptions {
  bool keep_references = false;
  // Connection-string items in every text, not only in "connection_string", and every header
  // value (the support archive, which leaves the machine and cannot know every file's layout).
  bool archive = false;
};

void MaskValue(json::value& v, const MaskOptions& options) {
  if (json::object* o = v.if_object()) {
    for (auto& member : *o) {
      json::value& item = member.value();
      const std::string_view key = member.key();
      if (IsPasswordKey(key)) {
        if (const json::string* s = item.if_string()) {
          if (!s->empty() && !(options.keep_references && IsSecretReference(*s)))
            item = kCredentialMask;
          continue;
        }
        if (item.is_number()) {
          item = kCredentialMask;
          continue;
        }
      }
      if (json::string* s = item.if_string()) {
        if (key == "headers") {
          std::string masked = MaskHeaders(*s, options.keep_references, options.archive);
          if (masked != std::string_view(*s)) *s = masked;
          continue;
        }
        if (key == "connection_string" || options.archive) {
          std::string masked = MaskConnectionString(*s, options.keep_references);
          if (masked != std::string_view(*s)) *s = masked;
          continue;
        }
      }
      MaskValue(item, options);
    }
  } else if (json::array* a = v.if_array()) {
    for (json::value& item : *a) MaskValue(item, options);
  } else if (json::string* s = v.if_string()) {
    if (options.archive && s->size() >= 4) {
      std::string masked = MaskConnectionString(*s, options.keep_references);
      if (masked != std::string_view(*s)) *s = masked;
    }
  }
}

// ---- restoring the mask ----

const json::value* NamedRecord(const json::value* list, const json::value& record) {
  const json::array* a = list ? list->if_array() : nullptr;
  if (a == nullptr) return nullptr;
  const json::object* o = record.if_object();
  const json::value* name = o ? o->if_contains("name") : nullptr;
  // The readers let a later record of a name replace an earlier one, so the last one counts.
  for (auto it = a->rbegin(); it != a->rend(); ++it) {
    const json::object* other = it->if_object();
    const json::value* other_name = other ? other->if_contains("name") : nullptr;
    if (name == nullptr && other_name == nullptr) return &*it;
    if (name != nullptr && other_name != nullptr && *name == *other_name) return &*it;
  }
  return nullptr;
}

bool IsRecordList(std::string_view pointer) {
  return pointer == "/email_accounts" || pointer == "/http_endpoints";
}

std::string Escaped(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<FieldRefusal> Restore(json::value& wanted, const json::value* stored,
                                    const std::string& pointer, std::string_view key) {
  if (json::string* s = wanted.if_string()) {
    const json::string* old = stored ? stored->if_string() : nullptr;
    if (IsPasswordKey(key) && *s == kCredentialMask) {
      if (old == nullptr || old->empty()) return FieldRefusal{pointer, kMaskMessage, false};
      *s = *old;
    } else if (key == "headers" && s->find(kCredentialMask) != json::string::npos) {
      if (!RestoreHeaders(*s, old ? std::string_view(*old) : std::string_view()))
        return FieldRefusal{pointer, kMaskMessage, false};
    } else if (key == "connection_string" && s->find(kCredentialMask) != json::string::npos) {
      if (old == nullptr || MaskConnectionString(*old, false) != std::string_view(*s))
        return FieldRefusal{pointer, kMaskMessage, false};
      *s = *old;
    }
    return std::nullopt;
  }
  if (json::object* o = wanted.if_object()) {
    const json::object* old = stored ? stored->if_object() : nullptr;
    for (auto& member : *o) {
      const json::value* old_item = old ? old->if_contains(member.key()) : nullptr;
      if (auto refused = Restore(member.value(), old_item, pointer + "/" + Escaped(member.key()),
                                 member.key()))
        return refused;
    }
    return std::nullopt;
  }
  if (json::array* a = wanted.if_array()) {
    const json::array* old = stored ? stored->if_array() : nullptr;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const json::value* old_item = nullptr;
      if (IsRecordList(pointer)) {
        old_item = NamedRecord(stored, (*a)[i]);
      } else if (old != nullptr && i < old->size()) {
        old_item = &(*old)[i];
      }
      if (auto refused = Restore((*a)[i], old_item, pointer + "/" + std::to_string(i), key))
        return refused;
    }
  }
  return std::nullopt;
}

// ---- what only Administrators may change ----

// A value as the readers see it: missing, null and empty texts, arrays and objects are alike.
bool IsEmpty(const json::value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (const json::string* s = v->if_string()) return s->empty();
  if (const json::array* a = v->if_array()) return a->empty();
  if (const json::object* o = v->if_object()) return o->empty();
  return false;
}

struct Field {
  std::string_view pointer;
  // The reader's default of a number that a missing key stands for (ports); none: IsEmpty.
  std::optional<std::int64_t> default_number = std::nullopt;
  // The reader's default of a switch that a missing key stands for (TLS on, peer checks).
  std::optional<bool> default_bool = std::nullopt;
};

const json::value* At(const json::value& doc, std::string_view pointer) {
  boost::system::error_code ec;
  return doc.find_pointer(pointer, ec);
}

bool SameValue(const json::value* a, const json::value* b, const Field& field) {
  if (field.default_bool) {
    // As the reader takes it: anything but a JSON boolean leaves the default.
    const bool def = *field.default_bool;
    const bool x = a != nullptr && a->is_bool() ? a->get_bool() : def;
    const bool y = b != nullptr && b->is_bool() ? b->get_bool() : def;
    return x == y;
  }
  if (field.default_number) {
    const json::value def(*field.default_number);
    if (a == nullptr) a = &def;
    if (b == nullptr) b = &def;
    return *a == *b;
  }
  if (IsEmpty(a) || IsEmpty(b)) return IsEmpty(a) && IsEmpty(b);
  return *a == *b;
}

// The fields of one kind of record, relative to the record.
struct RecordRules {
  std::vector<Field> admin_only;   // programs, commands, paths, run-as accounts
  std::vector<Field> credentials;  // credentials and the choice of a client certificate
  // Where the credential goes and how it travels there: host, URL, port, TLS on or off,
  // STARTTLS, the check of the peer's certificate and what it is checked against, the TLS
  // version, the way of authenticating.
  std::vector<Field> destinations;
  bool credential_headers = false;  // "headers" holds header lines
};

const RecordRules& ServerRootRules() {
  static const RecordRules rules{
      {{"/server/reports_dir"},
       {"/reports/out_dir"},
       {"/reports/include_dirs"},
       {"/storage/supervisor/archive/location"},
       {"/storage/supervisor/archive/work_dir"},
       {"/storage/supervisor/archive/cmd"},
       {"/storage/supervisor/archive/cmd_username"},
       {"/storage/supervisor/archive/cmd_domain"},
       {"/storage/supervisor/archive/cmd_password"},
       {"/storage/supervisor/archive/cmd_work_dir"}},
      {{"/storage/supervisor/archive/password"}, {"/ui/tls_config/private_key_pwd"}},
      {},
      false};
  return rules;
}

const RecordRules& EmailAccountRules() {
  static const RecordRules rules{{},
                                 {{"/password"}},
                                 {{"/server"},
                                  {"/port", 587},
                                  {"/secure", std::nullopt, true},
                                  {"/starttls", std::nullopt, true},
                                  {"/verify_peer", std::nullopt, true}},
                                 false};
  return rules;
}

const RecordRules& HttpEndpointRules() {
  static const RecordRules rules{
      {}, {{"/password"}}, {{"/server"}, {"/authentication", 0}}, true};
  return rules;
}

// One rule set for every feature kind: the keys do not clash between kinds, and a change of
// "kind" must not open a field of the new kind.
const RecordRules& FeatureRules() {
  static const RecordRules rules{
      {{"/exp/file"},
       {"/exp/parameters"},
       {"/exp/work_dir"},
       {"/exp/username"},
       {"/exp/domain"},
       {"/exp/password"},
       {"/exp/dir"},
       {"/exp/connection_string"},
       {"/exp/commands"}},
      {{"/exp/tls/private_key_pwd"}, {"/exp/tls/certificate"}},
      {{"/exp/server"},
       {"/exp/port", 514},
       {"/exp/protocol", 1},
       {"/exp/tls/version", 12},
       {"/exp/tls/verify_peer", std::nullopt, false},
       {"/exp/tls/ca_certificate"}},
      false};
  return rules;
}

std::string HeadersText(const json::value* record) {
  const json::value* h = record ? At(*record, "/headers") : nullptr;
  const json::string* s = h ? h->if_string() : nullptr;
  return s ? std::string(*s) : std::string();
}

bool HoldsCredential(const json::value* record, const RecordRules& rules) {
  if (record == nullptr) return false;
  for (const Field& f : rules.credentials)
    if (!IsEmpty(At(*record, f.pointer))) return true;
  return rules.credential_headers && !CredentialHeaders(HeadersText(record)).empty();
}

// `stored` null: the record is new.
std::optional<FieldRefusal> CheckRecord(const json::value* stored, const json::value& wanted,
                                        const RecordRules& rules, const std::string& prefix) {
  static const json::value kNone;
  const json::value& old = stored ? *stored : kNone;
  for (const Field& f : rules.admin_only)
    if (!SameValue(At(old, f.pointer), At(wanted, f.pointer), f))
      return FieldRefusal{prefix + std::string(f.pointer), kProgramMessage};
  for (const Field& f : rules.credentials)
    if (!SameValue(At(old, f.pointer), At(wanted, f.pointer), f))
      return FieldRefusal{prefix + std::string(f.pointer), kCredentialMessage};
  if (rules.credential_headers &&
      CredentialHeaders(HeadersText(stored)) != CredentialHeaders(HeadersText(&wanted)))
    return FieldRefusal{prefix + "/headers", kCredentialMessage};
  if (HoldsCredential(stored, rules) || HoldsCredential(&wanted, rules)) {
    for (const Field& f : rules.destinations)
      if (!SameValue(At(old, f.pointer), At(wanted, f.pointer), f))
        return FieldRefusal{prefix + std::string(f.pointer), kDestinationMessage};
    if (rules.credential_headers &&
        HeadersOfKind(HeadersText(stored), true) != HeadersOfKind(HeadersText(&wanted), true))
      return FieldRefusal{prefix + "/headers", kDestinationMessage};
  }
  return std::nullopt;
}

std::optional<FieldRefusal> CheckRecordList(const json::value& stored, const json::value& wanted,
                                            std::string_view pointer, const RecordRules& rules) {
  const json::value* list = At(wanted, pointer);
  const json::array* a = list ? list->if_array() : nullptr;
  if (a == nullptr) return std::nullopt;
  const json::value* old_list = At(stored, pointer);
  for (std::size_t i = 0; i < a->size(); ++i) {
    const json::value* old = NamedRecord(old_list, (*a)[i]);
    if (auto refused = CheckRecord(old, (*a)[i], rules,
                                   std::string(pointer) + "/" + std::to_string(i)))
      return refused;
  }
  return std::nullopt;
}

}  // namespace

void MaskCredentials(json::value& doc, bool keep_references) {
  MaskValue(doc, MaskOptions{keep_references, false});
}

std::optional<std::string> MaskConfigPasswords(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  MaskValue(v, MaskOptions{true, true});
  return json::serialize(v);
}

std::optional<FieldRefusal> RestoreMaskedCredentials(json::value& wanted,
                                                     const json::value& stored) {
  return Restore(wanted, &stored, std::string(), std::string_view());
}

std::optional<FieldRefusal> FindAdminOnlyChange(const json::value& stored,
                                                const json::value& wanted, AdminDoc doc) {
  if (doc == AdminDoc::kFeature) return CheckRecord(&stored, wanted, FeatureRules(), "");
  if (auto refused = CheckRecord(&stored, wanted, ServerRootRules(), "")) return refused;
  if (auto refused = CheckRecordList(stored, wanted, "/email_accounts", EmailAccountRules()))
    return refused;
  return CheckRecordList(stored, wanted, "/http_endpoints", HttpEndpointRules());
}

std::optional<FieldRefusal> PrepareTestRecord(json::value& record, const json::value& config,
                                              TestRecord kind, bool admin,
                                              std::string_view field) {
  const std::string_view list = kind == TestRecord::kEmailAccount ? "/email_accounts"
                                                                  : "/http_endpoints";
  const RecordRules& rules =
      kind == TestRecord::kEmailAccount ? EmailAccountRules() : HttpEndpointRules();
  const json::value* stored = NamedRecord(At(config, list), record);
  const std::string prefix = "/" + std::string(field);
  if (auto refused = Restore(record, stored, prefix, std::string_view())) return refused;
  if (admin || !HoldsCredential(&record, rules)) return std::nullopt;
  // A new record may be tried without credentials only; one that carries any must be the
  // stored record's, unchanged in what it sends and where.
  if (stored == nullptr) {
    for (const Field& f : rules.credentials)
      if (!IsEmpty(At(record, f.pointer)))
        return FieldRefusal{prefix + std::string(f.pointer), kCredentialMessage};
    return FieldRefusal{prefix + "/headers", kCredentialMessage};
  }
  return CheckRecord(stored, record, rules, prefix);
}

}  // namespace core
