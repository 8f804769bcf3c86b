// Loads messages into an enclosure and evaluates a typical filter for each, then prints the
// messages per second: the work a feature or report does per message once it has read the row.
// The parser's context extracts "user" and computes "who" from it, so field look-ups go
// through the context as they do in the server.
// Usage: brd_filter_bench [messages]   (default 1000000)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <date/tz.h>

#include "storage/index_intf.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/originator.h"

namespace {

// One originator with one parser without sections but with a context; one filter list.
class OneParserIndex final : public strg::IndexIntf {
 public:
  // Answers a caller that already holds stamp 1 with an empty pointer instead of a new object, so
  // the parser is built only for a caller with another stamp. The second argument is ignored: any
  // id asked for gets parser 7.
  boost::system::result<std::shared_ptr<strg::Parser>> LoadParser(std::int64_t known_stamp,
                                                                  std::int64_t) override {
    if (known_stamp == 1) return std::shared_ptr<strg::Parser>();
    auto p = std::make_shared<strg::Parser>();
    p->id = 7;
    p->stamp = 1;
    p->name = "bench";
    p->context.extractor = R"(user=(?<user>\w+))";
    // Worked through for the first text: the extractor takes "root" from "user=root", and {who}
    // becomes "root@core-switch", which is a line of the "admins" list below.
    p->context.fields = {{"who", "{user}@{ORIGINATOR_NAME}"}};
    return p;
  }
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t) override {
    if (known_stamp == 1) return std::shared_ptr<syslog::Originator>();
    auto o = std::make_shared<syslog::Originator>();
    o->index = 1;
    // Must equal the id set in LoadParser, as this number ties the originator to its parser.
    o->parser = 7;
    o->stamp = 1;
    o->id = "192.168.10.20";
    o->name = "core-switch";
    o->enabled = true;
    return o;
  }
  // The return value is the list's stamp. When the caller already knows stamp 1, content is left
  // untouched, so its earlier text has to be kept by the caller.
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view kind, std::int64_t known,
                                                    std::string_view name,
                                                    std::string& content) override {
    if (kind != "FL" || name != "admins")
      return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    if (known != 1) content = "root@core-switch\nadmin@core-switch\n";
    return 1;
  }
  boost::system::result<std::int64_t> GetChanges(std::string_view) override { return 0; }
  boost::system::result<std::string> GetSetting(std::string_view) override { return std::string(); }
  const date::time_zone* GetTimeZone() override { return date::locate_zone("UTC"); }
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is refused by the check below.
  const std::int64_t count = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1'000'000;
  if (count <= 0) {
    std::fprintf(stderr, "messages must be a positive number\n");
    return 1;
  }
  // An optional second argument replaces this filter and has to arrive as one quoted string.
  const char* filter_text = argc > 2 ? argv[2]
                                     : "{SEVERITY_NUM} <= 3 and ({MESSAGE} CONTAINS \"disk\" "
                                       "or {who} IN \"admins\") and not {MESSAGE} "
                                       "RE_CONTAINS_I \"test(ing)?\"";
  // Declared before the enclosure, which is given its address, so it is destroyed after it.
  OneParserIndex index;
  syslog::Enclosure enclosure(&index);
  auto filter = syslog::FilterExpr::Compile(filter_text, enclosure);
  if (!filter) {
    std::fprintf(stderr, "filter: %s\n", filter.error().message().c_str());
    return 1;
  }
  // Text and severity both follow i, so the mix repeats every 8 messages. With the default filter,
  // remainders 0 and 2 pass through {who}, 1 passes on "disk", 3 is rejected by "testing", and 4
  // to 7 fail on severity: 3 of 8, or 375000 of the default million.
  static const char* const kTexts[] = {
      "sshd[311]: session opened for user=root by (uid=0)",
      "kernel: disk sda1 is 97% full",
      "cron[88]: job backup finished for user=admin",
      "app: testing disk throughput, user=bench",
  };
  strg::Message stored;
  stored.originator = 1;
  stored.facility = 3;
  std::int64_t passed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    stored.time = 1709647629000000 + i;
    stored.severity = static_cast<std::uint8_t>(i % 8);
    stored.text = kTexts[i % 4];
    enclosure.Load(stored);
    // Passes takes no message: it judges what the enclosure holds, so Load must come first in each
    // round.
    if (filter->Passes()) ++passed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%lld messages loaded and filtered in %.3f s: %.0f messages/s (%lld passed)\n",
              static_cast<long long>(count), seconds, static_cast<double>(count) / seconds,
              static_cast<long long>(passed));
  return 0;
}
