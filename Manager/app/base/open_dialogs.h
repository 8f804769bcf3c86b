#pragma once
// The console's open modal dialogs. When a remote session is lost the application ends every
// one of them as cancelled, newest first, so no dialog keeps working on a dead session.
// UI thread only.

class wxDialog;

// Registers a dialog for the time of its modal run.
class ScopedOpenDialog {
 public:
  explicit ScopedOpenDialog(wxDialog& dialog);
  ~ScopedOpenDialog();
  ScopedOpenDialog(const ScopedOpenDialog&) = delete;
  ScopedOpenDialog& operator=(const ScopedOpenDialog&) = delete;

 private:
  wxDialog& dialog_;
};

// Ends each registered dialog that is running modally with wxID_CANCEL, newest first: each one
// once the dialogs above it have returned from their modal runs.
void CancelOpenDialogs();

// True while `dialog` is registered (inside its ScopedOpenDialog).
bool IsOpenDialog(const wxDialog& dialog);
