#include "frame_fixture.h"

#include "device_match.h"
#include "languages.h"
#include "window_style.h"

#include <wx/animate.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/tooltip.h>
#include <wx/translation.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using zidovizez::SimulatedDevice;
using zidovizez::SimulatedModel5318;

namespace {

struct ControlRow {
    const char *kind; // wx class name
    const char *name;
    int id;
    std::vector<std::string> texts; // label, or the list's items
    wxPoint position;
    wxSize size; // wxDefaultSize: fits its text
};

std::vector<std::string> PulseWidthItems()
{
    return {"  30 ms", "  35 ms", "  40 ms", "  45 ms", "  50 ms", "  55 ms", "  60 ms",
            "  65 ms", "  70 ms", "  75 ms", "  80 ms", "  85 ms", "  90 ms", "  95 ms",
            "100 ms",  "105 ms",  "110 ms",  "115 ms",  "120 ms"};
}

// The window's controls in the order they are created.
const std::vector<ControlRow> &Controls()
{
    static const std::vector<ControlRow> rows = {
        {"wxChoice", "WxChoice2", 1017, {"1 : 1", "1 : 2", "1 : 3", "1 : 4"}, {163, 298}, {68, 23}},
        {"wxStaticText", "WxStaticText10", 1015, {"Encoder Ratio"}, {79, 300}, wxDefaultSize},
        {"wxStaticText", "WxStaticText9", 1014, {"WxStaticText9"}, {123, 102}, wxDefaultSize},
        {"wxStaticText", "WxStaticText8", 1013, {"WxStaticText8"}, {123, 79}, wxDefaultSize},
        {"wxStaticText", "WxStaticText7", 1012, {"WxStaticText7"}, {123, 56}, wxDefaultSize},
        {"wxStaticText", "WxStaticText6", 1011, {"WxStaticText6"}, {123, 33}, wxDefaultSize},
        {"wxStaticText", "WxStaticText5", 1009, {"Pulse width"}, {79, 273}, wxDefaultSize},
        {"wxChoice", "WxChoice1", 1008, PulseWidthItems(), {163, 270}, {68, 23}},
        {"wxStaticBox", "groupBox", 1010, {""}, {8, 235}, {306, 114}},
        {"wxButton", "WxButton1", 1007, {"Repeat"}, {238, 90}, {59, 25}},
        {"wxStaticText", "WxStaticText4", 1006, {"Version"}, {29, 102}, wxDefaultSize},
        {"wxStaticText", "WxStaticText3", 1005, {"Serial number"}, {29, 79}, wxDefaultSize},
        {"wxStaticText", "WxStaticText2", 1004, {"Manufacturer"}, {29, 56}, wxDefaultSize},
        {"wxStaticText", "WxStaticText1", 1003, {"Product"}, {29, 33}, wxDefaultSize},
        {"wxStaticBox", "groupBox", 1001, {"Device details"}, {8, 6}, {305, 129}},
        {"wxAnimationCtrl", "animationctrl", 1002, {}, {9, 144}, {303, 88}},
    };
    return rows;
}

// dynamic_cast, not wxDynamicCast: the macro static-casts to the target type
// before it checks, undefined for a control of another kind (UBSan stops there).
std::vector<std::string> TextsOf(wxWindow *control)
{
    if (auto *list = dynamic_cast<wxChoice *>(control)) {
        std::vector<std::string> items;
        for (const wxString &item : list->GetStrings())
            items.push_back(item.utf8_string());
        return items;
    }
    if (dynamic_cast<wxAnimationCtrl *>(control))
        return {};
    return {control->GetLabel().utf8_string()};
}

bool IsBox(wxWindow *control)
{
    return dynamic_cast<wxStaticBox *>(control) != nullptr;
}

std::string Text(const wxRect &rect)
{
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
           std::to_string(rect.height);
}

#ifdef __WXGTK__
// What screen readers are told the control says.
std::string AccessibleName(wxWindow *control)
{
    const char *name = atk_object_get_name(gtk_widget_get_accessible(control->GetHandle()));
    return name ? name : "";
}
#endif

// The width a button needs to show its text whole inside its frame. Not the
// toolkit's best size: that is a standard button's, and GTK's theme pads a
// button more than this window's narrow one has room for; the text then
// runs into the padding, which is drawn over, but must stay off the frame.
int ButtonNeeds(wxWindow *button)
{
    constexpr int Gap = 2; // between the text and the frame, each side
#ifdef __WXGTK__
    gint least = 0;
    gint natural = 0;
    gtk_widget_get_preferred_width(gtk_bin_get_child(GTK_BIN(button->GetHandle())), &least, &natural);
    GtkStyleContext *style = gtk_widget_get_style_context(button->GetHandle());
    GtkBorder border;
    gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
    return natural + border.left + border.right + 2 * Gap;
#else
    int width = 0;
    button->GetTextExtent(button->GetLabel(), &width, nullptr);
    return width + 2 * (wxSystemSettings::GetMetric(wxSYS_EDGE_X, button) + Gap);
#endif
}

// Every control's box (what tests and screen readers see) is where it draws,
// and no two boxes overlap but for a group box and what it holds. A text cut
// to its room ends with an ellipsis and shows whole in its tooltip and to
// screen readers.
void ExpectEveryTextInItsRoom(wxWindow &frame)
{
    for (wxWindow *control : frame.GetChildren())
        control->InvalidateBestSize();
    std::vector<wxWindow *> controls(frame.GetChildren().begin(), frame.GetChildren().end());
    for (wxWindow *control : controls) {
        const wxRect mine = control->GetRect();
        const wxSize drawn = control->GetBestSize();
        SCOPED_TRACE(control->GetName() + " " + control->GetLabel() + " at " + Text(mine) + ", draws " +
                     Text(wxRect(mine.GetPosition(), drawn)));
        if (dynamic_cast<wxChoice *>(control)) {
            EXPECT_LE(drawn.GetWidth(), mine.GetWidth());
#ifndef __WXMSW__
            // On Windows the drop-down draws at the height the system gave it
            // (its font's); the toolkit's best size is only an estimate there.
            EXPECT_LE(drawn.GetHeight(), mine.GetHeight());
#endif
        }
        if (dynamic_cast<wxButton *>(control)) {
            EXPECT_LE(ButtonNeeds(control), mine.GetWidth()) << "the button's text is cut";
        }
        if (auto *text = dynamic_cast<wxStaticText *>(control)) {
            EXPECT_EQ(mine.GetHeight(), drawn.GetHeight());
            if (mine.GetWidth() < drawn.GetWidth()) {
                EXPECT_TRUE(text->HasFlag(wxST_ELLIPSIZE_END)) << "cut without an ellipsis";
                ASSERT_NE(text->GetToolTip(), nullptr);
                EXPECT_EQ(text->GetToolTip()->GetTip(), text->GetLabelText());
            } else {
                EXPECT_EQ(mine.GetWidth(), drawn.GetWidth());
            }
#ifdef __WXGTK__
            EXPECT_EQ(AccessibleName(text), text->GetLabelText().utf8_string());
#endif
        }
        for (wxWindow *other : controls) {
            if (other == control)
                continue;
            const wxRect theirs = other->GetRect();
            // A box holds what lies inside it.
            if (IsBox(other) && theirs.Contains(mine))
                continue;
            if (IsBox(control) && mine.Contains(theirs))
                continue;
            EXPECT_FALSE(mine.Intersects(theirs)) << "overlaps " << other->GetName() << " " << other->GetLabel()
                                                  << " at " << Text(theirs);
        }
    }
}

} // namespace

// Positions and sizes are in the layout's units, drawn for Windows' dialog
// font at 96 DPI; they scale with the screen (Windows at 150 %) and, on GTK,
// with the desktop's font (FontIsTheDesktopsAndTheLayoutFollowsIt).
TEST_F(FrameTest, ControlsAsLaidOut)
{
    const wxWindowList &children = Frame().GetChildren();
    ASSERT_EQ(children.size(), Controls().size());
    for (const ControlRow &row : Controls()) {
        SCOPED_TRACE(row.name);
        // The two boxes share a name; ids are unique.
        wxWindow *control = Frame().FindWindow(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetParent(), &Frame());
        EXPECT_STREQ(control->GetClassInfo()->GetClassName(), wxString(row.kind).wc_str());
        EXPECT_EQ(control->GetName(), row.name);
        EXPECT_EQ(control->GetId(), row.id);
        EXPECT_EQ(TextsOf(control), row.texts);
        EXPECT_EQ(control->GetPosition(), Frame().FromLayout(row.position));
        // Texts take the size of their text, checked once shown (EveryTextInItsRoom).
        if (row.size != wxDefaultSize) {
#ifdef __WXMSW__
            // Windows gives a drop-down the height of its font, whatever it is asked.
            if (dynamic_cast<wxChoice *>(control)) {
                EXPECT_EQ(control->GetSize().x, Frame().FromLayout(row.size).x);
                EXPECT_LE(control->GetSize().y, Frame().FromLayout(row.size).y);
                continue;
            }
#endif
            EXPECT_EQ(control->GetSize(), Frame().FromLayout(row.size));
        }
    }
}

// Every text is in the desktop's own font, whatever its size or the
// language: the layout grows with the font instead (as Windows' dialog units
// do), by the ratio of the font's line height to the 13 pixels of the font
// the layout was drawn for. On Windows that font is the system's, and the
// layout's pixels stay, scaled with the screen's DPI alone.
TEST_F(FrameTest, FontIsTheDesktopsAndTheLayoutFollowsIt)
{
    const wxFont desktop = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    for (wxWindow *control : Frame().GetChildren()) {
        SCOPED_TRACE(control->GetName() + " " + control->GetLabel());
        EXPECT_EQ(control->GetFont().GetFaceName(), desktop.GetFaceName());
        EXPECT_EQ(control->GetFont().GetFractionalPointSize(), desktop.GetFractionalPointSize());
    }
#ifdef __WXMSW__
    EXPECT_EQ(Frame().LayoutScale(), 1.0);
#else
    wxWindow *caption = Frame().FindWindow(ZidovizezFrm::ID_WXSTATICTEXT1);
    EXPECT_NEAR(Frame().LayoutScale() * ReferenceFontHeight, caption->GetCharHeight(), 1.0);
#endif
    // One factor for the whole window: its proportions stay.
    const wxSize window = Frame().GetSize();
    EXPECT_NEAR(window.x, 328 * Frame().FromDIP(100) / 100.0 * Frame().LayoutScale(), 1.0);
    EXPECT_NEAR(window.y, 387 * Frame().FromDIP(100) / 100.0 * Frame().LayoutScale(), 1.0);
}

// The keyboard reaches every control that takes input, as the window reads:
// Repeat at the top, then the pulse width above the encoder ratio.
TEST_F(FrameTest, FocusMovesInReadingOrder)
{
    std::vector<int> order;
    for (wxWindow *control : Frame().GetChildren())
        if (control->CanAcceptFocusFromKeyboard())
            order.push_back(control->GetId());
    EXPECT_EQ(order, (std::vector<int>{ZidovizezFrm::ID_WXBUTTON1, ZidovizezFrm::ID_WXCHOICE1,
                                       ZidovizezFrm::ID_WXCHOICE2}));
}

TEST_F(FrameTest, ListsStartWithNothingSelectedAndAnimationDisabled)
{
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);
    EXPECT_FALSE(Frame().FindWindow(ZidovizezFrm::ID_ANIMATIONCTRL)->IsEnabled());
}

TEST_F(FrameTest, WindowIsFixedSizeCentredAndTitled)
{
    EXPECT_EQ(Frame().GetTitle(), "Model 5318 Configuration Utility");
    EXPECT_EQ(Frame().GetSize(), Frame().FromLayout(wxSize(328, 387)));
    EXPECT_FALSE(Frame().HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(Frame().HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(Frame().HasFlag(wxMINIMIZE_BOX) && Frame().HasFlag(wxCLOSE_BOX));

    const wxRect screen = wxDisplay(&Frame()).GetClientArea();
    const wxRect window = Frame().GetRect();
    EXPECT_NEAR(window.GetLeft() - screen.GetLeft(), screen.GetRight() - window.GetRight(), 1);
    EXPECT_NEAR(window.GetTop() - screen.GetTop(), screen.GetBottom() - window.GetBottom(), 1);
    // The icon set, not GetIcon(): that picks the one of the screen's icon
    // size, and at 150 % Windows asks for 48 pixels.
    ASSERT_EQ(Frame().GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(Frame().GetIcons().GetIconByIndex(0).IsOk());
    EXPECT_EQ(Frame().GetIcons().GetIconByIndex(0).GetWidth(), 32);
}

// Every text shows in its own room: captions end before their values or
// lists, lists fit their items, nothing runs into its neighbour or out of its
// box, with the placeholders and with device strings longer than their room.
TEST_F(FrameTest, EveryTextInItsRoom)
{
    SimulatedDevice device = SimulatedModel5318(zidovizez::VendorId, zidovizez::ProductId,
                                                u"Z5318-0001420001420001420001420X"); // 32 characters
    device.Product = std::u16string(32, u'W');
    device.Manufacturer = std::u16string(32, u'\u65E5');
    device.Version = 0xFFFF;
    Sim->Attach(device);

    // GTK sizes controls in their final style only once they are on screen;
    // the first scan is kept from replacing the placeholders meanwhile.
    zidovizez::Link.InitFlag = true;
    Frame().Show();
    ASSERT_TRUE(WaitFor([this] { return Frame().IsShownOnScreen(); }));
    WaitFor([] { return false; }, 300); // let the first layout settle
    {
        SCOPED_TRACE("placeholders");
        ExpectEveryTextInItsRoom(Frame());
    }

    Repeat();
    WaitFor([] { return false; }, 300);
    ASSERT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), std::string(32, 'W'));
    {
        SCOPED_TRACE("long device strings");
        ExpectEveryTextInItsRoom(Frame());
    }
    for (int id : {ZidovizezFrm::ID_WXSTATICTEXT6, ZidovizezFrm::ID_WXSTATICTEXT7, ZidovizezFrm::ID_WXSTATICTEXT8})
        EXPECT_NE(Frame().FindWindow(id)->GetToolTip(), nullptr) << id << " was not cut";
}

#ifdef __WXMSW__
// Moved to a screen of twice the scale, Windows tells the window so and the
// toolkit gives the controls fonts for it: the layout follows. (Wine has one
// scale for all screens, so the move is the toolkit's own handling of the
// change, called directly; the window's scale itself stays, and with it the
// toolkit's measures of text, so texts are checked at each scale instead, in
// the tests above run at 96, 144 and 192 DPI.)
TEST_F(FrameTest, FollowsAMoveToAScreenOfAnotherScale)
{
    zidovizez::Link.InitFlag = true; // the placeholders stay
    Frame().Show();
    ASSERT_TRUE(WaitFor([this] { return Frame().IsShownOnScreen(); }));
    WaitFor([] { return false; }, 300);
    std::vector<wxRect> before;
    for (wxWindow *control : Frame().GetChildren())
        before.push_back(control->GetRect());

    const wxSize dpi = Frame().GetDPI();
    Frame().MSWUpdateOnDPIChange(dpi, dpi * 2);
    WaitFor([] { return false; }, 300);

    auto was = before.begin();
    for (wxWindow *control : Frame().GetChildren()) {
        const wxRect now = control->GetRect();
        SCOPED_TRACE(control->GetName() + " " + control->GetLabel() + " was at " + Text(*was) + ", now " + Text(now));
        EXPECT_NEAR(now.x, 2 * was->x, 1);
        EXPECT_NEAR(now.y, 2 * was->y, 1);
        if (IsBox(control) || dynamic_cast<wxButton *>(control)) {
            EXPECT_NEAR(now.width, 2 * was->width, 1);
            EXPECT_NEAR(now.height, 2 * was->height, 1);
        }
        ++was;
    }
}
#endif

// Each of the window's languages: the catalogue is loaded, every text of the
// window is translated in it, and the translated window holds every text in
// its room, with no device (its own texts) and with a device whose strings
// are the window's own words, which stay as the device sent them.
namespace {
// Every line of a file but comments and blank ones.
std::vector<std::string> LinesOf(const char *path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

// The window's own texts, as the template has them: those its sources give
// (the desktop entry's and metainfo's are not the window's).
std::vector<std::string> WindowTexts()
{
    std::vector<std::string> texts;
    std::ifstream pot(ZIDOVIZEZ_SOURCE_DIR "/po/zidovizez.pot");
    bool fromSources = false;
    std::string *text = nullptr;
    for (std::string line; std::getline(pot, line);) {
        if (line.rfind("#: ", 0) == 0) {
            fromSources = fromSources || line.find(" src/") != std::string::npos;
        } else if (line.rfind("msgid \"", 0) == 0 || (text && line.rfind("\"", 0) == 0)) {
            if (line.rfind("msgid ", 0) == 0) {
                text = fromSources ? &texts.emplace_back() : nullptr;
                fromSources = false;
                line.erase(0, 6);
            }
            if (text) {
                for (std::size_t i = 1; i + 1 < line.size(); ++i) {
                    if (line[i] == '\\' && i + 2 < line.size())
                        ++i;
                    *text += line[i];
                }
            }
        } else {
            text = nullptr;
        }
    }
    return texts;
}

// Languages whose settings captions may begin left of the layout's column:
// no shorter word for the encoder ratio reads naturally in German. Windows
// keeps the layout's pixels with the system's own font, where Italian's
// "Rapp. encoder" and Portuguese "Larg. do pulso" (Brazil's and Portugal's),
// already short, are a few pixels too wide still (Wine's 8-point Tahoma). Every other caption is
// shortened by its translator to fit its room.
#ifdef __WXMSW__
const std::vector<std::string> WiderCaptionColumn = {"de", "it", "pt", "pt_BR"};
#else
const std::vector<std::string> WiderCaptionColumn = {"de"};
#endif

void ExpectCaptionColumn(ZidovizezFrm &frame, const std::string &language)
{
    const bool wider =
        std::find(WiderCaptionColumn.begin(), WiderCaptionColumn.end(), language) != WiderCaptionColumn.end();
    for (int id : {ZidovizezFrm::ID_WXSTATICTEXT5, ZidovizezFrm::ID_WXSTATICTEXT10}) {
        wxWindow *caption = frame.FindWindow(id);
        SCOPED_TRACE(caption->GetLabel());
        if (wider) {
            EXPECT_GE(caption->GetPosition().x, frame.FromLayout(29));
        } else {
            EXPECT_EQ(caption->GetPosition().x, frame.FromLayout(79))
                << "too long for its room: a shorter translation is needed";
        }
    }
}

class LanguageTest : public FrameTest, public ::testing::WithParamInterface<std::string> {
protected:
    void TearDown() override
    {
        FrameTest::TearDown();
        wxTranslations::Set(nullptr); // English again for the other tests
    }
};
} // namespace

TEST_P(LanguageTest, WindowTranslatedAndWhole)
{
    const std::string &language = GetParam();
    ASSERT_TRUE(UseLanguage(language, ZIDOVIZEZ_LOCALE_DIR)) << "no catalogue in " << ZIDOVIZEZ_LOCALE_DIR;
    const std::vector<std::string> texts = WindowTexts();
    ASSERT_GE(texts.size(), 10u) << "the template was not read";
    for (const std::string &text : texts)
        EXPECT_NE(wxTranslations::Get()->GetTranslatedString(wxString::FromUTF8(text)), nullptr)
            << "untranslated: " << text;
    // This catalogue's, not English left in place.
    EXPECT_NE(wxGetTranslation("Model 5318 Configuration Utility"), wxT("Model 5318 Configuration Utility"));

    zidovizez::Link.InitFlag = true; // scanned by Repeat below
    Frame().Show();
    ASSERT_TRUE(WaitFor([this] { return Frame().IsShownOnScreen(); }));
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT5), wxGetTranslation("Pulse width").utf8_string());
    ExpectCaptionColumn(Frame(), language);
    EXPECT_EQ(Frame().GetTitle(), wxGetTranslation("Model 5318 Configuration Utility"));

    Repeat();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), wxGetTranslation("no devices").utf8_string());
    {
        SCOPED_TRACE("no devices");
        ExpectEveryTextInItsRoom(Frame());
    }

    SimulatedDevice device = SimulatedModel5318(zidovizez::VendorId, zidovizez::ProductId, u"Serial number");
    device.Product = u"Product";
    device.Manufacturer = u"no devices";
    Sim->Attach(device);
    Repeat();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Details(), (std::vector<std::string>{"Product", "no devices", "Serial number", "1.1"}));
    {
        SCOPED_TRACE("a device");
        ExpectEveryTextInItsRoom(Frame());
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, LanguageTest, ::testing::ValuesIn(LinesOf(ZIDOVIZEZ_SOURCE_DIR "/po/LINGUAS")),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });
