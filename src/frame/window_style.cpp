#include "window_style.h"

#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr double LargestPointSize = 8.0;
constexpr double SmallestPointSize = 6.0;

// Measured on the text rather than the control: before the window is first
// shown, GTK has not yet restyled a control whose font changed.
bool AllFit(const std::vector<TextSlot> &slots, const wxFont &font)
{
    return std::all_of(slots.begin(), slots.end(), [&font](const TextSlot &slot) {
        int width = 0;
        slot.Control->GetTextExtent(slot.Control->GetLabel(), &width, nullptr, nullptr, nullptr, &font);
        return width <= slot.Width;
    });
}
} // namespace

void FitFont(wxWindow *window, const std::vector<TextSlot> &slots)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // Whole points: wxGTK gives GTK a control's font in whole points, so a
    // half point measured here would not be the one drawn.
    for (double size = std::floor(std::min(font.GetFractionalPointSize(), LargestPointSize));; size -= 1.0) {
        font.SetFractionalPointSize(size);
        if (AllFit(slots, font) || size <= SmallestPointSize)
            break;
    }
    window->SetFont(font);
    for (wxWindow *child : window->GetChildren()) {
        child->SetFont(font);
        // The toolkit resizes a text to fit its new font, but on GTK from
        // sizes measured before the control is restyled: in the desktop's font.
        if (auto *text = dynamic_cast<wxStaticText *>(child); text && !text->HasFlag(wxST_NO_AUTORESIZE))
            text->SetSize(TextSize(text));
    }
}

