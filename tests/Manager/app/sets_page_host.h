#pragma once
// One settings page in a dialog, as the server settings dialog shows it, with what the page
// tests ask of it: the document a save writes and the error a confirmed save throws. For window
// tests (brd_manager_ui_tests).

#include <optional>
#include <utility>

#include <boost/json.hpp>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include "Manager/Settings/sets_page.h"

namespace brd_test {

template <class Page>
class PageHostDlg final : public wxDialog {
 public:
  // `args` go to the page's constructor.
  template <class... Args>
  explicit PageHostDlg(Args&&... args)
      : wxDialog(nullptr, wxID_ANY, "Server Settings", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        page(std::forward<Args>(args)...) {
    page.Create(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(&page, 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(top);
    SetSize(FromDIP(wxSize(640, 420)));
  }

  boost::json::value Saved(bool validate = false) {
    boost::json::value doc = boost::json::object{{"version", "7"}};
    page.Save(doc, validate);
    return doc;
  }
  std::optional<CSetsError> SaveError() {
    boost::json::value doc = boost::json::object{};
    try {
      page.Save(doc, true);
    } catch (const CSetsError& e) {
      return e;
    }
    return std::nullopt;
  }

  Page page;
};

}  // namespace brd_test
