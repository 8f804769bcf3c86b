/*
 * Fills a current feature document from one previous forwarder object, for file, database, e-mail
 * and syslog forwarders. Each public converter passes its table to ConvertCommon, which applies
 * the shared name and active pairs, then that table, and finally replaces the filter and the
 * context. Syslog needs two more steps, for the TLS object and for the message format, which
 * depends on the composer type. The feature is expected to hold its defaults beforehand, because
 * most rules write nothing when a source is missing. SyslogForwarderRefusal shares the protocol
 * check with the conversion, so both accept the same names.
 */
#include "core/configuration_v6/forwarder_conversion.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "core/configuration_v6/conversion.h"
#include "core/configuration_v6/json_pointer.h"
#include "core/secrets.h"

namespace core::v6 {
namespace json = boost::json;
namespace {

// "name", "active"; then the kind's pairs; then "filter" and "context", each replaced by a fresh
// object even when the previous forwarder has none, so a default filter never survives.
void ConvertCommon(json::value& feature, const json::value& previous,
                   std::span<const Pair> kind_pairs) {
  static constexpr std::array<Pair, 2> kFrame{{
      {"name", "/name", ConvertStr},
      {"active", "/active", ConvertBool},
  }};
  ApplyPairs(previous, feature, kFrame);
  ApplyPairs(previous, feature, kind_pairs);

  // A missing filter gives a bare {}, whereas a previous filter that is an empty object goes
  // through ConvertFilter and gets at least "originators" and "group".
  json::value filter = json::object{};
  if (const json::value* f = LookUp(previous, "filter"); f != nullptr && f->is_object())
    ConvertFilter(*f, filter);
  WritePointer(feature, "/filter", std::move(filter));

  // The same split applies here: no previous context gives {}, and an empty one gives an object
  // with "fields" set to [].
  json::value context = json::object{};
  if (const json::value* c = LookUp(previous, "context"); c != nullptr && c->is_object())
    ConvertContext(*c, context);
  WritePointer(feature, "/context", std::move(context));
}

// The line end as hexadecimal text ("0D0A" for CR LF), decoded by the secrets store's decoder;
// written only when it decodes to something.
void ConvertLineEndings(const json::value* source, json::value& current, std::string_view target) {
  if (source == nullptr || !source->is_string()) return;
  std::string bytes = Secrets::DecodeName(source->get_string());
  // Text that decodes to nothing keeps the line end the feature already has.
  if (!bytes.empty()) WritePointer(current, target, json::string(bytes));
}

// The previous TLS protocol number (1 and below TLS 1.0, 2 TLS 1.1, 3 TLS 1.2, 4 and above
// TLS 1.3) as the current version code 10 to 13.
void ConvertTlsProtocol(const json::value* source, json::value& current, std::string_view target) {
  if (source == nullptr || !source->is_string()) return;
  const std::optional<std::int64_t> v = DecimalTextValue(source->get_string());
  // No number means no write, so the feature's own TLS version stays.
  if (!v) return;
  // "3" gives 12 and "7" gives 13. Zero and negative numbers fall into the first case and give 10.
  const std::int64_t version = *v <= 1 ? 10 : *v == 2 ? 11 : *v == 3 ? 12 : 13;
  WritePointer(current, target, version);
}

// The sources are resolved from the forwarder object, not from the document's root. A forwarder
// without "messages" ends up with an empty formatter list, because ConvertArrayAsIs writes [] for
// a missing array.
constexpr std::array<Pair, 7> kFiles{{
    {"/destination_files/dir", "/exp/dir", ConvertStr},
    {"/destination_files/subdir", "/exp/subdir", ConvertStr},
    {"/destination_files/filename", "/exp/filename", ConvertStr},
    {"/destination_files/max_file_size", "/exp/max_file_size", ConvertInt},
    {"/destination_files/max_open_files", "/exp/max_open_files", ConvertInt},
    {"/destination_files/line_endings", "/exp/line_endings", ConvertLineEndings},
    {"/destination_files/messages", "/exp/formatters", ConvertArrayAsIs},
}};

// Unlike the formatters of the file table, the commands keep the feature's default when the
// previous list is missing, since ForEach returns early without a source array.
constexpr std::array<Pair, 3> kDb{{
    {"/destination_db/connection_string", "/exp/connection_string", ConvertStr},
    {"/destination_db/per_transaction", "/exp/per_transaction", ConvertInt},
    {"/destination_db/commands", "/exp/commands", ForEachOf<ConvertDbCommand>},
}};

// "/alerts" is a member of the forwarder itself, beside "/destination_email" and not inside it.
// Its elements go through ConvertAlert, which also fills each alert's subject.
constexpr std::array<Pair, 6> kEmail{{
    {"/destination_email/smtp_profile", "/exp/emailer", ConvertStr},
    {"/destination_email/subject", "/exp/consolidated_subject", ConvertStr},
    {"/destination_email/to", "/exp/to", ConvertStr},
    {"/destination_email/between_emails", "/exp/between_emails", ConvertInt},
    {"/destination_email/alerts_per_email", "/exp/alerts_per_email", ConvertInt},
    {"/alerts", "/exp/alerts", ForEachOf<ConvertAlert>},
}};

// The current protocol name of a previous one in any letter case; nothing for any other.
std::optional<std::string_view> SyslogProtocolName(const json::value& source) {
  if (!source.is_string()) return std::nullopt;
  std::string name(source.get_string());
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The returned view refers to a string literal and not to the local `name`, so it stays valid
  // after the return.
  for (std::string_view known : {"UDP", "TCP", "TLS"})
    if (name == known) return known;
  return std::nullopt;
}

void ConvertSyslogProtocol(const json::value* source, json::value& current,
                           std::string_view target) {
  // Neither a missing protocol nor an unknown one writes anything, so in both cases the feature's
  // default protocol remains.
  if (source == nullptr) return;
  if (const auto name = SyslogProtocolName(*source))
    WritePointer(current, target, json::string(*name));
}

// The port must be a number string and octet_count the exact text "true" or "false". The TLS
// settings are not in this table because they are applied only when the previous "tls" member is
// an object.
constexpr std::array<Pair, 6> kSyslog{{
    {"/syslog_sender/server", "/exp/server", ConvertStr},
    {"/syslog_sender/port", "/exp/port", ConvertInt},
    {"/syslog_sender/local_ip", "/exp/local_ip", ConvertStr},
    {"/syslog_sender/protocol", "/exp/protocol", ConvertSyslogProtocol},
    {"/syslog_sender/octet_count", "/exp/octet_count", ConvertBool},
    {"/syslog_sender/separator", "/exp/separator", ConvertStr},
}};

// Members of the previous "/syslog_sender/tls" object.
constexpr std::array<Pair, 3> kSyslogTls{{
    {"key_file_pwd", "/exp/tls/private_key_pwd", ConvertStr},
    {"default_workarounds", "/exp/tls/default_workarounds", ConvertBool},
    {"protocol", "/exp/tls/version", ConvertTlsProtocol},
}};

// "rfc" composes RFC 5424 itself (format 2 keeps the sender's own origin, 1 writes ours); any
// other composer becomes one formatter with the previous message template.
void ConvertSyslogFormat(json::value& feature, const json::value& previous) {
  const json::value* type = LookUp(previous, "/syslog_composer/type");
  // Without a composer type the feature keeps its default format type and formatters.
  if (type == nullptr || !type->is_string()) return;
  if (type->get_string() == "rfc") {
    const json::value* fix = LookUp(previous, "/syslog_composer/fix_origin");
    // Only the string "true" counts: a JSON true, "True" or a missing member selects format 1.
    const bool fixed = fix != nullptr && fix->is_string() && fix->get_string() == "true";
    // The formatters are left as they are in this branch; only the format type is set.
    WritePointer(feature, "/exp/format_type", fixed ? 2 : 1);
    return;
  }
  const json::value* message = LookUp(previous, "/syslog_composer/message");
  // A missing or non-string message becomes an empty template, so the formatter is still written.
  json::string format = message != nullptr && message->is_string() ? message->get_string() : "";
  WritePointer(feature, "/exp/format_type", 0);
  // The whole list is replaced, so default formatters do not remain beside the converted one. The
  // empty filter is a literal and takes nothing from the previous composer.
  WritePointer(feature, "/exp/formatters",
               json::array{json::object{{"filter", ""}, {"format", std::move(format)}}});
}

}  // namespace

void ConvertFileForwarderConfig(json::value& feature, const json::value& previous) {
  ConvertCommon(feature, previous, kFiles);
}

void ConvertDbForwarderConfig(json::value& feature, const json::value& previous) {
  ConvertCommon(feature, previous, kDb);
}

void ConvertEmailAlertsConfig(json::value& feature, const json::value& previous) {
  ConvertCommon(feature, previous, kEmail);
}

std::optional<std::string> SyslogForwarderRefusal(const json::value& previous) {
  const json::value* protocol = LookUp(previous, "/syslog_sender/protocol");
  // A missing protocol is no reason to refuse. A value that is present but not a string, such as
  // the number 5, is refused, because SyslogProtocolName gives nothing for it.
  if (protocol == nullptr || SyslogProtocolName(*protocol)) return std::nullopt;
  // serialize renders a value of any kind as JSON text, which is why strings appear in quotes in
  // the message.
  return "/syslog_sender/protocol: " + json::serialize(*protocol) + " is not UDP, TCP or TLS";
}

void ConvertSyslogForwarderConfig(json::value& feature, const json::value& previous) {
  ConvertCommon(feature, previous, kSyslog);
  if (const json::value* tls = LookUp(previous, "/syslog_sender/tls");
      tls != nullptr && tls->is_object())
    ApplyPairs(*tls, feature, kSyslogTls);
  // Writes the format type and formatters under "/exp", which neither syslog table touches, so
  // this step overrides no setting written above.
  ConvertSyslogFormat(feature, previous);
}

}  // namespace core::v6
