#pragma once
// The list of the stored view presets (command 403): create, duplicate, edit or view, and
// delete, the first three through the preset editor. The rows are rebuilt only when the preset
// table's change counter moved, so a reload keeps the selection when nothing changed. At most
// 20 presets can be created here.
//
//   CViewPresetsDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <wx/object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Manager/app/dialogs/stored_list_dlg.h"
#include "Manager/shell/preset_list.h"
#include "options/preset.h"

class IViewPresets;
class CViewPresetsListModel;

// One row: the preset and its five cells.
struct CViewPresetRecord {
  view::Preset preset;
  console::PresetCells cells;
  void SetRecord(const view::Preset& from);
};

class CViewPresetsDlg : public CStoredListDlg {
 public:
  static constexpr char kHelpKey[] = "ui-view-presets";
  static constexpr int kLoadFailed = 8;  // IDCLOSE

  explicit CViewPresetsDlg(wxWindow* parent);
  ~CViewPresetsDlg() override;

  // Loads the presets and runs the list; kLoadFailed when a load failed.
  int DoModal();
  // Reloads; false (and the dialog ends) when the load failed.
  bool LoadPresets();

  void OnBnNew();
  void OnBnDuplicate();
  void OnBnEdit();
  void OnBnDelete();
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  const std::vector<CViewPresetRecord>& Records() const { return m_records; }
  // Selects the row of `name` (none when no row has it).
  void SelectByName(const std::string& name);
  // The selected row's preset name; empty without a selection.
  std::string SelectedName() const;
  // The name Create New offers next.
  std::string NextName() const;

 private:
  void OnAddCommand() override { OnBnNew(); }
  void OnOpenCommand() override { OnBnEdit(); }
  void OnDeleteCommand() override { OnBnDelete(); }
  void OnDuplicateCommand() override { OnBnDuplicate(); }
  void UpdateButtons() override;
  std::vector<std::string> Names() const;
  const CViewPresetRecord* Selected() const;
  // Refuses (with the message box) once the list is full; true when one more may be added.
  bool RoomForOneMore() { return RoomForMore(m_records.size() < console::kMaxViewPresets); }
  // Runs the editor on `preset`; after OK reloads and selects the editor's name.
  void RunEditor(const view::Preset& preset, int edit);

  friend class CViewPresetsListModel;
  IViewPresets* m_presets = nullptr;
  std::vector<CViewPresetRecord> m_records;  // sorted by name
  wxObjectDataPtr<CViewPresetsListModel> m_model;
};
