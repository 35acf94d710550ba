// What makes the fixed-pixel layout fit on the desktop it runs on.
#pragma once

#include <vector>

class wxChoice;
class wxWindow;

struct TextSlot {
    wxWindow *Control;
    int Width; // pixels the control's text may take
};

// Shrinks the window's font from the desktop's (at most the 8 points the pixel
// layout was drawn for) until every slot's control fits its width; the
// window's controls take the font with it.
void FitFont(wxWindow *window, const std::vector<TextSlot> &slots);
// Trims a drop-down's padding so its items fit the list's fixed size.
void MakeCompact(wxChoice *list);
