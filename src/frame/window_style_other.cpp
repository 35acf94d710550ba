#include "window_style.h"

#include <wx/control.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

// Other toolkits draw drop-downs at the sizes the layout was made for.
void MakeCompact(wxChoice *)
{
}

wxSize TextSize(wxControl *control)
{
    const wxString text = control->GetLabelText();
    int width = 0;
    int height = 0;
    control->GetTextExtent(text.empty() ? wxString(wxT("Ag")) : text, &width, &height);
#ifdef __WXMSW__
    // wxMSW sizes a label a pixel taller than its text, so that it lines up
    // with a text box beside it; the label's box is what it draws.
    if (dynamic_cast<wxStaticText *>(control))
        ++height;
#endif
    return wxSize(text.empty() ? 0 : width, height);
}

// wxMSW paints a frame in the colour of an application's workspace (dark
// grey), meant for frames that hold a panel; this window's controls sit on
// the frame itself, so it takes the face of a dialog.
void UseDialogColours(wxTopLevelWindow *window)
{
    window->SetOwnBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, [window](wxSysColourChangedEvent &event) {
        window->SetOwnBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
        window->Refresh();
        event.Skip();
    });
}

void SizeWindow(wxTopLevelWindow *window, const wxPoint &position, const wxSize &outer)
{
    window->SetSize(wxRect(position, outer));
}
