#include "window_style.h"

#include <wx/animate.h>
#include <wx/control.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#if wxUSE_ACCESSIBILITY
#include <wx/access.h>
#endif

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

// The layout was drawn on Windows: there its pixels are kept, scaled with
// the screen's DPI by the toolkit (FromDIP).
double LayoutScale(wxWindow *)
{
    return 1.0;
}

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

// Windows screen readers name a control that says no text of its own after
// the static text created just before it; a list created before its caption
// gets no name that way, so the caption's text is its name here, and a
// device detail is named by its caption with its text as its value.
// Everything else is left to the system's own accessible object.
#if wxUSE_ACCESSIBILITY
namespace {
class CaptionedAccessible : public wxAccessible {
public:
    explicit CaptionedAccessible(wxWindow *control) : wxAccessible(control) {}

    wxAccStatus GetName(int childId, wxString *name) override
    {
        if (childId != wxACC_SELF || !Caption)
            return wxACC_NOT_IMPLEMENTED;
        *name = Caption->GetLabelText();
        return wxACC_OK;
    }

    wxAccStatus GetValue(int childId, wxString *value) override
    {
        auto *text = dynamic_cast<wxStaticText *>(GetWindow());
        if (childId != wxACC_SELF || !Caption || !text)
            return wxACC_NOT_IMPLEMENTED;
        *value = text->GetLabelText();
        return wxACC_OK;
    }

    wxAccStatus GetDescription(int childId, wxString *description) override
    {
        if (childId != wxACC_SELF || Description.empty())
            return wxACC_NOT_IMPLEMENTED;
        *description = Description;
        return wxACC_OK;
    }

    wxStaticText *Caption = nullptr;
    wxString Description;
};

CaptionedAccessible &AccessibleOf(wxWindow *control)
{
    auto *accessible = dynamic_cast<CaptionedAccessible *>(control->GetAccessible());
    if (!accessible) {
        accessible = new CaptionedAccessible(control);
        control->SetAccessible(accessible);
    }
    return *accessible;
}
} // namespace

void NameAfterCaption(wxWindow *control, wxStaticText *caption)
{
    AccessibleOf(control).Caption = caption;
}

void Describe(wxWindow *control, const wxString &description)
{
    AccessibleOf(control).Description = description;
    wxAccessible::NotifyEvent(wxACC_EVENT_OBJECT_DESCRIPTIONCHANGE, control, wxOBJID_CLIENT, wxACC_SELF);
}
#else
void NameAfterCaption(wxWindow *, wxStaticText *)
{
}

void Describe(wxWindow *, const wxString &)
{
}
#endif

void PutInReadingOrder(wxWindow *, const std::vector<wxWindow *> &)
{
}

// wxMSW takes Tab and Shift+Tab for moving the focus in a window that has
// wxTAB_TRAVERSAL (wxNavigationEnabled sets it) and the native
// WS_EX_CONTROLPARENT, which it gives only to child windows such as panels:
// a frame that holds its controls itself must be given it.
void UseDialogNavigation(wxTopLevelWindow *window)
{
#ifdef __WXMSW__
    const HWND handle = static_cast<HWND>(window->GetHWND());
    ::SetWindowLongPtr(handle, GWL_EXSTYLE, ::GetWindowLongPtr(handle, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
#else
    (void)window;
#endif
}

// wxMSW paints a frame in the colour of an application's workspace (dark
// grey), meant for frames that hold a panel; this window's controls sit on
// the frame itself, so it takes the face of a dialog.
namespace {
void ShowFace(wxWindow *window)
{
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    window->SetOwnBackgroundColour(face);
    // The empty animation area paints its own background: the same face.
    for (wxWindow *child : window->GetChildren())
        if (dynamic_cast<wxAnimationCtrlBase *>(child))
            child->SetBackgroundColour(face);
    window->Refresh();
}
} // namespace

void UseDialogColours(wxTopLevelWindow *window)
{
    ShowFace(window);
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, [window](wxSysColourChangedEvent &event) {
        ShowFace(window);
        event.Skip();
    });
}

void SizeWindow(wxTopLevelWindow *window, const wxPoint &position, const wxSize &outer, double)
{
    window->SetSize(wxRect(position, outer));
}
