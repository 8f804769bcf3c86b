#include "Manager/app/grid/settings_host.h"

#include "Manager/app/base/window_size.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>

#include "Manager/Settings/settings_document.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/value_items.h"

namespace json = boost::json;

SettingsHost::SettingsHost(wxDialog& dialog, std::vector<CSets*> load_order)
    : dialog_(dialog), load_order_(std::move(load_order)) {}

std::vector<CSetsPage*> SettingsHost::Contracts() const {
  return std::vector<CSetsPage*>(load_order_.begin(), load_order_.end());
}

void SettingsHost::CreatePages(wxWindow& placeholder, std::vector<CSets*> display_order) {
  display_order_ = std::move(display_order);
  auto* stack = new wxBoxSizer(wxVERTICAL);
  placeholder.SetSizer(stack);
  // One page shows at a time: the placeholder is as least as large as the largest needs, which
  // the hidden pages do not tell its sizer.
  wxSize least;
  for (CSets* page : display_order_) {
    page->Create(&placeholder);
    page->Hide();
    stack->Add(page, 1, wxEXPAND);
    GiveScrollingWindowsRoom(*page);
    if (wxSizer* sizer = page->GetSizer()) least.IncTo(sizer->GetMinSize());
  }
  placeholder.SetMinSize(least);
}

void SettingsHost::Load(const json::value& document) {
  loaded_ = document;
  LoadSettingsPages(Contracts(), document);
  untouched_ = nullptr;
  try {
    untouched_ = keep_unwritten_members ? BuildSettingsDocumentOver(Contracts(), loaded_, false)
                                        : BuildSettingsDocument(Contracts(), false);
  } catch (const CSetsError&) {
    // A value the pages cannot even show unchecked: any document then differs.
  }
}

void SettingsHost::ShowPage(CSets& page) {
  if (shown_ == &page) {
    page.Grid()->SetFocus();
    return;
  }
  page.OnActivate();
  page.Show();
  if (shown_ != nullptr) shown_->Hide();
  shown_ = &page;
  if (wxWindow* placeholder = page.GetParent()) placeholder->Layout();
  page.Grid()->SetFocus();
  if (on_page_shown) on_page_shown(page);
}

std::optional<json::value> SettingsHost::BuildDocument(bool validate, const wxString& caption) {
  const auto build = [&] {
    return keep_unwritten_members ? BuildSettingsDocumentOver(Contracts(), loaded_, validate)
                                  : BuildSettingsDocument(Contracts(), validate);
  };
  try {
    json::value document = build();
    if (!validate) return document;
    // Checked through: passwords typed into any row go to the secrets, and the document is
    // made again with their references, so none reaches a file in clear.
    std::vector<std::string> kept;
    for (CSets* page : load_order_) {
      try {
        for (std::string& name : KeepTypedPasswords(*page->Grid())) kept.push_back(name);
      } catch (CSetsError& error) {
        error.page = page;
        throw;
      }
    }
    if (kept.empty()) return document;
    TellPasswordsKept(&dialog_, caption.empty() ? dialog_.GetTitle() : caption, kept);
    return build();
  } catch (const CSetsError& error) {
    ReportError(error, caption);
    return std::nullopt;
  }
}

bool SettingsHost::HasUnsavedChanges() const {
  try {
    const json::value shown = keep_unwritten_members
                                  ? BuildSettingsDocumentOver(Contracts(), loaded_, false)
                                  : BuildSettingsDocument(Contracts(), false);
    return !SameAsLoaded(shown);
  } catch (const CSetsError&) {
    return true;
  }
}

bool SettingsHost::SameAsLoaded(const json::value& document) const {
  return document == loaded_ || (!untouched_.is_null() && document == untouched_);
}

void SettingsHost::ReportError(const CSetsError& error, const wxString& caption) {
  CSets* page = nullptr;
  for (CSets* p : load_order_)
    if (static_cast<const CSetsPage*>(p) == error.page) page = p;
  if (page == nullptr) return;
  ShowPage(*page);
  wxPGProperty* row = page->ItemByKey(error.item);
  CPGGrid* grid = page->Grid();
  if (row != nullptr) {
    grid->EnsureVisible(row);  // expands its parents and scrolls it into view
    grid->SelectProperty(row, false);
    // Selected from code, the row tells the help panel nothing by itself.
    page->GridManager()->SetDescription(row->GetLabel(), row->GetHelpString());
  }
  wxMessageDialog box(&dialog_, ToWxLines(error.message), caption.empty() ? page->title : caption,
                      wxOK | wxICON_EXCLAMATION);
  box.ShowModal();
  if (row == nullptr) return;
  // The in-place editor of the selected row, if it has one, gets the caret and its whole text.
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  } else if (wxWindow* editor = grid->GetEditorControl()) {
    editor->SetFocus();
  } else {
    grid->SetFocus();
  }
}

int SettingsHost::RunModal() {
  ScopedOpenDialog open(dialog_);
  return dialog_.ShowModal();
}
