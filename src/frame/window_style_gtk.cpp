#include "window_style.h"

#include <wx/choice.h>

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
