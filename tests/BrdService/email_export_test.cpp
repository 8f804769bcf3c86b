// E-mail end to end: Brd7Server and Brd7Collector on one data folder and a real SMTP server
// (aiosmtpd) on 127.0.0.1. A `logger` message that an e-mail feature matches arrives as an
// e-mail; with "send_errors" on, an error line of the server's log arrives as the diagnostic
// e-mail.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

class EmailExportTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty())
      GTEST_SKIP() << why;
    sink_ = std::make_unique<brd_test::SmtpSink>(brd_test::SmtpSinkOptions{});
    ASSERT_TRUE(sink_->Running());
  }
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    sink_.reset();
    DataRootTest::TearDown();
  }

  static fs::path ServerConfig() {
    return brd_test::DataDir() / "server" / "config" / "server.config.json";
  }
  static fs::path Configs() { return brd_test::DataDir() / "features" / "configs"; }

  // The configuration with the account "mail" at the sink; `server` adds /server keys.
  std::string ServerConfigText(const std::string& server = "") const {
    json::object account{{"name", "mail"},         {"server", "127.0.0.1"},
                         {"port", sink_->Port()},  {"secure", false},
                         {"from", "Brindle <brindle@example.test>"}};
    json::object s = server.empty() ? json::object() : json::parse(server).as_object();
    s["dir_watch_poll_interval"] = 1;
    json::object config{{"version", "7"}, {"server", s}, {"email_accounts", json::array{account}}};
    return json::serialize(config);
  }

  // Written elsewhere, then moved into the folder as an administrator would.
  static void MoveIn(const std::string& file_name, const std::string& text) {
    const fs::path staged = brd_test::ProgramDataDir() / ("staged-" + file_name);
    brd_test::WriteText(staged, text);
    fs::create_directories(Configs());
    fs::rename(staged, Configs() / file_name);
  }

  bool Send(const std::string& marker) {
    return RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port_), "-p",
                    "user.err", marker})
               .exit_code == 0;
  }

  // The first received mail whose subject holds `part`.
  std::optional<brd_test::ParsedMail> MailWithSubject(const std::string& part) const {
    for (const brd_test::ReceivedMail& m : sink_->Mails()) {
      brd_test::ParsedMail parsed = brd_test::ParseMail(m.file);
      if (parsed.subject.find(part) != std::string::npos) return parsed;
    }
    return std::nullopt;
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::unique_ptr<brd_test::SmtpSink> sink_;
  std::uint16_t port_ = 0;
};

TEST_F(EmailExportTest, LoggerMessageArrivesAsEmail) {
  brd_test::WriteText(ServerConfig(), ServerConfigText());
  programs_.StartServer();
  port_ = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(port_)));
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port_));

  json::object exp{{"emailer", "mail"},
                   {"to", "Ops <ops@example.test>"},
                   {"between_emails", 0},
                   {"alerts", json::array{json::object{{"filter", "{MESSAGE} CONTAINS \"mail-\""},
                                                       {"subject", "Alert: {MESSAGE}"},
                                                       {"body", "Seen: {MESSAGE}"}}}}};
  MoveIn("3.json", json::serialize(json::object{{"active", true}, {"suspended", false},
                                                {"name", "mail"}, {"kind", "SE"},
                                                {"exp", exp}}));
  // Sent until one arrives: the feature follows the storage from when it started.
  std::optional<brd_test::ParsedMail> mail;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!Send("mail-first")) return false;
        return WaitUntil([&] { return (mail = MailWithSubject("mail-first")).has_value(); }, 3s);
      },
      90s))
      << programs_.server->Output();
  EXPECT_EQ(mail->from, "Brindle <brindle@example.test>");
  EXPECT_EQ(mail->to, "Ops <ops@example.test>");
  EXPECT_NE(mail->body.find("Seen: "), std::string::npos) << mail->body;
  EXPECT_NE(mail->body.find("mail-first"), std::string::npos) << mail->body;
  EXPECT_EQ(sink_->Mails().back().rcpt_to, std::vector<std::string>{"ops@example.test"});

  // A message the alert's filter refuses sends nothing; the next match does.
  ASSERT_TRUE(Send("other-message"));
  ASSERT_TRUE(Send("mail-second"));
  ASSERT_TRUE(WaitUntil([&] { return MailWithSubject("mail-second").has_value(); }, 60s));
  EXPECT_FALSE(MailWithSubject("other-message").has_value());

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// The server's log watcher runs every second instead of every 10 s; the production value is
// checked with the other waits in tests/core.
TEST_F(EmailExportTest, ServerErrorLineArrivesAsDiagnosticEmail) {
  const brd_test::ShortWait cycle(core::WaitId::LogWatcherCycle, 1s);
  brd_test::WriteText(
      ServerConfig(),
      ServerConfigText(
          R"({"send_errors":true,"send_errors_account":"mail","send_errors_to":"ops@example.test"})"));
  programs_.StartServer();
  // The watcher has taken its first positions (the logs' ends) once its state exists.
  const fs::path state = brd_test::DataDir() / "server" / "state" / "server_logs.state.json";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(state); }, 60s)) << programs_.server->Output();
  // A feature file that does not parse is an error line of the server's log.
  MoveIn("9.json", "{not json");
  std::optional<brd_test::ParsedMail> mail;
  ASSERT_TRUE(WaitUntil(
      [&] { return (mail = MailWithSubject("Brindle Diagnostic Records")).has_value(); }, 90s))
      << programs_.server->Output();
  EXPECT_EQ(mail->subject, "Brindle Diagnostic Records");
  EXPECT_EQ(mail->to, "ops@example.test");
  EXPECT_TRUE(mail->body.starts_with("Syslog Server Diagnostic Records:\r\n" +
                                     std::string(80, '=') + "\r\n"))
      << mail->body;
  EXPECT_NE(mail->body.find("Failed to parse feature configuration"), std::string::npos)
      << mail->body;
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
