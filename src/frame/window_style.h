// What makes the fixed-pixel layout fit on the desktop it runs on.
#pragma once

#include <wx/font.h>
#include <wx/string.h>

#include <vector>

class wxChoice;
class wxWindow;

struct TextSlot {
    wxString Text;
    int Width; // pixels the text may take
};

// The window's font: the desktop's, made small enough that every text fits its
// slot (the pixel layout was drawn for an 8-point face).
wxFont FittingFont(const wxWindow *window, const std::vector<TextSlot> &slots);
// Trims a drop-down's padding so its items fit the list's fixed size.
void MakeCompact(wxChoice *list);
