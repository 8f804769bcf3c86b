#include <wx/app.h>

#include "Manager/app/tarvik_manager.h"

wxIMPLEMENT_APP(TarvikManager);
