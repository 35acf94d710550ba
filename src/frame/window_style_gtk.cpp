#include "window_style.h"

#include <wx/choice.h>
#include <wx/control.h>
#include <wx/fontutil.h>

#include <gtk/gtk.h>

// GTK's themes size widgets for their own layouts: a themed drop-down has
// generous padding and a wide arrow that together leave a 68 x 23 list no room
// for "120 ms". The layout's sizes stay; the padding goes.
namespace {
constexpr char CompactClass[] = "zidovizez-compact";
constexpr char CompactListCss[] =
    "combobox.zidovizez-compact button { padding: 0 2px 0 4px; min-height: 0; min-width: 0; }"
    "combobox.zidovizez-compact arrow { min-width: 8px; min-height: 8px; }"
    "combobox.zidovizez-compact cellview { padding: 0; margin: 0; }";

void InstallCompactStyle()
{
    static const bool installed = [] {
        GtkCssProvider *css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, CompactListCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        return true;
    }();
    (void)installed;
}
} // namespace

void MakeCompact(wxChoice *list)
{
    InstallCompactStyle();
    gtk_style_context_add_class(gtk_widget_get_style_context(list->GetHandle()), CompactClass);
    list->InvalidateBestSize();
}

// As GTK's label measures itself (whole pixels rounded up), so the control's
// box is what it draws even before GTK has restyled it in the new font. One
// pixel more, as wxGTK gives labels, or GTK may wrap the text needlessly.
wxSize TextSize(wxControl *control)
{
    const wxString text = control->GetLabelText();
    PangoLayout *layout = gtk_widget_create_pango_layout(control->GetHandle(), text.utf8_str());
    pango_layout_set_font_description(layout, control->GetFont().GetNativeFontInfo()->description);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return wxSize(PANGO_PIXELS_CEIL(logical.width) + 1, PANGO_PIXELS_CEIL(logical.height));
}
