/*
 * Checks how listener settings are read from JSON and written back, and how a listener's status
 * becomes JSON text. Reading is tolerant: a value of the wrong type or outside its range leaves
 * the default in place, and an entry without a usable type is skipped, so a bad setting shows up
 * as a default and not as an exception. Settings are read through json::value_to and, where notes
 * are wanted, through ReadSyslogReceiverConfig; the last test holds both ways to the same result.
 */
#include "syslog/receiver/receiver_config_json.h"

#include <functional>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "syslog/receiver/interface_info.h"

namespace {

namespace json = boost::json;
using namespace syslog;

// `members` is pasted straight after the type, so text that isn't empty must bring its own leading
// comma. An empty string leaves an entry with nothing but its type.
TcpIntfConfig ReadTcp(const std::string& members) {
  return json::value_to<TcpIntfConfig>(json::parse("{\"type\":\"tcp\"" + members + "}"));
}

// A refused value is replaced by the default and not clamped to the nearest limit: a max_msg_len
// of 65515 is kept, while 65516 gives 10000. A number counts by its value and not its notation, so
// 515.0 is a port and 515.5 is not.
TEST(ReceiverConfig, ValueAcceptance) {
  struct Case {
    const char* name;
    std::string members;
    // std::function and not a plain function pointer, because the last row's lambda captures `d`.
    std::function<bool(const TcpIntfConfig&)> check;
  };
  // The defaults to compare with. The last row refers to this object, so it has to outlive
  // `cases`.
  const TcpIntfConfig d;
  const Case cases[] = {
      {"port 0", R"(,"port":0)", [](auto& c) { return c.port == 514; }},
      {"port -1", R"(,"port":-1)", [](auto& c) { return c.port == 514; }},
      {"port 70000", R"(,"port":70000)", [](auto& c) { return c.port == 514; }},
      {"port as string", R"(,"port":"515")", [](auto& c) { return c.port == 514; }},
      {"port as whole float", R"(,"port":515.0)", [](auto& c) { return c.port == 515; }},
      {"port fractional", R"(,"port":515.5)", [](auto& c) { return c.port == 514; }},
      {"msg len 2", R"(,"max_msg_len":2)", [](auto& c) { return c.max_msg_len == 10000; }},
      {"msg len 3", R"(,"max_msg_len":3)", [](auto& c) { return c.max_msg_len == 3; }},
      {"msg len 65515", R"(,"max_msg_len":65515)", [](auto& c) { return c.max_msg_len == 65515; }},
      {"msg len 65516", R"(,"max_msg_len":65516)", [](auto& c) { return c.max_msg_len == 10000; }},
      {"buffer 268435456", R"(,"socket_buffer_size":268435456)",
       [](auto& c) { return c.socket_buffer_size == 2000000; }},
      {"buffer 0", R"(,"socket_buffer_size":0)", [](auto& c) { return c.socket_buffer_size == 0; }},
      {"sessions 60000", R"(,"max_concurrent_sessions":60000)",
       [](auto& c) { return c.max_concurrent_sessions == 1000; }},
      {"sessions 0", R"(,"max_concurrent_sessions":0)",
       [](auto& c) { return c.max_concurrent_sessions == 1000; }},
      {"history 0", R"(,"max_session_history":0)",
       [](auto& c) { return c.max_session_history == 1000; }},
      {"v6 address", R"(,"addr":"::1")", [](auto& c) { return c.addr == "::1"; }},
      {"zone index", R"(,"addr":"fe80::1%eth0")", [](auto& c) { return c.addr.empty(); }},
      {"leading space", R"(,"addr":" 10.0.0.1")", [](auto& c) { return c.addr.empty(); }},
      {"host name", R"(,"addr":"localhost")", [](auto& c) { return c.addr.empty(); }},
      {"allowed characters, not an address", R"(,"addr":"1.2.3")",
       [](auto& c) { return c.addr == "1.2.3"; }},
      {"stream flags", R"(,"disconnect_oldest":false,"detect_octet_count":0,"separate_by_cr_lf":false)",
       [](auto& c) {
         // The 0 given for detect_octet_count is a number and not a bool, so the default true
         // stays, while the real false values on either side of it are taken.
         return !c.disconnect_oldest && c.detect_octet_count && !c.separate_by_cr_lf;
       }},
      {"inactivity any u32", R"(,"disconnect_inactive_sec":4294967295)",
       [](auto& c) { return c.disconnect_inactive_sec == 4294967295u; }},
      {"nothing set", "", [&](auto& c) { return c == d; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.check(ReadTcp(c.members)));
  }
}

// Four of the eight entries are kept. The ports serve as labels that tell which ones: the type is
// matched with its case, so "UDP" with port 1 is dropped just like the bare 5, the missing type
// and the numeric type.
TEST(ReceiverConfig, EntriesByType) {
  const auto cfg = json::value_to<SyslogReceiverConfig>(json::parse(R"([
      {"type":"UDP","port":1}, {"type":"udp","port":2}, 5, {"port":3}, {"type":7},
      {"type":"tls","port":4}, {"type":"tcp","port":5}, {"type":"udp","port":6}])"));
  // ASSERT and not EXPECT, since the lines below index into the lists.
  ASSERT_EQ(cfg.udp.size(), 2u);
  EXPECT_EQ(cfg.udp[0].port, 2);
  EXPECT_EQ(cfg.udp[1].port, 6);
  ASSERT_EQ(cfg.tcp.size(), 1u);
  ASSERT_EQ(cfg.tls.size(), 1u);
  // An entry without a "tls" object gets the default options.
  EXPECT_TRUE(cfg.tls[0].tls == TlsOptions{});
  EXPECT_EQ(cfg.tls[0].tls.min_protocol, 3);
  EXPECT_EQ(cfg.tls[0].tls.timeout, 2000);
  // A top-level value that is not an array reads as a config without listeners.
  EXPECT_TRUE(json::value_to<SyslogReceiverConfig>(json::parse("{}")) == SyslogReceiverConfig{});
}

TEST(ReceiverConfig, TlsOptionRanges) {
  const auto tls = json::value_to<TlsIntfConfig>(json::parse(R"({"type":"tls","tls":{
      "min_protocol":5,"client_auth":-1,"certificate":"web","private_key_pwd":"%key%",
      "refresh_interval":-7,"timeout":1.5,"allow_self_signed":true}})"));
  EXPECT_EQ(tls.tls.min_protocol, 3);
  EXPECT_EQ(tls.tls.client_auth, 0);
  EXPECT_EQ(tls.tls.certificate, "web");
  // Reading keeps the %key% reference as text and does not expand it.
  EXPECT_EQ(tls.tls.private_key_pwd, "%key%");
  // Negative numbers are allowed here, unlike for client_auth.
  EXPECT_EQ(tls.tls.refresh_interval, -7);
  EXPECT_EQ(tls.tls.timeout, 2000);
  EXPECT_TRUE(tls.tls.allow_self_signed);
}

// The config keeps one list per kind, so the order between kinds is not stored: the writer puts
// udp first, then tcp, then tls, whichever list was filled first.
TEST(ReceiverConfig, WritersRoundTripGroupedByKind) {
  SyslogReceiverConfig cfg;
  TlsIntfConfig tls;
  tls.addr = "::";
  tls.port = 6514;
  tls.tls.certificate = "collector";
  tls.tls.client_auth = 2;
  tls.tls.match_client_name = true;
  cfg.tls.push_back(tls);
  TcpIntfConfig tcp;
  tcp.addr = "127.0.0.1";
  tcp.max_session_history = 7;
  tcp.disconnect_inactive_sec = 30;
  cfg.tcp.push_back(tcp);
  UdpIntfConfig udp;
  udp.addr = "0.0.0.0";
  udp.socket_buffer_size = 0;
  cfg.udp.push_back(udp);

  const json::value written = json::value_from(cfg);
  const json::array& a = written.as_array();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].at("type"), "udp");
  EXPECT_EQ(a[1].at("type"), "tcp");
  EXPECT_EQ(a[2].at("type"), "tls");
  // Comparing the exact text fixes the order of the keys and shows that settings left at their
  // defaults are written too.
  EXPECT_EQ(json::serialize(a[1]),
            R"({"type":"tcp","addr":"127.0.0.1","port":514,"max_msg_len":10000,)"
            R"("socket_buffer_size":2000000,"max_session_history":7,"disconnect_inactive_sec":30,)"
            R"("disconnect_oldest":true,"max_concurrent_sessions":1000,"detect_octet_count":true,)"
            R"("separate_by_cr_lf":true})");
  EXPECT_EQ(a[2].as_object().begin()[1].key(), "tls");
  EXPECT_TRUE(json::value_to<SyslogReceiverConfig>(written) == cfg);
}

TEST(InterfaceInfo, AppendJson) {
  InterfaceInfo listening;
  listening.name = "udp://[::]:514";
  listening.status = 0;
  listening.messages_received = 3;
  listening.octets_received = 120;
  listening.last_message_time = 15999999999;  // 1599.9999999 s
  // The text starts with a bracket to show that AppendJson adds to what is there and leaves
  // separators and the closing bracket to its caller.
  std::string text = "[";
  listening.AppendJson(text);
  // The time is cut to whole seconds and not rounded, hence 1599. A status of 0 is written as
  // "a":1.
  EXPECT_EQ(text, R"([{"n":"udp://[::]:514","a":1,"e":"","mr":3,"or":120,"md":0,"od":0,)"
                  R"("mi":0,"oi":0,"l":1599,"cc":0,"mc":0})");

  // The status stays at its default, which is written as "a":0.
  InterfaceInfo failed;
  failed.name = "10.0.0.1:514";
  // Quotes, backslashes and a line break must be escaped, or the parse below throws.
  failed.error = "bind \"10.0.0.1\" failed: C:\\path\nnext line";
  std::string out;
  failed.AppendJson(out);
  const json::value v = json::parse(out);
  EXPECT_EQ(v.at("a"), 0);
  EXPECT_EQ(v.at("e").as_string(), failed.error);
  EXPECT_EQ(v.at("cc"), 0);
  EXPECT_EQ(v.at("mc"), 0);
}

}  // namespace

namespace {

// The number in a note's path is the entry's position in the input array, counted from 0. A bad
// setting costs only that setting, while a missing or unknown type costs the whole entry.
TEST(ReceiverConfig, NotesNameTheEntryAndKeyOfWhatIsNotTaken) {
  struct Case {
    const char* name;
    std::string network;
    std::vector<std::string> notes;  // each the start of one note, in order
    std::size_t udp, tcp, tls;       // the listeners the reader keeps all the same
  };
  const Case cases[] = {
      {"clean entries", R"([{"type":"udp","addr":"127.0.0.1","port":515},{"type":"tcp"}])", {}, 1, 1,
       0},
      {"port as string", R"([{"type":"udp","port":"514"}])",
       {R"(/network/0/port: "514" is not valid here; 514 is used)"}, 1, 0, 0},
      {"port out of range", R"([{"type":"tcp"},{"type":"udp","port":70000}])",
       {"/network/1/port: 70000 is not valid here; 514 is used"}, 1, 1, 0},
      {"misspelled key", R"([{"type":"udp","prot":515}])",
       {"/network/0/prot: not a key of a udp listener; ignored"}, 1, 0, 0},
      {"stream key on udp", R"([{"type":"udp","disconnect_oldest":false}])",
       {"/network/0/disconnect_oldest: not a key of a udp listener; ignored"}, 1, 0, 0},
      {"misspelled type", R"([{"type":"upd","port":515},{"type":"udp"}])",
       {R"(/network/0/type: "upd" is not "udp", "tcp" or "tls"; entry ignored)"}, 1, 0, 0},
      {"no type", R"([{"port":515}])", {"/network/0/type: missing; entry ignored"}, 0, 0, 0},
      {"not an object", R"([5])", {"/network/0: 5 is not an object; entry ignored"}, 0, 0, 0},
      {"bad address", R"([{"type":"tcp","addr":"host.example"}])",
       {R"(/network/0/addr: "host.example" is not valid here; no address is used)"}, 0, 1, 0},
      {"nested TLS option", R"([{"type":"tls","tls":{"client_auth":7,"certificat":"x"}}])",
       {"/network/0/tls/client_auth: 7 is not valid here; 0 is used",
        "/network/0/tls/certificat: not a key of the TLS options; ignored"},
       0, 0, 1},
      {"secret never shown", R"([{"type":"tls","tls":{"private_key_pwd":12345678}}])",
       {"/network/0/tls/private_key_pwd: not a string; ignored"}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::value network = json::parse(c.network);
    std::vector<std::string> notes;
    const SyslogReceiverConfig cfg = ReadSyslogReceiverConfig(network, &notes);
    // The notes change nothing of what is read.
    EXPECT_EQ(cfg, json::value_to<SyslogReceiverConfig>(network));
    EXPECT_EQ(cfg.udp.size(), c.udp);
    EXPECT_EQ(cfg.tcp.size(), c.tcp);
    EXPECT_EQ(cfg.tls.size(), c.tls);
    // Must stop here on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(notes.size(), c.notes.size()) << (notes.empty() ? "" : notes.front());
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i], c.notes[i]);
    // Other notes quote the refused value; the one for private_key_pwd must not, even when the
    // value is a number.
    for (const std::string& note : notes) EXPECT_EQ(note.find("12345678"), std::string::npos);
  }
}

}  // namespace
