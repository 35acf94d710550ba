#include "window_style.h"

#include <wx/choice.h>

#include <gtk/gtk.h>

// GTK's themes size widgets for their own layouts: Adwaita's drop-down has
// generous padding and an arrow that together leave a 68-pixel list no room
// for "120 ms". The layout's sizes stay; the padding goes.
namespace {
constexpr char CompactListCss[] =
    "button.combo, combobox button { padding: 0 2px; min-height: 0; min-width: 0; }"
    "combobox arrow { min-width: 10px; min-height: 10px; -gtk-icon-transform: scale(0.8); }"
    "combobox cellview { padding: 0; }";

void ApplyCss(GtkWidget *widget, GtkCssProvider *css)
{
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList *child = children; child; child = child->next)
            ApplyCss(GTK_WIDGET(child->data), css);
        g_list_free(children);
    }
}
} // namespace

void MakeCompact(wxChoice *list)
{
    static GtkCssProvider *css = [] {
        GtkCssProvider *provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, CompactListCss, -1, nullptr);
        return provider;
    }();
    ApplyCss(list->GetHandle(), css);
    list->InvalidateBestSize();
}
