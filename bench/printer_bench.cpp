// Loads messages into an enclosure and renders a typical template for each, then prints the
// messages per second: the work an exporter does per message once it has read the row.
// Usage: brd_printer_bench [messages]   (default 1000000)

#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "storage/index_intf.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "syslog/enclosure.h"
#include "syslog/message.h"
#include "syslog/originator.h"
#include "syslog/printer.h"

namespace {

// One originator with one parser without sections; nothing else.
class OneParserIndex final : public strg::IndexIntf {
 public:
  boost::system::result<std::shared_ptr<strg::Parser>> LoadParser(std::int64_t known_stamp,
                                                                  std::int64_t) override {
    // The stamp tested here has to match the one set below. A null pointer in a successful result
    // stands for "unchanged", which spares the caller a new object for each message.
    if (known_stamp == 1) return std::shared_ptr<strg::Parser>();
    auto p = std::make_shared<strg::Parser>();
    p->id = 7;
    p->stamp = 1;
    p->name = "bench";
    return p;
  }
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t) override {
    if (known_stamp == 1) return std::shared_ptr<syslog::Originator>();
    auto o = std::make_shared<syslog::Originator>();
    o->index = 1;
    // This must be the id that LoadParser gives its parser, 7, because it is the link between the
    // two objects.
    o->parser = 7;
    o->stamp = 1;
    o->id = "192.168.10.20";
    o->name = "core-switch";
    o->enabled = true;
    return o;
  }
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view, std::int64_t,
                                                    std::string_view, std::string&) override {
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  }
  boost::system::result<std::int64_t> GetChanges(std::string_view) override { return 0; }
  boost::system::result<std::string> GetSetting(std::string_view) override { return std::string(); }
  // locate_zone returns a pointer into the library's own time zone database, so the caller must
  // not delete it. It throws if the zone cannot be found.
  const date::time_zone* GetTimeZone() override { return date::locate_zone("Europe/Berlin"); }
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1'000'000;
  if (count <= 0) {
    std::fprintf(stderr, "messages must be a positive number\n");
    return 1;
  }
  OneParserIndex index;
  syslog::Enclosure enclosure(&index);
  // The printer is built once, outside the timed loop, and is tied to the enclosure; each Load
  // below changes what it prints. The loop sets HOSTNAME and APPNAME but not PROCID, so the
  // template also covers a field that the loop leaves alone.
  const syslog::Printer printer(
      "{RECEIVED} {HOSTNAME} {APPNAME|?-}[{PROCID|?-}] {SEVERITY}: {MESSAGE|EscHTML}", enclosure);
  strg::Message stored;
  stored.originator = 1;
  stored.severity = 4;
  stored.facility = 3;
  const std::string host = "HOSTNAME", app = "APPNAME";
  std::string out;
  std::size_t bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    // Times are in microseconds and move on by 997 each, so 1,000 messages span just under a
    // second and the received time differs from one message to the next.
    stored.time = 1'778'140'800'000'000 + i * 997;
    // The interface number runs from 0 to 47. The angle brackets, ampersand and quotes give the
    // EscHTML step in the template characters to work on.
    stored.text = "Interface GigabitEthernet1/0/" + std::to_string(i % 48) +
                  " changed state to <down> & \"err-disabled\"";
    // Load comes before the fields are set, because the fields belong to the message now in the
    // enclosure. Setting them first would attach them to the previous one.
    enclosure.Load(stored);
    // What a header section would have found.
    syslog::Message& m = enclosure.Msg();
    m.SetFieldText(syslog::FieldKey(host), host, "core-switch");
    m.SetFieldText(syslog::FieldKey(app), app, "LINK");
    // Emptying the string for each message keeps one rendered text in it, so the byte total adds
    // each message once. The same string object serves the whole run.
    out.clear();
    printer.PrintTo(out, 5);
    bytes += out.size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%lld messages loaded and rendered in %.3f s: %.0f messages/s (%zu bytes)\n",
              static_cast<long long>(count), seconds, static_cast<double>(count) / seconds, bytes);
  // The count is at least 1, so the loop has run and the string still holds the last rendered
  // message, which lets a reader check the output by eye.
  std::printf("last: %s\n", out.c_str());
  return 0;
}
