#pragma once
// The previous version's TLS material, named by file paths, copied into this machine's
// certificate store: the collector's TLS listeners and the syslog forwarders' client
// certificates. The converted configurations then name the stored entries. A dry run makes
// every check of the store's import (sizes, texts, room) and only leaves out the write.
// One Brd6CertImportState serves a whole run (the forwarder step, then the collector step), so
// a pair used twice is stored once. A dry run chooses, counts and logs the same names but writes
// nothing. Every problem costs only the listener or forwarder that named the files.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "Manager/MigrateFromBrd6/log_sink.h"
#include "core/configuration_v6/json_pointer.h"

namespace brd6 {

struct Brd6CertImportState {
  std::map<std::string, std::string> sources;  // source key -> store name chosen in this run
  std::set<std::string> names;                 // store names chosen in this run
  std::int32_t imported = 0;                   // entries imported (dry run: would be)
  std::int32_t skipped = 0;                    // sources skipped or failed
  std::int32_t added = 0;  // new store entries written (dry run: that would be written)
};

// The longest store name.
inline constexpr std::size_t kMaxCertificateNameBytes = 128;

// "CERT|KEY": the two resolved paths as they are. Paths here are case-sensitive, and the
// previous version's paths were already matched to the copied files' own case, so two files
// never share a key.
std::string CertificateSourceKey(std::string_view cert_path, std::string_view key_path);

// The file's stem with every byte outside A-Z, a-z, 0-9, "-" and "_" made "_", cut to 128 bytes.
std::string CertificateBaseName(std::string_view file_name);

// The first of base, base_1 … base_9998 that is free or already holds exactly `combined`
// (certificate, line feed, key: what the store writes); "imported" stands for an unusable base.
// Empty when none is, or a candidate would exceed 128 bytes.
std::string UniqueCertificateName(std::string_view base, std::string_view combined,
                                  const Brd6CertImportState& state);

// Stores the pair named by the previous configuration (Windows paths, mapped into the copied
// data folder or through the path map) and returns its store name, or "" when there is none or
// it was skipped.
std::string ImportTlsCertificatePair(std::string_view cert_file, std::string_view key_file,
                                     bool dry_run, const LogSink& log, Brd6CertImportState& state);

// The TLS listeners of the previous "/network/interfaces", matched to the converted "network"
// entries by position among the udp, tcp and tls listeners; "/tls/certificate" is set on each
// converted TLS listener whose pair was imported.
void ImportCollectorTlsCertificates(boost::json::value& converted,
                                    const boost::json::value& previous, bool dry_run,
                                    const LogSink& log, Brd6CertImportState& state);

// A syslog forwarder's client certificate ("/syslog_sender/tls/cert_file" and "key_file") into
// the feature's "/exp/tls/certificate".
void ImportForwarderTlsCertificate(boost::json::value& feature, const boost::json::value& forwarder,
                                   bool dry_run, const LogSink& log, Brd6CertImportState& state);

// How a previous TLS listener validated its clients ("client_validation"): 1 against a CA file,
// 2 against a CA folder, 3 against the default CA path, anything else not at all. An integer, or
// a text read as a decimal integer from its start; -1 when neither.
std::int64_t Brd6ClientValidation(const boost::json::value* value);

// The first of base, base_1 … base_9998 that is free of both kinds of entry or already holds
// exactly `ca_text` as a CA entry; "imported_ca" stands for an unusable base.
std::string UniqueCaCertificateName(std::string_view base, std::string_view ca_text,
                                    const Brd6CertImportState& state);

// Stores CA certificate text as a CA entry, named after its first certificate's display name
// (else `base`, else "imported_ca"); `source` names it in the log. Its store name, or "".
std::string ImportCaCertificateText(std::string_view ca_text, std::string_view base,
                                    std::string_view source, bool dry_run, const LogSink& log,
                                    Brd6CertImportState& state);

// A previous CA file, or every CA certificate file (.pem, .crt, .cer) directly in a previous CA
// folder as one bundle, into the store; its store name, or "".
std::string ImportCaFile(std::string_view ca_file, bool dry_run, const LogSink& log,
                         Brd6CertImportState& state);
std::string ImportCaFolder(std::string_view ca_folder, bool dry_run, const LogSink& log,
                           Brd6CertImportState& state);

// The previous TLS listeners' client validation as the converted listeners' "/tls/ca_certificate".
void ImportCollectorTlsClientTrust(boost::json::value& converted,
                                   const boost::json::value& previous, bool dry_run,
                                   const LogSink& log, Brd6CertImportState& state);

// Calls `action(previous listener, converted listener)` for each previous TLS listener that has
// its converted counterpart. Only udp, tcp and tls listeners were converted, one each, in order,
// so every one of them moves the position; other entries do not.
template <class Action>
void ForEachTlsListener(const boost::json::value& previous, boost::json::value& converted,
                        Action&& action) {
  const boost::json::value* old_list = core::v6::FindPointer(previous, "/network/interfaces");
  boost::json::value* new_list = core::v6::FindPointer(converted, "/network");
  if (old_list == nullptr || new_list == nullptr || !old_list->is_array() ||
      !new_list->is_array())
    return;
  boost::json::array& targets = new_list->get_array();
  std::size_t i = 0;
  for (const boost::json::value& listener : old_list->get_array()) {
    if (!listener.is_object()) continue;
    const boost::json::value* type = listener.get_object().if_contains("type");
    if (type == nullptr || !type->is_string()) continue;
    const boost::json::string& t = type->get_string();
    if (t != "udp" && t != "tcp" && t != "tls") continue;
    if (t == "tls" && i < targets.size()) action(listener, targets[i]);
    ++i;
  }
}

}  // namespace brd6
