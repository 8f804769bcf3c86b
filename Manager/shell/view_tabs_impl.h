#pragma once
// ViewTabsImpl: the stored viewer tabs and the last confirmed view request (IViewTabs).
// Remote: the server keeps them per account ("viewer-tab", "viewer-tabs",
// "last-view-request"). Managing this machine's server: one file per tab, "<id>.json", and
// "last-request.json" in the user's "viewer-tabs" folder. With no connection or a storage
// folder the tab operations do nothing and succeed (a tab opened there lives only in its
// window); the last request is the local file in every mode but a remote one.
// UI thread only; every operation but the naming shows the wait cursor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

class ViewTabsImpl : public IViewTabs {
 public:
  explicit ViewTabsImpl(console::Session& session) : session_(session) {}

  // Remote: the id the server gave. Local: the moment of saving in 100-ns ticks since 1970,
  // which names the file. Otherwise 0.
  console::Result<console::ItemId> NewTab(const view::Tab& tab) override;
  // Locally the tab's file must exist (else the system's file-not-found error, and no file is
  // made); an id that is not positive is error 22.
  console::Result<void> EditTab(const view::Tab& tab) override;
  // Locally a missing file is an error; an id that is not positive is error 22.
  console::Result<void> DeleteTab(console::ItemId id) override;
  // Sorted by id. Locally only files named "<n>.json" with n the plain decimal form of a
  // positive number count; unreadable or malformed files are skipped, and a file whose record
  // carries another id is rewritten with the id of its name.
  console::Result<std::vector<view::Tab>> LoadTabs() override;
  // Empty on any failure.
  std::optional<view::Tab> LoadLastRequest() override;
  // Failures are not reported: the request is only a starting point for the next tab.
  void SaveLastRequest(const view::Tab& tab) override;
  // `base` (or "View" when empty), a blank and the number after the greatest one that an open
  // tab's caption carries in plain decimal after that prefix (1 when none does).
  std::string MakeUniqueTabName(const std::string& base) override;
  // Opening a tab is the windows' work: the shell's open_new_tab hook (nothing without it).
  void OpenNewTab(const view::Tab& tab) override;

 private:
  console::Result<std::string> Call(const char* verb, const std::string& path,
                                    const std::string& body);

  console::Session& session_;
};

namespace console {

// The next free number for `prefix` among `captions` (see MakeUniqueTabName).
std::int32_t NextTabNumber(std::string_view prefix, const std::vector<std::string>& captions);

}  // namespace console
