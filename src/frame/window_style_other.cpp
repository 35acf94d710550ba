#include "window_style.h"

#include <wx/toplevel.h>

// Other toolkits draw drop-downs at the sizes the layout was made for.
void MakeCompact(wxChoice *)
{
}

void SizeWindow(wxTopLevelWindow *window, const wxPoint &position, const wxSize &outer)
{
    window->SetSize(wxRect(position, outer));
}
