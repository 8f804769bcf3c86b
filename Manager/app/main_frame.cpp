#include "Manager/app/main_frame.h"

#include "Manager/app/wx_text.h"
#include "Manager/common/res_strings.h"

CMainFrame::CMainFrame() : wxFrame(nullptr, wxID_ANY, ToWx(LoadResString(12000))) {
  SetClientSize(FromDIP(wxSize(1000, 700)));
}
