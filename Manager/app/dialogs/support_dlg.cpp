/*
 * Builds a window from the support addresses in the settings and saves a support-data archive on
 * request. The constructor reads the addresses once, lays out captions, links and buttons, and
 * wires the events; without a manager the settings are not read and the installation name stays
 * empty. DoModal runs the window and reduces its result to 1 or 2. SaveSupportData uses the same
 * manager pointer and installation name: it first settles on a path with the user, then has the
 * archive written and reports the result.
 */
#include "Manager/app/dialogs/support_dlg.h"

#include <filesystem>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Manager/app/base/caption.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/common/support_links.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr const char* kHelpKey = "ui-product-support";

// Blue whether visited or not, red under the mouse.
wxHyperlinkCtrl* CreateLink(wxWindow* parent, int id, const std::string& label,
                            const std::string& url, long align = wxHL_ALIGN_LEFT) {
  // An address the settings do not name leaves the link without a target.
  const std::string shown = label.empty() ? std::string("(not set)") : label;
  // With no address the label stands in as the target, so the control is not given an empty one;
  // the Enable call below then keeps that label from being opened.
  auto* link = new wxHyperlinkCtrl(parent, id, ToWx(shown), ToWx(url.empty() ? shown : url),
                                   wxDefaultPosition, wxDefaultSize,
                                   wxHL_CONTEXTMENU | wxNO_BORDER | align);
  link->SetNormalColour(wxColour(0, 0, 255));
  link->SetVisitedColour(wxColour(0, 0, 255));
  link->SetHoverColour(wxColour(255, 0, 0));
  link->Enable(!url.empty());
  return link;
}

}  // namespace

CSupportDlg::CSupportDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ToWx(LoadResString(19900))),
      m_manager(GetConsoleInterface<IManager>()) {
  SupportLinks links;
  if (m_manager != nullptr) {
    links = ReadSupportLinks(m_manager->GetSettings());
    // A remote console names the server it is connected to, a local one this computer, so the
    // proposed file name tells whose data it holds.
    m_installation = m_manager->IsRemote() ? m_manager->GetServerHost()
                                           : FromWx(wxGetHostName());
  }

  auto* guide_caption = new CCaption(this, kIdSupportGuideCaption, ToWx(LoadResString(19901)));
  auto* guide = CreateLink(this, kIdSupportGuideLink, links.user_guide, links.user_guide);
  // The offline guide has no place on this system; its section stays hidden.
  auto* offline_caption =
      new CCaption(this, kIdSupportOfflineCaption, ToWx(LoadResString(19902)));
  // Two empty strings give a disabled link reading "(not set)". The sizer takes no room for hidden
  // windows, so the section leaves no gap of its own.
  auto* offline = CreateLink(this, kIdSupportOfflineLink, "", "");
  offline_caption->Hide();
  offline->Hide();
  auto* ask_caption = new CCaption(this, kIdSupportAskCaption, ToWx(LoadResString(19904)));
  // The support site is opened through the console's web links, never by the link itself.
  auto* site = CreateLink(this, kIdSupportSiteLink, links.site, links.site);
  auto* or_text = new wxStaticText(this, wxID_ANY, ToWx(LoadResString(19910)));
  // The "mailto:" prefix is added to a real address only. A bare prefix would count as a non-empty
  // target and leave the link enabled.
  auto* mail = CreateLink(this, kIdSupportMailLink, links.email,
                          links.email.empty() ? std::string() : "mailto:" + links.email,
                          wxHL_ALIGN_RIGHT);
  auto* attach = new wxStaticText(this, wxID_ANY, ToWx(LoadResString(19906)));
  auto* save = new wxButton(this, kIdSupportSave, ToWx(LoadResString(19908)), wxDefaultPosition,
                            ConvertDialogToPixels(wxSize(121, 14)));
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  auto* close = new wxButton(this, wxID_OK, ToWx(LoadResString(31032)), wxDefaultPosition,
                             ConvertDialogToPixels(wxSize(68, 16)));
  close->SetDefault();

  // Sizes are given in dialog units and converted to pixels, so the layout follows the font of the
  // dialog.
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int indent = ConvertDialogToPixels(wxSize(8, 0)).GetWidth();
  const int caption_height = ConvertDialogToPixels(wxSize(0, 14)).GetHeight();
  guide_caption->SetMinSize(wxSize(-1, caption_height));
  offline_caption->SetMinSize(wxSize(-1, caption_height));
  ask_caption->SetMinSize(wxSize(-1, caption_height));

  auto* channels = new wxBoxSizer(wxHORIZONTAL);
  // The site and mail links take equal shares of the width, which keeps the text between them in
  // the middle.
  channels->Add(site, 1, wxALIGN_CENTER_VERTICAL);
  channels->Add(or_text, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, margin);
  channels->Add(mail, 1, wxALIGN_CENTER_VERTICAL);
  auto* attach_row = new wxBoxSizer(wxHORIZONTAL);
  attach_row->Add(attach, 1, wxALIGN_CENTER_VERTICAL);
  attach_row->Add(save, 0, wxALIGN_CENTER_VERTICAL);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(close, 0, wxALIGN_CENTER_VERTICAL);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(guide_caption, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(guide, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, indent);
  top->Add(offline_caption, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(offline, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, indent);
  top->AddSpacer(2 * margin);
  top->Add(ask_caption, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(channels, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, indent);
  top->AddSpacer(2 * margin);
  top->Add(attach_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, indent);
  // Takes up the spare height, so the line and the buttons stay at the bottom.
  top->AddStretchSpacer();
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(248, 189));

  // The guide and mail links have no such handler: wx opens their targets itself.
  site->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
    // Not skipped: the link itself opens nothing.
    if (m_manager != nullptr) m_manager->OpenWebLink("support");
  });
  save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SaveSupportData(); });
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowHelpTopic(this, m_manager, kHelpKey); });
  // The Close button has no handler of its own. wx ends the modal loop with wxID_OK for it, which
  // DoModal turns into 1.
  SetAffirmativeId(wxID_OK);
  // The window has no Cancel button for wx to press on Escape: Escape ends it as cancelled.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // EndModal may be called only while the modal loop runs, hence the IsModal test. Escape with a
    // modifier key is passed on.
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE && IsModal()) {
      EndModal(wxID_CANCEL);
      return;
    }
    // Without this the hook would swallow the keys and the controls would get no keyboard input.
    event.Skip();
  });
}

int CSupportDlg::DoModal() {
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // Whatever is not wxID_OK counts as cancelled, so other end codes need no case here.
  return code == wxID_OK ? 1 : 2;
}

void CSupportDlg::SaveSupportData() {
  wxWindow* owner = GetParent() != nullptr ? GetParent() : this;
  wxString path;
  wxString proposed = ToWx(SupportDataFileName(m_installation));
  // Leaves by break with a path to write to, or by return when the chooser is cancelled; nothing
  // has been written by then.
  for (;;) {
    wxFileDialog ask(owner, wxFileSelectorPromptStr, wxString(), proposed,
                     "Support Data File (*.zip)|*.zip|All Files (*.*)|*.*", wxFD_SAVE);
    if (ask.ShowModal() != wxID_OK) return;
    path = ask.GetPath();
    // Done before the existence check, so the name tested is the name written: "report" becomes
    // "report.zip", while "report.dat" stays as it is.
    if (wxFileName(path).GetExt().empty()) path += ".zip";
    std::error_code ec;
    // The error-code form does not throw. A path that cannot be examined counts as not existing
    // and goes on to the save, whose result is reported below.
    if (!std::filesystem::exists(std::filesystem::path(FromWx(path)), ec)) break;
    // Replacing a file is confirmed here rather than by the file chooser, the same on every
    // desktop; declining asks for another name.
    wxMessageDialog replace(owner,
                            wxString::Format("%s already exists.\nDo you want to replace it?",
                                             wxFileName(path).GetFullName()),
                            "Confirm Save As", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    if (replace.ShowModal() == wxID_YES) break;
    proposed = wxFileName(path).GetFullName();
  }

  // Starts as a failure, so that without a manager the error box appears instead of the success
  // message.
  boost::system::result<void> saved =
      boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  {
    // The block ends the busy cursor before a message box opens.
    wxBusyCursor wait;
    if (m_manager != nullptr) saved = m_manager->GetSupportData(FromWx(path), {});
  }
  if (saved) {
    wxMessageDialog done(this, ToWxLines(LoadResString(19913)), ToWx(LoadResString(19900)),
                         wxOK | wxICON_INFORMATION);
    done.ShowModal();
    return;
  }
  // The chooser was owned by the parent window, but the result boxes belong to this dialog.
  CErrMessageDlg failed(LoadResString(19909), this);
  failed.Message = saved.error().message();
  failed.SupportKeyword = "BRD_ERR_SAVE_SUPPORT_DATA";
  failed.DoModal();
}
