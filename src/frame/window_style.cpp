#include "window_style.h"

#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>

namespace {
constexpr double LargestPointSize = 8.0;
constexpr double SmallestPointSize = 6.0;
} // namespace

wxFont FittingFont(const wxWindow *window, const std::vector<TextSlot> &slots)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    double size = std::min(font.GetFractionalPointSize(), LargestPointSize);
    for (;; size -= 0.5) {
        font.SetFractionalPointSize(size);
        bool fits = true;
        for (const TextSlot &slot : slots) {
            int width = 0;
            window->GetTextExtent(slot.Text, &width, nullptr, nullptr, nullptr, &font);
            fits = fits && width <= slot.Width;
        }
        if (fits || size <= SmallestPointSize)
            return font;
    }
}
