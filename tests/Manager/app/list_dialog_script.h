#pragma once
// Window tests of the console's item lists (the users list, the originators list): the list
// and each editor it opens are driven in place of a person, once on screen, and closed after
// the test's action when still open; error dialogs are recorded, message boxes answered and
// recorded. Also the checks those tests share: a saved screenshot that is not blank and a key
// pressed in a dialog.
//
//   brd_test::ListDialogScript<CUsersDlg, CUserDlg> d(wxID_OK);
//   d.on_list = [&](CUsersDlg& list) { list.OnNew(); };
//   d.on_editor.push_back([&](CUserDlg& editor) { ... });
//   App().Commands().Run(...);  // or the list's own DoModal
// For window tests (brd_manager_ui_tests).

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/msgdlg.h>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "tests/support/wx_test.h"

namespace brd_test {

template <class List, class Editor>
class ListDialogScript {
 public:
  struct Failure {
    std::string title;
    std::string message;
  };

  // `box_answer`: what every message box returns until the test changes it.
  explicit ListDialogScript(int box_answer)
      : box_answer(box_answer), answers_([this](wxDialog& dialog) { return Answer(dialog); }) {}

  std::function<void(List&)> on_list;
  // One action per editor, in the order they open; an editor beyond them is only closed.
  std::deque<std::function<void(Editor&)>> on_editor;
  int box_answer;
  // Any other dialog (a picker the list opens): what it returns, wxID_NONE to let it show;
  // without it every other dialog is cancelled.
  std::function<int(wxDialog&)> on_other;
  std::vector<Failure> failures;  // the error dialogs shown
  int lists_shown = 0;
  int editors_shown = 0;

  // The message boxes shown, as the answerer recorded them.
  std::vector<DialogAnswerer::Shown> Boxes() const {
    std::vector<DialogAnswerer::Shown> boxes;
    for (const auto& shown : answers_.ShownDialogs())
      if (!shown.message.empty()) boxes.push_back(shown);
    return boxes;
  }

 private:
  int Answer(wxDialog& dialog) {
    if (auto* list = dynamic_cast<List*>(&dialog)) {
      ++lists_shown;
      WhenShown(*list, [this, list] {
        if (on_list) on_list(*list);
        if (list->IsModal()) list->EndModal(wxID_CANCEL);
      });
      return wxID_NONE;
    }
    if (auto* editor = dynamic_cast<Editor*>(&dialog)) {
      ++editors_shown;
      std::function<void(Editor&)> action;
      if (!on_editor.empty()) {
        action = std::move(on_editor.front());
        on_editor.pop_front();
      }
      WhenShown(*editor, [action, editor] {
        if (action) action(*editor);
        if (editor->IsModal()) editor->EndModal(wxID_CANCEL);
      });
      return wxID_NONE;
    }
    if (auto* failure = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      failures.push_back({FromWx(failure->GetTitle()), failure->Message});
      return wxID_OK;
    }
    if (dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr) return box_answer;
    return on_other ? on_other(dialog) : static_cast<int>(wxID_CANCEL);
  }

  DialogAnswerer answers_;
};

// Saves a screenshot of `window` as `name` and checks that it shows something.
inline void ExpectListScreenshot(wxWindow& window, const std::string& name) {
  const std::filesystem::path file = SaveScreenshot(window, name);
  ASSERT_FALSE(file.empty()) << name << ": every capture was blank";
  EXPECT_FALSE(IsBlank(LoadPng(file))) << file;
}

// A key without modifiers as the dialog's key hook sees it first.
inline void PressDialogKey(wxDialog& dlg, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  event.SetEventObject(&dlg);
  dlg.ProcessWindowEvent(event);
}

}  // namespace brd_test
