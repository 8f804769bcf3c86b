/*
 * Carries settings of a previous-version document over into the collector and server
 * configurations, which are changed in place. Most of the work is table-driven: ApplyPairs looks
 * each source up in the previous document and hands the result to the rule beside it, which writes
 * the target. Listeners take a longer path, because MergeListeners rebuilds their list element by
 * element and picks the tables by listener type. ValuesNotCarriedOver reads the previous document
 * by itself, so it can be called before or after a merge.
 */
#include "core/configuration_v6/config_merge.h"

#include <boost/json.hpp>

#include "core/configuration_v6/conversion.h"
#include "core/configuration_v6/json_pointer.h"

namespace core::v6 {

namespace json = boost::json;

namespace {

// The rule decides what a missing source does. The ConvertInt, ConvertBool and ConvertStr rows
// leave the current value alone, and so does the dynamic_originators row, but the two word lists
// use ConvertArrayAsIs and become [] when the previous document has none.
constexpr Pair kCollectorSections[] = {
    {"/core/max_config_backups", "/collector/max_config_backups", ConvertInt},
    {"/core/net_thread_count", "/collector/net_thread_count", ConvertInt},
    {"/core/default_priority", "/collector/default_priority", ConvertInt},
    {"/core/max_severity_level", "/collector/max_severity_level", ConvertInt},
    {"/core/create_originators", "/collector/originators/create_originators", ConvertBool},
    {"/queue/delay_before_retry", "/queue/delay_before_retry", ConvertInt},
    {"/queue/max_size", "/queue/max_size", ConvertInt},
    {"/queue/warn_level", "/queue/warn_level", ConvertInt},
    {"/queue/warn_reset_level", "/queue/warn_reset_level", ConvertInt},
    {"/preprocessor/utf8", "/preprocessor/utf8", ConvertBool},
    {"/preprocessor/remove_bom", "/preprocessor/remove_bom", ConvertBool},
    {"/preprocessor/remove_trailing_symbols", "/preprocessor/remove_trailing_symbols",
     ConvertBool},
    {"/preprocessor/locale", "/preprocessor/locale", ConvertStr},
    {"/core/blocked_words", "/collector/blocked_words", ConvertArrayAsIs},
    {"/core/permitted_words", "/collector/permitted_words", ConvertArrayAsIs},
    {"/core/dynamic_originators", "/collector/originators/dynamic_originators",
     ForEachOf<ConvertDynamicOriginator>},
};

// The sources are bare member names, so they are looked up directly in one element of
// "/network/interfaces", not from the document's root. The targets are pointers into the new
// listener object.
constexpr Pair kListener[] = {
    {"type", "/type", ConvertStr},
    {"addr", "/addr", ConvertStr},
    {"port", "/port", ConvertInt},
    {"max_msg_len", "/max_msg_len", ConvertInt},
    {"socket_buffer_size", "/socket_buffer_size", ConvertInt},
    {"max_session_history", "/max_session_history", ConvertInt},
};

constexpr Pair kStreamListener[] = {
    {"disconnect_inactive_sec", "/disconnect_inactive_sec", ConvertInt},
    {"disconnect_oldest", "/disconnect_oldest", ConvertBool},
    {"max_concurrent_sessions", "/max_concurrent_sessions", ConvertInt},
    {"detect_octet_count", "/detect_octet_count", ConvertBool},
    {"separate_by_cr_lf", "/separate_by_cr_lf", ConvertBool},
};

// The previous "client_validation" 0 let clients with self-signed certificates in; any other
// value, or none, checked them.
void ConvertClientValidation(const json::value* source, json::value& current,
                             std::string_view target) {
  // Stays false for a missing source or one that holds no number, so self-signed certificates are
  // let in only by an explicit zero.
  bool off = false;
  // Real JSON integers count here as well as number strings, unlike in ConvertInt: both 0 and "0"
  // give true, while 1, "1" and "true" give false.
  if (source != nullptr && (source->is_int64() || source->is_uint64()))
    off = source->is_int64() ? source->get_int64() == 0 : source->get_uint64() == 0;
  else if (const auto v = ParseBrd6Int(source))
    off = *v == 0;
  // Written in every case, so a listener that goes through this rule ends up with an explicit
  // value.
  WritePointer(current, target, off);
}

// The previous version had no check of the client's address against its certificate.
void WriteFalse(const json::value*, json::value& current, std::string_view target) {
  WritePointer(current, target, false);
}

// The sources start with "/" and are resolved from the listener element. The match_client_ip_san
// row has no real source: WriteFalse ignores the look-up result, and the row is there to write a
// constant.
constexpr Pair kTlsListener[] = {
    {"/tls/min_protocol", "/tls/min_protocol", ConvertInt},
    {"/tls/default_workarounds", "/tls/default_workarounds", ConvertBool},
    {"/tls/key_file_pwd", "/tls/private_key_pwd", ConvertStr},
    {"/tls/client_auth", "/tls/client_auth", ConvertInt},
    {"/tls/client_validation", "/tls/allow_self_signed", ConvertClientValidation},
    {"", "/tls/match_client_ip_san", WriteFalse},
    {"/tls/refresh_interval", "/tls/refresh_interval", ConvertInt},
    {"/tls/timeout", "/tls/timeout", ConvertInt},
};

// Rebuilds the current "network" list from the previous listeners, in their order.
void MergeListeners(json::value& current, const json::value& previous) {
  const json::value* interfaces = FindPointer(previous, "/network/interfaces");
  // Leaves before the current list is touched, so a previous document without an interfaces array
  // keeps the current listeners.
  if (interfaces == nullptr || !interfaces->is_array()) return;
  json::value* network = FindPointer(current, "/network");
  if (network == nullptr) {
    if (!WritePointer(current, "/network", json::array{})) return;
    // The list is looked up again after it was created, because the code below needs a pointer to
    // the value that now sits inside the document.
    network = FindPointer(current, "/network");
  }
  if (network == nullptr || !network->is_array()) return;
  json::array& listeners = network->get_array();
  // Emptied only once both arrays are known to exist. From here on the old listeners are gone,
  // even if no previous element qualifies.
  listeners.clear();
  for (const json::value& element : interfaces->get_array()) {
    if (!element.is_object()) continue;
    const json::value* t = element.get_object().if_contains("type");
    const std::string_view type = t != nullptr && t->is_string() ? t->get_string() : "";
    const bool stream = type == "tcp" || type == "tls";
    if (!stream && type != "udp") continue;
    // Each listener starts from an empty object, so a setting the previous element lacks is absent
    // from the result and is not inherited from a former listener.
    json::value listener = json::object{};
    ApplyPairs(element, listener, kListener);
    // The tables add up: a stream listener takes these pairs on top of kListener, and a TLS one
    // takes kTlsListener as well.
    if (stream) ApplyPairs(element, listener, kStreamListener);
    if (type == "tls") ApplyPairs(element, listener, kTlsListener);
    listeners.push_back(std::move(listener));
  }
}

// The previous retention counted days; the supervisor keeps hours.
void ConvertDaysToHours(const json::value* source, json::value& current, std::string_view target) {
  // "7" is written as 168. Text without a number, or a day count whose hours overflow, leaves the
  // current period as it is.
  if (const auto hours = ParseBrd6DaysAsHours(source)) WritePointer(current, target, *hours);
}

constexpr Pair kServer[] = {
    {"/archiver/retention", "/storage/supervisor/archive/keep_period", ConvertDaysToHours},
    {"/archiver/active", "/storage/supervisor/archive/enable", ConvertBool},
    {"/archiver/destination", "/storage/supervisor/archive/location", ConvertStr},
    {"/archiver/work_folder", "/storage/supervisor/archive/work_dir", ConvertStr},
    {"/archiver/password", "/storage/supervisor/archive/password", ConvertStr},
    {"/smtp_profiles", "/email_accounts", ForEachOf<ConvertSmtpProfile>},
};

}  // namespace

void MergeCollectorConfig(json::value& current, const json::value& previous) {
  ApplyPairs(previous, current, kCollectorSections);
  MergeListeners(current, previous);
}

void MergeServerConfig(json::value& current, const json::value& previous) {
  ApplyPairs(previous, current, kServer);
}

std::vector<std::string> ValuesNotCarriedOver(const json::value& previous) {
  std::vector<std::string> left_out;
  if (const json::value* interfaces = FindPointer(previous, "/network/interfaces");
      interfaces != nullptr && interfaces->is_array()) {
    const json::array& list = interfaces->get_array();
    // The index is the position in the previous list, counting elements that MergeListeners skips,
    // so it may differ from the listener's position in the current list.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (FindPointer(list[i], "/tls/fingerprints_file") != nullptr)
        left_out.push_back("/network/interfaces/" + std::to_string(i) + "/tls/fingerprints_file");
  }
  // Presence alone counts here: the value is reported whatever it holds.
  if (FindPointer(previous, "/storage/time_of_day") != nullptr)
    left_out.push_back("/storage/time_of_day");
  return left_out;
}

}  // namespace core::v6
