/*
 * Paints the heading band and works out the size it needs. The constructor sets the bold font, and
 * both painting and measuring take it from GetFont, so the measured width matches the drawn text.
 */
#include "Manager/app/base/caption.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace {

// Left free on both sides of the text; painting and DoGetBestSize must use the same value, or a
// label at its best width would be clipped.
constexpr int kTextInset = 7;

}  // namespace

CCaption::CCaption(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                   const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE) {
  SetLabel(label);
  // The paint handler covers the whole client area, so the background is never erased.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetWeight(wxFONTWEIGHT_BOLD);
  SetFont(font);
  Bind(wxEVT_PAINT, &CCaption::OnPaint, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    Refresh(false);
    event.Skip();
  });
}

wxColour CCaption::BandColour() { return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW); }
wxColour CCaption::TextColour() { return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW); }

void CCaption::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxRect client = GetClientRect();
  dc.SetBrush(wxBrush(BandColour()));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(client);
  wxRect text = client;
  text.x += kTextInset;
  text.width -= 2 * kTextInset;
  dc.SetFont(GetFont());
  dc.SetTextForeground(TextColour());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Keeps a long label out of the right inset: in a band 100 pixels wide, text is drawn only from
  // 7 to 93.
  dc.SetClippingRegion(text);
  dc.DrawLabel(GetLabel(), text, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
}

wxSize CCaption::DoGetBestSize() const {
  wxClientDC dc(const_cast<CCaption*>(this));
  dc.SetFont(GetFont());
  const wxSize text = dc.GetTextExtent(GetLabel());
  return {text.GetWidth() + 2 * kTextInset, ConvertDialogToPixels(wxSize(0, 14)).GetHeight()};
}
