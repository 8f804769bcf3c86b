#pragma once
// The common value rows of the console's grids. Their rules live in Manager/Settings/
// value_items.h; these classes show them. Lists that come from the server (secrets,
// certificates) are read when the row is made (or given its server) and again after the
// matching management dialog closes; nothing refreshes them on a timer. A failed listing is an
// empty list and shows no message. Values set from code never call OnValueChanged. UI thread
// only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/popupwin.h>
#include <wx/propgrid/props.h>

class wxTextCtrl;

#include "Manager/Settings/value_items.h"
#include "Manager/app/grid/property_grid.h"

class IServer;

// An address with the wildcard entries and the console machine's addresses as suggestions (on
// a remote server only the wildcards). A user edit asks the parent row to refresh itself
// (OnValueChanged with an empty text); a parent switch keeps its value.
class CPropertyGridItemAddress : public wxStringProperty, public CPGItemHooks {
 public:
  CPropertyGridItemAddress(const wxString& label, const wxString& name,
                           const wxString& value = wxString());

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  const wxPGEditor* DoGetEditorClass() const override;
  void OnValueChanged(const wxString& text) override;
};

// A 32-bit number, clamped into its range when one is set: typed text (its leading integer,
// 0 when it has none) and values set from code alike. A typed text is never refused.
class CPGINumber : public wxIntProperty, public CPGItemHooks {
 public:
  CPGINumber(const wxString& label, const wxString& name, std::int32_t value = 0);

  // The range; values already shown are clamped at once.
  void SetRange(std::int32_t min, std::int32_t max);
  const sets::NumberRange& Range() const { return m_range; }
  // Suggested values, in order, in a list beside the edit box.
  void AddConstraints(const std::vector<std::int32_t>& numbers);
  std::int32_t GetNumber() const;

  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  void OnSetValue() override;
  const wxPGEditor* DoGetEditorClass() const override;
  wxValidator* DoGetValidator() const override { return nullptr; }

 private:
  sets::NumberRange m_range;
};

// A text that may name a stored secret as "%name%": with secrets offered, a list of the
// stored secrets' references beside the edit box; always the "🔑" button that opens the
// secrets window and reads the list again.
class CPGIWithSecrets : public wxStringProperty, public CPGIRowButtons {
 public:
  CPGIWithSecrets(const wxString& label, const wxString& name, const wxString& value = wxString());

  // Offers the stored secrets of `server` (null: none) and reads them now.
  void OfferSecrets(IServer* server);
  // A password row: a typed password shows as one "*" per character; its text box shows
  // bullets from the first key typed on; a secret reference ("%name%") shows as it is in the
  // cell and is picked from the list.
  void MaskTypedPassword();
  // Reads the list again; a failed listing leaves it empty.
  void RefreshSecrets();

  // Whose password the row holds: the secret that keeps a typed one is named "PWD_" + `kind` +
  // `owner` (PasswordSecretName) and described by `description`.
  struct SecretOwner {
    std::string kind;
    std::string owner;
    std::string description;
  };
  void SetSecretOwner(std::function<SecretOwner()> owner) { m_secretOwner = std::move(owner); }
  // A password typed into the row (IsClearPassword) is stored as a new secret of the console's
  // server and the row then holds its reference: the secret's name, or nullopt when the row
  // holds no typed password. Throws CSetsError (this row) when the secret cannot be stored.
  std::optional<std::string> KeepTypedPassword();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  bool HidesTypedText() const override { return m_maskTyped; }
  const wxPGEditor* DoGetEditorClass() const override;
  void OnSetValue() override;

 private:
  void UpdateMask();

  IServer* m_server = nullptr;
  bool m_offerSecrets = false;
  bool m_maskTyped = false;
  std::function<SecretOwner()> m_secretOwner;
  // The class of the editor the grid has open for the row (DoGetEditorClass).
  mutable const wxPGEditor* m_editorInUse = nullptr;
};

// Every password row (CPGIWithSecrets) of `grid`, shown or not, that holds a typed password
// keeps it as a secret (KeepTypedPassword): the names of the secrets made, in row order. No
// password typed into a settings row reaches a file in clear. Throws CSetsError.
std::vector<std::string> KeepTypedPasswords(wxPropertyGrid& grid);
// The password rows of `grid`, shown or not, in row order.
std::vector<CPGIWithSecrets*> PasswordRows(wxPropertyGrid& grid);

// The box that tells where typed passwords went: "The password was saved to Secret Strings as
// NAME." for each name. Nothing when `names` is empty.
void TellPasswordsKept(wxWindow* owner, const wxString& caption,
                       const std::vector<std::string>& names);

// A chooser over the server's certificate store (the CA certificates, or the others), with the
// "🏅" button that opens the certificates window. A user's choice goes into the owner's bound
// name and fills the linked key-password row with the certificate's password secret.
class CPGIWithCertificates : public wxStringProperty, public CPGIRowButtons {
 public:
  CPGIWithCertificates(const wxString& label, const wxString& name, IServer* server,
                       bool required, bool ca);

  // The row whose value becomes the chosen certificate's password reference (not owned).
  void LinkKeyPassword(wxPGProperty* row) { m_keyPassword = row; }
  // The owner's text that follows the choice (not owned; may be null).
  void BindName(std::string* name) { m_boundName = name; }
  // While set, choices change neither the bound name nor the password row.
  void SuppressUpdates(bool suppress) { m_suppressUpdates = suppress; }
  // Shows `name` as chosen without telling anyone.
  void SetCurrentName(const std::string& name);
  const std::string& GetCurrentName() const { return m_current; }

  // Lists the store again (the chooser's entries, colour and list).
  void RefreshList();
  // After the certificates window: lists again; the chosen name stays only while the store
  // lists it (a failed listing keeps it); then the bound name and the password row follow.
  void Reselect();
  // Fills the linked password row from the chosen name (see the class comment).
  void UpdatePassword();
  // What the chooser offers, as last listed.
  const std::vector<std::string>& Entries() const { return m_entries; }
  bool HasDropDown() const { return m_dropDown; }

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool IntToValue(wxVariant& variant, int number, int flags = 0) const override;
  const wxPGEditor* DoGetEditorClass() const override;
  void OnValueChanged(const wxString& text) override;
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;

 private:
  // The store as listed now; false when the listing failed.
  bool List(std::vector<core::CertificateInfo>& out) const;
  void ApplyChoices(const std::vector<core::CertificateInfo>* listed);

  IServer* m_server;
  bool m_required;
  bool m_ca;
  wxPGProperty* m_keyPassword = nullptr;
  std::string* m_boundName = nullptr;
  std::string m_current;
  bool m_suppressUpdates = false;
  std::vector<std::string> m_entries;
  bool m_dropDown = false;
};

// A file path with a "..." button that opens the file chooser (for saving when `save`).
class CPropertyGridItemFile : public wxStringProperty, public CPGIRowButtons {
 public:
  CPropertyGridItemFile(const wxString& label, const wxString& name, const wxString& value,
                        bool save = false, bool with_button = true);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsEditor(); }

 private:
  bool m_save;
  bool m_withButton;
};

// A folder with a "..." button that opens the folder chooser (nothing when read-only).
class CPropertyGridItemFolder : public wxStringProperty, public CPGIRowButtons {
 public:
  CPropertyGridItemFolder(const wxString& label, const wxString& name, const wxString& value,
                          bool with_button = true);

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsEditor(); }

 private:
  bool m_withButton;
};

// A text edited on its line or, through the " ▤ Editor... " button or a double-click, in the
// multi-line editor. After the editor's OK the parent row is told with its own value, so a
// parent that summarises its children refreshes.
class CPGIMultilineEditor : public wxStringProperty, public CPGIRowButtons {
 public:
  static constexpr int kEditorButton = 100;

  CPGIMultilineEditor(const wxString& label, const wxString& name, const wxString& value);

  std::string m_editorTitle;   // empty: the row's caption
  std::string m_editorHelpId;  // the editor's help topic and size key

  void OpenEditor();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  bool OnDoubleClick() override {
    OpenEditor();
    return true;
  }
  const wxPGEditor* DoGetEditorClass() const override { return RowButtonsEditor(); }
  // The text box shows line breaks as "\n" and gives them back as "\r\n".
  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;

  // The most characters the value takes, counted as the row's box shows them (one per line
  // break); 0: no limit. It holds for typed text and for the larger editor alike. (wx's own
  // limit applies only to its plain text editors, not to this row's.)
  bool SetMaxLength(int max_length) {
    m_lengthLimit = max_length > 0 ? max_length : 0;
    return true;
  }

 private:
  wxString Limited(const wxString& shown) const;

  int m_lengthLimit = 0;
};

// A date or time format: empty shows "System settings".
class CFormatField : public wxStringProperty, public CPGItemHooks {
 public:
  using wxStringProperty::wxStringProperty;
  wxString ValueToString(wxVariant& value, int flags = 0) const override;
};

// The highest severity let through: black at 7 (everything), blue for an active filter. A
// user's choice tells the parent (empty text).
class CFilterSeverity : public wxEnumProperty, public CPGItemHooks {
 public:
  CFilterSeverity(const wxString& label, const wxString& name, wxPGChoices& choices,
                  int value = 7);
  void OnSetValue() override;
  void OnValueChanged(const wxString& text) override;

 private:
  void UpdateColour();
};

class CPropertyGridItemKeywordFilter;

// The keyword lines below a keyword row: closing it by any way but Escape makes its lines the
// row's value, as the user's edit. It destroys itself once closed.
class CKeywordLinesBox final : public wxPopupTransientWindow {
 public:
  CKeywordLinesBox(wxPropertyGrid* grid, CPropertyGridItemKeywordFilter* row);

  wxTextCtrl* Lines() const { return m_lines; }
  // Closes as a click outside does.
  void Finish();

 protected:
  void OnDismiss() override;

 private:
  wxPropertyGrid* m_grid;
  wxString m_name;
  wxTextCtrl* m_lines = nullptr;
  bool m_cancelled = false;
};

// Keywords, one per line: the value keeps "\r\n" between them, the row shows them joined by
// "; ", and the drop-down button or a double-click edits the lines in a box below the row.
class CPropertyGridItemKeywordFilter : public wxStringProperty, public CPGIRowButtons {
 public:
  static constexpr int kEditButton = 100;

  using wxStringProperty::wxStringProperty;

  // Opens the box below the row; its lines become the value when it closes (Escape keeps it).
  // The box, null when the row is read-only or not in a grid.
  CKeywordLinesBox* OpenLinesEditor();

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  // A line typed on the row: "; " separates the keywords.
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  bool OnDoubleClick() override {
    OpenLinesEditor();
    return true;
  }
  void OnValueChanged(const wxString& text) override;
  const wxPGEditor* DoGetEditorClass() const override;
};

// A database connection string with a builder button ("..."); a double click on an editable
// row runs the builder too. A user edit, and a string the builder stored, tell the parent
// (empty text). The builder works on the console's own machine, so only while the console
// manages the local server: there it lists this machine's ODBC data sources and drivers,
// connects with the pick without any prompt and stores the string the driver completed (a
// failed connection keeps the row's text and shows the driver's diagnostic); a read-only row
// does nothing. Elsewhere it only explains where to build the string.
class CPGIConnString : public wxStringProperty, public CPGIRowButtons {
 public:
  static constexpr int kBuildButton = 1;

  using wxStringProperty::wxStringProperty;

  void BuildConnectionString();

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  bool OnDoubleClick() override;
  void OnValueChanged(const wxString& text) override;
  const wxPGEditor* DoGetEditorClass() const override;
};
