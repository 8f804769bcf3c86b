/*
 * Runs python peers for tests and talks to them through files in a temporary folder each peer has
 * to itself. StartPeer launches the script and learns its port from the printed output. After that
 * the recorder's setters write JSON files for the peer, while Requests and RequestLines read its
 * logs afresh at each call, so a result is a snapshot and a test may have to ask again. A port of
 * 0 marks a peer that did not start, so check it before anything else.
 */
#include "tests/support/http_recorder.h"

#include <stdlib.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <sstream>
#include <system_error>

#include "core/text.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace brd_test {

namespace fs = std::filesystem;
namespace json = boost::json;

// Returns a copy of the first match in sending order; later headers of the same name show only in
// the headers field.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (boost::algorithm::iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

namespace {

// Starts `args` (a python peer that prints "PORT <n>") with its output in `dir`; the port, or 0.
std::uint16_t StartPeer(const fs::path& dir, const std::vector<std::string>& args,
                        std::unique_ptr<ConsoleRun>& run) {
  // Stored in the owner's member before the wait, so the owner's destructor also disposes of a
  // peer that never reported a port. env finds python3 through PATH.
  run = std::make_unique<ConsoleRun>("/usr/bin/env", dir / "output.txt",
                                     ConsoleRun::Input::DevNull, args);
  if (!run->Started()) return 0;
  std::uint16_t port = 0;
  WaitUntil(
      [&] {
        const std::string out = ReadText(dir / "output.txt");
        const std::size_t at = out.find("PORT ");
        const std::size_t end = at == std::string::npos ? at : out.find('\n', at);
        // The number counts only once its newline is there, or "PORT 81" could be read from a
        // half-written "PORT 8123". Until then the wait goes on, unless the peer has exited, which
        // ends it early with port 0.
        if (end == std::string::npos) return run->Exited();
        // For "PORT 8123\n" at 0 the newline is at 9, so 4 characters are taken from position 5.
        port = static_cast<std::uint16_t>(std::stoi(out.substr(at + 5, end - at - 5)));
        return true;
      },
      std::chrono::seconds(20));
  return port;
}

}  // namespace

// The certificate alone decides on TLS; a key without one is ignored. mkdtemp fills in the X's in
// place, hence the writable string. When it fails, dir_ stays empty and the port 0.
HttpRecorder::HttpRecorder(const fs::path& cert, const fs::path& key) : tls_(!cert.empty()) {
  std::string d = (fs::temp_directory_path() / "brd-http-XXXXXX").string();
  if (::mkdtemp(d.data()) == nullptr) return;
  dir_ = d;
  std::vector<std::string> args = {"python3", BRD_HTTP_RECORDER_SCRIPT, "--dir", dir_.string()};
  if (tls_) args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
  port_ = StartPeer(dir_, args, run_);
}

HttpRecorder::~HttpRecorder() {
  // Goes before the folder, because the peer's output file and logs lie in it.
  run_.reset();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string HttpRecorder::Url(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

void HttpRecorder::SetReply(int status, const std::string& body) {
  WriteText(dir_ / "reply.json",
            json::serialize(json::object{{"status", status}, {"body", body}}));
}

void HttpRecorder::SetReplyBytes(int status, std::string_view bytes) {
  std::string latin1;
  // Byte 0xFF becomes U+00FF, two bytes in the JSON text and one again when the peer sends it.
  // Without the cast a signed char would give a negative number instead.
  for (const char c : bytes) core::AppendUtf8(latin1, static_cast<unsigned char>(c));
  SetReply(status, latin1);
}

// Fields left at their defaults are mostly omitted from the JSON, so a new RecorderReply field
// needs a line here as well as support in the peer's script.
void HttpRecorder::SetReplyScript(const std::vector<RecorderReply>& replies) {
  json::array list;
  for (const RecorderReply& r : replies) {
    json::object o{{"status", r.status}, {"body", r.body}};
    json::array headers;
    // Pairs in an array, not an object, keep the order and allow a name twice, such as two
    // Set-Cookie headers.
    for (const auto& [name, value] : r.headers) headers.push_back(json::array{name, value});
    o["headers"] = std::move(headers);
    if (r.fill) o["fill"] = r.fill;
    if (r.chunked) o["chunked"] = true;
    // Tests whether a length was given, not its value, so an announced length of 0 is written too.
    if (r.content_length) o["content_length"] = *r.content_length;
    if (r.pieces > 1) o["pieces"] = r.pieces;
    if (r.pause_ms > 0) o["pause_ms"] = r.pause_ms;
    list.push_back(std::move(o));
  }
  // Written beside and renamed, so that the peer never reads half a script.
  const fs::path temp = dir_ / "script.json.tmp";
  // The generation rises with each script, so two scripts with the same replies still differ in
  // the file.
  WriteText(temp, json::serialize(json::object{{"generation", ++generation_},
                                               {"replies", std::move(list)}}));
  std::error_code ignored;
  fs::rename(temp, dir_ / "script.json", ignored);
}

std::vector<RecordedRequest> HttpRecorder::Requests() const {
  std::vector<RecordedRequest> all;
  std::istringstream lines(ReadText(dir_ / "requests.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    // getline meets the end of the text only when the last line lacks its newline; that request
    // appears in a later call.
    if (lines.eof()) break;  // a line still being written
    boost::system::error_code ec;
    const json::value v = json::parse(line, ec);
    // Lines that are not JSON objects are skipped, but an object must have all the keys read below
    // with the right types, since at() and value_to throw otherwise.
    if (ec || !v.is_object()) continue;
    const json::object& o = v.get_object();
    RecordedRequest r;
    r.method = json::value_to<std::string>(o.at("method"));
    r.target = json::value_to<std::string>(o.at("target"));
    r.body = json::value_to<std::string>(o.at("body"));
    r.status = json::value_to<int>(o.at("status"));
    for (const json::value& h : o.at("headers").as_array())
      r.headers.emplace_back(json::value_to<std::string>(h.at(0)),
                             json::value_to<std::string>(h.at(1)));
    all.push_back(std::move(r));
  }
  return all;
}

std::string HttpRecorder::Output() const {
  // With an empty dir_ the path would be a relative "output.txt" in the working directory, hence
  // the check.
  return dir_.empty() ? std::string() : ReadText(dir_ / "output.txt");
}

// Starts like HttpRecorder, with the real server's port passed on to the script. That port must be
// known by now, as it cannot be changed later.
HttpTap::HttpTap(std::uint16_t upstream_port) {
  std::string d = (fs::temp_directory_path() / "brd-tap-XXXXXX").string();
  if (::mkdtemp(d.data()) == nullptr) return;
  dir_ = d;
  port_ = StartPeer(dir_,
                    {"python3", BRD_HTTP_TAP_SCRIPT, "--dir", dir_.string(), "--upstream",
                     std::to_string(upstream_port)},
                    run_);
}

HttpTap::~HttpTap() {
  run_.reset();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// A log that does not exist yet reads as empty text and gives no lines.
std::vector<std::string> HttpTap::RequestLines() const {
  std::vector<std::string> lines;
  if (dir_.empty()) return lines;
  std::istringstream text(ReadText(dir_ / "requests.txt"));
  std::string line;
  while (std::getline(text, line)) {
    if (text.eof()) break;  // a line still being written
    lines.push_back(line);
  }
  return lines;
}

std::string HttpTap::Output() const {
  return dir_.empty() ? std::string() : ReadText(dir_ / "output.txt");
}

// Meant for SetReplyScript, which hands out replies by position and not by target: a client that
// asks in another order gets the wrong bodies. All three keep the default status 200.
std::vector<RecorderReply> AttachReplies(std::string_view role, std::string_view zone) {
  RecorderReply login;
  login.body = "{}";
  login.headers = {{"Set-Cookie", "sid=stub; Path=/api/; HttpOnly"}};
  RecorderReply general;
  general.body = json::serialize(json::object{{"version", "7.0.2"}, {"timezone", zone}});
  RecorderReply self;
  self.body = json::serialize(
      json::object{{"username", "admin"}, {"full_name", "A"}, {"role", role}});
  return {login, general, self};
}

}  // namespace brd_test
