#pragma once
// The list of the server's features, grouped Active and Inactive: add one of the six kinds
// from its template, open one in its editor (read-only without the right to edit), delete,
// suspend and resume it (from where it stopped, from now, or from a chosen time). Every action
// reloads the list from the server, so changes made by others show too; a list that cannot be
// loaded shows its error and ends the dialog with the result 8.
//
//   CServerFeaturesDlg dlg(main_frame);
//   dlg.DoModal();
// UI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/object.h>

#include "Manager/app/base/resizable_dialog.h"
#include "features/feature_cfg.h"

class IServerFeatures;
class wxButton;
class wxDataViewCtrl;
class wxMenu;
class wxPanel;
class CServerFeaturesModel;

// One row: the feature's id and its common settings as the last load gave them.
struct CServerFeatureRecord {
  std::int64_t id = 0;
  feature::Cfg cfg;
};

class CServerFeaturesDlg : public ResizableDialog {
 public:
  static constexpr char kHelpKey[] = "ui-server-features";
  static constexpr int kLoadFailed = 8;
  static constexpr int kIdList = 3005;
  static constexpr int kIdAdd = 3027;
  static constexpr int kIdOpen = 3029;
  static constexpr int kIdDelete = 3030;
  static constexpr int kIdSeparator = 3012;
  static constexpr int kIdSuspend = 3059;
  static constexpr int kIdResume = 3060;

  explicit CServerFeaturesDlg(wxWindow* parent);
  ~CServerFeaturesDlg() override;

  // Loads the list and runs the dialog: kLoadFailed after a failed load, else wxID_CANCEL.
  int DoModal();

  // The actions, whatever started them (buttons, menus, keys).
  void OnNewFeature(const std::string& kind);
  void OnOpen();
  void OnDelete();
  // Suspends (true) or resumes the selected feature; `from` as ResumeFeature takes it.
  void SetSuspended(bool suspend, std::optional<std::string> from);
  // The resume menu's commands 3067, 3068 and 3069.
  void OnResumeCommand(int command);

  // The menus as they would be shown: the add menu, the resume menu of a feature and the
  // context menu of the selected row (null when the selection is no feature).
  std::unique_ptr<wxMenu> MakeAddMenu() const;
  std::unique_ptr<wxMenu> MakeResumeMenu(std::int64_t id) const;
  std::unique_ptr<wxMenu> MakeContextMenu() const;

  // For the window's tests.
  const std::vector<std::unique_ptr<CServerFeatureRecord>>& Records() const { return records_; }
  const CServerFeatureRecord* SelectedRecord() const;
  void SelectById(std::int64_t id);
  std::int32_t NextNumber() const { return next_number_; }
  bool EditRight() const { return edit_right_; }
  bool SuspendRight() const { return suspend_right_; }
  bool ShowsEmptyHint() const;
  // The rows' ids in display order (group rows left out).
  std::vector<std::int64_t> DisplayOrder() const;
  wxDataViewCtrl* List() const { return list_; }
  wxButton* AddButton() const { return add_; }
  wxButton* OpenButton() const { return open_; }
  wxButton* DeleteButton() const { return delete_; }
  wxButton* SuspendButton() const { return suspend_; }
  wxButton* ResumeButton() const { return resume_; }

 private:
  // Loads the list; false (the error shown, the dialog ended with kLoadFailed) on failure.
  bool UpdateGrid();
  void UpdateButtons();
  void AfterChange(std::optional<std::int64_t> select);
  void ShowError(std::uint32_t title, const std::string& message, const char* keyword);
  void ShowMenuBelow(wxButton& button, wxMenu& menu);
  void OnMenu(wxCommandEvent& event);

  IServerFeatures* features_ = nullptr;
  bool edit_right_ = false;
  bool suspend_right_ = false;
  bool load_failed_ = false;
  std::int32_t next_number_ = 1;
  std::vector<std::unique_ptr<CServerFeatureRecord>> records_;
  wxObjectDataPtr<CServerFeaturesModel> model_;
  wxDataViewCtrl* list_ = nullptr;
  wxPanel* empty_ = nullptr;
  wxButton* add_ = nullptr;
  wxButton* open_ = nullptr;
  wxButton* delete_ = nullptr;
  wxButton* suspend_ = nullptr;
  wxButton* resume_ = nullptr;
};
