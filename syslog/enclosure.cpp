#include "syslog/enclosure.h"

#include <boost/json.hpp>
#include <optional>

#include "storage/index_intf.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "syslog/context.h"
#include "syslog/field_collection.h"
#include "syslog/field_dictionary.h"
#include "syslog/filter_list.h"
#include "syslog/originator.h"
#include "syslog/parser.h"
#include "syslog/parser_compiler.h"
#include "syslog/render_limit.h"

namespace syslog {

namespace {

// The depth computed fields are rendered at when all are computed at once: the top, where a
// value is as whole as the depth rule lets it be.
constexpr int kComputeDepth = 5;

namespace json = boost::json;

constexpr std::array<std::string_view, Enclosure::kSeverityCount> kSeverityNames = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug"};

constexpr std::array<std::string_view, Enclosure::kFacilityCount> kFacilityNames = {
    "kernel",
    "user-level",
    "mail system",
    "system daemons",
    "security/authorization",
    "syslogd",
    "line printer subsystem",
    "network news subsystem",
    "UUCP subsystem",
    "clock daemon",
    "security/authorization",
    "FTP daemon",
    "NTP subsystem",
    "log audit",
    "log alert",
    "clock daemon",
    "local0",
    "local1",
    "local2",
    "local3",
    "local4",
    "local5",
    "local6",
    "local7"};

const std::string kNoName;

// Applies a names setting (a JSON array of strings) to `names`; anything else changes nothing.
template <std::size_t N>
void ApplyNames(std::string_view json_text, const std::array<std::string_view, N>& defaults,
                std::array<std::string, N>& names) {
  if (json_text.empty()) json_text = "[]";
  boost::system::error_code ec;
  const json::value value = json::parse(json_text, ec);
  if (ec || !value.is_array()) return;
  const json::array& array = value.get_array();
  for (const json::value& element : array)
    if (!element.is_string()) return;
  for (std::size_t i = 0; i < N; ++i) {
    if (i < array.size())
      names[i].assign(array[i].get_string().data(), array[i].get_string().size());
    else
      names[i].assign(defaults[i]);
  }
}

// Marks every cached entry of a table stale once its counter moved.
template <class Cache>
void MarkStale(Cache& cache) {
  for (auto& entry : cache) entry.second->valid = false;
}

}  // namespace

const std::array<std::string_view, Enclosure::kSeverityCount>& DefaultSeverityNames() {
  return kSeverityNames;
}

const std::array<std::string_view, Enclosure::kFacilityCount>& DefaultFacilityNames() {
  return kFacilityNames;
}

Enclosure::Enclosure(strg::IndexIntf* index) : index_(index) {
  for (int i = 0; i < kSeverityCount; ++i) severity_names_[i].assign(kSeverityNames[i]);
  for (int i = 0; i < kFacilityCount; ++i) facility_names_[i].assign(kFacilityNames[i]);
  if (index_) {
    time_zone_ = index_->GetTimeZone();
    Refresh();
  }
}

// The attached context and the cached parsers hold printers compiled against this enclosure:
// release them before the message and names they read.
Enclosure::~Enclosure() {
  context_.reset();
  parser_.reset();
  parsers_.clear();
}

void Enclosure::Refresh() {
  if (!index_) return;
  // True when the counter of `table` moved; an error keeps the old stamp.
  auto moved = [this](std::string_view table, std::int64_t& stamp) {
    auto counter = index_->GetChanges(table);
    if (!counter || *counter == stamp) return false;
    stamp = *counter;
    return true;
  };
  if (moved("FL", fl_stamp_)) MarkStale(filter_lists_);
  if (moved("FC", fc_stamp_)) MarkStale(field_collections_);
  if (moved("FD", fd_stamp_)) MarkStale(field_dictionaries_);
  if (moved("Originators", originators_stamp_)) MarkStale(originators_);
  if (moved("Parsers", parsers_stamp_)) MarkStale(parsers_);
  if (moved("Settings", settings_stamp_)) {
    if (auto severities = index_->GetSetting("Severities")) SetSeverityNames(*severities);
    if (auto facilities = index_->GetSetting("Facilities")) SetFacilityNames(*facilities);
  }
}

void Enclosure::Load(const strg::Message& stored) {
  all_fields_ = false;
  FindOriginator(stored.originator);
  FindParser();
  if (!originator_ || !originator_->enabled || !parser_) return;

  message_.Reset(stored.text, stored.time, stored.severity, stored.facility);
  // Holding the parser here keeps it alive even if a section reaches back into the enclosure.
  const std::shared_ptr<syslog::Parser> parser = parser_;
  for (const Parser::Section& section : parser->sections)
    if (!section(message_)) break;
  if (parser->context) parser->context->GetExtractor().Apply(message_, "");
  if (context_) context_->GetExtractor().Apply(message_, "");
}

void Enclosure::FindOriginator(std::int64_t index) {
  originator_.reset();
  auto it = originators_.find(index);
  if (it != originators_.end()) {
    if (it->second->valid) {
      originator_ = it->second;
      return;
    }
    if (!index_) return;
    auto loaded = index_->LoadOriginator(it->second->stamp, index);
    if (!loaded) return;
    if (*loaded) {
      (*loaded)->valid = true;
      it->second = std::move(*loaded);
    } else {
      it->second->valid = true;  // the row did not change
    }
    originator_ = it->second;
    return;
  }
  if (!index_) return;
  auto loaded = index_->LoadOriginator(-1, index);
  if (!loaded || !*loaded) return;
  (*loaded)->valid = true;
  originator_ = *loaded;
  originators_.emplace(index, std::move(*loaded));
}

void Enclosure::FindParser() {
  parser_.reset();
  if (!originator_) return;
  const std::int64_t id = originator_->parser;
  auto it = parsers_.find(id);
  if (it != parsers_.end()) {
    if (it->second->valid) {
      parser_ = it->second;
      return;
    }
    if (!index_) return;
    auto loaded = index_->LoadParser(it->second->stamp, id);
    if (!loaded) return;
    if (*loaded && (*loaded)->stamp != it->second->stamp)
      it->second = CompileParser(**loaded, *this);
    else
      it->second->valid = true;  // the definition did not change
    parser_ = it->second;
    return;
  }
  if (!index_) return;
  auto loaded = index_->LoadParser(-1, id);
  if (!loaded || !*loaded) return;
  parser_ = CompileParser(**loaded, *this);
  parsers_.emplace(id, parser_);
}

void Enclosure::SetContext(const strg::ContextCfg& cfg) {
  context_ = std::make_shared<Context>(cfg, *this);
}

template <class T>
std::shared_ptr<T> Enclosure::GetNamedBlob(std::string_view kind, NameCache<T>& cache,
                                           std::string_view name) {
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(std::string(name), std::make_shared<T>("")).first;
  if (!index_) return it->second;

  std::string content;
  auto stamp = index_->LoadNamedBlob(kind, it->second->stamp, name, content);
  if (!stamp) return it->second;  // no such blob or a failing index: keep what we have
  if (*stamp == it->second->stamp) {
    it->second->valid = true;
    return it->second;
  }
  auto fresh = std::make_shared<T>(std::move(content));
  fresh->stamp = *stamp;
  it->second->valid = false;  // holders of the old object come back for this one
  it->second = fresh;
  return fresh;
}

std::shared_ptr<FilterList> Enclosure::GetFilterList(std::string_view name) {
  return GetNamedBlob("FL", filter_lists_, name);
}

std::shared_ptr<FieldCollection> Enclosure::GetFieldCollection(std::string_view name) {
  return GetNamedBlob("FC", field_collections_, name);
}

std::shared_ptr<FieldDictionary> Enclosure::GetFieldDictionary(std::string_view name) {
  return GetNamedBlob("FD", field_dictionaries_, name);
}

std::string Enclosure::GetFieldValue(int depth, std::uint64_t key, std::string_view name) {
  std::optional<RenderLimit> own;  // a value rendered outside any scope is bounded on its own
  RenderLimit* limit = RenderLimit::Active();
  if (limit == nullptr) limit = &own.emplace();
  std::string value;
  if (const Message::Field* field = message_.FindField(key, name)) {
    value.assign(message_.View(field->value));
    // A value appended after the stored text (a computed field's, mostly) counts at every
    // read, as a modifier's value does where it is made: read again and again, it would
    // otherwise cost what no bound charges.
    if (field->value.length != 0 && field->value.offset >= message_.raw.length)
      limit->ChargeValue(value);
    return value;
  }
  // Held locally: a computed field's template may reach code that replaces either context.
  const std::shared_ptr<Context> attached = context_;
  const std::shared_ptr<Context> parser_context = parser_ ? parser_->context : nullptr;

  // "coll.user": a field that applying the collection "coll" may set.
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && dot + 1 != name.size()) {
    const std::string_view prefix = name.substr(0, dot);
    if ((attached && attached->ResolveCollection(prefix, *this)) ||
        (parser_context && parser_context->ResolveCollection(prefix, *this))) {
      message_.GetField(key, name, value);
      return value;
    }
  }
  const std::size_t depth_cuts = limit->DepthCuts();
  if ((attached && attached->PrintField(depth, key, name, value)) ||
      (parser_context && parser_context->PrintField(depth, key, name, value))) {
    // Stored in the message, so the next read finds it without rendering again; a stored
    // value counts as work of the message like a modifier's. A value that is not whole (the
    // depth limit left out a part of it somewhere below the top, or a bound stopped the scope)
    // is only this reference's: a reference from nearer the top renders it again.
    const bool whole = depth >= kComputeDepth || limit->DepthCuts() == depth_cuts;
    if (whole && limit->ChargeValue(value))
      message_.SetFieldText(key, name, value);
  }
  return value;
}

void Enclosure::ComputeContextFields() {
  if (all_fields_) return;
  // Set first: a computed field whose template lists all fields would otherwise start this
  // again from inside, at full depth, without end; it lists the fields computed so far.
  all_fields_ = true;
  for (const std::shared_ptr<Context>& context :
       {context_, parser_ ? parser_->context : std::shared_ptr<Context>()}) {
    if (!context) continue;
    context->ApplyCollections(*this);
    for (const Context::ComputedField& field : context->ComputedFields())
      GetFieldValue(kComputeDepth, field.key, field.name);
  }
}

const std::string& Enclosure::SeverityName(int severity) const {
  if (severity < 0 || severity >= kSeverityCount) return kNoName;
  return severity_names_[severity];
}

const std::string& Enclosure::FacilityName(int facility) const {
  if (facility < 0 || facility >= kFacilityCount) return kNoName;
  return facility_names_[facility];
}

void Enclosure::SetSeverityNames(std::string_view json_text) {
  ApplyNames(json_text, kSeverityNames, severity_names_);
}

void Enclosure::SetFacilityNames(std::string_view json_text) {
  ApplyNames(json_text, kFacilityNames, facility_names_);
}

std::string Enclosure::ParserName() const { return parser_ ? parser_->name : std::string(); }

std::string Enclosure::ParserIdText() const {
  return originator_ ? std::to_string(originator_->parser) : std::string();
}

std::string Enclosure::OriginatorId() const {
  return originator_ ? originator_->id : std::string();
}

std::string Enclosure::OriginatorName() const {
  return originator_ ? originator_->name : std::string();
}

}  // namespace syslog
