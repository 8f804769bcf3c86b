#pragma once
// A section heading of a dialog: the window's label drawn as a single line on a coloured band,
// 7 pixels in from the left, vertically centred. The band paints every pixel itself, so it
// does not flicker when resized.

#include <wx/control.h>

class CCaption : public wxControl {
 public:
  CCaption(wxWindow* parent, wxWindowID id, const wxString& label,
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // The band's colours: the system's button shadow behind the text in the window colour.
  static wxColour BandColour();
  static wxColour TextColour();

 private:
  void OnPaint(wxPaintEvent& event);
  wxSize DoGetBestSize() const override;
};
