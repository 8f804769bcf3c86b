#pragma once
// What the feature editor tests share: one editor (a CFPGFwd) filling a small window of its own,
// as the feature dialog hosts it; the text a row shows and whether it is shown; the refusal of a
// checked save; and a fixture whose editors start with no remembered expansion of the
// categories. For window tests (brd_manager_ui_tests).

#include <functional>
#include <string>

#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/server/feature_editor.h"
#include "tests/Manager/app/console_session_fixture.h"

namespace brd_test {

// `Editor`, a CFPGFwd of one kind, filling the window. The editor offers no field collections
// and no originator groups unless `prepare`, which runs before the editor is made, gives it
// others (and whatever else the kind asks for).
template <class Editor>
class FeatureEditorHostDlg : public wxDialog {
 public:
  // `title` as the feature dialog shows it; the editor's and the window's sizes in pixels at
  // 96 DPI.
  FeatureEditorHostDlg(const wxString& title, const wxSize& editor_size, const wxSize& window_size,
                       const std::function<void(Editor&)>& prepare = {})
      : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    editor.m_collectionNames = [] { return console::Result<console::Names>(console::Names{}); };
    editor.m_groupSource = [] { return console::Result<console::Names>(console::Names{}); };
    if (prepare) prepare(editor);
    editor.Create(wxRect(FromDIP(wxPoint(7, 7)), FromDIP(editor_size)), this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(editor.Window(), 1, wxEXPAND | wxALL, FromDIP(7));
    SetSizer(top);
    SetSize(FromDIP(window_size));
  }

  // The kind's own category.
  auto& Exp() const { return *editor.ExporterCategory(); }
  CPGGrid& Grid() const { return *editor.Grid(); }
  // A user's choice in the row.
  bool Choose(wxPGProperty* row, long value) const {
    return Grid().OfferChange(*row, wxVariant(value));
  }
  // A user's text in the row.
  bool Type(wxPGProperty* row, const std::string& text) const {
    return Grid().OfferChange(*row, wxVariant(ToWx(text)));
  }

  // Declared after the window's own members, destroyed before the window's children.
  Editor editor;
};

// The text the row shows.
inline std::string DisplayedText(wxPGProperty* row) { return FromWx(row->GetDisplayedString()); }
inline bool RowVisible(const wxPGProperty* row) { return !row->HasFlag(wxPG_PROP_HIDDEN); }

// The CSetsError of a save with validation; an empty message when none was thrown.
inline CSetsError CheckedSaveError(CFPGFwd& editor) {
  try {
    editor.GetCfg(true);
  } catch (const CSetsError& error) {
    return error;
  }
  return {};
}

// A console session whose feature editors open with no remembered expansion, and leave none.
class FeatureEditorTest : public ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    sets::SaveTrackedExpansion({});
  }
  void TearDown() override {
    sets::SaveTrackedExpansion({});
    ConsoleSessionTest::TearDown();
  }
};

}  // namespace brd_test
