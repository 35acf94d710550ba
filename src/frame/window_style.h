// What makes the fixed-pixel layout fit on the desktop it runs on.
#pragma once

#include <wx/gdicmn.h>
#include <wx/statbox.h>
#include <wx/string.h>

class wxChoice;
class wxControl;
class wxStaticText;
class wxTopLevelWindow;
class wxWindow;

// A framed box whose title labels the box alone: wxGTK makes a box's title
// the label (for screen readers) of the next control that takes the focus,
// so the details box's title labelled the animation area, and the settings
// box's empty one the Repeat button. It still takes its turn, so no caption
// before it is given that control instead.
class TitledBox : public wxStaticBox {
public:
    using wxStaticBox::wxStaticBox;
#ifdef __WXGTK__
    void GTKWidgetDoSetMnemonic(GtkWidget *) override {}
#endif
};

// How many of the window's pixels (the toolkit's, after its own scaling
// with the screen's DPI) one pixel of the layout takes. The layout was drawn
// for Windows' dialog font at 96 DPI; where the desktop's font is another,
// the whole layout scales with it, as Windows' dialog units do with a
// dialog's font, so that the desktop's font is never made smaller to fit.
double LayoutScale(wxWindow *window);
// The line height the layout was drawn for: 8-point MS Shell Dlg (Tahoma)
// at 96 DPI, 13 pixels from its ascent to its descent.
constexpr double ReferenceFontHeight = 13.0;
// The size a text control's label takes in its font: one line, and a line's
// height even when empty.
wxSize TextSize(wxControl *control);
// Tells screen readers that the caption names the control: the control is
// labelled by it, and a control that says no text of its own (a list says its
// pick) takes the caption as its name.
void NameAfterCaption(wxWindow *control, wxStaticText *caption);
// Gives the window's controls the order given, which is the order screen
// readers meet them in and the keyboard moves in, where the toolkit reports
// its controls in the order they were made (GTK). Elsewhere the order they
// were made in stays: Windows draws and reports by it, and names a control
// after the text made before it.
void PutInReadingOrder(wxWindow *window, const std::vector<wxWindow *> &order);
// Says what a screen reader is to read after the control's name and role:
// read on focus, and spoken again each time it is set while the control has
// the focus (Orca). Empty says nothing.
void Describe(wxWindow *control, const wxString &description);
// Trims a drop-down's padding so its items fit the list's fixed size.
void MakeCompact(wxChoice *list);
// Lets the keyboard move between the window's own controls as in a dialog
// (the window derives from wxNavigationEnabled).
void UseDialogNavigation(wxTopLevelWindow *window);
// Gives the window the background every dialog of the desktop has, following
// the system's colours (a high-contrast theme) as they change.
void UseDialogColours(wxTopLevelWindow *window);
// Gives the window the outer size the layout was drawn for. Where the toolkit
// draws the frame inside the window itself (a Wayland compositor that leaves
// decorations to the client), the client area is sized instead, as a window
// manager's frame would have left it.
// The frame is of the layout's scale too.
void SizeWindow(wxTopLevelWindow *window, const wxPoint &position, const wxSize &outer, double layoutScale);
