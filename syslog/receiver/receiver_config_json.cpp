/*
 * Turns the JSON array of listener entries into configuration records and back.
 * ReadSyslogReceiverConfig picks ReadUdp, ReadTcp or ReadTls by "type"; each starts from a default
 * record and passes one KeyReader through the shared steps ReadIntf and, for streams,
 * ReadStreamIntf. The KeyReader remembers the keys it was asked for, so NoteUnknownKeys has to
 * come after the other reads of that object. Problems are reported two ways: as lines in the
 * caller's optional notes list, and through the core note functions. The tag_invoke overloads
 * connect the readers and writers to Boost.JSON's value_to and value_from.
 */
#include "syslog/receiver/receiver_config_json.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/core_common.h"
#include "core/read_notes.h"

namespace syslog {
namespace {

namespace json = boost::json;

// Only characters of IPv4 and IPv6 literals; whether it is a valid address is found out when
// the listener opens.
bool IsAddressText(std::string_view s) {
  // A character test only: "1.2" and "dead" pass, while an empty text, a host name such as
  // "localhost" or a scoped address such as "fe80::1%eth0" does not.
  return !s.empty() && s.find_first_not_of("0123456789.:abcdefABCDEF") == std::string_view::npos;
}

// The accept test for fields bounded by nothing but their type; the conversion in
// KeyReader::Number has already refused what does not fit.
template <class T>
bool Any(T) { return true; }

constexpr std::size_t kMaxAddressLength = 45;

// The least value of a field's type: 0 for the unsigned ones.
template <class T>
T Least(const T&) {
  return std::numeric_limits<T>::min();
}

// A value as a note shows it: JSON, cut short so that a huge value does not flood the log.
std::string Shown(const json::value& v) {
  std::string text = json::serialize(v);
  // Up to 40 bytes stay whole; 41 become the first 37 and three dots, so the result never exceeds
  // 40.
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// Reads the keys of one listener object with the rules of the readers below: a key that is
// missing, of the wrong JSON type or out of range keeps the field as it was. With a notes
// list, each key that is there but not taken, and each key that no reader of the entry asks
// for, is noted with its JSON pointer, so that an administrator learns why a listener kept a
// default. Secrets are never shown. Each key asked for, and each key there but not taken, also
// goes to the thread's ReadNotes when one is open (an unknown key is no fault there).
class KeyReader {
 public:
  KeyReader(const json::object& o, std::vector<std::string>* notes, std::string pointer)
      : o_(o), notes_(notes), pointer_(std::move(pointer)) {}

  // Converts first and asks `accept` second, and writes `out` only when both succeed. For "port",
  // 70000 fails the conversion to 16 bits and 0 fails the accept test; either way the field keeps
  // its 514.
  template <class T, class Accept>
  void Number(std::string_view key, T& out, Accept accept) {
    // Asked before the lookup, so a missing key is reported as asked for too. The limits are those
    // of the type, not the narrower ones of `accept`. They travel as signed 64-bit numbers, so an
    // unsigned 64-bit field would not fit: its maximum would turn into -1.
    core::AskKey(key, core::KeyKind::kInteger, static_cast<std::int64_t>(Least(out)),
                 static_cast<std::int64_t>(std::numeric_limits<T>::max()));
    const json::value* v = Find(key);
    if (v == nullptr) return;
    // A write through the API gives a whole number as one: 23814.0 would be kept as 2.3814E4.
    if (v->is_number() && !(core::Noting() && v->is_double())) {
      if (auto r = json::try_value_to<T>(*v); r && accept(*r)) {
        out = *r;
        return;
      }
    }
    core::NoteWrongKey(key, core::KeyKind::kInteger, *v, static_cast<std::int64_t>(Least(out)),
                       static_cast<std::int64_t>(std::numeric_limits<T>::max()));
    // `out` is still untouched here, so the note names the value that stays in use.
    NotTaken(key, Shown(*v), Shown(json::value_from(out)));
  }

  void Bool(std::string_view key, bool& out) {
    core::AskKey(key, core::KeyKind::kBool);
    const json::value* v = Find(key);
    if (v == nullptr) return;
    if (v->is_bool()) {
      out = v->get_bool();
      return;
    }
    core::NoteWrongKey(key, core::KeyKind::kBool, *v);
    NotTaken(key, Shown(*v), out ? "true" : "false");
  }

  // `secret`: the value is never written to a note.
  void String(std::string_view key, std::string& out, bool secret = false) {
    core::AskKey(key, core::KeyKind::kText);
    const json::value* v = Find(key);
    if (v == nullptr) return;
    if (v->is_string()) {
      out = v->get_string();
      return;
    }
    core::NoteWrongKey(key, core::KeyKind::kText, *v);
    // The general note below would quote the refused value and the kept one, so a secret gets a
    // line with neither.
    if (secret) {
      if (notes_ != nullptr)
        notes_->push_back(fmt::format("{}/{}: not a string; ignored", pointer_, key));
      return;
    }
    NotTaken(key, Shown(*v), Shown(json::value(out)));
  }

  // Stores any text made of address characters, even one over 45 characters or one that does not
  // parse; those cases only add core notes. Other values leave `out` as it was.
  void Address(std::string_view key, std::string& out) {
    core::AskKey(key, core::KeyKind::kText);
    const json::value* v = Find(key);
    if (v == nullptr) return;
    if (v->is_string() && IsAddressText(v->get_string())) {
      // An address literal is at most 45 characters (an IPv6 address with an IPv4 tail).
      if (v->get_string().size() > kMaxAddressLength)
        core::NoteKey(key, "an IP address of at most 45 characters is required.");
      out = v->get_string();
      return;
    }
    if (v->is_string())
      core::NoteKey(key, "an IP address (digits, \".\" and \":\") is required.");
    else
      core::NoteWrongKey(key, core::KeyKind::kText, *v);
    // An empty `out` is spelled out, since a bare pair of quotes would say little in the note.
    NotTaken(key, Shown(*v), out.empty() ? "no address" : Shown(json::value(out)));
  }

  // A key that is handled elsewhere ("type", a nested object read by another reader).
  const json::value* Find(std::string_view key) {
    // Recorded even when the key is absent, which does no harm: the list is only searched for keys
    // the object has. Calling Find for its side effect alone marks a key as known. The result
    // points into the object and is null when the key is missing.
    asked_.emplace_back(key);
    return o_.if_contains(key);
  }

  // Notes every key that no call above asked for.
  void NoteUnknownKeys(std::string_view what) {
    // Call it last: a key read after this point would already have been noted as unknown.
    if (notes_ == nullptr) return;
    for (const auto& kv : o_) {
      const std::string_view key = kv.key();
      if (std::find(asked_.begin(), asked_.end(), key) != asked_.end()) continue;
      notes_->push_back(fmt::format("{}/{}: not a key of {}; ignored", pointer_, key, what));
    }
  }

  std::vector<std::string>* Notes() const { return notes_; }
  const std::string& Pointer() const { return pointer_; }

 private:
  void NotTaken(std::string_view key, std::string_view value, std::string_view kept) {
    if (notes_ == nullptr) return;
    notes_->push_back(
        fmt::format("{}/{}: {} is not valid here; {} is used", pointer_, key, value, kept));
  }

  // Held by reference, as the notes list is by pointer: both must outlive the reader. A null list
  // turns the note lines off but not the core notes.
  const json::object& o_;
  std::vector<std::string>* notes_;
  std::string pointer_;
  std::vector<std::string> asked_;
};

// Shared because both ReadIntf and ReadStreamIntf read this key. LoadConfigStreamIntfConfig runs
// the stream step alone and would otherwise miss it; for a whole entry the second read finds the
// same value.
void ReadSessionHistory(KeyReader& r, std::uint16_t& out) {
  r.Number("max_session_history", out, [](std::uint16_t v) { return v != 0; });
}

void ReadIntf(KeyReader& r, IntfConfig& cfg) {
  r.Address("addr", cfg.addr);
  if (core::Noting()) {
    // The listener opens on this address: without one, or with one that does not parse, it is
    // not created.
    boost::system::error_code ec;
    // Three cases are kept apart: no key at all, a text that looks like an address but does not
    // parse ("1.2.3.4.5"), and a value Address refused. The last leaves the address of a new
    // record empty and has its note already, hence the test for empty. The comma expression runs
    // make_address for its error code and then tests that code.
    if (r.Find("addr") == nullptr)
      core::NoteKey("addr", "an IP address to listen on (0.0.0.0 for every address) is required; "
                            "it is missing.");
    else if (!cfg.addr.empty() && (boost::asio::ip::make_address(cfg.addr, ec), ec))
      core::NoteKey("addr", "an IP address to listen on (0.0.0.0 for every address) is required.");
  }
  r.Number("port", cfg.port, [](std::uint16_t v) { return v != 0; });
  r.Number("max_msg_len", cfg.max_msg_len, [](std::uint16_t v) { return v >= 3 && v <= 65515; });
  r.Number("socket_buffer_size", cfg.socket_buffer_size,
           [](std::uint32_t v) { return v < 268435456u; });
  ReadSessionHistory(r, cfg.max_session_history);
}

void ReadStreamIntf(KeyReader& r, StreamIntfConfig& cfg) {
  // Takes the whole 32-bit range, 0 included, which switches the inactivity limit off.
  r.Number("disconnect_inactive_sec", cfg.disconnect_inactive_sec, Any<std::uint32_t>);
  r.Bool("disconnect_oldest", cfg.disconnect_oldest);
  r.Number("max_concurrent_sessions", cfg.max_concurrent_sessions,
           [](std::uint16_t v) { return v >= 1 && v <= 59999; });
  ReadSessionHistory(r, cfg.max_session_history);
  r.Bool("detect_octet_count", cfg.detect_octet_count);
  r.Bool("separate_by_cr_lf", cfg.separate_by_cr_lf);
}

TlsOptions ReadTlsOptions(const json::object& o, std::vector<std::string>* notes,
                          std::string pointer) {
  TlsOptions cfg;
  KeyReader r(o, notes, std::move(pointer));
  r.Number("min_protocol", cfg.min_protocol, [](std::int32_t v) { return v >= 0 && v <= 4; });
  r.Bool("default_workarounds", cfg.default_workarounds);
  r.String("certificate", cfg.certificate);
  // The last argument marks the value as secret, which keeps it out of the notes list.
  r.String("private_key_pwd", cfg.private_key_pwd, true);
  r.Number("client_auth", cfg.client_auth, [](std::int32_t v) { return v >= 0 && v <= 2; });
  r.Bool("allow_self_signed", cfg.allow_self_signed);
  r.String("ca_certificate", cfg.ca_certificate);
  r.Bool("match_client_ip_san", cfg.match_client_ip_san);
  r.Bool("match_client_name", cfg.match_client_name);
  r.Number("refresh_interval", cfg.refresh_interval, Any<std::int64_t>);
  r.Number("timeout", cfg.timeout, Any<std::int64_t>);
  r.NoteUnknownKeys("the TLS options");
  return cfg;
}

UdpIntfConfig ReadUdp(const json::object& o, std::vector<std::string>* notes,
                      std::string pointer) {
  UdpIntfConfig cfg;
  KeyReader r(o, notes, std::move(pointer));
  // The caller has already read "type"; asking again only marks it as known, or NoteUnknownKeys
  // would list it.
  r.Find("type");
  ReadIntf(r, cfg);
  r.NoteUnknownKeys("a udp listener");
  return cfg;
}

TcpIntfConfig ReadTcp(const json::object& o, std::vector<std::string>* notes,
                      std::string pointer) {
  TcpIntfConfig cfg;
  KeyReader r(o, notes, std::move(pointer));
  r.Find("type");
  ReadIntf(r, cfg);
  ReadStreamIntf(r, cfg);
  r.NoteUnknownKeys("a tcp listener");
  return cfg;
}

TlsIntfConfig ReadTls(const json::object& o, std::vector<std::string>* notes,
                      std::string pointer) {
  TlsIntfConfig cfg;
  // The pointer is copied here, not moved as in ReadUdp and ReadTcp, because the "tls" notes below
  // still need it.
  KeyReader r(o, notes, pointer);
  r.Find("type");
  ReadIntf(r, cfg);
  ReadStreamIntf(r, cfg);
  core::AskKey("tls", core::KeyKind::kObject);
  if (const json::value* tls = r.Find("tls")) {
    if (tls->is_object()) {
      // Declared inside this block so that it covers the reading of the nested object and ends
      // before the listener's own keys are noted again.
      core::ReadPlace place("tls");
      cfg.tls = ReadTlsOptions(tls->get_object(), notes, pointer + "/tls");
    } else {
      core::NoteWrongKey("tls", core::KeyKind::kObject, *tls);
    }
    // The line for the caller's list, separate from the core note above. cfg.tls keeps its
    // defaults in this case, as it does when the key is missing.
    if (!tls->is_object() && notes != nullptr) {
      notes->push_back(
          fmt::format("{}/tls: {} is not an object; the default TLS options are used", pointer,
                      Shown(*tls)));
    }
  }
  if (core::Noting()) {
    // The listener loads its certificate before it opens; without one it is not created.
    if (r.Find("tls") == nullptr) {
      core::NoteKey("tls", "the TLS options with the listener's \"certificate\" are required; "
                           "they are missing.");
    } else if (r.Find("tls")->is_object()) {
      core::ReadPlace place("tls");
      if (auto problem = core::CertificateNameProblem(cfg.tls.certificate))
        core::NoteKey("certificate", *problem);
    }
  }
  r.NoteUnknownKeys("a tls listener");
  return cfg;
}

}  // namespace

// Updates `cfg` in place: keys missing from the object keep what the caller had, not the defaults,
// so a port of 1514 survives an object without "port". No notes are collected, so the pointer
// stays empty.
void LoadConfigIntfConfig(const json::object& o, IntfConfig& cfg) {
  KeyReader r(o, nullptr, {});
  ReadIntf(r, cfg);
}

void LoadConfigStreamIntfConfig(const json::object& o, StreamIntfConfig& cfg) {
  KeyReader r(o, nullptr, {});
  ReadStreamIntf(r, cfg);
}

// Writes each field, defaults included. Boost.JSON keeps insertion order, so the order of these
// lines is the order of the keys in the output.
void SaveConfigIntfConfig(json::object& o, const IntfConfig& cfg) {
  o["addr"] = cfg.addr;
  o["port"] = cfg.port;
  o["max_msg_len"] = cfg.max_msg_len;
  o["socket_buffer_size"] = cfg.socket_buffer_size;
  o["max_session_history"] = cfg.max_session_history;
}

// Meant to follow SaveConfigIntfConfig on the same object, as the writers below do, so that the
// common keys come first.
void SaveConfigStreamIntfConfig(json::object& o, const StreamIntfConfig& cfg) {
  o["disconnect_inactive_sec"] = cfg.disconnect_inactive_sec;
  o["disconnect_oldest"] = cfg.disconnect_oldest;
  o["max_concurrent_sessions"] = cfg.max_concurrent_sessions;
  o["max_session_history"] = cfg.max_session_history;  // already there: keeps its place
  o["detect_octet_count"] = cfg.detect_octet_count;
  o["separate_by_cr_lf"] = cfg.separate_by_cr_lf;
}

// A value that is not an object gives the default options rather than an error; the three listener
// overloads below do the same.
TlsOptions tag_invoke(json::value_to_tag<TlsOptions>, const json::value& jv) {
  const json::object* o = jv.if_object();
  return o == nullptr ? TlsOptions() : ReadTlsOptions(*o, nullptr, {});
}

UdpIntfConfig tag_invoke(json::value_to_tag<UdpIntfConfig>, const json::value& jv) {
  const json::object* o = jv.if_object();
  return o == nullptr ? UdpIntfConfig() : ReadUdp(*o, nullptr, {});
}

TcpIntfConfig tag_invoke(json::value_to_tag<TcpIntfConfig>, const json::value& jv) {
  const json::object* o = jv.if_object();
  return o == nullptr ? TcpIntfConfig() : ReadTcp(*o, nullptr, {});
}

TlsIntfConfig tag_invoke(json::value_to_tag<TlsIntfConfig>, const json::value& jv) {
  const json::object* o = jv.if_object();
  return o == nullptr ? TlsIntfConfig() : ReadTls(*o, nullptr, {});
}

SyslogReceiverConfig ReadSyslogReceiverConfig(const json::value& jv,
                                              std::vector<std::string>* notes) {
  SyslogReceiverConfig cfg;
  const json::array* entries = jv.if_array();
  if (entries == nullptr) return cfg;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // The index is the position in the JSON array, skipped entries counted, so it can differ from
    // the position in the udp, tcp or tls list.
    const std::string pointer = fmt::format("/network/{}", i);
    const json::value& entry = (*entries)[i];
    const json::object* o = entry.if_object();
    const json::value* type = o ? o->if_contains("type") : nullptr;
    core::ReadPlace place(i);
    core::AskKey("type", core::KeyKind::kText);
    // These branches feed the core notes only; the same faults are put into the caller's list
    // further down, where the entry is also skipped.
    if (o == nullptr)
      core::NoteHere("a listener (an object) is required; it is " + core::ValueKindText(entry) +
                     ".");
    else if (type == nullptr)
      core::NoteKey("type", "\"udp\", \"tcp\" or \"tls\" is required; it is missing.");
    else if (!type->is_string() || (type->get_string() != "udp" && type->get_string() != "tcp" &&
                                    type->get_string() != "tls"))
      core::NoteKey("type", "\"udp\", \"tcp\" or \"tls\" is required.");
    // Past this test `o` cannot be null, because `type` is only set from an object; the
    // dereferences below rely on that.
    if (type == nullptr || !type->is_string()) {
      if (notes == nullptr) continue;
      if (o == nullptr)
        notes->push_back(fmt::format("{}: {} is not an object; entry ignored", pointer,
                                     Shown(entry)));
      else
        notes->push_back(fmt::format("{}/type: {}; entry ignored", pointer,
                                     type == nullptr ? std::string("missing")
                                                     : Shown(*type) + " is not a string"));
      continue;
    }
    const json::string& t = type->get_string();
    // The match is exact, so "UDP" is ignored. Entries of one kind keep their array order, and
    // bind_retry_interval keeps its default because nothing here reads it.
    if (t == "udp") cfg.udp.push_back(ReadUdp(*o, notes, pointer));
    else if (t == "tcp") cfg.tcp.push_back(ReadTcp(*o, notes, pointer));
    else if (t == "tls") cfg.tls.push_back(ReadTls(*o, notes, pointer));
    else if (notes != nullptr)
      notes->push_back(fmt::format("{}/type: {} is not \"udp\", \"tcp\" or \"tls\"; entry ignored",
                                   pointer, Shown(*type)));
  }
  return cfg;
}

SyslogReceiverConfig tag_invoke(json::value_to_tag<SyslogReceiverConfig>, const json::value& jv) {
  return ReadSyslogReceiverConfig(jv, nullptr);
}

// private_key_pwd is written just as the field holds it, so a "%name%" reference stays a
// reference. The key names must match those in ReadTlsOptions for the options to survive a round
// trip.
void tag_invoke(json::value_from_tag, json::value& jv, const TlsOptions& cfg) {
  jv = json::object{{"min_protocol", cfg.min_protocol},
                    {"default_workarounds", cfg.default_workarounds},
                    {"certificate", cfg.certificate},
                    {"private_key_pwd", cfg.private_key_pwd},
                    {"client_auth", cfg.client_auth},
                    {"allow_self_signed", cfg.allow_self_signed},
                    {"ca_certificate", cfg.ca_certificate},
                    {"match_client_ip_san", cfg.match_client_ip_san},
                    {"match_client_name", cfg.match_client_name},
                    {"refresh_interval", cfg.refresh_interval},
                    {"timeout", cfg.timeout}};
}

void tag_invoke(json::value_from_tag, json::value& jv, const UdpIntfConfig& cfg) {
  json::object o;
  o["type"] = "udp";
  SaveConfigIntfConfig(o, cfg);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const TcpIntfConfig& cfg) {
  json::object o;
  o["type"] = "tcp";
  SaveConfigIntfConfig(o, cfg);
  SaveConfigStreamIntfConfig(o, cfg);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const TlsIntfConfig& cfg) {
  json::object o;
  o["type"] = "tls";
  // Goes through the TlsOptions overload above. Set before the common fields, it puts "tls" right
  // after "type" in the output.
  o["tls"] = json::value_from(cfg.tls);
  SaveConfigIntfConfig(o, cfg);
  SaveConfigStreamIntfConfig(o, cfg);
  jv = std::move(o);
}

// Grouping by kind can move entries: a tcp entry read from index 0 with a udp one after it is
// written at index 1. bind_retry_interval is not written.
void tag_invoke(json::value_from_tag, json::value& jv, const SyslogReceiverConfig& cfg) {
  json::array a;
  for (const auto& e : cfg.udp) a.push_back(json::value_from(e));
  for (const auto& e : cfg.tcp) a.push_back(json::value_from(e));
  for (const auto& e : cfg.tls) a.push_back(json::value_from(e));
  jv = std::move(a);
}

}  // namespace syslog
