#pragma once
// The editors of the storage's named blobs: field dictionaries (CFieldDictionaryDlg), field
// collections (CFieldCollectionDlg) and filter lists (CFilterListDlg), one design with the
// differences in the kinds table (Manager/shell/blob_editor_model.h). An editor shows the
// blob's name, description and content, keeps a live index of the content's "#" sections
// (dictionaries, collections), sorts them, exports and imports the blob's text file and saves
// through IStorageExtra: a new blob is added, a changed one edited in place, a renamed one added
// under its new name and then deleted under its old one.
//
//   CFieldDictionaryDlg dlg(this, false, std::move(header), content, read_only);
//   if (dlg.DoModal() == wxID_OK) Select(dlg.Header().name);
//
// The content is held as stored (CR LF, byte for byte) and shown with LF line ends; positions
// and lines of the index are the box's. UI thread only.

#include <filesystem>
#include <string>

#include <wx/dialog.h>

#include "Manager/shell/blob_editor_model.h"
#include "storage/blob_header.h"

class IStorageExtra;
class wxButton;
class wxChoice;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

class CNamedBlobDlg : public wxDialog {
 public:
  // Sets the boxes up, runs the editor and stores its size: wxID_OK after a successful save (or
  // "Apply" with nothing changed), wxID_CANCEL otherwise.
  int DoModal();

  // The blob as opened; after a successful save, as saved (name, description, count).
  const strg::BlobHeader& Header() const { return m_header; }
  bool IsNew() const { return m_new; }
  bool IsReadOnly() const { return m_readOnly; }
  console::BlobKind Kind() const { return m_kind; }

  // Rebuilds the index from the content box; the list is refilled only when the names change.
  void UpdateSectionIndex();
  // The content box's caret callback: selects the section that holds the caret's line.
  void SelectSectionAtLine(long character, long line);
  // Selects row `row`'s section in the content box (the list's selection change).
  void SelectSection(int row);
  // "↓ Sort Alphabetically".
  void SortSections();
  // The content box's text in stored form, as a save would store it.
  virtual std::string GetStoredContent() const;
  // The content as stored: the box shows it.
  virtual void SetContentText(const std::string& stored);
  // "Export to File..." and "Import from File...", through the file dialogs.
  void ExportToFile();
  void ImportFromFile();
  // The import of one file (what "Import from File..." does once a file is chosen); false
  // after the error dialog.
  bool ImportFile(const std::filesystem::path& file);
  // "✔ Create" / "✔ Apply": saves and ends with wxID_OK; stays open after a refusal or failure.
  void ApplyChanges();
  // Escape and the close box: ends, after asking when something was changed.
  void OnCancel();

  wxTextCtrl& NameBox() const { return *m_name; }
  wxTextCtrl& DescriptionBox() const { return *m_description; }
  wxTextCtrl& ContentBox() const { return *m_content; }
  wxListBox* IndexList() const { return m_index; }
  wxStaticText* CountLabel() const { return m_countLabel; }
  wxStaticText& ContentLabel() const { return *m_contentLabel; }
  wxButton& ApplyButton() const { return *m_apply; }
  wxButton* SortButton() const { return m_sort; }
  const console::SectionIndex& Sections() const { return m_sections; }

 protected:
  CNamedBlobDlg(wxWindow* parent, console::BlobKind kind, bool is_new, strg::BlobHeader&& header,
                const std::string& content, bool read_only);

  // The box's text in stored form (LF written as CR LF unless the box still shows what was
  // put in it).
  std::string BoxStoredText() const;
  // Puts stored text in the box and keeps it as the reference of BoxStoredText.
  void SetBoxText(const std::string& stored);
  const console::BlobKindInfo& Info() const { return console::BlobKindOf(m_kind); }
  void ShowFailure(console::BlobFailure failure, const boost::system::error_code& ec);

  wxChoice* m_type = nullptr;  // field collections only

 private:
  void Build();
  std::string DescriptionStored() const;
  void ShowImportExportMenu();

  console::BlobKind m_kind;
  bool m_new;
  bool m_readOnly;
  strg::BlobHeader m_header;
  std::string m_initialContent;
  std::string m_boxStored;          // the stored form of what was last put in the content box
  std::string m_descriptionStored;  // the same for the description box
  console::SectionIndex m_sections;
  IStorageExtra* m_storage;

  wxTextCtrl* m_name = nullptr;
  wxTextCtrl* m_description = nullptr;
  wxTextCtrl* m_content = nullptr;
  wxListBox* m_index = nullptr;
  wxStaticText* m_countLabel = nullptr;
  wxStaticText* m_contentLabel = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_sort = nullptr;
  wxButton* m_importExport = nullptr;
};

class CFieldDictionaryDlg : public CNamedBlobDlg {
 public:
  CFieldDictionaryDlg(wxWindow* parent, bool is_new, strg::BlobHeader&& header,
                      const std::string& content, bool read_only);
};

class CFieldCollectionDlg : public CNamedBlobDlg {
 public:
  CFieldCollectionDlg(wxWindow* parent, bool is_new, strg::BlobHeader&& header,
                      const std::string& content, bool read_only);

  // The stored text shown: its type line selects the type and is not shown.
  void SetContentText(const std::string& stored) override;
  // The box's text without a typed type line, after "!CSV" and CR LF for the CSV type.
  std::string GetStoredContent() const override;
  // The content label of the selected type.
  void UpdateContentLabel();
  wxChoice& TypeBox() const { return *m_type; }
};

class CFilterListDlg : public CNamedBlobDlg {
 public:
  CFilterListDlg(wxWindow* parent, bool is_new, strg::BlobHeader&& header,
                 const std::string& content, bool read_only);
};
