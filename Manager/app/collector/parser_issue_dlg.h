#pragma once
// CParserIssueDlg: the report that a message was parsed wrongly. The message viewer hands it
// the report body (the message, its fields, the columns, the layout and the parser); the user
// adds who sent the message, what is wrong and an address for a reply, and either sends the
// report to the maker's web service or saves the same bytes to a file for technical support.
// Nothing leaves the machine without the Send click; while manager.json names no web service
// host or key, Send stays disabled and the dialog says the report can be saved instead. The
// e-mail of a successful send is offered at the next opening. UI thread only.

#include <wx/timer.h>

#include <boost/json/object.hpp>
#include <filesystem>
#include <string>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/shell/parser_list_rules.h"

class CPGGridManager;
class wxButton;
class wxPGProperty;
class wxStaticText;
struct DialogOpeners;

class CParserIssueDlg : public ResizableDialog {
 public:
  static constexpr int kIdSend = 1740;
  static constexpr int kIdSave = 1741;
  static constexpr int kIdGrid = 7777;
  static constexpr int kFocusTimerId = 2001;
  static constexpr int kFocusDelayMs = 50;
  static constexpr double kDefaultSplit = 0.4;

  CParserIssueDlg(wxWindow* parent, const boost::json::object& body);
  ~CParserIssueDlg() override;

  // wxID_OK after a successful send, wxID_CANCEL otherwise.
  int DoModal();

  // "Send Request": checks, sends, thanks and ends; on a failure says so and stays open.
  void OnSend();
  // "Save Request to File...": checks, asks for the file, writes the report; stays open.
  void OnSave();
  // Writes the report to `file` (whole, replacing it); false after the failure box.
  bool SaveTo(const std::filesystem::path& file);

  // For the window's tests.
  console::ParserIssueAnswers Answers() const;
  void SetAnswers(const console::ParserIssueAnswers& answers);
  // The report as it would be sent now.
  std::string ReportText() const;
  bool WebServiceConfigured() const { return m_configured; }
  bool FocusTimerRunning() const { return m_focusTimer.IsRunning(); }
  wxPropertyGrid* Grid() const;
  wxPGProperty* OriginatorItem() const { return m_originator; }
  wxPGProperty* CommentsItem() const { return m_comments; }
  wxPGProperty* EmailItem() const { return m_email; }
  wxButton* SendButton() const { return m_send; }
  wxButton* SaveButton() const { return m_save; }
  wxStaticText* NotConfiguredNote() const { return m_note; }

 protected:
  wxPropertyGrid* DividerGrid() const override { return Grid(); }
  double DefaultDivider() const override { return kDefaultSplit; }
  std::string HelpTopic() const override { return console::kParserIssueHelpKey; }

 private:
  void OnFocusTimer();
  // The originator item selected and its editor focused with its text selected.
  void FocusOriginator();
  // Trimmed answers when the originator is given; otherwise the warning, and false.
  bool CheckAnswers();

  boost::json::object m_body;
  bool m_configured = false;
  wxTimer m_focusTimer;
  CPGGridManager* m_grid = nullptr;
  wxPGProperty* m_category = nullptr;
  wxPGProperty* m_originator = nullptr;
  wxPGProperty* m_comments = nullptr;
  wxPGProperty* m_email = nullptr;
  wxButton* m_send = nullptr;
  wxButton* m_save = nullptr;
  wxStaticText* m_note = nullptr;
};

// Makes the dialog the console's opener of parser issue reports (the message grid's "Report
// Incorrect Parsing...").
void RegisterParserIssueOpener(DialogOpeners& openers);
