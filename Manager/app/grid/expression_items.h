#pragma once
// The grid rows that edit expression texts, each with one button that opens the larger editor:
//   CPGIPrinterEditor   - a message template with field placeholders;
//   CPGIExtractorEditor - the regular expression of a context's extractor, red while the
//                         extractor refuses it;
//   CPGIFilterEditor    - a filter expression: the owner's empty text in grey while empty, red
//                         while it does not compile, else the owner's colour.
// A row may be bound to a text of its owner: every new value is written there, and
// RefreshFromBound reads it back. The list categories' Copy / Paste / Delete All menu and its
// clipboard routines are here too. UI thread only.

#include <wx/gdicmn.h>
#include <wx/propgrid/props.h>

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Manager/app/grid/property_grid.h"

// The in-place button that opens a row's editor.
inline constexpr int kExpandButtonId = 100;

// The value colour of a row (0x00BBGGRR): set, and as the grid draws it.
void SetValueColour(wxPGProperty& row, std::uint32_t colour);
std::uint32_t GetValueColour(const wxPGProperty& row);

// The window that owns the dialogs a row opens: the top-level window of its grid, else the
// console's newest modal dialog or main window.
wxWindow* RowOwnerWindow(const wxPGProperty& row);

// Calls the parent row's value-changed hook with the parent's current value.
void NotifyParentOfValue(wxPGProperty& row);

// Common part of the three rows: the value as UTF-8 and the binding.
class CPGIExpressionBase : public CPGIWithButtons<wxStringProperty> {
 public:
  // The value (UTF-8).
  std::string Text() const;
  // Sets the value from code: stores it, writes the bound text and redraws the row.
  void SetText(const std::string& text);
  // Reads the bound text into the value (when bound).
  void RefreshFromBound();

 protected:
  CPGIExpressionBase(const std::string& caption, std::string* bound);
  void WriteBound();
  void Redraw();

  std::string* m_bound = nullptr;
};

class CPGIPrinterEditor : public CPGIExpressionBase {
 public:
  // Bound to `bound` (its text is the starting value) or, without it, empty and unbound.
  CPGIPrinterEditor(const std::string& caption, std::string* bound);
  explicit CPGIPrinterEditor(const std::string& caption);
  // The caption from the string table; the message-field list, both flags clear.
  explicit CPGIPrinterEditor(std::uint32_t caption_id);
  CPGIPrinterEditor(std::uint32_t caption_id, std::string* bound);

  // Opens the template editor; on "Apply" the value becomes its text and the parent hears of
  // it, whatever m_notifyParent says.
  void OpenEditor();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;
  bool OnDoubleClick() override;

  bool m_notifyParent = false;
  bool m_multiLine = false;  // code mode: SQL and page texts, no wrapping, Enter is a new line
  std::string m_editorTitle;  // empty: the caption
  std::string m_helpId;
  std::vector<std::string> m_placeholders;  // the insert menu; "" is a separator
};

class CPGIExtractorEditor : public CPGIExpressionBase {
 public:
  // `bound` is the owner's extractor text; the owner sets m_sampleText before the row is used.
  CPGIExtractorEditor(const std::string& caption, std::string* bound);

  void UpdateColor();
  // Opens the extractor editor with the value and the sample; on "Apply" both come back, the
  // parent hears of it and the colour follows.
  void OpenEditor();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

  std::string* m_sampleText = nullptr;  // required: the owner's sample message
  std::string m_helpId;
};

class CPGIFilterEditor : public CPGIExpressionBase {
 public:
  explicit CPGIFilterEditor(const std::string& caption, std::string* bound = nullptr);

  // Owners call it after they change m_validColour or the value from code.
  void UpdateColor();
  void OpenEditor();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;
  bool OnDoubleClick() override;
  // The empty text in place of an empty value (never in the edit box).
  wxString ValueToString(wxVariant& value, int argFlags = 0) const override;

  bool m_notifyParent = false;
  std::uint32_t m_validColour = 0;
  std::string m_emptyText;
  std::string m_editorTitle;  // empty: the caption
  std::string m_helpId;
};

// Menu commands of ShowListCategoryMenu.
enum ListCategoryCommand : int { kListCopy = 1, kListPaste = 2, kListDeleteAll = 3 };

// The Copy / Paste (/ Delete All when `category` is given) menu of a list category, shown at
// the right and top edges of `button` (client coordinates of `grid`). `value` comes in as the
// list's JSON and goes out as what was pasted (any kind; the owner checks it) or null.
void ShowListCategoryMenu(wxPGProperty* category, boost::json::value& value, const wxRect& button,
                          wxWindow& grid);
// What the menu does once `command` is chosen (wxID_NONE: dismissed). Delete All asks first,
// in a box owned by the grid's top-level window, and removes the children last to first.
void RunListCategoryCommand(int command, wxPGProperty* category, boost::json::value& value,
                            wxWindow& grid);

// Puts the value on the clipboard as compact JSON text; failures are silent.
void CopyJsonToClipboard(wxWindow* owner, const boost::json::value& value);
// The clipboard's text parsed as JSON; null when it holds no text or the text is not JSON.
boost::json::value PasteJsonFromClipboard();
