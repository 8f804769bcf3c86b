// The SMTP sender against a real SMTP server (aiosmtpd) on 127.0.0.1: each connection mode,
// authentication, the message as Python's e-mail parser reads it back, the transcript, the
// certificate check, secret references, and the failures a caller sees as error texts.

#include "email/send_email.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/core_common.h"
#include "core/secrets.h"
#include "tests/support/data_root.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_pki.h"

namespace {

using brd_test::SmtpSink;
using brd_test::SmtpSinkOptions;
using feature::Mailbox;
using feature::SendEmail;
using feature::SendEmailResult;
using Tls = SmtpSinkOptions::Tls;

// Sends mails through SendEmail to an SmtpSink and compares the returned error text and transcript
// with what the sink received. Options describes the sink and Account the matching client profile;
// both take the same mode and authentication flag, or the two sides would disagree. The sink has
// to exist before Account runs, because its port is read there. Address splitting and the two text
// encoders are tested as plain functions without a server, and the timeout test uses a bare
// listening socket in place of the sink.
constexpr const char* kLogin = "mailer";
constexpr const char* kPassword = "Pa55 w0rd!";

class SendEmailTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // A skip or a failed assertion in SetUp makes GoogleTest leave out the test body, so the
    // bodies can rely on the sink program and the test certificates being present.
    if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(brd_test::GetTestPki().Ok());
    // The test CA is the system's trust for this process.
    ::setenv("SSL_CERT_FILE", brd_test::GetTestPki().ca_cert.c_str(), 1);
  }

  // The certificate and key are filled in for every mode, so a test can change the mode or replace
  // the certificate without touching the rest.
  static SmtpSinkOptions Options(Tls tls, bool auth = true) {
    SmtpSinkOptions o;
    o.tls = tls;
    o.cert = brd_test::GetTestPki().server_cert;
    o.key = brd_test::GetTestPki().server_key;
    // Without authentication the login and password keep the defaults of SmtpSinkOptions, and
    // Account must be called with false as well.
    if (auth) {
      o.login = kLogin;
      o.password = kPassword;
    }
    return o;
  }

  // Builds the client's side of a sink made by Options. The port comes from the running sink, so a
  // profile belongs to the one sink it was made for.
  static SmtpProfile Account(const SmtpSink& sink, Tls tls, bool auth = true) {
    SmtpProfile a;
    a.name = "test";
    a.server = "127.0.0.1";
    a.port = sink.Port();
    a.from = "Brindle Server <brindle@example.test>";
    // Two flags express three modes: kNone gives secure false and starttls false, kStartTls gives
    // true and true, kImplicit gives true and false.
    a.secure = tls != Tls::kNone;
    a.starttls = tls == Tls::kStartTls;
    a.timeout = 20000;
    if (auth) {
      a.login = kLogin;
      a.password = kPassword;
    }
    return a;
  }
};

// Checks the splitting of a recipient list into name and address pairs, in list order. A name
// keeps its quotes and backslashes as typed; spaces around names and addresses are dropped.
TEST(Mailbox, ParseAndSplit) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<Mailbox> want;
  };
  // Comma and semicolon both separate unless they stand inside a closed quoted name. "a@x;; ,b@y ,
  // ;" has five separators and so six parts, of which four are blank and vanish. A quote that is
  // never closed protects nothing, so its comma splits; a missing ">" makes the whole part the
  // address.
  const Case cases[] = {
      {"bare", " a@b.test ", {{"", "a@b.test"}}},
      {"name and address", "  Ann Lee  < ann@b.test > ", {{"Ann Lee", "ann@b.test"}}},
      {"comma in a quoted name", "\"Lee, Ann\" <ann@b.test>, c@z",
       {{"\"Lee, Ann\"", "ann@b.test"}, {"", "c@z"}}},
      {"escaped quote and semicolon in a name", R"("A \"x; y\" B" <a@b>;c@z)",
       {{R"("A \"x; y\" B")", "a@b"}, {"", "c@z"}}},
      {"angle bracket in a quoted name", "\"a<b\" <ab@x>", {{"\"a<b\"", "ab@x"}}},
      {"quote never closed splits as before", "\"Lee, Ann <ann@b.test>",
       {{"", "\"Lee"}, {"Ann", "ann@b.test"}}},
      {"both separators, empty parts", "a@x;; ,b@y , ;", {{"", "a@x"}, {"", "b@y"}}},
      {"only <> skipped", "<>, c@z", {{"", "c@z"}}},
      {"no closing bracket", "Ann <ann@b.test", {{"", "Ann <ann@b.test"}}},
      {"nothing usable", " ; , <> ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feature::SplitRecipients(c.text), c.want);
  }
  // ParseMailbox reads a single mailbox, and the comma inside the quotes stays part of the name
  // here too.
  EXPECT_EQ(feature::ParseMailbox("\"Lee, Ann\" <ann@b.test>"),
            (Mailbox{"\"Lee, Ann\"", "ann@b.test"}));
}

TEST(QuotedPrintable, Encoding) {
  using feature::detail_email::EncodeQuotedPrintable;
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // "é" is the bytes C3 A9 and becomes =C3=A9, while the space before it stays, as it does not end
  // a line. A space or tab right before a break or at the end of the text is written as =20 or
  // =09, since transport may strip it. LF, CR LF and a lone CR all become CR LF.
  const Case cases[] = {
      {"plain", "abc", "abc"},
      {"equals and 8-bit", "a=b \xC3\xA9", "a=3Db =C3=A9"},
      {"space before a break", "a \nb\t\r\nc\rd", "a=20\r\nb=09\r\nc\r\nd"},
      {"space at the end", "a ", "a=20"},
      {"trailing break", "a\n", "a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeQuotedPrintable(c.in), c.want);
  }
  // The input has no line break of its own, so each CR LF in the output is a soft break. The 200
  // letters plus nine characters for the three-byte "€" exceed one line and must be wrapped.
  const std::string long_line = EncodeQuotedPrintable(std::string(200, 'x') + "\xE2\x82\xAC");
  std::size_t start = 0;
  for (std::size_t br = long_line.find("\r\n"); br != std::string::npos;
       br = long_line.find("\r\n", start)) {
    // The distance leaves out the CR LF but includes the closing "=", so at most 75 characters of
    // content fit on a line.
    EXPECT_LE(br - start, 76u);
    // The "=" before the break tells a reader to join the lines again; without it the break would
    // become part of the text.
    EXPECT_EQ(long_line[br - 1], '=');
    start = br + 2;
  }
}

TEST(HeaderWords, NonAsciiSplitsOnCharacters) {
  using feature::detail_email::EncodeHeaderWords;
  EXPECT_EQ(EncodeHeaderWords("Plain subject"), "Plain subject");
  // 30 two-byte characters: two words, none of them splitting a character.
  std::string text;
  // 60 bytes in all. An encoded word may have 75 characters, 12 of them taken by the "=?UTF-8?B?"
  // and "?=" frame, which leaves room for 45 bytes in Base64. The 45th byte would be half of a
  // character, so the first word ends at 44 bytes, or 22 characters, and the second carries the
  // other 16 bytes.
  for (int i = 0; i < 30; ++i) text += "\xC3\xA9";
  const std::string words = EncodeHeaderWords(text);
  // The words are joined by CR LF and a space, which makes the second one a folded continuation of
  // the same header line.
  EXPECT_EQ(words, "=?UTF-8?B?" + core::EncodeBase64(text.substr(0, 44)) + "?=\r\n =?UTF-8?B?" +
                       core::EncodeBase64(text.substr(44)) + "?=");
}

TEST_F(SendEmailTest, EachModeDeliversWithAuthLogin) {
  // A new sink per mode keeps the mails apart, so the first mail of each sink is the one sent in
  // that round.
  for (Tls tls : {Tls::kNone, Tls::kStartTls, Tls::kImplicit}) {
    SCOPED_TRACE(static_cast<int>(tls));
    SmtpSink sink(Options(tls));
    ASSERT_TRUE(sink.Running());
    // The list is separated by a semicolon, but the To header must use a comma. The envelope gets
    // the bare addresses, the headers keep the names. The last argument is false, so the
    // transcript has to stay empty.
    const SendEmailResult r = SendEmail(Account(sink, tls), "Ops <ops@example.test>; dev@example.test",
                                        "Hello", "Line one\r\nLine two\r\n", false);
    EXPECT_EQ(r.error_text, "");
    EXPECT_EQ(r.transcript, "");
    // Waits before reading, because at(0) throws when no mail has been recorded yet.
    ASSERT_TRUE(sink.WaitForMails(1));
    const brd_test::ReceivedMail mail = sink.Mails().at(0);
    EXPECT_EQ(mail.mail_from, "brindle@example.test");
    EXPECT_EQ(mail.rcpt_to, (std::vector<std::string>{"ops@example.test", "dev@example.test"}));
    EXPECT_EQ(mail.login, kLogin);
    const brd_test::ParsedMail parsed = brd_test::ParseMail(mail.file);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.from, "Brindle Server <brindle@example.test>");
    EXPECT_EQ(parsed.to, "Ops <ops@example.test>, dev@example.test");
    EXPECT_EQ(parsed.subject, "Hello");
    EXPECT_EQ(parsed.body, "Line one\r\nLine two\r\n");
  }
}

TEST_F(SendEmailTest, NonAsciiTextsAndLongLinesReadBack) {
  SmtpSink sink(Options(Tls::kNone, false));
  ASSERT_TRUE(sink.Running());
  SmtpProfile account = Account(sink, Tls::kNone, false);
  // The line breaks sit in the name and inside the angle brackets. Those in the name must turn
  // into spaces, so that "Bcc:" stays text in the name and starts no header; the one in the
  // address must be trimmed off.
  account.from = "Zoë\r\nBcc: evil@x.test <zoe@example.test\r\n>";
  const std::string subject = "Störung\r\nBcc: evil@x.test – Größe €";
  // The "=" has to be escaped and the space before the line break has to survive, which the body
  // comparison below proves.
  std::string body = "Grüße aus Zürich = 100 % \r\n";
  std::string long_line;
  while (long_line.size() < 2000) long_line += "é0123456789 ";
  // One copy is 13 bytes, so 154 copies make 2002, and the cut drops the last "9" and space. It
  // falls between ASCII characters, so the body stays valid UTF-8.
  long_line.resize(2000);
  // A line starting with a dot is special in SMTP: the sender doubles the dot and the receiver
  // takes one off. The body must read back with a single dot.
  body += long_line + "\r\n. a dot line\r\nend\r\n";
  const SendEmailResult r =
      SendEmail(account, "\"Müller Jörg\" <joerg@example.test>, Ann\nCc: x <ann@example.test>",
                subject, body, false);
  ASSERT_EQ(r.error_text, "");
  ASSERT_TRUE(sink.WaitForMails(1));
  const brd_test::ReceivedMail mail = sink.Mails().at(0);
  // The envelope holds just the two real recipients; the "Bcc:" and "Cc:" texts inside names and
  // subject add none.
  EXPECT_EQ(mail.rcpt_to, (std::vector<std::string>{"joerg@example.test", "ann@example.test"}));
  const brd_test::ParsedMail parsed = brd_test::ParseMail(mail.file);
  ASSERT_TRUE(parsed.ok);
  // The parser folds the two spaces of the replaced CR LF into one.
  EXPECT_EQ(parsed.from, "\"Zoë Bcc: evil@x.test\" <zoe@example.test>");
  EXPECT_EQ(parsed.to, "Müller Jörg <joerg@example.test>, \"Ann Cc: x\" <ann@example.test>");
  // CR and LF each become a space, so the subject shows two of them.
  EXPECT_EQ(parsed.subject, "Störung  Bcc: evil@x.test – Größe €");
  EXPECT_EQ(parsed.content_type, "text/plain");
  EXPECT_EQ(parsed.charset, "utf-8");
  EXPECT_EQ(parsed.transfer_encoding, "quoted-printable");
  EXPECT_EQ(parsed.body, body);
  // 998 is the limit of a mail line without its CR LF. The 2000-byte body line keeps to it only
  // because it is wrapped.
  EXPECT_LE(parsed.max_line, 998u);
}

TEST_F(SendEmailTest, TranscriptInOrderWithPasswordRedacted) {
  SmtpSink sink(Options(Tls::kStartTls));
  ASSERT_TRUE(sink.Running());
  const SendEmailResult r =
      SendEmail(Account(sink, Tls::kStartTls), "ops@example.test", "Hi", "Body line", true);
  ASSERT_EQ(r.error_text, "");
  // Prefixes of transcript lines; other lines may stand between them. EHLO appears twice because a
  // client must greet again once STARTTLS has switched the connection to TLS. The login is visible
  // in Base64, while the answer to the second 334 is replaced by a marker.
  const std::vector<std::string> want_in_order = {
      "S: 220 ",          "C: EHLO ",         "S: 250-",        "C: STARTTLS",
      "S: 220 ",          "C: EHLO ",         "C: AUTH LOGIN",  "S: 334 ",
      "C: " + core::EncodeBase64(kLogin),     "S: 334 ",        "C: <redacted>",
      "S: 235 ",          "C: MAIL FROM:<brindle@example.test>", "S: 250 ",
      "C: RCPT TO:<ops@example.test>",        "S: 250 ",        "C: DATA",
      "S: 354 ",          "C: Subject: Hi",   "C: Body line",   "S: 250 "};
  std::size_t at = 0;
  for (const std::string& want : want_in_order) {
    // An entry must begin a line, so it is searched with the line feed before it; the very first
    // line has none and is matched by starts_with. After "S: 220 " at the start, the next search
    // begins at 7, past those seven characters, which enforces the order.
    const std::size_t found = r.transcript.find("\n" + want, at == 0 ? 0 : at);
    const bool first = at == 0 && r.transcript.starts_with(want);
    ASSERT_TRUE(first || found != std::string::npos) << want << "\n" << r.transcript;
    at = first ? want.size() : found + 1 + want.size();
  }
  // The password must be absent in both forms, as typed and in the Base64 form that AUTH LOGIN
  // sends.
  EXPECT_EQ(r.transcript.find(kPassword), std::string::npos);
  EXPECT_EQ(r.transcript.find(core::EncodeBase64(kPassword)), std::string::npos);
  EXPECT_FALSE(r.transcript.ends_with("\n"));
  // Walks line by line: the next start is one past the line feed, and a last line without one
  // moves the index to the end and stops the loop.
  for (std::size_t line = 0; line < r.transcript.size();) {
    const std::string_view rest = std::string_view(r.transcript).substr(line);
    EXPECT_TRUE(rest.starts_with("C: ") || rest.starts_with("S: ")) << rest.substr(0, 40);
    const std::size_t lf = r.transcript.find('\n', line);
    line = lf == std::string::npos ? r.transcript.size() : lf + 1;
  }
}

TEST_F(SendEmailTest, CertificateCheck) {
  const std::filesystem::path dir = brd_test::TestRoot() / "self";
  std::filesystem::create_directories(dir);
  brd_test::SelfSignedSpec spec;
  spec.subject = "/CN=localhost";
  // The names cover the address the client connects to, so the refusal below comes from the
  // unknown issuer and not from a name mismatch.
  spec.alt_names = "DNS:localhost,IP:127.0.0.1";
  const brd_test::SelfSignedFiles self = brd_test::MakeSelfSigned(dir, "smtp", spec);
  ASSERT_FALSE(self.cert.empty());
  for (Tls tls : {Tls::kStartTls, Tls::kImplicit}) {
    SCOPED_TRACE(static_cast<int>(tls));
    SmtpSinkOptions options = Options(tls);
    // Replaces the certificate that Options took from the test CA; everything else about the sink
    // stays as usual.
    options.cert = self.cert;
    options.key = self.key;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.Running());
    SmtpProfile account = Account(sink, tls);
    const SendEmailResult refused = SendEmail(account, "ops@example.test", "s", "b", true);
    EXPECT_NE(refused.error_text.find("certificate"), std::string::npos) << refused.error_text;
    // A failure is also written into the transcript, as a line marked "! " with the same text that
    // the caller gets.
    EXPECT_NE(refused.transcript.find("! " + refused.error_text), std::string::npos);
    EXPECT_TRUE(sink.Mails().empty());
    // The sink and the profile stay the same apart from this flag, so the success shows that the
    // certificate check alone stopped the first send.
    account.verify_peer = false;
    EXPECT_EQ(SendEmail(account, "ops@example.test", "s", "b", false).error_text, "");
    EXPECT_TRUE(sink.WaitForMails(1));
  }
  // The name is checked too: the test CA's certificate names localhost and 127.0.0.1 only.
  SmtpSink sink(Options(Tls::kImplicit));
  SmtpProfile by_name = Account(sink, Tls::kImplicit);
  by_name.server = "localhost";
  EXPECT_EQ(SendEmail(by_name, "ops@example.test", "s", "b", false).error_text, "");
}

TEST_F(SendEmailTest, PasswordFromSecretReferenceAtEverySend) {
  SmtpSink sink(Options(Tls::kNone));
  ASSERT_TRUE(sink.Running());
  SmtpProfile account = Account(sink, Tls::kNone);
  // A password between percent signs names a stored secret. No such secret exists yet, so the
  // login fails with the server's 535, and the transcript shows the marker in place of the
  // reference.
  account.password = "%smtp password%";
  const SendEmailResult missing = SendEmail(account, "ops@example.test", "s", "b", true);
  EXPECT_NE(missing.error_text.find("535"), std::string::npos) << missing.error_text;
  EXPECT_EQ(missing.transcript.find("%smtp password%"), std::string::npos);
  EXPECT_NE(missing.transcript.find("C: <redacted>"), std::string::npos);

  // The profile is left untouched between the two sends. The second can succeed only if the
  // reference is looked up again when sending.
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "smtp password", "", kPassword));
  EXPECT_EQ(SendEmail(account, "ops@example.test", "s", "b", false).error_text, "");
  ASSERT_TRUE(sink.WaitForMails(1));
  EXPECT_EQ(sink.Mails().at(0).login, kLogin);
}

TEST_F(SendEmailTest, FailuresAreErrorTexts) {
  SmtpSink sink(Options(Tls::kNone));
  ASSERT_TRUE(sink.Running());
  const SmtpProfile good = Account(sink, Tls::kNone);

  // Each failing profile is a copy of one that works with a single field changed, so the error
  // belongs to that field. The error text must not repeat the password.
  SmtpProfile wrong_password = good;
  wrong_password.password = "wrong";
  const std::string denied = SendEmail(wrong_password, "ops@example.test", "s", "b", false).error_text;
  EXPECT_NE(denied.find("535"), std::string::npos) << denied;
  EXPECT_EQ(denied.find("wrong"), std::string::npos);

  EXPECT_EQ(SendEmail(good, " ; <> ,", "s", "b", false).error_text, "No email recipients.");
  SmtpProfile bad_server = good;
  bad_server.server = "127.0.0.1/evil";
  EXPECT_EQ(SendEmail(bad_server, "a@b", "s", "b", false).error_text,
            "Invalid email server address.");

  // The server gone: the detail says where the connection failed.
  sink.Stop();
  // The profile still has the port of the stopped sink, where nothing listens now; the text must
  // name that port.
  const std::string down = SendEmail(good, "ops@example.test", "s", "b", false).error_text;
  EXPECT_NE(down.find("Couldn't connect to server"), std::string::npos) << down;
  EXPECT_NE(down.find(std::to_string(good.port)), std::string::npos) << down;
}

TEST_F(SendEmailTest, SilentServerTimesOut) {
  // A listener that never accepts: the connection completes in its backlog and no greeting
  // ever comes.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed port lets the system choose a free one, which getsockname reads back after the
  // bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  SmtpProfile account;
  account.server = "127.0.0.1";
  // The socket address holds the port in network byte order, the profile wants it in host order.
  account.port = ntohs(addr.sin_port);
  account.from = "a@b.test";
  account.secure = false;
  account.timeout = 1000;
  const auto start = std::chrono::steady_clock::now();
  const std::string text = SendEmail(account, "c@d.test", "s", "b", false).error_text;
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_NE(text.find("Timeout"), std::string::npos) << text;
  // The limit lies well above the profile's timeout of 1000, so a slow machine passes while a send
  // that ignores the timeout does not.
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(SendEmailTest, ConcurrentSends) {
  SmtpSink sink(Options(Tls::kStartTls));
  ASSERT_TRUE(sink.Running());
  const SmtpProfile account = Account(sink, Tls::kStartTls);
  // Sized before the threads start and never resized while they run; each thread writes its own
  // element, so no lock is needed.
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < errors.size(); ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop variable moves on while the thread runs.
      // The const account is shared by all four sends.
      errors[i] = SendEmail(account, "ops@example.test", "n" + std::to_string(i), "b", true).error_text;
    });
  // The joins must come before the errors are read, as they order the threads' writes before that.
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_TRUE(sink.WaitForMails(errors.size()));
}

}  // namespace
