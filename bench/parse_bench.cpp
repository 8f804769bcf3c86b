// Loads and parses RFC 5424 messages through syslog::Enclosure with a "header-rfc" parser, the
// way a feature worker reads stored messages, and prints the messages per second.
// Usage: brd_parse_bench [messages]   (default 1000000)

#include <boost/system/errc.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "storage/index_intf.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "syslog/enclosure.h"
#include "syslog/originator.h"

namespace {

// An index that knows one originator (index 1) using one parser (id 1).
class OneParserIndex final : public strg::IndexIntf {
 public:
  // Id 1 is what LoadOriginator hands out as the originator's parser, and stamp 1 is what
  // LoadParser compares with. Changing either value here means changing it there too.
  OneParserIndex() {
    parser_.id = 1;
    parser_.stamp = 1;
    parser_.name = "rfc5424";
    parser_.sections = {{"header-rfc", ""}};
  }
  boost::system::result<std::shared_ptr<strg::Parser>> LoadParser(std::int64_t known_stamp,
                                                                  std::int64_t) override {
    // A null pointer inside a successful result means the caller's copy is still current. With any
    // other stamp the caller gets its own copy of the parser, so parser_ itself is not shared.
    if (known_stamp == parser_.stamp) return std::shared_ptr<strg::Parser>();
    return std::make_shared<strg::Parser>(parser_);
  }
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index) override {
    // The stamp compared here must equal the one set below, or a caller that already has the
    // originator would be handed a new object on each request.
    if (known_stamp == 1) return std::shared_ptr<syslog::Originator>();
    auto originator = std::make_shared<syslog::Originator>();
    originator->index = index;
    originator->parser = 1;
    originator->stamp = 1;
    originator->name = "bench";
    // Any index gets an originator, but only index 1 gets an enabled one, which is the index the
    // pool messages carry.
    originator->enabled = index == 1;
    return originator;
  }
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view, std::int64_t,
                                                    std::string_view, std::string&) override {
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  }
  // The constant answer tells the caller that nothing has changed between two calls, so the run
  // measures message work and not reloads caused by changes.
  boost::system::result<std::int64_t> GetChanges(std::string_view) override { return 1; }
  boost::system::result<std::string> GetSetting(std::string_view) override { return std::string(); }
  const date::time_zone* GetTimeZone() override { return nullptr; }

 private:
  strg::Parser parser_;
};

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1'000'000;
  // strtol gives 0 for text that is not a number, so this check catches that as well as zero and
  // negative counts.
  if (count <= 0) {
    std::fprintf(stderr, "usage: brd_parse_bench [messages]\n");
    return 2;
  }
  // A pool of distinct texts, loaded in turn: the parse work per message is what a real hour
  // file gives, without holding a million texts in memory.
  std::vector<strg::Message> pool(1000);
  // Adding 100000 keeps the fraction of the second at six digits: message 7 gets .100007 and
  // message 999 gets .100999. The process id, sequence id and fraction differ in each text, while
  // host names repeat after 50 messages and the last address byte after 250.
  for (std::size_t i = 0; i < pool.size(); ++i) {
    pool[i].originator = 1;
    pool[i].severity = static_cast<std::uint8_t>(i % 8);
    pool[i].facility = static_cast<std::uint8_t>(i % 24);
    pool[i].text = "1 2026-12-14T08:43:04." + std::to_string(100000 + i) + "+00:00 host" +
                   std::to_string(i % 50) + ".example.com sshd " + std::to_string(1000 + i) +
                   " ID47 [timeQuality tzKnown=\"1\" isSynced=\"0\"][meta sequenceId=\"" +
                   std::to_string(i) + "\"] Accepted publickey for user from 192.0.2." +
                   std::to_string(i % 250) + " port 52211 ssh2";
  }

  // The enclosure is given a pointer to the index, so the index is declared first and is destroyed
  // after it.
  OneParserIndex index;
  syslog::Enclosure enclosure(&index);
  std::string host;
  long parsed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    // This is a reference, so no text is copied inside the timed loop. Only the time is rewritten:
    // message 1000 uses pool[0] again, now with time 1000.
    strg::Message& stored = pool[static_cast<std::size_t>(i) % pool.size()];
    stored.time = i;
    enclosure.Load(stored);
    // Asking for HOSTNAME checks that the header was really parsed. A message without the field is
    // not counted, and the exit code is then 1 even though the speed is still printed.
    if (enclosure.Msg().GetField(syslog::FieldKey("HOSTNAME"), "HOSTNAME", host)) ++parsed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld messages loaded and parsed in %.3f s: %.0f messages/s (%ld with HOSTNAME)\n",
              count, seconds, static_cast<double>(count) / seconds, parsed);
  return parsed == count ? 0 : 1;
}
