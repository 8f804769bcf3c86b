// One refresh of the General tab's page model with a status of 20 listeners and 50 features:
// the status read (a copy of the prepared record), the server card, the rows of both tables
// grown under their templates and written one markup each, and the script that carries the
// batch into the browser. Prints the best and the median of the first refresh of a fresh page
// (everything written) and of a steady refresh (nothing changed, nothing written), with the
// script's size. Usage: brd_general_tab_bench [REPEATS=200]. No browser: the batch becomes the
// script text the browser would run, which is where the model's cost ends.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <date/tz.h>

#include "Manager/TabGeneral/tab_general_model.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int kListeners = 20;
constexpr int kFeatures = 50;
constexpr std::int64_t kT = 1'778'140'800;

// Builds the script of every batch, as the browser adapter does; a page of two table bodies
// for the counts.
class ScriptDom final : public IStatusPageDom {
 public:
  std::int64_t CountChildren(std::string_view) override { return 5; }
  void Apply(const std::vector<StatusPageOp>& ops) override {
    bytes += StatusPageScript(ops).size();
    writes += ops.size();
  }
  std::size_t bytes = 0;
  std::size_t writes = 0;
};

json::value MakeStatus(std::int64_t t) {
  json::array listeners;
  for (int i = 0; i < kListeners; ++i)
    listeners.push_back(json::object{{"n", "UDP/0.0.0.0/" + std::to_string(514 + i)},
                                     {"c", i},
                                     {"b", 1000 * i},
                                     {"m", 100 * i},
                                     {"l", t - i}});
  json::array features;
  for (int i = 0; i < kFeatures; ++i)
    features.push_back(json::object{{"i", i + 1},
                                    {"n", "Feature " + std::to_string(i + 1)},
                                    {"k", "SE"},
                                    {"m", 10 * i},
                                    {"e", i % 3},
                                    {"t", t - 60 * i}});
  return json::object{
      {"server",
       json::object{{"t", t},
                    {"s", t - 3 * 86400 - 4 * 3600},
                    {"v", "7.0.2"},
                    {"g", "/var/lib/Brindle7/storage"},
                    {"a", "/var/lib/Brindle7/archive"},
                    {"f", features},
                    {"r", json::object{{"a", 1}, {"p", 8005}, {"i", ""}, {"s", 1}}}}},
      {"collector", json::object{{"t", t}, {"i", listeners}}}};
}

// The rows as the table cards write them: the set grown or shrunk, then one markup per row.
void WriteRows(CTabGeneralModel& model, const json::value& status) {
  const json::array& listeners = status.at("collector").at("i").as_array();
  model.EnsureRowCount("intf", static_cast<std::int64_t>(listeners.size()),
                       model.InterfaceBaseRows());
  for (std::size_t i = 0; i < listeners.size(); ++i)
    model.SetElement(true, "intf" + std::to_string(i),
                     "<td colspan=\"2\">" + std::string(listeners[i].at("n").as_string()) +
                         "</td><td>" + json::serialize(listeners[i].at("c")) +
                         "</td><td class=\"ar\">" + json::serialize(listeners[i].at("b")) +
                         "</td><td class=\"ar\">" + json::serialize(listeners[i].at("m")) +
                         "</td><td class=\"ar\">" + json::serialize(listeners[i].at("l")) +
                         "</td>");
  const json::array& features = status.at("server").at("f").as_array();
  model.EnsureRowCount("feature", static_cast<std::int64_t>(features.size()),
                       model.FeatureBaseRows());
  for (std::size_t i = 0; i < features.size(); ++i)
    model.SetElement(true, "feature" + std::to_string(i),
                     std::string("<td>") + status_sign::kGreenCircle + "</td><td>" +
                         std::string(features[i].at("n").as_string()) + "</td><td>SE</td><td>" +
                         json::serialize(features[i].at("t")) + "</td><td class=\"ar\">" +
                         json::serialize(features[i].at("m")) + "</td><td class=\"ar\">" +
                         json::serialize(features[i].at("e")) + "</td>");
  model.Flush();
}

struct Stats {
  double best = 0;
  double median = 0;
};
Stats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us.front(), us[us.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  Formatter formatter(NumberFormat{",", 3});
  formatter.SetFormats(SetupDateTimeFormats({}));
  formatter.SetTimeZone(date::locate_zone("UTC"), "UTC");
  const json::value status = MakeStatus(kT);

  std::vector<double> first_us, steady_us;
  std::size_t first_bytes = 0, first_writes = 0, steady_writes = 0;
  for (int i = 0; i < repeats; ++i) {
    ScriptDom dom;
    CTabGeneralModel model(formatter, [&] { return boost::system::result<json::value>(status); });
    model.OnDocumentComplete(dom, 96);  // the captions; the load's own refresh writes the card
    dom.bytes = dom.writes = 0;

    // The first full refresh of a fresh page: the card was written by the load, the rows not.
    auto start = Clock::now();
    model.Refresh();
    WriteRows(model, status);
    first_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    first_bytes = dom.bytes;
    first_writes = dom.writes;

    dom.bytes = dom.writes = 0;
    start = Clock::now();
    model.Refresh();
    WriteRows(model, status);
    steady_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    steady_writes = dom.writes;
  }
  const Stats first = Summarise(first_us);
  const Stats steady = Summarise(steady_us);
  std::printf("General tab refresh, %d listeners, %d features, %d repeats\n", kListeners,
              kFeatures, repeats);
  std::printf("  first refresh: best %.1f us, median %.1f us; %zu operations, script %zu bytes\n",
              first.best, first.median, first_writes, first_bytes);
  std::printf("  steady refresh: best %.1f us, median %.1f us; %zu operations\n", steady.best,
              steady.median, steady_writes);
  return 0;
}
