#include "window_style.h"

#include <wx/choice.h>
#include <wx/control.h>
#include <wx/fontutil.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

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

// GTK's own label-widget link gives the control its labelled-by relation (and
// the caption its label-for); the caption has no mnemonic, so no key changes.
// A combo box would otherwise be named by its current item.
void NameAfterCaption(wxWindow *control, wxStaticText *caption)
{
    GtkWidget *widget = control->GetHandle();
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption->GetHandle()), widget);
    if (dynamic_cast<wxStaticText *>(control))
        return;
    atk_object_set_name(gtk_widget_get_accessible(widget), caption->GetLabelText().utf8_str());
}

// GTK's fixed container keeps its children in the order they were put in it
// and offers no other: each control is taken out (to a hidden window) and
// put back, last ones last. wxGTK keeps its position, size and font.
void PutInReadingOrder(wxWindow *window, const std::vector<wxWindow *> &order)
{
    auto *holder = new wxWindow(window, wxID_ANY, wxDefaultPosition, wxSize(0, 0));
    holder->Hide();
    for (wxWindow *control : order) {
        control->Reparent(holder);
        control->Reparent(window);
    }
    holder->Destroy();
}

// GTK reads a label's tooltip as its description: a text says its tooltip.
// ATK tells listeners of every description but the first, so the first
// (empty) is given when the control is made.
void Describe(wxWindow *control, const wxString &description)
{
    if (dynamic_cast<wxStaticText *>(control))
        return;
    atk_object_set_description(gtk_widget_get_accessible(control->GetHandle()), description.utf8_str());
}

// The height of a line of Latin text as GTK's labels lay it out in the
// window's font (the desktop's), in the window's own pixels: GTK applies the
// screen's scale (GDK_SCALE) beneath them, the text scale (GDK_DPI_SCALE,
// Xft.dpi) in them.
double LayoutScale(wxWindow *window)
{
    PangoLayout *layout = gtk_widget_create_pango_layout(window->GetHandle(), "Ag");
    pango_layout_set_font_description(layout, window->GetFont().GetNativeFontInfo()->description);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.height / static_cast<double>(PANGO_SCALE) / ReferenceFontHeight;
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

// On X11 the window manager's frame lies outside the window, and wxGTK takes
// its extents off the outer size. A Wayland compositor usually leaves the
// frame to the client: GTK then draws a title bar and a shadow inside the
// window, wxGTK counts both into the outer size, and a non-resizable window
// grows to fit the whole title. The client area is sized instead, as a thin
// server-side frame (1-pixel borders, a 23-pixel title, at the layout's
// scale) would leave it, and
// the title gives way to the layout's width.
namespace {
constexpr int ServerFrameWidth = 2;
constexpr int ServerFrameHeight = 25;

bool OnWayland(GtkWidget *widget, bool &clientDecorations)
{
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay *display = gtk_widget_get_display(widget);
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        clientDecorations = !gdk_wayland_display_prefers_ssd(display);
        return true;
    }
#else
    (void)widget;
#endif
    clientDecorations = false;
    return false;
}

// GTK's own title bar for a client-decorated window, but with a title that
// is cut short rather than widening the window. The label follows the
// window's title through the bar's.
void UseShortenedTitleBar(GtkWindow *window)
{
    GtkWidget *bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "default-decoration");
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));

    GtkWidget *title = gtk_label_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(title), GTK_STYLE_CLASS_TITLE);
    gtk_label_set_single_line_mode(GTK_LABEL(title), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(title), 1);
    gtk_widget_set_hexpand(title, TRUE);
    g_object_bind_property(bar, "title", title, "label", G_BINDING_SYNC_CREATE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), title);

    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(window, bar);
}
} // namespace

// GTK moves the focus between a window's controls itself.
void UseDialogNavigation(wxTopLevelWindow *)
{
}

// GTK draws a window in its theme's colours already.
void UseDialogColours(wxTopLevelWindow *)
{
}

void SizeWindow(wxTopLevelWindow *window, const wxPoint &position, const wxSize &outer, double layoutScale)
{
    bool clientDecorations = false;
    if (!OnWayland(window->GetHandle(), clientDecorations)) {
        window->SetSize(wxRect(position, outer));
        return;
    }
    if (clientDecorations && !gtk_widget_get_realized(window->GetHandle()))
        UseShortenedTitleBar(GTK_WINDOW(window->GetHandle()));
    window->Move(position);
    window->SetClientSize(outer.x - wxRound(ServerFrameWidth * layoutScale),
                          outer.y - wxRound(ServerFrameHeight * layoutScale));
}
