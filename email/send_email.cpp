#include "email/send_email.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/secret_refs.h"

namespace feature {

namespace {

constexpr std::int64_t kDefaultTimeoutMs = 10000;
// Encoded words hold at most 45 bytes of text: "=?UTF-8?B?" + 60 Base64 characters + "?="
// stays within the 75 characters a word may have.
constexpr std::size_t kWordBytes = 45;
// Quoted-printable lines stay within 76 characters, soft break included.
constexpr std::size_t kQpLine = 76;
constexpr std::string_view kRedacted = "<redacted>";

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// CR and LF end a header line: in a header value they would start a header of the sender's
// choosing. Names and subjects get spaces in their place; addresses lose them.
std::string SpacesForLineBreaks(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}
std::string WithoutLineBreaks(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '\r' && c != '\n') s += c;
  return s;
}

bool IsPlainAscii(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

// The display name as a header phrase: quoted as configured, quoted when it holds a special
// character, encoded words when it is not plain ASCII.
std::string DisplayName(std::string_view name) {
  const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  if (!IsPlainAscii(name)) {
    // Encoded words stand for the whole phrase: configured quotes would become part of it.
    return detail_email::EncodeHeaderWords(quoted ? name.substr(1, name.size() - 2) : name);
  }
  if (quoted) return std::string(name);
  if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
  std::string phrase = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') phrase += '\\';
    phrase += c;
  }
  return phrase + "\"";
}

std::string FormatMailbox(const Mailbox& m) {
  if (m.name.empty()) return m.address;
  return DisplayName(m.name) + " <" + m.address + ">";
}

std::string DateHeader() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday % 7],
                     tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string MessageId(const Mailbox& from) {
  std::random_device random;
  std::string domain = "brindle.invalid";
  if (const std::size_t at = from.address.rfind('@'); at != std::string::npos) {
    const std::string_view d = std::string_view(from.address).substr(at + 1);
    if (!d.empty() && d.find_first_of("<>\" \t") == std::string_view::npos) domain = d;
  }
  return fmt::format("<{:08x}{:08x}.{}@{}>", random(), random(), std::time(nullptr), domain);
}

// A host name, IPv4 or IPv6 address for the URL; texts that would change the URL's meaning
// are refused. An IPv6 literal gets its brackets.
bool UrlHost(const std::string& server, std::string& host) {
  if (server.empty()) return false;
  for (char c : server) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || std::string_view("/?#@\\").find(c) != std::string_view::npos)
      return false;
  }
  host = server;
  if (server.find(':') != std::string::npos && server.front() != '[') host = "[" + server + "]";
  return true;
}

struct CurlEasyFree {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyFree>;
using SlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

// What one send's callbacks share: the message being read out and the dialogue being recorded.
struct Session {
  std::string message;
  std::size_t offset = 0;

  bool record = false;
  std::string password_line;     // the Base64 form AUTH LOGIN sends
  bool password_next = false;    // the server just asked for the password
  std::vector<std::string> lines;
  std::string pending_in, pending_out, pending_data;
  std::string last_reply;

  void Client(std::string line) {
    if (password_next || (!password_line.empty() && line == password_line)) {
      line = kRedacted;
    } else if (line.starts_with("AUTH ") && line.find(' ', 5) != std::string::npos) {
      // An initial response carries the credentials.
      line = line.substr(0, line.find(' ', 5) + 1) + std::string(kRedacted);
    }
    password_next = false;
    if (record) lines.push_back("C: " + line);
  }
  void Server(std::string line) {
    // A challenge that starts "UGFzc3dvcmQ" or "cGFzc3dvcmQ" is "Password" or "password" in
    // Base64: the client's next line is the password.
    password_next = line.starts_with("334 UGFzc3dvcmQ") || line.starts_with("334 cGFzc3dvcmQ");
    last_reply = line;
    if (record) lines.push_back("S: " + std::move(line));
  }
  void Failure(const std::string& text) {
    if (record) lines.push_back("! " + text);
  }

  // Feeds bytes of one direction; complete lines go out, the rest waits in `pending`.
  template <class Emit>
  static void Feed(std::string& pending, std::string_view bytes, Emit emit) {
    pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t lf = pending.find('\n'); lf != std::string::npos;
         lf = pending.find('\n', start)) {
      std::string line = pending.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      emit(std::move(line));
      start = lf + 1;
    }
    pending.erase(0, start);
  }
  void FlushPending() {
    if (!pending_data.empty()) Client(std::exchange(pending_data, {}));
  }
};

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
  auto* session = static_cast<Session*>(user);
  const std::size_t n = std::min(size * count, session->message.size() - session->offset);
  std::copy_n(session->message.data() + session->offset, n, buffer);
  session->offset += n;
  return n;
}

// Called from inside libcurl: nothing may be thrown through it.
int Debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) noexcept try {
  auto* session = static_cast<Session*>(user);
  const std::string_view bytes(data, size);
  switch (type) {
    case CURLINFO_HEADER_IN:
      session->FlushPending();  // a reply ends the data before it
      Session::Feed(session->pending_in, bytes,
                    [session](std::string line) { session->Server(std::move(line)); });
      break;
    case CURLINFO_HEADER_OUT:
      session->FlushPending();
      Session::Feed(session->pending_out, bytes,
                    [session](std::string line) { session->Client(std::move(line)); });
      break;
    case CURLINFO_DATA_OUT:
      if (session->record)
        Session::Feed(session->pending_data, bytes,
                      [session](std::string line) { session->Client(std::move(line)); });
      break;
    default:
      break;
  }
  return 0;
} catch (...) {
  return 0;  // a line lost from the transcript; the send goes on
}

// The trust of the rest of the system: OpenSSL's default paths, which SSL_CERT_FILE and
// SSL_CERT_DIR override. libcurl would otherwise read only its own built-in bundle.
// The connection's socket is ours alone: no program the service starts while a message is on
// its way may inherit it. Made close-on-exec by the call that creates it, as libcurl's own
// socket call would leave it open to a start on another thread until it is marked.
curl_socket_t OpenSocketCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CURLcode UseDefaultTrust(CURL*, void* ssl_ctx, void*) {
  if (SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <class T>
void Set(CURL* curl, CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK)
    throw std::runtime_error(fmt::format("Failed to set up the SMTP connection: {}",
                                         curl_easy_strerror(rc)));
}

SendEmailResult Send(const SmtpProfile& account, const std::string& recipients,
                     const std::string& subject, const std::string& body, bool with_transcript) {
  SendEmailResult result;
  Mailbox from = ParseMailbox(account.from);
  from.name = SpacesForLineBreaks(from.name);
  from.address = WithoutLineBreaks(from.address);
  std::vector<Mailbox> to = SplitRecipients(recipients);
  for (Mailbox& m : to) {
    m.name = SpacesForLineBreaks(m.name);
    m.address = WithoutLineBreaks(m.address);
  }
  if (to.empty()) {
    result.error_text = "No email recipients.";
    return result;
  }
  std::string host;
  if (!UrlHost(account.server, host)) {
    result.error_text = "Invalid email server address.";
    return result;
  }

  InitCurlOnce();
  CurlPtr curl(curl_easy_init());
  if (!curl) throw std::runtime_error("Failed to create an SMTP connection.");
  Session session;
  session.record = with_transcript;
  session.message = detail_email::BuildMessage(from, to, subject, body);

  const std::int64_t timeout_ms = account.timeout > 0 ? account.timeout : kDefaultTimeoutMs;
  const bool implicit_tls = account.secure && !account.starttls;
  const std::string url =
      fmt::format("{}://{}:{}", implicit_tls ? "smtps" : "smtp", host, account.port);
  CURL* c = curl.get();
  std::array<char, CURL_ERROR_SIZE> error{};
  Set(c, CURLOPT_ERRORBUFFER, error.data());
  Set(c, CURLOPT_URL, url.c_str());
  Set(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  Set(c, CURLOPT_NOSIGNAL, 1L);
  Set(c, CURLOPT_OPENSOCKETFUNCTION, &OpenSocketCloseOnExec);
  Set(c, CURLOPT_USE_SSL, static_cast<long>(account.secure ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  Set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
  const long timeout_s = static_cast<long>((timeout_ms + 999) / 1000);
  Set(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_s);
  // A server that stops reading the message is caught like one that stops answering.
  Set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Set(c, CURLOPT_LOW_SPEED_TIME, timeout_s);
  if (account.verify_peer) {
    Set(c, CURLOPT_SSL_VERIFYPEER, 1L);
    Set(c, CURLOPT_SSL_VERIFYHOST, 2L);
    Set(c, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    Set(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    Set(c, CURLOPT_SSL_CTX_FUNCTION, &UseDefaultTrust);
  } else {
    Set(c, CURLOPT_SSL_VERIFYPEER, 0L);
    Set(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  std::string password;
  if (!account.login.empty()) {
    password = core::ReadSecret(account.password);
    session.password_line = core::EncodeBase64(password);
    Set(c, CURLOPT_USERNAME, account.login.c_str());
    Set(c, CURLOPT_PASSWORD, password.c_str());
    Set(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }

  const std::string mail_from = "<" + from.address + ">";
  Set(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  SlistPtr rcpt;
  for (const Mailbox& m : to) {
    const std::string r = "<" + m.address + ">";
    curl_slist* next = curl_slist_append(rcpt.get(), r.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)rcpt.release();
    rcpt.reset(next);
  }
  Set(c, CURLOPT_MAIL_RCPT, rcpt.get());
  Set(c, CURLOPT_UPLOAD, 1L);
  Set(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(session.message.size()));
  Set(c, CURLOPT_READFUNCTION, &ReadMessage);
  Set(c, CURLOPT_READDATA, &session);
  Set(c, CURLOPT_VERBOSE, 1L);
  Set(c, CURLOPT_DEBUGFUNCTION, &Debug);
  Set(c, CURLOPT_DEBUGDATA, &session);

  const CURLcode rc = curl_easy_perform(c);
  std::fill(password.begin(), password.end(), '\0');
  session.FlushPending();
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    const std::string detail(error.data());
    if (!detail.empty() && detail != text) text += " " + detail;
    // The server's own words say why it refused (authentication, a sender, a recipient).
    const std::string& reply = session.last_reply;
    if (!reply.empty() && (reply.front() == '4' || reply.front() == '5') &&
        detail.find(reply) == std::string::npos)
      text += " (" + reply + ")";
    result.error_text = std::move(text);
    session.Failure(result.error_text);
  }
  if (with_transcript) {
    for (std::size_t i = 0; i < session.lines.size(); ++i) {
      if (i != 0) result.transcript += '\n';
      result.transcript += session.lines[i];
    }
  }
  return result;
}

}  // namespace

Mailbox ParseMailbox(std::string_view text) {
  // The last "<": a quoted display name may hold one, an address never does.
  const std::size_t lt = text.rfind('<');
  if (lt != std::string_view::npos) {
    const std::size_t gt = text.find('>', lt + 1);
    if (gt != std::string_view::npos)
      return {std::string(Trim(text.substr(0, lt))),
              std::string(Trim(text.substr(lt + 1, gt - lt - 1)))};
  }
  return {"", std::string(Trim(text))};
}

namespace {

// The next "," or ";" at or after `from` that is not inside a quoted string ("Lee, Ann"); a
// backslash inside quotes escapes the next character. A quote that never closes protects
// nothing, so a stray quote splits as if it were any other character.
std::size_t FindSeparator(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' || c == ';') return i;
    if (c != '"') continue;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    if (j < text.size()) i = j;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<Mailbox> SplitRecipients(std::string_view text) {
  std::vector<Mailbox> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = FindSeparator(text, start);
    const std::string_view part = Trim(text.substr(start, end - start));
    if (!part.empty()) {
      Mailbox m = ParseMailbox(part);
      if (!m.address.empty()) out.push_back(std::move(m));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

SendEmailResult SendEmail(const SmtpProfile& account, const std::string& recipients,
                          const std::string& subject, const std::string& body,
                          bool with_transcript) noexcept {
  try {
    return Send(account, recipients, subject, body, with_transcript);
  } catch (const std::exception& e) {
    SendEmailResult r;
    r.error_text = e.what();
    return r;
  } catch (...) {
    SendEmailResult r;
    r.error_text = "Unexpected error.";
    return r;
  }
}

std::vector<std::string> AccountWarnings(const SmtpProfile& account) {
  std::vector<std::string> out;
  if (account.secure && !account.verify_peer)
    out.push_back(fmt::format(
        "Email account '{}' does not verify the server's certificate (verify_peer is false).",
        account.name));
  if (!account.secure && !account.login.empty())
    out.push_back(fmt::format("Email account '{}' sends its password without TLS.", account.name));
  return out;
}

namespace detail_email {

std::string EncodeQuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  auto put = [&](std::string_view token) {
    // Room for the token and a soft break ("=") after it.
    if (column + token.size() > kQpLine - 1) {
      out += "=\r\n";
      column = 0;
    }
    out += token;
    column += token.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    const bool line_end = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !line_end);
    if (literal) {
      put(std::string_view(&text[i], 1));
    } else {
      const char token[3] = {'=', kHex[b >> 4], kHex[b & 0xF]};
      put(std::string_view(token, 3));
    }
  }
  return out;
}

std::string EncodeHeaderWords(std::string_view text) {
  // Plain ASCII that fits a header line goes as it is.
  if (IsPlainAscii(text) && text.size() <= 900) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t n = std::min(kWordBytes, text.size() - at);
    // Never split a UTF-8 sequence: back off continuation bytes.
    if (at + n < text.size()) {
      std::size_t cut = n;
      while (cut > 0 && (static_cast<unsigned char>(text[at + cut]) & 0xC0) == 0x80) --cut;
      if (cut > 0) n = cut;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + core::EncodeBase64(text.substr(at, n)) + "?=";
    at += n;
  }
  return out;
}

std::string BuildMessage(const Mailbox& from, const std::vector<Mailbox>& to,
                         std::string_view subject, std::string_view body) {
  std::string m;
  m += "Date: " + DateHeader() + "\r\n";
  m += "From: " + FormatMailbox(from) + "\r\n";
  m += "To: ";
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (i != 0) m += ",\r\n ";
    m += FormatMailbox(to[i]);
  }
  m += "\r\n";
  m += "Subject: " + EncodeHeaderWords(SpacesForLineBreaks(subject)) + "\r\n";
  m += "Message-ID: " + MessageId(from) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  m += "\r\n";
  // The sender ends the data with CR LF "." CR LF, adding the CR LF a body may lack.
  m += EncodeQuotedPrintable(body);
  return m;
}

}  // namespace detail_email

}  // namespace feature
