#pragma once
// The modal dialog in which the user creates or changes one feature: CServerFeatureDlg<T> hosts
// one feature editor T (a CFPGFwd) and adds what every kind shares: the title, "✔ Create" or
// "✔ Apply" that validates the editor's document and stores it through IServerFeatures, the
// question before Escape or the close box drop changes, export to and import from ".feature"
// files (Import / Export menu), help, and the window size and grid divider kept under the
// editor's help id. A read-only dialog (no right to edit features) shows the title with
// "(Read Only)", cannot store, and asks nothing on closing.
//
//   CServerFeatureDlg<CFPGFwdOdbc> dlg(this, -1, false);
//   dlg.m_document = template_document;
//   if (dlg.DoModal() == wxID_OK) Select(dlg.FeatureId());
// UI thread only.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/json/value.hpp>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/app/server/feature_editor.h"

class wxButton;
class wxStaticText;

class CServerFeatureDlgBase : public ResizableDialog {
 public:
  static constexpr int kIdPlaceholder = 1202;
  static constexpr int kIdImportExport = 3033;
  static constexpr int kIdApply = 3032;
  static constexpr int kIdCancel = 3042;
  static constexpr int kIdExport = 3070;
  static constexpr int kIdImport = 3071;
  static constexpr double kDefaultSplit = 0.4;

  // Builds the editor into the dialog, loads m_document and runs the dialog: wxID_OK after a
  // successful create or apply, else wxID_CANCEL.
  int DoModal();

  // -1 for a new feature; after a successful create, the id the server gave it.
  std::int64_t FeatureId() const { return m_id; }
  bool IsReadOnly() const { return m_readOnly; }
  CFPGFwd& Editor() const { return m_editor; }
  wxButton& ApplyButton() const { return *m_apply; }
  wxButton& ImportExportButton() const { return *m_importExport; }

  // Command 3032: validate, then AddFeature or EditFeature; stays open on any failure.
  void OnOK();
  // Escape and the close box: true when the dialog may end (unchanged, or the user agreed).
  bool MayCancel() override;
  // Commands 3070 and 3071: through the file dialogs.
  void OnExport();
  void OnImport();
  // The file parts of export and import, for a path already chosen.
  void ExportTo(const std::filesystem::path& file);
  void ImportFrom(const std::filesystem::path& file);

  // The document the dialog opened with (the loaded feature or the template); the reference of
  // the unsaved-change test. Assigned before DoModal.
  boost::json::value m_document;

 protected:
  CServerFeatureDlgBase(wxWindow* parent, CFPGFwd& editor, std::int64_t id, bool read_only);

  std::string HelpTopic() const override;

 private:
  void ShowImportExportMenu();
  void FocusItem(wxPGProperty* item);
  void MarkReadOnly();

  CFPGFwd& m_editor;
  std::int64_t m_id;
  bool m_readOnly;
  boost::json::value m_loaded;  // the editor's document right after loading m_document
  wxStaticText* m_placeholder = nullptr;
  wxButton* m_importExport = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_cancel = nullptr;
};

namespace feature_dlg_detail {
// Holds the editor so that it is made before the dialog base that refers to it, and goes after
// it (the editor may outlive its window).
template <class T>
struct FeatureEditorHolder {
  T m_editorObject;
};
}  // namespace feature_dlg_detail

template <class T>
class CServerFeatureDlg : private feature_dlg_detail::FeatureEditorHolder<T>,
                          public CServerFeatureDlgBase {
 public:
  // `id`: the stored feature's id, -1 for a new one.
  CServerFeatureDlg(wxWindow* parent, std::int64_t id, bool read_only)
      : CServerFeatureDlgBase(parent, this->m_editorObject, id, read_only) {}

  T& TypedEditor() { return this->m_editorObject; }
};
