// The page contract over a page that edits two sections ("/alpha" and "/beta/limits"), the
// way every settings page keeps a typed working copy and shows it through bound values; the
// host's document building and unsaved-changes check over it; the grid's panel heights by DPI.

#include "Manager/Settings/sets_page.h"

#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/Settings/grid_metrics.h"
#include "Manager/Settings/settings_document.h"

namespace {

namespace json = boost::json;

struct Alpha {
  std::string name = "default";
  std::int64_t port = 514;
  std::string token = "t0";  // known to the record, never shown on the page
};

struct Limits {
  std::int64_t count = 10;
};

template <class T>
void ReadKey(const json::object& o, std::string_view key, T& out) {
  if (const json::value* v = o.if_contains(key))
    if (auto r = json::try_value_to<T>(*v)) out = *r;
}

// A page as the console's pages are built: working copies, bound values, checks in order.
class TwoSectionPage final : public CSetsPage {
 public:
  std::string GetHelpId() const override { return "sets-test"; }

  void Load(const json::value& document) override {
    if (const json::object* o = FindSection(document, "/alpha")) {
      Alpha fresh;
      ReadKey(*o, "name", fresh.name);
      ReadKey(*o, "port", fresh.port);
      ReadKey(*o, "token", fresh.token);
      alpha_ = fresh;
    }
    if (const json::object* o = FindSection(document, "/beta/limits")) {
      Limits fresh;
      ReadKey(*o, "count", fresh.count);
      limits_ = fresh;
    }
    shown_name = alpha_.name;
    shown_port = alpha_.port;
    shown_count = limits_.count;
  }

  void Save(json::value& document, bool validate) override {
    // Checked on every save, as some pages do: a negative count is never stored.
    if (shown_count < 0) throw CSetsError{"count", "The count cannot be negative."};
    if (validate) {
      if (shown_name.empty()) throw CSetsError{"name", "Enter a name."};
      if (shown_port < 1 || shown_port > 65535) throw CSetsError{"port", "Enter a port."};
    }
    alpha_.name = shown_name;
    alpha_.port = shown_port;
    limits_.count = shown_count;
    StoreSection(
        document, "/alpha",
        json::object{{"name", alpha_.name}, {"port", alpha_.port}, {"token", alpha_.token}});
    StoreSection(document, "/beta/limits", json::object{{"count", limits_.count}});
  }

  // What the page's rows show and the user edits.
  std::string shown_name;
  std::int64_t shown_port = 0;
  std::int64_t shown_count = 0;

 private:
  Alpha alpha_;
  Limits limits_;
};

json::value Parse(std::string_view text) {
  return text.empty() ? json::value() : json::parse(text);
}

TEST(SetsPage, Contract) {
  struct Case {
    const char* name;
    std::vector<std::string> loads;               // documents loaded in turn
    std::function<void(TwoSectionPage&)> edit;    // the user's edits after loading
    bool validate;
    std::string saved;                            // the whole saved document, or
    std::string error_item;                       // the item of the error thrown
  };
  const Case cases[] = {
      {"document without sections: the construction values", {R"({"version":"7"})"}, {}, true,
       R"({"version":"7","alpha":{"name":"default","port":514,"token":"t0"},)"
       R"("beta":{"limits":{"count":10}}})", ""},
      {"missing section keeps the previous load",
       {R"({"alpha":{"name":"a","port":1,"token":"x"},"beta":{"limits":{"count":3}}})",
        R"({"alpha":{"name":"b"}})"},
       {}, true,
       R"({"version":"7","alpha":{"name":"b","port":514,"token":"t0"},)"
       R"("beta":{"limits":{"count":3}}})", ""},
      {"section that is not an object counts as missing",
       {R"({"alpha":{"name":"a","port":2,"token":"x"}})", R"({"alpha":5,"beta":{"limits":[1]}})"},
       {}, true,
       R"({"version":"7","alpha":{"name":"a","port":2,"token":"x"},)"
       R"("beta":{"limits":{"count":10}}})", ""},
      {"parent of a section that is not an object", {R"({"beta":"x"})"}, {}, true,
       R"({"version":"7","alpha":{"name":"default","port":514,"token":"t0"},)"
       R"("beta":{"limits":{"count":10}}})", ""},
      {"unknown key dropped, hidden known key kept",
       {R"({"alpha":{"name":"a","port":7,"token":"secret","colour":"red"},"other":1})"},
       [](TwoSectionPage& p) { p.shown_port = 8; }, true,
       R"({"version":"7","alpha":{"name":"a","port":8,"token":"secret"},)"
       R"("beta":{"limits":{"count":10}}})", ""},
      {"wrong key type takes the default", {R"({"alpha":{"name":1,"port":"x"}})"}, {}, true,
       R"({"version":"7","alpha":{"name":"default","port":514,"token":"t0"},)"
       R"("beta":{"limits":{"count":10}}})", ""},
      {"validate clear stores what the checks would refuse", {R"({})"},
       [](TwoSectionPage& p) { p.shown_name.clear(); p.shown_port = 0; }, false,
       R"({"version":"7","alpha":{"name":"","port":0,"token":"t0"},)"
       R"("beta":{"limits":{"count":10}}})", ""},
      {"two failures: the first in check order", {R"({})"},
       [](TwoSectionPage& p) { p.shown_port = 70000; p.shown_name.clear(); }, true, "", "name"},
      {"one failure", {R"({})"}, [](TwoSectionPage& p) { p.shown_port = 0; }, true, "", "port"},
      {"a check of every save runs without validate", {R"({})"},
       [](TwoSectionPage& p) { p.shown_count = -1; p.shown_name.clear(); }, false, "", "count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSectionPage page;
    for (const std::string& text : c.loads) page.Load(json::parse(text));
    if (c.edit) c.edit(page);
    json::value document = NewSettingsDocument();
    try {
      page.SaveChecked(document, c.validate);
      EXPECT_TRUE(c.error_item.empty()) << "saved without the expected error";
      EXPECT_EQ(document, json::parse(c.saved)) << json::serialize(document);
    } catch (const CSetsError& e) {
      EXPECT_EQ(e.item, c.error_item);
      EXPECT_FALSE(e.message.empty());
      EXPECT_EQ(e.page, &page);  // stamped by SaveChecked
      EXPECT_EQ(document, NewSettingsDocument()) << "nothing is written before a check fails";
    }
  }
}

TEST(SetsPage, SaveThrowsWithoutPageAndSaveCheckedStampsIt) {
  TwoSectionPage page;
  page.Load(json::object());
  page.shown_name.clear();
  json::value document = NewSettingsDocument();
  try {
    page.Save(document, true);
    ADD_FAILURE() << "no error";
  } catch (const CSetsError& e) {
    EXPECT_EQ(e.page, nullptr);
  }
}

// The host's document: {"version":"7"} first, pages in the load order, the first error with its
// page, and the unsaved-changes check that lets Escape close a page that refuses every save.
TEST(SettingsDocument, BuildAndUnsavedChanges) {
  TwoSectionPage first;
  TwoSectionPage second;
  const std::vector<CSetsPage*> order = {&first, &second};
  const json::value loaded = Parse(
      R"({"version":"7","alpha":{"name":"a","port":1,"token":"x"},"beta":{"limits":{"count":2}}})");
  LoadSettingsPages(order, loaded);
  EXPECT_EQ(BuildSettingsDocument(order, true), loaded);
  EXPECT_EQ(json::serialize(BuildSettingsDocument(order, true)).rfind(R"({"version":"7",)", 0),
            0u);

  struct Case {
    const char* name;
    std::function<void()> edit;
    bool unsaved;
    const CSetsPage* error_page;  // of a validated build
  };
  const Case cases[] = {
      {"nothing edited", [] {}, false, nullptr},
      {"an edit on the last page wins", [&] { second.shown_port = 9; }, true, nullptr},
      {"invalid only with validation", [&] { second.shown_name.clear(); }, true, &second},
      {"refused on every save counts as a change",
       [&] { first.shown_count = -5; second.shown_port = 0; }, true, &first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSettingsPages(order, loaded);
    c.edit();
    EXPECT_EQ(HasUnsavedChanges(order, loaded), c.unsaved);
    const CSetsPage* error_page = nullptr;
    try {
      (void)BuildSettingsDocument(order, true);
    } catch (const CSetsError& e) {
      error_page = e.page;
    }
    EXPECT_EQ(error_page, c.error_page);
  }
  // A loaded document with keys no page writes always differs.
  json::value extra = loaded;
  extra.as_object()["unknown"] = 1;
  LoadSettingsPages(order, extra);
  EXPECT_TRUE(HasUnsavedChanges(order, extra));
}

TEST(GridMetrics, PanelsByDpi) {
  struct Case { const char* name; int dpi; int verbs; int help; };
  const Case cases[] = {{"96", 96, 25, 58},     {"144", 144, 38, 87},  {"120", 120, 31, 73},
                        {"192", 192, 50, 116},  {"unknown", 0, 25, 58}, {"negative", -5, 25, 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PropertyGridPanels p = ScalePanelsForDpi(c.dpi);
    EXPECT_EQ(p.verbs_height, c.verbs);
    EXPECT_EQ(p.help_height, c.help);
  }
}

TEST(SettingsDocument, BuildOverTheLoadedKeepsWhatNoPageWrites) {
  TwoSectionPage page;
  const std::vector<CSetsPage*> order = {&page};
  const json::value loaded = Parse(
      R"({"version":7,"alpha":{"name":"a","port":1,"token":"x","dropped":true},)"
      R"("beta":{"limits":{"count":2},"other":"kept"},"newer":[1,2]})");
  LoadSettingsPages(order, loaded);
  page.shown_port = 9;
  const json::value built = BuildSettingsDocumentOver(order, loaded, true);
  // Sections are the page's own (keys it does not know are dropped); the rest travels as is.
  EXPECT_EQ(built, Parse(R"({"version":"7","alpha":{"name":"a","port":9,"token":"x"},)"
                         R"("beta":{"limits":{"count":2},"other":"kept"},"newer":[1,2]})"));
  // Not an object: a fresh document.
  EXPECT_EQ(BuildSettingsDocumentOver(order, json::value(3), true),
            Parse(R"({"version":"7","alpha":{"name":"a","port":9,"token":"x"},)"
                  R"("beta":{"limits":{"count":2}}})"));
  page.shown_name.clear();
  EXPECT_THROW((void)BuildSettingsDocumentOver(order, loaded, true), CSetsError);
}

}  // namespace
