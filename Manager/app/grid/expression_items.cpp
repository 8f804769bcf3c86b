/*
 * Lets grid rows edit expression texts in place or in a larger modal editor, and runs the copy,
 * paste and delete-all commands of list categories. A row's value lives in the grid property, and
 * a bound row also mirrors it into a string of its owner: construction reads that string, and
 * edits write it back before the parent is told. Colours are computed from the current text, so
 * they are refreshed after the value changes. List commands exchange one JSON value with the
 * caller, in which null means there is nothing to apply.
 */
#include "Manager/app/grid/expression_items.h"

#include <wx/clipbrd.h>
#include <wx/colour.h>
#include <wx/dataobj.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/toplevel.h>

#include <boost/json.hpp>
#include <memory>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_extractor_dlg.h"
#include "Manager/app/dialogs/editor_filter_dlg.h"
#include "Manager/app/dialogs/editor_printer_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"

namespace json = boost::json;

void SetValueColour(wxPGProperty& row, std::uint32_t colour) {
  // Works on a copy of the value cell (column 1), so its other attributes survive when only the
  // text colour changes. Red sits in the low byte: 0x00804020 gives red 32, green 64, blue 128.
  wxPGCell cell = row.GetCell(1);
  cell.SetFgCol(wxColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  row.SetCell(1, cell);
  if (wxPropertyGrid* grid = row.GetGrid()) grid->RefreshProperty(&row);
}

std::uint32_t GetValueColour(const wxPGProperty& row) {
  const wxColour c = row.GetCell(1).GetFgCol();
  // A cell with no colour of its own reads as 0, the same result as explicit black.
  if (!c.IsOk()) return 0;
  return static_cast<std::uint32_t>(c.Red()) | (static_cast<std::uint32_t>(c.Green()) << 8) |
         (static_cast<std::uint32_t>(c.Blue()) << 16);
}

// May return null when the row is in no grid and there is no console.
wxWindow* RowOwnerWindow(const wxPGProperty& row) {
  if (wxPropertyGrid* grid = row.GetGrid()) return wxGetTopLevelParent(grid);
  IConsole* app = GetConsole();
  return app != nullptr ? app->ActivePopup() : nullptr;
}

void NotifyParentOfValue(wxPGProperty& row) {
  wxPGProperty* parent = row.GetParent();
  if (parent == nullptr) return;
  CPGNotifyParent(row, parent->GetValueAsString());
}

// ---- CPGIExpressionBase ----

CPGIExpressionBase::CPGIExpressionBase(const std::string& caption, std::string* bound)
    : CPGIWithButtons<wxStringProperty>(ToWx(caption), wxPG_LABEL), m_bound(bound) {
  // Runs before the derived constructors' bodies, so the colour they compute there already
  // reflects the bound text. The row keeps only the pointer, so the bound string must outlive it.
  RefreshFromBound();
}

std::string CPGIExpressionBase::Text() const { return FromWx(GetValue().GetString()); }

// Neither tells the parent nor recolours the row; the editors do that themselves after calling it.
void CPGIExpressionBase::SetText(const std::string& text) {
  SetValue(ToWx(text));
  WriteBound();
  Redraw();
}

// Changes the value only: it does not redraw or recolour, so a coloured row needs UpdateColor
// afterwards.
void CPGIExpressionBase::RefreshFromBound() {
  if (m_bound != nullptr) SetValue(ToWx(*m_bound));
}

void CPGIExpressionBase::WriteBound() {
  if (m_bound != nullptr) *m_bound = Text();
}

void CPGIExpressionBase::Redraw() {
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

// ---- CPGIPrinterEditor ----

CPGIPrinterEditor::CPGIPrinterEditor(const std::string& caption, std::string* bound)
    : CPGIExpressionBase(caption, bound), m_placeholders(console::StandardFieldsMenu()) {}

CPGIPrinterEditor::CPGIPrinterEditor(const std::string& caption)
    : CPGIPrinterEditor(caption, nullptr) {}

CPGIPrinterEditor::CPGIPrinterEditor(std::uint32_t caption_id)
    : CPGIPrinterEditor(LoadResString(caption_id), nullptr) {}

CPGIPrinterEditor::CPGIPrinterEditor(std::uint32_t caption_id, std::string* bound)
    : CPGIPrinterEditor(LoadResString(caption_id), bound) {}

std::vector<RowButton> CPGIPrinterEditor::GetRowButtons() const {
  return {{kExpandButtonId, LoadResString(30851)}};
}

void CPGIPrinterEditor::OnInplaceButtonDown(int id) {
  if (id == kExpandButtonId) OpenEditor();
}

void CPGIPrinterEditor::OnValueChanged(const wxString&) {
  // The bound text is written first, so a parent that reads it during the notification sees the
  // new value.
  WriteBound();
  if (m_notifyParent) NotifyParentOfValue(*this);
}

bool CPGIPrinterEditor::OnDoubleClick() {
  // False reports the double click as not handled, and a read-only template stays closed.
  if (HasFlag(wxPG_PROP_READONLY)) return false;
  OpenEditor();
  return true;
}

void CPGIPrinterEditor::OpenEditor() {
  const std::string title = m_editorTitle.empty() ? FromWx(GetLabel()) : m_editorTitle;
  CEditorPrinterDlg dlg(RowOwnerWindow(*this), title);
  dlg.m_multiLine = m_multiLine;
  dlg.m_key = m_helpId;
  dlg.m_insertItems = m_placeholders;
  dlg.m_text = Text();
  // Any result but 1 leaves the value, the bound text and the parent untouched.
  if (dlg.DoModal() != 1) return;
  SetText(dlg.m_text);
  NotifyParentOfValue(*this);
}

// ---- CPGIExtractorEditor ----

CPGIExtractorEditor::CPGIExtractorEditor(const std::string& caption, std::string* bound)
    : CPGIExpressionBase(caption, bound) {
  UpdateColor();
}

std::vector<RowButton> CPGIExtractorEditor::GetRowButtons() const {
  return {{kExpandButtonId, LoadResString(30901)}};
}

void CPGIExtractorEditor::OnInplaceButtonDown(int id) {
  if (id == kExpandButtonId) OpenEditor();
}

// Typing in the row does not notify the parent; only applying the larger editor does.
void CPGIExtractorEditor::OnValueChanged(const wxString&) {
  WriteBound();
  UpdateColor();
}

void CPGIExtractorEditor::UpdateColor() { SetValueColour(*this, console::ExtractorColour(Text())); }

void CPGIExtractorEditor::OpenEditor() {
  CEditorExtractorDlg dlg(RowOwnerWindow(*this), LoadResString(10179), m_helpId);
  dlg.m_text = Text();
  if (m_sampleText != nullptr) dlg.m_sampleText = *m_sampleText;
  if (dlg.DoModal() != 1) return;
  SetText(dlg.m_text);
  // The sample goes back to the owner before the parent is notified, so the parent finds both the
  // new expression and its sample.
  if (m_sampleText != nullptr) *m_sampleText = dlg.m_sampleText;
  NotifyParentOfValue(*this);
  UpdateColor();
}

// ---- CPGIFilterEditor ----

CPGIFilterEditor::CPGIFilterEditor(const std::string& caption, std::string* bound)
    : CPGIExpressionBase(caption, bound) {
  // m_validColour is still 0 here, so an owner that sets another colour must call UpdateColor
  // again.
  UpdateColor();
}

std::vector<RowButton> CPGIFilterEditor::GetRowButtons() const {
  return {{kExpandButtonId, LoadResString(30801)}};
}

void CPGIFilterEditor::OnInplaceButtonDown(int id) {
  if (id == kExpandButtonId) OpenEditor();
}

void CPGIFilterEditor::OnValueChanged(const wxString&) {
  WriteBound();
  if (m_notifyParent) NotifyParentOfValue(*this);
  UpdateColor();
}

bool CPGIFilterEditor::OnDoubleClick() {
  // A read-only filter row does nothing on a double click: not even the grid's own handling.
  if (!HasFlag(wxPG_PROP_READONLY)) OpenEditor();
  return true;
}

wxString CPGIFilterEditor::ValueToString(wxVariant& value, int argFlags) const {
  const bool for_editing = (argFlags & wxPG_EDITABLE_VALUE) != 0;
  const bool bound_empty = m_bound == nullptr || m_bound->empty();
  if (!for_editing && !m_emptyText.empty() && value.GetString().empty() && bound_empty)
    return ToWx(m_emptyText);
  return CPGIExpressionBase::ValueToString(value, argFlags);
}

void CPGIFilterEditor::UpdateColor() {
  SetValueColour(*this, console::FilterColour(Text(), m_validColour));
}

void CPGIFilterEditor::OpenEditor() {
  const std::string title = m_editorTitle.empty() ? FromWx(GetLabel()) : m_editorTitle;
  CEditorFilterDlg dlg(RowOwnerWindow(*this), title);
  dlg.m_key = m_helpId;
  dlg.m_text = Text();
  if (dlg.DoModal() != 1) return;
  SetText(dlg.m_text);
  NotifyParentOfValue(*this);
  UpdateColor();
}

// ---- the list categories' menu ----

void ShowListCategoryMenu(wxPGProperty* category, json::value& value, const wxRect& button,
                          wxWindow& grid) {
  wxMenu menu;
  menu.Append(kListCopy, ToWx(LoadResString(31009)));
  menu.Append(kListPaste, ToWx(LoadResString(31010)));
  // Without a category there are no rows to remove, so the menu offers only Copy and Paste.
  if (category != nullptr) {
    menu.AppendSeparator();
    menu.Append(kListDeleteAll, ToWx(LoadResString(31161)));
  }
  const int command =
      grid.GetPopupMenuSelectionFromUser(menu, wxPoint(button.GetRight(), button.GetTop()));
  RunListCategoryCommand(command, category, value, grid);
}

void RunListCategoryCommand(int command, wxPGProperty* category, json::value& value,
                            wxWindow& grid) {
  switch (command) {
    case kListCopy:
      CopyJsonToClipboard(&grid, value);
      // Cleared only after the copy has been serialised; otherwise the caller would get its own
      // list back as if it had been pasted.
      value = nullptr;
      return;
    case kListPaste:
      value = PasteJsonFromClipboard();
      return;
    case kListDeleteAll:
      if (category != nullptr) {
        wxMessageDialog ask(wxGetTopLevelParent(&grid), ToWxLines(LoadResString(31166)),
                            ToWx(LoadResString(31101)), wxYES_NO | wxICON_WARNING);
        if (ask.ShowModal() == wxID_YES) {
          if (wxPropertyGrid* owner = category->GetGrid()) {
            // Going backwards keeps the remaining indexes valid: three children go as 2, 1, 0. The
            // unsigned counter stops at 0 without wrapping, and an empty category skips the loop.
            for (unsigned i = category->GetChildCount(); i > 0; --i)
              owner->DeleteProperty(category->Item(i - 1));
          } else {
            category->DeleteChildren();
          }
        }
      }
      // Null comes back whether the user confirmed or declined, so the caller can't tell the two
      // apart from the value.
      value = nullptr;
      return;
    default:
      value = nullptr;
      return;
  }
}

void CopyJsonToClipboard(wxWindow* owner, const json::value& value) {
  (void)owner;  // wx keeps one clipboard per program
  const std::string text = json::serialize(value);
  wxClipboardLocker lock;
  if (!lock) return;
  // The clipboard takes ownership of the data object, so it must not be deleted here. The locker
  // closes the clipboard on return.
  wxTheClipboard->SetData(new wxTextDataObject(ToWx(text)));
}

json::value PasteJsonFromClipboard() {
  wxString text;
  {
    // The inner block ends the lock before the text is converted and parsed.
    wxClipboardLocker lock;
    if (!lock || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) return nullptr;
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data)) return nullptr;
    text = data.GetText();
  }
  // A text ends at its first NUL, as it does on the desktop's clipboard.
  const int nul = text.Find(wxUniChar(0));
  // For "[1]", a NUL and "x", the NUL is at index 3, which leaves "[1]" to parse.
  if (nul != wxNOT_FOUND) text.Truncate(static_cast<std::size_t>(nul));
  const std::string utf8 = FromWx(text);
  if (utf8.empty()) return nullptr;
  boost::system::error_code ec;
  // With an error code, malformed text is reported through ec and does not throw. The valid JSON
  // text "null" gives the same result as a failed paste.
  json::value parsed = json::parse(utf8, ec);
  if (ec) return nullptr;
  return parsed;
}
