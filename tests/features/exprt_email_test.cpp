// The e-mail exporter: its settings reader, its Init checks, how alerts gather into one e-mail,
// the pause between e-mails on a clock the test moves, and sends to a real SMTP server
// (aiosmtpd on 127.0.0.1) read back through Python's e-mail parser, including a server that
// is down and comes back.

#include "features/exprt_email.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "features/feature_email_cfg_json.h"
#include "features/profiles.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_index.h"
#include "tests/support/smtp_sink.h"

namespace feature {
namespace {

namespace json = boost::json;

// Drives an ExprtEmail the way an export run would: Init with JSON settings, Process per message,
// then Flush. Process answers true while more alerts may join the pending e-mail and false when it
// is time to flush. Flush either sends, returns the milliseconds still to wait, or fails and keeps
// the e-mail. The cases share the fixture's profiles and enclosure and this clock value, which
// stands still until a test moves it. Tests that send call StartSink before Init, because it puts
// the sink's port into the account.
std::int64_t g_now = 1000;
// Counts in seconds: with a pause of 10 and 4 passed, Flush reports 6000 milliseconds.
std::int64_t TestClock() { return g_now; }

TEST(EmailExporterCfg, Reader) {
  // Settings that are not a JSON object give the defaults instead of an error.
  const EmailExporterCfg d = json::value_to<EmailExporterCfg>(json::parse("[]"));
  EXPECT_EQ(d.between_emails, 1);
  EXPECT_EQ(d.alerts_per_email, 1);
  EXPECT_TRUE(d.alerts.empty());

  // 5.0 is accepted because it is a whole number. The alerts 7 and {"subject":1} have the wrong
  // type but are not dropped: they stay as empty alerts, so the list keeps three entries and their
  // positions.
  const EmailExporterCfg c = json::value_to<EmailExporterCfg>(json::parse(
      R"({"emailer":"acc","to":"a@b","consolidated_subject":"{N} alerts","between_emails":5.0,)"
      R"("alerts_per_email":-3,"alerts":[{"name":"n","filter":"f","subject":"s","body":"b"},)"
      R"(7,{"subject":1}]})"));
  EXPECT_EQ(c.emailer, "acc");
  EXPECT_EQ(c.to, "a@b");
  EXPECT_EQ(c.consolidated_subject, "{N} alerts");
  EXPECT_EQ(c.between_emails, 5);
  EXPECT_EQ(c.alerts_per_email, -3);
  ASSERT_EQ(c.alerts.size(), 3u);
  EXPECT_EQ(c.alerts[0].filter, "f");
  EXPECT_EQ(c.alerts[0].body, "b");
  EXPECT_EQ(c.alerts[1].subject, "");
  EXPECT_EQ(c.alerts[2].subject, "");

  struct Case {
    const char* name;
    const char* json;
    std::int64_t between;
    std::int32_t per_email;
  };
  // A value that does not fit falls back to the default and is not clamped. 2147483648 is one more
  // than a 32-bit integer holds and gives 1, while -2147483648 just fits. 9223372036854775808 is
  // one beyond the signed 64-bit range. Negative numbers are kept as they are. The sum -2147483647
  // - 1 writes the lowest 32-bit value without a literal too large for int.
  const Case cases[] = {
      {"fractions keep defaults", R"({"between_emails":1.5,"alerts_per_email":2.5})", 1, 1},
      {"strings keep defaults", R"({"between_emails":"9","alerts_per_email":"9"})", 1, 1},
      {"beyond 32 bits", R"({"between_emails":-7,"alerts_per_email":2147483648})", -7, 1},
      {"32-bit bounds", R"({"alerts_per_email":-2147483648})", 1, -2147483647 - 1},
      {"beyond 63 bits", R"({"between_emails":9223372036854775808})", 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const EmailExporterCfg r = json::value_to<EmailExporterCfg>(json::parse(k.json));
    EXPECT_EQ(r.between_emails, k.between);
    EXPECT_EQ(r.alerts_per_email, k.per_email);
  }
}

class ExprtEmailTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The clock is a global and would otherwise carry over the time a previous test moved it to.
    g_now = 1000;
    SmtpProfile a;
    a.name = "acc";
    a.server = "127.0.0.1";
    a.port = 1;  // replaced by the sink's port where a test sends
    a.from = "Brindle <brindle@example.test>";
    a.secure = false;
    profiles_.email_accounts["acc"] = a;
  }

  // Makes a new exporter each time, so neither pending alerts nor the time of the last send pass
  // from one case to the next. The result is an error code that is false on success, hence the
  // ASSERT_FALSE around the calls.
  boost::system::error_code Init(const std::string& exp) {
    exporter_ = std::make_unique<ExprtEmail>();
    // Set before Init, so the exporter never works with the real time.
    exporter_->SetClockForTest(&TestClock);
    return exporter_->Init(json::parse(exp), enclosure_, profiles_);
  }

  // Loads a message and processes it: Process's answer.
  bool Process(const std::string& text, int severity = 6) {
    strg::Message m;
    // Each message gets a later time than the one before.
    m.time = ++time_;
    m.text = text;
    m.originator = 1;
    m.severity = severity;
    m.facility = 1;
    enclosure_.Load(m);
    auto r = exporter_->Process();
    EXPECT_TRUE(r.has_value());
    // An error also returns false, but the expectation above has already marked the test as failed
    // then.
    return r.has_value() && *r;
  }

  // Starts a sink and points the account at it.
  void StartSink() {
    if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty())
      GTEST_SKIP() << why;
    // Default options, so the sink matches the fixture's account, which has no login and no TLS.
    sink_ = std::make_unique<brd_test::SmtpSink>(brd_test::SmtpSinkOptions{});
    ASSERT_TRUE(sink_->Running());
    profiles_.email_accounts["acc"].port = sink_->Port();
  }

  Profiles profiles_;
  brd_test::MemoryIndex index_;
  // Declared after index_, whose address it takes, and before exporter_, which is therefore
  // destroyed first.
  syslog::Enclosure enclosure_{&index_};
  std::unique_ptr<ExprtEmail> exporter_;
  std::unique_ptr<brd_test::SmtpSink> sink_;
  std::int64_t time_ = 1709647629000000;
};

TEST_F(ExprtEmailTest, InitErrors) {
  // The broken accounts are copies of the valid one with one field spoiled, so the code returned
  // by Init can only come from that field.
  SmtpProfile no_from = profiles_.email_accounts["acc"];
  no_from.name = "no from";
  // Not an empty text, but the address between the brackets is blank, which counts as a missing
  // sender.
  no_from.from = "Name <  >";
  profiles_.email_accounts["no from"] = no_from;
  SmtpProfile no_server = profiles_.email_accounts["acc"];
  no_server.name = "no server";
  no_server.server = "";
  profiles_.email_accounts["no server"] = no_server;
  const std::string alerts = R"("alerts":[{"subject":"s","body":"b"}])";
  struct Case {
    const char* name;
    std::string exp;
    int code;
  };
  // The account name is case-sensitive: "Acc" does not find "acc". An alert with neither subject
  // nor body is ignored, even with a filter, so a list of just those counts as no alerts. One
  // filter that does not compile fails the whole Init, although the alert beside it is usable.
  const Case cases[] = {
      {"no emailer", R"({"to":"a@b",)" + alerts + "}", 2},
      {"unknown account", R"({"emailer":"Acc","to":"a@b",)" + alerts + "}", 3},
      {"no usable recipient", R"({"emailer":"acc","to":" ;<>, ",)" + alerts + "}", 1},
      {"blank from", R"({"emailer":"no from","to":"a@b",)" + alerts + "}", 4},
      {"blank server", R"({"emailer":"no server","to":"a@b",)" + alerts + "}", 5},
      {"no alerts", R"({"emailer":"acc","to":"a@b"})", 6},
      {"only empty alerts", R"({"emailer":"acc","to":"a@b","alerts":[{"filter":"x"},{}]})", 6},
      {"bad filter beside a good alert",
       R"({"emailer":"acc","to":"a@b","alerts":[{"subject":"s"},{"filter":"(((","body":"b"}]})",
       8},
      {"valid", R"({"emailer":"acc","to":"a@b",)" + alerts + "}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::system::error_code ec = Init(c.exp);
    EXPECT_EQ(ec.value(), c.code);
    // Checked for failures only, since a success does not carry the exporter's own category.
    if (c.code != 0) { EXPECT_STREQ(ec.category().name(), "Send Emails"); }
  }
  EXPECT_EQ(make_error_code(ExprtEmailErr::NoRecipients).message(),
            "Invalid configuration: no email recipients.");
  EXPECT_EQ(make_error_code(ExprtEmailErr::SendFailed).message(), "Failed to send email.");
  // A number outside the known errors still gets a text.
  EXPECT_EQ(ExprtEmailErrCat().message(99), "Unknown");
}

TEST_F(ExprtEmailTest, InitWarnsAboutUncheckedTlsAndClearPasswords) {
  // A reference into the map, so the changes made for each case reach the profiles that Init
  // reads.
  SmtpProfile& a = profiles_.email_accounts["acc"];
  const std::string exp = R"({"emailer":"acc","to":"a@b","alerts":[{"subject":"s"}]})";
  struct Case {
    const char* name;
    bool secure, verify;
    std::string login;
    const char* warning;  // nullptr: none
  };
  // Certificate checking matters only with TLS, and a login only without it. The last row has both
  // in order and must log nothing about the account.
  const Case cases[] = {
      {"TLS unchecked", true, false, "", "does not verify the server's certificate"},
      {"login in clear", false, true, "u", "sends its password without TLS"},
      {"checked TLS with login", true, true, "u", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.secure = c.secure;
    a.verify_peer = c.verify;
    a.login = c.login;
    // Created anew for each case and before Init, so it holds the log lines of that one call.
    brd_test::LogCapture log;
    // The settings are warned about but still accepted.
    ASSERT_FALSE(Init(exp));
    const std::string text = log.Text();
    if (c.warning != nullptr)
      EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("Email account"), std::string::npos) << text;
  }
}

TEST_F(ExprtEmailTest, AlertsGatherIntoOneEmail) {
  struct Case {
    const char* name;
    std::string exp;
    std::vector<bool> answers;  // Process's answer per message
    std::int32_t count;
    std::string subject, body;
  };
  // An ordinary message, with severity 6, matches the first two alerts, which have no filter. The
  // third needs a severity of 2 or lower, and the last has no text and never counts.
  const std::string three =
      R"("alerts":[{"subject":"S1 {MESSAGE}","body":"B1"},{"subject":"S2","body":"B2"},)"
      R"({"filter":"{SEVERITY_NUM} <= 2","subject":"S3","body":"B3"},{"name":"empty"}])";
  // With 3 per email, m1 adds two alerts and asks for more; m2 brings the count to four and ends
  // the gathering, so the alerts of one message stay together even past the limit. The first
  // alert's subject becomes the e-mail's subject and is left out of the body; later subjects stand
  // on a line above their bodies. With a consolidated subject all of them go into the body and the
  // pending subject stays empty.
  const Case cases[] = {
      {"first subject is the subject", R"({"emailer":"acc","to":"a@b",)" + three + "}", {false},
       2, "S1 m1", "B1\r\nS2\r\nB2\r\n"},
      {"per email 3 across messages",
       R"({"emailer":"acc","to":"a@b","alerts_per_email":3,)" + three + "}", {true, false}, 4,
       "S1 m1", "B1\r\nS2\r\nB2\r\nS1 m2\r\nB1\r\nS2\r\nB2\r\n"},
      {"consolidated subject: every subject a line",
       R"({"emailer":"acc","to":"a@b","consolidated_subject":"x","alerts_per_email":5,)" + three + "}",
       {true}, 2, "", "S1 m1\r\nB1\r\nS2\r\nB2\r\n"},
      {"0 per email asks at once", R"({"emailer":"acc","to":"a@b","alerts_per_email":0,)" + three + "}",
       {false}, 2, "S1 m1", "B1\r\nS2\r\nB2\r\n"},
      {"negative per email asks at once",
       R"({"emailer":"acc","to":"a@b","alerts_per_email":-4,)" + three + "}", {false}, 2, "S1 m1",
       "B1\r\nS2\r\nB2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(Init(c.exp));
    for (std::size_t i = 0; i < c.answers.size(); ++i)
      EXPECT_EQ(Process("m" + std::to_string(i + 1)), c.answers[i]) << i;
    EXPECT_EQ(exporter_->AlertCount(), c.count);
    EXPECT_EQ(exporter_->PendingSubject(), c.subject);
    EXPECT_EQ(exporter_->PendingBody(), c.body);
  }
  // A message that matches the third alert too adds it.
  ASSERT_FALSE(Init(R"({"emailer":"acc","to":"a@b","alerts_per_email":9,)" + three + "}"));
  // Severity 2 passes the third filter, so one message adds three alerts. That is below the limit
  // of 9, so more are wanted.
  EXPECT_TRUE(Process("crit", 2));
  EXPECT_EQ(exporter_->AlertCount(), 3);
  // Nothing pending: a flush has nothing to send and asks for no delay.
  ASSERT_FALSE(Init(R"({"emailer":"acc","to":"a@b",)" + three + "}"));
  auto empty = exporter_->Flush(false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
}

TEST_F(ExprtEmailTest, ConsolidatedSubjectCountsAlerts) {
  StartSink();
  struct Case {
    const char* name;
    const char* subject;
    const char* want;
  };
  const Case cases[] = {
      {"first {N} replaced", "{N} alerts, {N} left", "3 alerts, {N} left"},
      {"no {N}", "Alerts", "Alerts"},
  };
  // Counts over both cases, because they share one sink; the newest mail is the last in its list.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three alerts of one message reach the limit of 3 at once, and a pause of 0 lets the
    // flush send without waiting.
    json::object exp = json::parse(
        R"({"emailer":"acc","to":"ops@example.test","between_emails":0,"alerts_per_email":3,)"
        R"("alerts":[{"subject":"one","body":"b1"},{"subject":"two","body":"b2"},)"
        R"({"subject":"three","body":"b3"}]})").as_object();
    // Set on the parsed object and serialized again, which leaves the quoting to the JSON library.
    exp["consolidated_subject"] = c.subject;
    ASSERT_FALSE(Init(json::serialize(exp)));
    EXPECT_FALSE(Process("m"));
    // Success has two layers: the outer value says that no error occurred, the empty inner one
    // that no wait is needed.
    auto flushed = exporter_->Flush(false);
    ASSERT_TRUE(flushed.has_value()) << exporter_->error_text;
    EXPECT_FALSE(flushed->has_value());
    EXPECT_EQ(exporter_->AlertCount(), 0);
    ASSERT_TRUE(sink_->WaitForMails(++sent));
    const brd_test::ParsedMail mail = brd_test::ParseMail(sink_->Mails().back().file);
    EXPECT_EQ(mail.subject, c.want);
    // No subject became the e-mail's own, so the first alert's subject appears in the body as
    // well.
    EXPECT_EQ(mail.body, "one\r\nb1\r\ntwo\r\nb2\r\nthree\r\nb3\r\n");
    EXPECT_EQ(mail.from, "Brindle <brindle@example.test>");
    EXPECT_EQ(mail.to, "ops@example.test");
  }
}

TEST_F(ExprtEmailTest, LongSubjectIsCutAndLineBreaksBecomeSpaces) {
  StartSink();
  // 253 ASCII bytes, then "é" (2 bytes) and "€" (3 bytes): the cut at 256 bytes falls inside
  // the "€" and keeps the whole characters before it.
  const std::string subject = "Line\r\nBreak " + std::string(241, 'x') + "é€ tail";
  json::object exp = json::parse(
      R"({"emailer":"acc","to":"ops@example.test","alerts":[{"body":"b"}]})").as_object();
  // The settings have one alert with a body only; the long subject is added to it here.
  exp["alerts"].as_array()[0].as_object()["subject"] = subject;
  ASSERT_FALSE(Init(json::serialize(exp)));
  EXPECT_FALSE(Process("m"));
  ASSERT_TRUE(exporter_->Flush(false).has_value()) << exporter_->error_text;
  ASSERT_TRUE(sink_->WaitForMails(1));
  const brd_test::ParsedMail mail = brd_test::ParseMail(sink_->Mails().at(0).file);
  // CR and LF become one space each, so the length does not change: 12 + 241 = 253 bytes, 255 with
  // the "é". The "€" would end at byte 258 and is dropped whole.
  EXPECT_EQ(mail.subject, "Line  Break " + std::string(241, 'x') + "é");
}

TEST_F(ExprtEmailTest, PauseBetweenEmails) {
  StartSink();
  const std::string alerts = R"("alerts":[{"subject":"s","body":"b"}])";
  // between_emails is not given, so the default pause of one second applies.
  ASSERT_FALSE(Init(R"({"emailer":"acc","to":"ops@example.test",)" + alerts + "}"));
  EXPECT_FALSE(Process("m1"));
  ASSERT_TRUE(exporter_->Flush(false).has_value());  // the first send never waits
  EXPECT_FALSE(Process("m2"));
  // Within the same second: wait 1000 ms, nothing sent.
  auto again = exporter_->Flush(false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::optional<std::int64_t>(1000));
  // Being told to wait loses nothing: the alert stays pending for the next flush.
  EXPECT_EQ(exporter_->AlertCount(), 1);
  // A forced flush does not wait.
  auto forced = exporter_->Flush(true);
  ASSERT_TRUE(forced.has_value());
  EXPECT_FALSE(forced->has_value());
  ASSERT_TRUE(sink_->WaitForMails(2));

  // The new exporter knows of no earlier send, so m3 goes out at once and starts the pause that m4
  // has to wait for.
  ASSERT_FALSE(Init(R"({"emailer":"acc","to":"ops@example.test","between_emails":10,)" + alerts +
                    "}"));
  EXPECT_FALSE(Process("m3"));
  ASSERT_TRUE(exporter_->Flush(false).has_value());
  EXPECT_FALSE(Process("m4"));
  g_now += 4;
  // 4 of the 10 seconds have passed, which leaves 6, reported as 6000.
  EXPECT_EQ(*exporter_->Flush(false), std::optional<std::int64_t>(6000));
  g_now += 6;
  // Exactly 10 seconds after the last send the wait is over; the limit itself already allows
  // sending.
  EXPECT_EQ(*exporter_->Flush(false), std::nullopt);
  EXPECT_EQ(exporter_->AlertCount(), 0);
  // The four mails are m1, the forced m2, m3 and m4.
  ASSERT_TRUE(sink_->WaitForMails(4));

  for (const char* between : {"0", "-5"}) {
    SCOPED_TRACE(between);
    ASSERT_FALSE(Init(std::string(R"({"emailer":"acc","to":"ops@example.test","between_emails":)") +
                      between + "," + alerts + "}"));
    // The second round is the real check: with a pause of zero or less, a send right after another
    // at the same clock value must not wait.
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(Process("m"));
      EXPECT_EQ(*exporter_->Flush(false), std::nullopt);
    }
  }
  // Two sends for each of the two settings, added to the four before.
  EXPECT_TRUE(sink_->WaitForMails(8));
}

TEST_F(ExprtEmailTest, FailedSendKeepsTheEmailUntilTheServerReturns) {
  StartSink();
  ASSERT_FALSE(Init(R"({"emailer":"acc","to":"ops@example.test","alerts_per_email":2,)"
                    R"("alerts":[{"subject":"{MESSAGE}","body":"body {MESSAGE}"}]})"));
  // One alert of two, so more are wanted; the second message completes the e-mail.
  EXPECT_TRUE(Process("first"));
  EXPECT_FALSE(Process("second"));
  sink_->Stop();
  // Tried twice, to show that a repeated failure neither drops the alerts nor adds any.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = exporter_->Flush(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), make_error_code(ExprtEmailErr::SendFailed));
    EXPECT_NE(exporter_->error_text.find("Couldn't connect to server"), std::string::npos)
        << exporter_->error_text;
    EXPECT_EQ(exporter_->AlertCount(), 2);
  }
  // A failed send starts no pause: the flush after the server returns sends at once.
  ASSERT_TRUE(sink_->Start());
  auto sent = exporter_->Flush(false);
  ASSERT_TRUE(sent.has_value()) << exporter_->error_text;
  // A successful send clears the text left by the failed attempts.
  EXPECT_EQ(exporter_->error_text, "");
  EXPECT_EQ(exporter_->AlertCount(), 0);
  ASSERT_TRUE(sink_->WaitForMails(1));
  const brd_test::ParsedMail mail = brd_test::ParseMail(sink_->Mails().at(0).file);
  EXPECT_EQ(mail.subject, "first");
  // The subject of the first alert moved to the header, so the body begins with its body text,
  // followed by the subject and body of the second.
  EXPECT_EQ(mail.body, "body first\r\nsecond\r\nbody second\r\n");
  // Sent once: nothing is left for a later flush.
  EXPECT_FALSE(exporter_->Flush(true)->has_value());
  // Together with the forced flush above, which ignores any pause, this shows that the e-mail was
  // removed after it was sent.
  EXPECT_EQ(sink_->Mails().size(), 1u);
}

}  // namespace
}  // namespace feature
