// The Network page's rules without a display: values that fail their check keep the previous
// one, the shared TCP/TLS address warning, the once-per-save certificate offer, the kind taken
// from the listener object, the TLS rows shown for the client-certificate settings and the
// texts of the timeout and allowed-count rows.

#include "Manager/Settings/network_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A listener whose rows hold `values`; it keeps its record as the page's categories do.
class FakeListener : public sets::INetworkListener {
 public:
  // Takes a TLS record whatever the kind, because it holds the fields that the UDP and TCP records
  // need as well.
  FakeListener(sets::ListenerKind kind, syslog::TlsIntfConfig record)
      : kind_(kind), record_(std::move(record)) {}

  sets::ListenerKind Kind() const override { return kind_; }
  syslog::UdpIntfConfig TakeUdp() override {
    syslog::UdpIntfConfig out;
    // Assigning through the base reference copies just the part shared by the kinds; the remaining
    // UDP fields keep their initial values.
    static_cast<syslog::IntfConfig&>(out) = record_;
    return out;
  }
  syslog::TcpIntfConfig TakeTcp() override {
    syslog::TcpIntfConfig out;
    // Copies one level more than TakeUdp does: the stream settings too, but not the TLS options.
    static_cast<syslog::StreamIntfConfig&>(out) = record_;
    return out;
  }
  syslog::TlsIntfConfig TakeTls() override { return record_; }
  // The password is derived from the name, "gen-cert" giving "%gen-cert-pwd%", so a test can tell
  // that a certificate arrived through this call.
  void SetCertificate(const std::string& name) override {
    record_.tls.certificate = name;
    record_.tls.private_key_pwd = "%" + name + "-pwd%";
  }

 private:
  sets::ListenerKind kind_;
  syslog::TlsIntfConfig record_;
};

// Starts from the defaults, which name no certificate; a test that wants no offer has to set one
// itself.
syslog::TlsIntfConfig Listener(const std::string& addr, std::uint16_t port) {
  syslog::TlsIntfConfig record = sets::DefaultTlsListener();
  record.addr = addr;
  record.port = port;
  return record;
}

TEST(NetworkRules, FailedValuesKeepThePreviousOne) {
  syslog::TcpIntfConfig loaded = sets::DefaultTcpListener();
  loaded.addr = "10.0.0.1";
  loaded.port = 1514;
  loaded.max_msg_len = 2048;
  loaded.socket_buffer_size = 4096;
  loaded.max_concurrent_sessions = 20;
  loaded.max_session_history = 50;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the generic lambdas below capture nothing.
    void (*edit)(sets::InterfaceValues&, sets::StreamValues&);
  };
  // Several cases sit one step outside a limit: length 2 and 65516, buffer 268435456, connections
  // 60000. Port 70000 must be refused before it is narrowed, as 16 bits would turn it into 4464.
  const Case cases[] = {
      {"address with g", [](auto& i, auto&) { i.addr = "10.0.0.g"; }},
      {"empty address", [](auto& i, auto&) { i.addr.clear(); }},
      {"address with blank", [](auto& i, auto&) { i.addr = "10.0.0.1 "; }},
      {"port 0", [](auto& i, auto&) { i.port = 0; }},
      {"port beyond 16 bits", [](auto& i, auto&) { i.port = 70000; }},
      {"length 2", [](auto& i, auto&) { i.max_msg_len = 2; }},
      {"length 65516", [](auto& i, auto&) { i.max_msg_len = 65516; }},
      {"buffer 268435456", [](auto& i, auto&) { i.socket_buffer_size = 268435456; }},
      {"negative buffer", [](auto& i, auto&) { i.socket_buffer_size = -1; }},
      {"connections 0", [](auto&, auto& s) { s.max_concurrent_sessions = 0; }},
      {"connections 60000", [](auto&, auto& s) { s.max_concurrent_sessions = 60000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syslog::TcpIntfConfig record = loaded;
    // The same way as on the page: values are read from the record, edited, then applied to that
    // record, which still holds the previous values to fall back on.
    sets::InterfaceValues iv = sets::InterfaceValuesOf(record);
    sets::StreamValues sv = sets::StreamValuesOf(record);
    c.edit(iv, sv);
    sets::ApplyInterfaceValues(iv, record);
    sets::ApplyStreamValues(sv, record);
    EXPECT_EQ(record, loaded);
  }
  // The edges that pass.
  syslog::TcpIntfConfig record = loaded;
  // The accepted neighbours of the refused values: the highest port, the shortest length and the
  // largest buffer, along with an IPv6 address.
  sets::ApplyInterfaceValues({"::1", 65535, 3, 268435455}, record);
  sets::ApplyStreamValues({59999, 0, 0, 0, 30}, record);
  EXPECT_EQ(record.addr, "::1");
  EXPECT_EQ(record.port, 65535);
  EXPECT_EQ(record.max_msg_len, 3);
  EXPECT_EQ(record.socket_buffer_size, 268435455u);
  EXPECT_EQ(record.max_concurrent_sessions, 59999);
  EXPECT_FALSE(record.disconnect_oldest || record.detect_octet_count || record.separate_by_cr_lf);
  EXPECT_EQ(record.disconnect_inactive_sec, 30u);
  EXPECT_EQ(record.max_session_history, 50) << "a field without a row stays as loaded";
  // The opposite ends: the lowest port, the longest length and a buffer of 0, which is accepted
  // although -1 is not.
  sets::ApplyInterfaceValues({"0.0.0.0", 1, 65515, 0}, record);
  EXPECT_EQ(record.max_msg_len, 65515);
  EXPECT_EQ(record.socket_buffer_size, 0u);
}

TEST(NetworkRules, TlsValuesKeepWhatHasNoRow) {
  syslog::TlsOptions options;
  options.default_workarounds = false;
  options.refresh_interval = 60;
  options.timeout = 5000;
  options.min_protocol = 0;
  // Taken from the options before the edits, so that applying the values writes back unedited
  // fields as they were.
  sets::TlsValues values = sets::TlsValuesOf(options);
  // Blanks and characters outside ASCII must come through unchanged.
  values.private_key_pwd = "päss wörd ✓";
  values.ca_certificate = "ca";
  values.match_client_name = 1;
  sets::ApplyTlsValues(values, options);
  EXPECT_FALSE(options.default_workarounds);
  EXPECT_EQ(options.refresh_interval, 60);
  EXPECT_EQ(options.timeout, 5000);
  EXPECT_EQ(options.min_protocol, 0);
  EXPECT_EQ(options.private_key_pwd, "päss wörd ✓");
  EXPECT_EQ(options.ca_certificate, "ca");
  EXPECT_TRUE(options.match_client_name);
  EXPECT_FALSE(options.match_client_ip_san);
}

// The warning needs three things: validation on, two stream listeners, and the same address and
// port. TCP and TLS count against each other because both listen on TCP ports, whereas UDP ports
// are separate.
TEST(NetworkRules, DuplicateWarningOnlyForSharedStreamPairsWhenValidating) {
  using K = sets::ListenerKind;
  struct Case {
    const char* what;
    std::vector<std::pair<K, syslog::TlsIntfConfig>> listeners;
    bool validate;
    bool duplicate;
  };
  const Case cases[] = {
      {"TCP and TLS on one pair",
       {{K::Tcp, Listener("0.0.0.0", 6514)}, {K::Tls, Listener("0.0.0.0", 6514)}}, true, true},
      {"two TLS on one pair",
       {{K::Tls, Listener("0.0.0.0", 6514)}, {K::Tls, Listener("0.0.0.0", 6514)}}, true, true},
      {"two TCP on 514, different addresses",
       {{K::Tcp, Listener("0.0.0.0", 514)}, {K::Tcp, Listener("127.0.0.1", 514)}}, true, false},
      {"UDP and TCP on one pair",
       {{K::Udp, Listener("0.0.0.0", 514)}, {K::Tcp, Listener("0.0.0.0", 514)}}, true, false},
      {"shared pair without validate",
       {{K::Tcp, Listener("0.0.0.0", 6514)}, {K::Tls, Listener("0.0.0.0", 6514)}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FakeListener> fakes;
    for (const auto& [kind, record] : c.listeners) {
      syslog::TlsIntfConfig with_cert = record;
      // With a certificate on each listener there is no reason for an offer, so the count below
      // must stay 0 even when validating.
      with_cert.tls.certificate = "server";
      fakes.emplace_back(kind, with_cert);
    }
    std::vector<sets::INetworkListener*> listeners;
    // Pointers are taken after the vector is filled; adding a listener later could move the
    // elements and leave them dangling.
    for (FakeListener& f : fakes) listeners.push_back(&f);
    int offers = 0;
    const sets::NetworkSaveOutcome out =
        sets::SaveNetworkListeners(listeners, c.validate, [&] { return ++offers, std::string(); });
    EXPECT_EQ(out.duplicate, c.duplicate);
    EXPECT_EQ(offers, 0);
    // A duplicate is reported but not removed: each listener still ends up in the configuration.
    EXPECT_EQ(out.config.udp.size() + out.config.tcp.size() + out.config.tls.size(),
              c.listeners.size());
  }
}

// Two listeners lack a certificate, yet one question is asked and its answer serves both. A No
// also holds for the whole save, so the second listener does not ask again.
TEST(NetworkRules, OneCertificateOfferPerSaveServesEveryTlsListener) {
  using K = sets::ListenerKind;
  struct Case {
    const char* what;
    bool validate;
    std::string answer;  // the created name, empty for No
    int offers;
  };
  const Case cases[] = {
      {"Yes", true, "gen-cert", 1}, {"No", true, "", 1}, {"export", false, "x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syslog::TlsIntfConfig has = Listener("0.0.0.0", 7514);
    has.tls.certificate = "own";
    // The TCP listener goes to its own list, so the TLS results are numbered 0 for the first, 1
    // for the one with its own certificate and 2 for the last.
    std::vector<FakeListener> fakes{{K::Tls, Listener("0.0.0.0", 6514)},
                                    {K::Tcp, Listener("0.0.0.0", 514)},
                                    {K::Tls, has},
                                    {K::Tls, Listener("127.0.0.1", 6514)}};
    std::vector<sets::INetworkListener*> listeners;
    for (FakeListener& f : fakes) listeners.push_back(&f);
    int offers = 0;
    const sets::NetworkSaveOutcome out =
        sets::SaveNetworkListeners(listeners, c.validate, [&] { return ++offers, c.answer; });
    EXPECT_EQ(offers, c.offers);
    ASSERT_EQ(out.config.tls.size(), 3u);
    // An export never asks, so the prepared answer "x" must not turn up and the name stays empty.
    const std::string expected = c.validate ? c.answer : "";
    EXPECT_EQ(out.config.tls[0].tls.certificate, expected);
    EXPECT_EQ(out.config.tls[1].tls.certificate, "own");
    EXPECT_EQ(out.config.tls[2].tls.certificate, expected);
    if (!expected.empty()) {
      // The fake sets this text in SetCertificate, so the save must call that before it takes the
      // listener's record.
      EXPECT_EQ(out.config.tls[2].tls.private_key_pwd, "%gen-cert-pwd%");
    }
  }
}

TEST(NetworkRules, KindComesFromTheListenerNotItsAddress) {
  // An address row may hold any text until the save checks it; a TCP listener stays TCP.
  syslog::TlsIntfConfig odd = Listener("0.0.0.0", 514);
  FakeListener tcp(sets::ListenerKind::Tcp, odd);
  FakeListener udp(sets::ListenerKind::Udp, odd);
  // Both listeners hold the same record and differ only in Kind. Neither is TLS, so the offer
  // callback can be left empty.
  const sets::NetworkSaveOutcome out = sets::SaveNetworkListeners({&udp, &tcp}, true, {});
  EXPECT_EQ(out.config.udp.size(), 1u);
  EXPECT_EQ(out.config.tcp.size(), 1u);
  EXPECT_TRUE(out.config.tls.empty());
}

TEST(NetworkRules, TlsRowsFollowTheClientCertificateSettings) {
  struct Case {
    int client_auth, self_signed;
    const char* ca;
    int by_name;
    sets::TlsVisibility expected;
  };
  using V = sets::TlsVisibility;
  // With client_auth 0 the other settings make no difference. Otherwise the self-signed and CA
  // rows show, and the fingerprints follow self_signed. The match rows need a CA, and the name
  // rows need by_name as well: in the third case by_name is 1, but the empty CA keeps them hidden.
  const Case cases[] = {
      {0, 1, "ca", 1, V{}},
      {1, 0, "", 0, V{true, false, true, false, false, false, false}},
      {2, 1, "", 1, V{true, true, true, false, false, false, false}},
      {2, 0, "ca", 0, V{true, false, true, true, true, false, false}},
      {1, 1, "ca", 1, V{true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client_auth << c.self_signed << c.ca << c.by_name);
    const V v = sets::ComputeTlsVisibility(c.client_auth, c.self_signed, c.ca, c.by_name);
    // Compared field by field so that a failure names the row that is wrong.
    EXPECT_EQ(v.self_signed, c.expected.self_signed);
    EXPECT_EQ(v.fingerprints, c.expected.fingerprints);
    EXPECT_EQ(v.ca, c.expected.ca);
    EXPECT_EQ(v.by_ip, c.expected.by_ip);
    EXPECT_EQ(v.by_name, c.expected.by_name);
    EXPECT_EQ(v.names_count, c.expected.names_count);
    EXPECT_EQ(v.names_browse, c.expected.names_browse);
  }
}

TEST(NetworkRules, Texts) {
  // Zero means no timeout and has its own word, and 1 takes the singular. The allowed count has no
  // such special case: 0 is shown as a number.
  EXPECT_EQ(sets::TimeoutDisplayText(0), "Disabled");
  EXPECT_EQ(sets::TimeoutDisplayText(1), "1 second");
  EXPECT_EQ(sets::TimeoutDisplayText(30), "30 seconds");
  EXPECT_EQ(sets::FormatAllowedCount(3), "3 allowed");
  EXPECT_EQ(sets::FormatAllowedCount(0), "0 allowed");
  EXPECT_EQ(sets::InterfaceCaption("TCP", "0.0.0.0", 514), "Interface: TCP/0.0.0.0/514");
  const syslog::TlsIntfConfig tls = sets::DefaultTlsListener();
  // These defaults are what a new listener starts with, so changing one means changing it here
  // too.
  EXPECT_EQ(tls.port, 6514);
  EXPECT_EQ(tls.tls.min_protocol, 3);
  EXPECT_EQ(tls.tls.client_auth, 0);
  EXPECT_EQ(sets::DefaultUdpListener().port, 514);
  EXPECT_EQ(sets::DefaultTcpListener().addr, "0.0.0.0");
}

}  // namespace
