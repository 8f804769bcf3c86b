/*
 * Lets the user try an extractor expression on a sample message and see the outcome while typing.
 * OpenControls copies the members into the two input boxes and checks at once; later edits only
 * start a timer, whose end calls RunCheck. That reads both boxes back into the members, passes
 * them with m_extract to the console's check and shows the text it returns. Callers set m_text,
 * m_sampleText and any replacement for m_extract before DoModal.
 */
#include "Manager/app/dialogs/editor_extractor_dlg.h"

#include <boost/system/errc.hpp>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kCheckTimerId = 1401;

}  // namespace

CEditorExtractorDlg::CEditorExtractorDlg(wxWindow* parent, std::string caption, std::string key)
    : CEditorDlgBase(parent, std::move(caption), 30900, wxSize(358, 256)),
      m_checkTimer(this, kCheckTimerId) {
  m_key = std::move(key);
  m_extract = [](const std::string& expression, const std::string& sample)
      -> boost::system::result<std::string> {
    // Looked up anew for each check; without the interface the check gets an error value instead
    // of a call through null.
    IParsers* parsers = GetConsoleInterface<IParsers>();
    if (parsers == nullptr)
      return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return parsers->ExtractFields(expression, sample);
  };

  auto* expression_label = new wxStaticText(this, wxID_ANY, ToWx(LoadResString(30902)));
  m_expression = new wxTextCtrl(this, kIdExtractorExpression, wxString(), wxDefaultPosition,
                                wxDefaultSize, wxTE_MULTILINE);
  auto* sample_label = new wxStaticText(this, wxID_ANY, ToWx(LoadResString(30903)));
  m_sample = new wxTextCtrl(this, kIdExtractorSample, wxString(), wxDefaultPosition,
                            wxDefaultSize, wxTE_MULTILINE);
  m_result = new wxTextCtrl(this, kIdEditorResult, wxString(), wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY);
  SetEditorFont(m_expression);
  SetEditorFont(m_sample);
  SetEditorFont(m_result);

  // Expression and sample take a quarter of any growth each, the result half.
  const int margin = Margin();
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(expression_label, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_expression, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  top->Add(sample_label, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_sample, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  top->Add(m_result, 2, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(CreateButtonRow(), 0, wxEXPAND | wxALL, margin);
  FinishLayout(top);

  // Every change restarts the pause, so a burst of typing leads to one check.
  const auto restart = [this](wxCommandEvent&) { m_checkTimer.StartOnce(kCheckDelayMs); };
  // Changes at 0, 100 and 150 ms give a single check at about 350 ms, 200 ms after the last.
  m_expression->Bind(wxEVT_TEXT, restart);
  m_sample->Bind(wxEVT_TEXT, restart);
  Bind(
      wxEVT_TIMER,
      [this](wxTimerEvent&) {
        m_checkTimer.Stop();
        RunCheck();
      },
      kCheckTimerId);
}

void CEditorExtractorDlg::OpenControls() {
  // ChangeValue sends no text event, so filling the boxes starts no timer and the first check has
  // to be called directly.
  m_expression->ChangeValue(ToWxLines(m_text));
  m_sample->ChangeValue(ToWxLines(m_sampleText));
  RunCheck();
}

// Apply comes through here too, so an edit made less than 200 ms before it is still taken, checked
// or not.
void CEditorExtractorDlg::ReadControls() {
  m_text = FromWx(m_expression->GetValue());
  m_sampleText = FromWx(m_sample->GetValue());
}

// Overwrites the members from the boxes: called before OpenControls has filled them, it would
// replace m_text and m_sampleText with empty text.
void CEditorExtractorDlg::RunCheck() {
  ReadControls();
  m_result->ChangeValue(ToWxLines(console::ExtractorCheckText(m_text, m_sampleText, m_extract)));
}
