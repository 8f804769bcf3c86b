#pragma once
// The editor of one view preset (CViewPresetDlg) and its grid (CPGridViewPreset): name and
// description, the time range with the page size, the filter, and the new tab's layout and sort
// order. The autoscroll and auto-refresh settings have no row: the grid carries those of the
// preset it was last filled with. The editor stores through IViewPresets, asks before it drops
// a change, and imports or exports ".preset" files.
//
//   CViewPresetDlg dlg(parent, preset, CViewPresetDlg::kNew, false);
//   if (dlg.DoModal() == wxID_OK) Select(dlg.Preset().name);
// UI thread only.

#include <wx/dialog.h>
#include <wx/panel.h>

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

#include "options/preset.h"

class wxButton;
class wxPGProperty;
class wxPropertyGrid;
class CPGCFilter;
class CPGCRange;
class CPGGridManager;
class CPGIMaxRowsNumber;
class CPGIViewLayout;

// The preset grid (control id 263) with the Expand All / Collapse All verbs under it. Whether
// "Preset Properties" and "View Tab Defaults" start expanded is remembered for the session:
// each grid records their state when it goes.
class CPGridViewPreset : public wxPanel {
 public:
  static constexpr int kGridId = 263;

  explicit CPGridViewPreset(wxWindow* parent);
  ~CPGridViewPreset() override;

  // Fills every row and keeps the preset's autoscroll and auto-refresh values.
  void SetPreset(const view::Preset& preset);
  // The shown preset; with `validate` an empty name or a filter expression that does not
  // compile throws CSetsError naming its row. An empty layout is allowed.
  view::Preset GetPreset(bool validate);

  void ExpandAll();
  void CollapseAll();
  // The grid's own help in the help panel, as while no row is chosen.
  void ShowGridHelp();

  CPGGridManager* GridManager() const { return m_grid; }
  wxPropertyGrid* Grid() const;
  wxPGProperty* PropertiesCategory() const { return m_properties; }
  wxPGProperty* DefaultsCategory() const { return m_defaults; }
  wxPGProperty* NameItem() const { return m_nameItem; }
  wxPGProperty* DescriptionItem() const { return m_descriptionItem; }
  CPGCRange* RangeItem() const { return m_range; }
  CPGIMaxRowsNumber* MaxRowsItem() const { return m_maxRows; }
  CPGCFilter* FilterItem() const { return m_filter; }
  CPGIViewLayout* LayoutItem() const { return m_layout; }
  wxPGProperty* SortItem() const { return m_sort; }

 private:
  CPGGridManager* m_grid = nullptr;
  wxPGProperty* m_properties = nullptr;
  wxPGProperty* m_nameItem = nullptr;
  wxPGProperty* m_descriptionItem = nullptr;
  CPGCRange* m_range = nullptr;
  CPGIMaxRowsNumber* m_maxRows = nullptr;
  CPGCFilter* m_filter = nullptr;
  wxPGProperty* m_defaults = nullptr;
  CPGIViewLayout* m_layout = nullptr;
  wxPGProperty* m_sort = nullptr;
  bool m_autoscroll = false;
  std::uint64_t m_autoRefresh = 0;
  strg::RequestRange m_givenRange;  // the filled preset's, for what no row of its type shows
};

class CViewPresetDlg : public wxDialog {
 public:
  enum Mode : int { kNew = 0, kEdit = 1 };
  static constexpr char kHelpKey[] = "ui-view-preset";
  static constexpr double kDefaultSplit = 0.35;
  // The largest preset file Import reads.
  static constexpr std::uintmax_t kMaxImportBytes = 1048576;

  // `edit` kNew adds the preset (a new one or a copy), kEdit replaces the stored one; a
  // read-only editor shows the preset and stores nothing.
  CViewPresetDlg(wxWindow* parent, const view::Preset& preset, int edit, bool read_only);

  // Runs the dialog registered among the open dialogs (a lost session ends it as cancelled):
  // wxID_OK once the preset was stored (Preset().name is its name now), else wxID_CANCEL.
  int DoModal();

  // The preset as given; after a stored add or rename it carries the new name.
  const view::Preset& Preset() const { return m_preset; }

  // The OK button: checks the grid, then adds, renames (add, then delete the old name) or
  // edits; an unchanged preset is not stored again. A failure is shown, the dialog stays.
  void OnApply();
  // Escape and the close box: asks before dropping a change.
  void OnCancelAsk();
  // Fills the grid from a preset file, name included; a failure is shown. True when filled.
  bool ImportFile(const std::filesystem::path& file);
  // Writes the shown preset to `file`; a failure is shown. True when written.
  bool ExportFile(const std::filesystem::path& file);
  // The file dialogs behind the Import / Export menu.
  void OnImport();
  void OnExport();

  CPGridViewPreset* GridPreset() const { return m_grid; }
  wxButton* ApplyButton() const { return m_apply; }
  bool ReadOnly() const { return m_readOnly; }

 private:
  void ShowImportExportMenu();
  void FocusError(const std::string& item, const std::string& message);
  void ShowSaveError(std::uint32_t title, const boost::system::error_code& ec, const char* keyword);

  int m_edit;
  bool m_readOnly;
  view::Preset m_preset;
  CPGridViewPreset* m_grid = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_importExport = nullptr;
};
