#pragma once
// Answering the modal boxes a window opens, with wx's own dialog expectations (wx/testing.h):
// wxTEST_DIALOG(code, expectations...) runs `code` and answers each box in turn without
// showing it. Here a box that comes unexpectedly, or an expected one that never comes, fails
// the running test instead of raising a wx assertion, and an unexpected box is answered with
// wxID_CANCEL rather than shown (nobody would close it). A GtestModalHook on its own, for a
// scope, fails the test for any box at all. Window tests only.

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace brd_test {

class GtestModalHook : public wxTestingModalHook {
 public:
  using wxTestingModalHook::wxTestingModalHook;

 protected:
  int Enter(wxDialog* dlg) override {
    const int answer = wxTestingModalHook::Enter(dlg);
    return answer == wxID_NONE ? wxID_CANCEL : answer;
  }
  void ReportFailure(const wxString& msg) override {
    ADD_FAILURE() << msg.ToStdString(wxConvUTF8);
  }
};

// A message box answered with `id`, keeping its caption and text (UTF-8) when asked to.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
 public:
  explicit ExpectMessageBox(int id, std::string* caption = nullptr, std::string* text = nullptr)
      : id_(id), caption_(caption), text_(text) {}

 protected:
  int OnInvoked(wxMessageDialog* dlg) const override {
    if (caption_ != nullptr) *caption_ = dlg->GetTitle().ToStdString(wxConvUTF8);
    if (text_ != nullptr) *text_ = dlg->GetMessage().ToStdString(wxConvUTF8);
    return id_;
  }

 private:
  int id_;
  std::string* caption_;
  std::string* text_;
};

// Answers a file dialog as a person would: keeps the file name it proposed (when asked to),
// and with wxID_OK enters `path` and waits until the dialog reports it. Returns `id`.
inline int AnswerFileDialog(wxFileDialog& dlg, const std::string& path, int id,
                            std::string* proposed = nullptr) {
  if (proposed != nullptr) *proposed = dlg.GetFilename().ToStdString(wxConvUTF8);
  if (id == wxID_OK) {
    const wxString wanted = wxString::FromUTF8(path);
    dlg.SetPath(wanted);
    // The desktop's chooser selects an existing file only once it has read the folder, which
    // it does in the background: until then it reports no path.
    const wxLongLong give_up = wxGetLocalTimeMillis() + 5000;
    while (dlg.GetPath() != wanted && wxGetLocalTimeMillis() < give_up) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
  }
  return id;
}

// A file dialog that returns `path` with `id`, keeping the file name it proposed.
class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
 public:
  ExpectFileDialog(std::string path, int id, std::string* proposed = nullptr)
      : path_(std::move(path)), id_(id), proposed_(proposed) {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    return AnswerFileDialog(*dlg, path_, id_, proposed_);
  }

 private:
  std::string path_;
  int id_;
  std::string* proposed_;
};

// A dialog of class T answered with `id`; `seen` (when given) is called with it first.
template <class T>
class ExpectDialog : public wxExpectModalBase<T, ExpectDialog<T>> {
 public:
  explicit ExpectDialog(int id, std::function<void(T&)> seen = {})
      : id_(id), seen_(std::move(seen)) {}

 protected:
  int OnInvoked(T* dlg) const override {
    if (seen_) seen_(*dlg);
    return id_;
  }

 private:
  int id_;
  std::function<void(T&)> seen_;
};

// For a test that answers a file dialog itself (a DialogAnswerer): sets `path` and waits, as
// ExpectFileDialog does, until the chooser reports it.
inline void SetFileDialogPath(wxFileDialog& dlg, const std::string& path) {
  const wxString wx_path = wxString::FromUTF8(path);
  dlg.SetPath(wx_path);
  const wxLongLong give_up = wxGetLocalTimeMillis() + 5000;
  while (dlg.GetPath() != wx_path && wxGetLocalTimeMillis() < give_up) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
}

}  // namespace brd_test

#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS brd_test::GtestModalHook
