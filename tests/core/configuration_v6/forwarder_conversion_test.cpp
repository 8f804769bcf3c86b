/*
 * Runs the forwarder converters on a small default feature and looks at single members of the
 * result through JSON pointers. Each converter gets the feature to change and the previous
 * forwarder to read, and a setting that is missing or unusable generally leaves the default in
 * place. Filter and context are the exception, since they are replaced in any case. For syslog a
 * separate function, SyslogForwarderRefusal, reads the same previous forwarder and explains why
 * its protocol cannot be taken over.
 */
#include "core/configuration_v6/forwarder_conversion.h"

#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/configuration_v6/json_pointer.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using namespace core::v6;
using brd_test::J;

// A feature as a default record writes it, cut to the members the converters touch; the
// defaults are the values the converters must keep when the previous forwarder lacks a setting.
json::value DefaultFeature() {
  return J(R"({"name":"","active":true,"kind":"XX",
               "filter":{"min_severity":0,"max_severity":7,"group":"g","filter":"x"},
               "context":{"name":"kept"},
               "exp":{"line_endings":"\n","formatters":[{"format":"default"}],
                      "format_type":1,"tls":{"version":12}}})");
}

// Every call starts from a new default feature, so no case sees what an earlier one wrote.
json::value Converted(void (*convert)(json::value&, const json::value&), const char* previous) {
  json::value feature = DefaultFeature();
  convert(feature, J(previous));
  return feature;
}

// The result points into v, so v must stay alive while it is used; this is why the tests keep the
// converted feature in a named variable. It is nullptr when the path does not exist, which some
// checks rely on.
const json::value* At(const json::value& v, std::string_view pointer) {
  return FindPointer(v, pointer);
}

TEST(ForwarderConversion, CommonFrameReplacesFilterAndContextEvenWhenThePreviousHasNone) {
  const json::value bare = Converted(ConvertFileForwarderConfig, R"({"name":"f","active":"false"})");
  EXPECT_EQ(*At(bare, "/name"), "f");
  EXPECT_EQ(*At(bare, "/active"), false);
  // The default group "g" must not leak into a forwarder that had no filter. The result is a bare
  // {}, not the "originators" and "group" that ConvertFilter writes for an empty filter object.
  EXPECT_EQ(*At(bare, "/filter"), json::object{});
  EXPECT_EQ(*At(bare, "/context"), json::object{});
  EXPECT_EQ(*At(bare, "/kind"), "XX");

  // A filter that is not an object is no filter; one that is gets converted.
  const json::value odd = Converted(ConvertFileForwarderConfig, R"({"filter":"x","context":[1]})");
  EXPECT_EQ(*At(odd, "/filter"), json::object{});
  EXPECT_EQ(*At(odd, "/name"), "") << "missing name keeps the default";
  const json::value with =
      Converted(ConvertDbForwarderConfig, R"({"filter":{"groups":["web"]}})");
  EXPECT_EQ(*At(with, "/filter/group"), "web");
}

// The text holds line end bytes as pairs of hex digits in either letter case, so "0D0A" becomes CR
// and LF. It is decoded as a whole or not at all: the odd length of "0D0" does not yield a lone
// CR. A bad digit, an empty text or a JSON number also keeps the default "\n".
TEST(ForwarderConversion, FilesSettingsAndLineEndings) {
  struct Case {
    const char* line_endings;  // the previous JSON value
    const char* expected;      // the feature's line end
  } cases[] = {
      {R"("0D0A")", "\r\n"}, {R"("0d0a")", "\r\n"}, {R"("0A")", "\n"},
      {R"("0D0")", "\n"},    {R"("0G")", "\n"},     {R"("")", "\n"},
      {"13", "\n"},
  };
  for (const Case& c : cases) {
    const std::string previous =
        std::string(R"({"destination_files":{"line_endings":)") + c.line_endings + "}}";
    const json::value f = Converted(ConvertFileForwarderConfig, previous.c_str());
    EXPECT_EQ(*At(f, "/exp/line_endings"), c.expected) << c.line_endings;
  }

  const json::value f = Converted(ConvertFileForwarderConfig, R"({"destination_files":{
      "dir":"C:\\logs","subdir":"{host}","filename":"{date}.log","max_file_size":"100",
      "max_open_files":"x","messages":[{"format":"{msg}","filter":""},"kept as is"]}})");
  EXPECT_EQ(*At(f, "/exp/dir"), "C:\\logs");
  EXPECT_EQ(*At(f, "/exp/subdir"), "{host}");
  EXPECT_EQ(*At(f, "/exp/filename"), "{date}.log");
  EXPECT_EQ(*At(f, "/exp/max_file_size"), 100);
  EXPECT_EQ(At(f, "/exp/max_open_files"), nullptr) << "no number, nothing written";
  // "messages" replaces the default formatters as it stands, including the element that is no
  // object. The database commands and alerts below are converted one by one and drop such
  // elements.
  EXPECT_EQ(*At(f, "/exp/formatters"), J(R"([{"format":"{msg}","filter":""},"kept as is"])"));
}

// Each command object gets its "command" renamed to "format", and the 7 between them is left out.
// A command without a filter gets no empty one.
TEST(ForwarderConversion, DatabaseCommandsBecomeOutputParts) {
  const json::value f = Converted(ConvertDbForwarderConfig, R"({"destination_db":{
      "connection_string":"DSN=logs","per_transaction":"500",
      "commands":[{"command":"INSERT 1","filter":"a"},7,{"command":"INSERT 2"}]}})");
  EXPECT_EQ(*At(f, "/exp/connection_string"), "DSN=logs");
  EXPECT_EQ(*At(f, "/exp/per_transaction"), 500);
  EXPECT_EQ(*At(f, "/exp/commands"),
            J(R"([{"format":"INSERT 1","filter":"a"},{"format":"INSERT 2"}])"));
}

TEST(ForwarderConversion, EmailAlertsSkipNonObjects) {
  const json::value f = Converted(ConvertEmailAlertsConfig, R"({
      "destination_email":{"smtp_profile":"mail","subject":"S","to":"a@example.org",
                           "between_emails":"5","alerts_per_email":"20"},
      "alerts":[{"name":"disk","alert":"{msg}"},{"name":"cpu"},"not an alert",{"filter":"f"}]})");
  EXPECT_EQ(*At(f, "/exp/emailer"), "mail");
  EXPECT_EQ(*At(f, "/exp/consolidated_subject"), "S");
  EXPECT_EQ(*At(f, "/exp/to"), "a@example.org");
  EXPECT_EQ(*At(f, "/exp/between_emails"), 5);
  EXPECT_EQ(*At(f, "/exp/alerts_per_email"), 20);
  const json::array& alerts = At(f, "/exp/alerts")->as_array();
  // The size must hold before alerts[2] is read. The plain string was skipped, so index 2 is the
  // fourth source element.
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0], J(R"({"name":"disk","body":"{msg}","subject":"disk"})"));
  // The subject is copied from the name, so an alert without a name gets neither.
  EXPECT_EQ(alerts[2], J(R"({"filter":"f"})"));
}

// The protocol number is held within 1 to 4 and then raised by 9: "2" gives 11, "7" is cut to 4
// and gives 13, and "-3" is lifted to 1 and gives 10. Text without a number leaves the default 12,
// the same value that "3" yields.
TEST(ForwarderConversion, SyslogSenderTlsVersionAndFormat) {
  struct Case {
    const char* protocol;
    const json::value expected;  // null: the default version stays
  } versions[] = {
      {"0", 10}, {"1", 10}, {"2", 11}, {"3", 12}, {"4", 13}, {"7", 13}, {"-3", 10},
      {"x", 12}, {"", 12},
  };
  for (const Case& c : versions) {
    const std::string previous =
        std::string(R"({"syslog_sender":{"tls":{"protocol":")") + c.protocol + "\"}}}";
    const json::value f = Converted(ConvertSyslogForwarderConfig, previous.c_str());
    EXPECT_EQ(*At(f, "/exp/tls/version"), c.expected) << c.protocol;
  }

  // "tls" appears twice with different meanings: as the transport name, which is stored in upper
  // case, and as an object of settings, where key_file_pwd is renamed to private_key_pwd.
  const json::value sender = Converted(ConvertSyslogForwarderConfig, R"({"syslog_sender":{
      "server":"10.0.0.9","port":"6514","local_ip":"10.0.0.1","protocol":"tls",
      "octet_count":"true","separator":"\n",
      "tls":{"key_file_pwd":"0b2d4c1e-0000-4000-8000-000000000001","default_workarounds":"false"}}})");
  EXPECT_EQ(*At(sender, "/exp/server"), "10.0.0.9");
  EXPECT_EQ(*At(sender, "/exp/port"), 6514);
  EXPECT_EQ(*At(sender, "/exp/local_ip"), "10.0.0.1");
  EXPECT_EQ(*At(sender, "/exp/protocol"), "TLS");
  EXPECT_EQ(*At(sender, "/exp/octet_count"), true);
  EXPECT_EQ(*At(sender, "/exp/separator"), "\n");
  EXPECT_EQ(*At(sender, "/exp/tls/private_key_pwd"), "0b2d4c1e-0000-4000-8000-000000000001");
  EXPECT_EQ(*At(sender, "/exp/tls/default_workarounds"), false);
  EXPECT_EQ(*At(sender, "/exp/tls/version"), 12) << "no protocol, the default stays";

  // A "tls" that is not an object is ignored.
  const json::value no_tls =
      Converted(ConvertSyslogForwarderConfig, R"({"syslog_sender":{"tls":"yes"}})");
  EXPECT_EQ(*At(no_tls, "/exp/tls"), J(R"({"version":12})"));

  // Type "rfc" keeps the default formatters and gives format type 2 with fix_origin "true", else
  // 1. Any other text, even "RFC" in capitals, gives 0 and a single formatter made from the
  // message, with "" if the message is missing or not text. If the type itself is missing or not
  // text, the composer is ignored, message included.
  struct Format {
    const char* composer;
    json::value format_type;
    const char* formatters;
  } formats[] = {
      {R"({"type":"rfc","fix_origin":"true"})", 2, R"([{"format":"default"}])"},
      {R"({"type":"rfc","fix_origin":"false"})", 1, R"([{"format":"default"}])"},
      {R"({"type":"rfc"})", 1, R"([{"format":"default"}])"},
      {R"({"type":"custom","message":"<{pri}>{msg}"})", 0,
       R"([{"filter":"","format":"<{pri}>{msg}"}])"},
      {R"({"type":"bsd"})", 0, R"([{"filter":"","format":""}])"},
      {R"({"type":"RFC","message":5})", 0, R"([{"filter":"","format":""}])"},
      {R"({"message":"ignored"})", 1, R"([{"format":"default"}])"},
      {R"({"type":3})", 1, R"([{"format":"default"}])"},
  };
  for (const Format& c : formats) {
    const std::string previous = std::string(R"({"syslog_composer":)") + c.composer + "}";
    const json::value f = Converted(ConvertSyslogForwarderConfig, previous.c_str());
    EXPECT_EQ(*At(f, "/exp/format_type"), c.format_type) << c.composer;
    EXPECT_EQ(*At(f, "/exp/formatters"), J(c.formatters)) << c.composer;
  }
}

// Letter case does not matter, but the text is not trimmed, so " tls" is refused. A missing
// protocol is no reason to refuse, while an empty text or a number is. The message shows the value
// as JSON, hence quotes around "sctp" and none around 6. In a refused case the converter writes no
// protocol at all.
TEST(ForwarderConversion, SyslogProtocolInAnyLetterCaseAndUnknownOnesRefused) {
  struct Case {
    const char* sender;      // the previous "syslog_sender"
    const char* protocol;    // the feature's "/exp/protocol" afterwards; nullptr: none written
    const char* refusal;     // nullptr: carried over
  } cases[] = {
      {R"({"protocol":"tls"})", "TLS", nullptr},
      {R"({"protocol":"Tcp"})", "TCP", nullptr},
      {R"({"protocol":"UDP"})", "UDP", nullptr},
      {R"({"protocol":"tCp"})", "TCP", nullptr},
      {R"({"server":"h"})", nullptr, nullptr},
      {R"({"protocol":"sctp"})", nullptr,
       R"(/syslog_sender/protocol: "sctp" is not UDP, TCP or TLS)"},
      {R"({"protocol":" tls"})", nullptr,
       R"(/syslog_sender/protocol: " tls" is not UDP, TCP or TLS)"},
      {R"({"protocol":""})", nullptr, R"(/syslog_sender/protocol: "" is not UDP, TCP or TLS)"},
      {R"({"protocol":6})", nullptr, R"(/syslog_sender/protocol: 6 is not UDP, TCP or TLS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    const std::string previous = std::string(R"({"syslog_sender":)") + c.sender + "}";
    const json::value f = Converted(ConvertSyslogForwarderConfig, previous.c_str());
    const json::value* protocol = At(f, "/exp/protocol");
    if (c.protocol == nullptr) {
      EXPECT_EQ(protocol, nullptr);
    } else {
      ASSERT_NE(protocol, nullptr);
      EXPECT_EQ(*protocol, c.protocol);
    }
    const std::optional<std::string> refusal = SyslogForwarderRefusal(J(previous));
    // "none" stands for no refusal on both sides, because comparing a string with a null const
    // char* would be undefined.
    EXPECT_EQ(refusal.value_or("none"), c.refusal ? c.refusal : "none");
  }
}

}  // namespace
