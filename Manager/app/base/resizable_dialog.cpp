#include "Manager/app/base/resizable_dialog.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <wx/button.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/interfaces.h"

namespace {

// The most of a grid's width the default divider gives the captions.
constexpr double kMostLabelShare = 0.6;

}  // namespace

CResizeAnchors::CResizeAnchors(wxWindow& host) : host_(host) {
  host_.Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    Apply();
  });
}

void CResizeAnchors::SetAnchor(wxWindow& control, double left, double top, double right,
                               double bottom) {
  anchors_.erase(std::remove_if(anchors_.begin(), anchors_.end(),
                                [&control](const Anchor& a) { return a.control == &control; }),
                 anchors_.end());
  anchors_.push_back(
      {&control, control.GetRect(), host_.GetVirtualSize(), left, top, right, bottom});
}

void CResizeAnchors::Apply() {
  // The virtual size: the client size, or the least size of a window made smaller than that.
  const wxSize now = host_.GetVirtualSize();
  for (const Anchor& a : anchors_) {
    // Rounded from the start every time, so that growing and shrinking back returns each
    // control to the very pixel it came from.
    const double dx = now.GetWidth() - a.host_start.GetWidth();
    const double dy = now.GetHeight() - a.host_start.GetHeight();
    const int x1 = a.start.GetLeft() + static_cast<int>(std::lround(dx * a.left));
    const int y1 = a.start.GetTop() + static_cast<int>(std::lround(dy * a.top));
    const int x2 =
        a.start.GetLeft() + a.start.GetWidth() + static_cast<int>(std::lround(dx * a.right));
    const int y2 =
        a.start.GetTop() + a.start.GetHeight() + static_cast<int>(std::lround(dy * a.bottom));
    const wxRect place(x1, y1, std::max(x2 - x1, 0), std::max(y2 - y1, 0));
    if (a.control->GetRect() != place) a.control->SetSize(place);
  }
}

bool SetResizePercent(CResizeAnchors& anchors, int id, int left, int top, int width, int height) {
  wxWindow& host = anchors.Host();
  wxWindow* control = host.FindWindow(id);
  if (control == nullptr || control == &host) return false;
  SetResizePercentWnd(anchors, *control, left, top, width, height);
  return true;
}

void SetResizePercentWnd(CResizeAnchors& anchors, wxWindow& control, int left, int top, int width,
                         int height) {
  anchors.SetAnchor(control, left / 100.0, top / 100.0, (left + width) / 100.0,
                    (top + height) / 100.0);
}

ResizableDialog::ResizableDialog(wxWindow* parent, const wxString& title, std::string key,
                                 wxSize dialog_units)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_manager(GetConsoleInterface<IManager>()),
      m_key(std::move(key)),
      m_openingUnits(dialog_units),
      m_anchors(*this) {
  // The controls are placed against this size, so it must hold before the first one is made.
  SetClientSize(ConvertDialogToPixels(m_openingUnits));
  // Named by its key rather than wx's "dialog" that every dialog shares: whatever looks a
  // window up by name (the window sizes and dividers kept per key) finds this one, not the
  // dialog that opened it.
  if (!m_key.empty()) SetName(ToWx(m_key));
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE || event.GetModifiers() != wxMOD_NONE || !IsModal()) {
      event.Skip();
      return;
    }
    if (MayCancel()) EndModal(wxID_CANCEL);
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto() && !MayCancel()) {
      event.Veto();
      return;
    }
    if (IsModal()) EndModal(wxID_CANCEL);
  });
}

wxPoint ResizableDialog::DluPoint(int x, int y) const {
  return ConvertDialogToPixels(wxPoint(x, y));
}

wxSize ResizableDialog::DluSize(int width, int height) const {
  return ConvertDialogToPixels(wxSize(width, height));
}

wxButton* ResizableDialog::AddHelpButton(int x, int y) {
  wxButton* help = CreateHelpButton(this, kIdHelp);
  help->Move(DluPoint(x, y));
  help->Bind(wxEVT_BUTTON,
             [this](wxCommandEvent&) { ShowHelpTopic(this, m_manager, HelpTopic()); });
  SetResizePercentWnd(m_anchors, *help, 0, 100, 0, 0);
  return help;
}

void ResizableDialog::FinishAnchors() {
  SetLeastClientSize(*this, ConvertDialogToPixels(m_openingUnits));
  m_anchors.Apply();
}

int ResizableDialog::DoModal() {
  // The divider is kept in the same file as the size, as its extra text.
  const std::optional<double> stored_share = ParseWindowSplit(RestoreWindowSize(*this, m_key));
  m_anchors.Apply();
  if (wxPropertyGrid* grid = DividerGrid()) {
    double share = stored_share.value_or(DefaultDivider());
    // The default divider leaves every caption whole, within reason; a stored one is the
    // user's.
    const int width = grid->GetClientSize().GetWidth();
    if (auto* own = dynamic_cast<CPGGrid*>(grid); own != nullptr && !stored_share && width > 0)
      share = std::max(share, std::min(kMostLabelShare,
                                       static_cast<double>(own->LabelColumnNeed()) / width));
    // As shares rather than pixels: the grid may not have its final width before it shows,
    // and the divider keeps its share as the dialog grows.
    const int percent = std::clamp(static_cast<int>(share * 100 + 0.5), 5, 95);
    grid->SetColumnProportion(0, percent);
    grid->SetColumnProportion(1, 100 - percent);
  }
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  std::string split;
  if (wxPropertyGrid* grid = DividerGrid()) {
    const int width = grid->GetClientSize().GetWidth();
    if (width > 0)
      split = WindowSplitText(static_cast<double>(grid->GetSplitterPosition()) / width);
  }
  StoreWindowSize(*this, m_key, split);
  return code;
}
