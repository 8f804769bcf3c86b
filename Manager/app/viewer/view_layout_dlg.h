#pragma once
// The editor of one view layout (CViewLayoutDlg) around the layout grid (CPGridViewLayout).
// Three modes: kNew adds a layout to the storage, kEdit replaces or renames a stored one, kTab
// edits a viewer tab's own layout and stores nothing itself (its menu can load a stored or an
// installed layout into the grid and save the grid to the storage). A read-only editor cannot
// press OK; its grid can still be changed and exported. Layout files (".layout", ".json") are
// imported and exported through the Import / Export menu; a file of the previous major version
// is converted on import.
//
//   CViewLayoutDlg dlg(parent, layout, CViewLayoutDlg::kNew, false);
//   if (dlg.DoModal() == wxID_OK) Select(dlg.EditedLayout().name);
// UI thread only.

#include <wx/dialog.h>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "options/layout.h"

class wxButton;
class CPGridViewLayout;

class CViewLayoutDlg : public wxDialog {
 public:
  enum Mode : int { kNew = 0, kEdit = 1, kTab = 2 };
  enum Command : int {
    kIdImport = 1000,
    kIdExport = 1001,
    kIdLoadExisting = 1002,
    kIdSaveToStorage = 1003,
  };
  static constexpr int kIdApply = 3032;
  static constexpr int kIdImportExport = 3043;
  static constexpr char kHelpKey[] = "ui-view-layout";
  static constexpr double kDefaultSplit = 0.33;
  // The largest layout file Import reads.
  static constexpr std::uintmax_t kMaxImportBytes = 1048576;

  CViewLayoutDlg(wxWindow* parent, const view::Layout& layout, int mode, bool read_only);

  // Runs the dialog registered among the open dialogs (a lost session ends it as cancelled):
  // wxID_OK after a good OK, else wxID_CANCEL.
  int DoModal();

  // The reference layout; after OK in kTab the grid's whole layout, after a stored add or
  // rename it carries the new name.
  const view::Layout& EditedLayout() const { return m_layout; }

  // The OK button: kTab takes the grid as it is; kNew and kEdit check it, then add, rename (add
  // the new name, then delete the old one) or edit; an unchanged layout is not stored again. A
  // failure is shown and the dialog stays.
  void OnApply();
  // Escape and the close box: asks before dropping a change (never when read-only).
  void OnCancelAsk();
  // The grid's layout differs from the reference layout in any field.
  bool IsChanged();

  // The menu's commands once chosen (wxID_NONE: dismissed).
  void RunMenuCommand(int command);
  // The captions of the Import / Export menu, in order ("" a separator).
  std::vector<std::string> MenuCaptions() const;
  // Fills the grid from a layout file; a failure is shown. True when filled.
  bool ImportFile(const std::filesystem::path& file);
  // Writes the grid's layout to `file`; a failure is shown. True when written.
  bool ExportFile(const std::filesystem::path& file);
  // The file dialogs and pickers behind the menu.
  void OnImport();
  void OnExport();
  void OnLoadExisting();
  void OnSaveToStorage();

  // The layout a file's JSON object stands for: a previous-version layout (one with
  // "max_rows" or "ascending" at the top) converted onto the default layout, else read as it is.
  static view::Layout LayoutFromFile(const boost::json::value& object);

  CPGridViewLayout* Grid() const { return m_grid; }
  wxButton* ApplyButton() const { return m_apply; }
  wxButton* MenuButton() const { return m_importExport; }
  int Mode() const { return m_mode; }
  bool ReadOnly() const { return m_readOnly; }

 private:
  void ShowImportExportMenu();
  void FocusError(const std::string& item, const std::string& message);
  void ShowError(std::uint32_t title, const boost::system::error_code& ec, const char* keyword,
                 bool name_taken_text);

  int m_mode;
  bool m_readOnly;
  view::Layout m_layout;
  CPGridViewLayout* m_grid = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_importExport = nullptr;
};
