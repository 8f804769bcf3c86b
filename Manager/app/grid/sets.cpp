#include "Manager/app/grid/sets.h"

#include <algorithm>

#include <wx/hyperlink.h>
#include <wx/sizer.h>

wxDEFINE_EVENT(EVT_SETS_SELECT_PAGE, wxCommandEvent);

CPGGrid* CSets::Grid() const { return grid_manager_ != nullptr ? grid_manager_->Grid() : nullptr; }

wxPGProperty* CSets::ItemByKey(const std::string& key) const {
  if (grid_manager_ == nullptr || key.empty()) return nullptr;
  return grid_manager_->GetGrid()->GetPropertyByName(wxString::FromUTF8(key));
}

void CSets::CreateGrid(wxWindow* parent, int control_id, const wxString& page_title,
                       const wxString& description, double divider) {
  title = page_title;
  description_ = description;
  wxPanel::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                  wxString::FromUTF8(GetHelpId()));
  // The divider keeps its share of the width as the page grows, until the user moves it.
  grid_manager_ = new CPGGridManager(this, control_id, wxDefaultPosition, wxDefaultSize,
                                     wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  verbs_ = new wxPanel(this);
  verbs_sizer_ = new wxBoxSizer(wxHORIZONTAL);
  verbs_->SetSizer(verbs_sizer_);
  panels_ = SetUpPropertyGrid(*grid_manager_, verbs_);
  verbs_->SetMinSize(wxSize(-1, panels_.verbs_height));
  verbs_->Hide();

  const int share = std::clamp(static_cast<int>(divider * 100 + 0.5), 5, 95);
  grid_manager_->GetGrid()->SetColumnProportion(0, share);
  grid_manager_->GetGrid()->SetColumnProportion(1, 100 - share);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid_manager_, 1, wxEXPAND);
  top->Add(verbs_, 0, wxEXPAND);
  SetSizer(top);

  ShowPageDescription();
  // wx clears the help panel when the selection goes; the page's description takes its place.
  grid_manager_->Bind(wxEVT_PG_SELECTED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    if (event.GetProperty() == nullptr) CallAfter([this] { ShowPageDescription(); });
  });
  // wx wraps the help text to the width the grid had when the text was set.
  grid_manager_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { ShowPageDescription(); });
  });
}

void CSets::ShowPageDescription() {
  if (grid_manager_->GetGrid()->GetSelection() == nullptr)
    grid_manager_->SetDescription(title, description_);
}

void CSets::AddVerb(const wxString& caption, std::function<void()> action) {
  auto* link = new wxHyperlinkCtrl(verbs_, wxID_ANY, caption, caption, wxDefaultPosition,
                                   wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
  link->SetBackgroundColour(CPGPaintTheme::kPanelBackground);
  // Handled here: a verb is a command, never an address for the browser.
  link->Bind(wxEVT_HYPERLINK, [action = std::move(action)](wxHyperlinkEvent&) { action(); });
  const int gap = FromDIP(6);
  verbs_sizer_->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, gap);
  verbs_->Show();
  Layout();
}
