/*
 * Produces the texts of the HTTP test: the remembered inputs it opens with, and the result text
 * for each poll or error. A poll's JSON goes through tolerant member readers, so missing or
 * mistyped members become empty text or 0 and do not fail.
 */
#include "Manager/shell/http_test_texts.h"

#include <cstdint>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "Manager/common/res_strings.h"

namespace console {

namespace json = boost::json;

namespace {

// The view points into the JSON value, so it must not outlive the object.
std::string_view TextMember(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get_string();
}

// The status code as the job reports it: only a JSON integer counts.
std::int64_t CodeMember(const json::object& object) {
  const json::value* value = object.if_contains("code");
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) return static_cast<std::int64_t>(value->get_uint64());
  return 0;
}

}  // namespace

HttpTestTexts& LastHttpTestTexts() {
  static HttpTestTexts texts;
  return texts;
}

// Works on a copy, so the "/" filled in here does not reach the remembered texts.
HttpTestTexts OpeningHttpTestTexts() {
  HttpTestTexts texts = LastHttpTestTexts();
  if (texts.resource.empty()) texts.resource = "/";
  return texts;
}

// Only a bare LF gains a CR: "a\nb\r\n" becomes "a\r\nb\r\n". The look back is at the input, so
// text already converted passes unchanged.
std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

HttpTestPollOutcome ReadHttpTestResult(const json::value& result) {
  HttpTestPollOutcome outcome;
  // Static because object and reply are references that may bind to it.
  static const json::object kEmpty;
  const json::object& object = result.is_object() ? result.get_object() : kEmpty;
  // Only "pending" keeps polling going. Any other status, or a result that is not an object,
  // finishes with a text, so malformed replies cannot poll forever.
  if (TextMember(object, "status") == "pending") return outcome;
  outcome.finished = true;
  if (TextMember(object, "kind") == "http") {
    const json::value* answer = object.if_contains("result");
    const json::object& reply = answer != nullptr && answer->is_object() ? answer->get_object()
                                                                         : kEmpty;
    outcome.text = fmt::format("{}: {}\r\n\r\n{}", LoadResString(11588), CodeMember(reply),
                               TextMember(reply, "body"));
  } else {
    outcome.text =
        fmt::format("{}: {}", LoadResString(11589), TextMember(object, "message"));
  }
  const std::string_view transcript = TextMember(object, "transcript");
  if (!transcript.empty()) outcome.text += "\r\n\r\n" + ToCrLf(transcript);
  return outcome;
}

std::string HttpTestErrorText(int code, std::string_view message) {
  return fmt::format("{}: ({}) {}", LoadResString(11589), code, message);
}

}  // namespace console
