#include "frame_fixture.h"

#include <wx/animate.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/statbox.h>

#include <string>
#include <vector>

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

// The window's controls in the order they are created (and focus moves).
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

std::vector<std::string> TextsOf(wxWindow *control)
{
    if (auto *list = wxDynamicCast(control, wxChoice)) {
        std::vector<std::string> items;
        for (const wxString &item : list->GetStrings())
            items.push_back(item.utf8_string());
        return items;
    }
    if (wxDynamicCast(control, wxAnimationCtrl))
        return {};
    return {control->GetLabel().utf8_string()};
}

bool IsBox(wxWindow *control)
{
    return wxDynamicCast(control, wxStaticBox) != nullptr;
}

// Where a control draws: texts and lists as large as they want to be.
wxRect Footprint(wxWindow *control)
{
    if (wxDynamicCast(control, wxStaticText) || wxDynamicCast(control, wxChoice))
        return wxRect(control->GetPosition(), control->GetBestSize());
    return control->GetRect();
}

} // namespace

TEST_F(FrameTest, ControlsAsLaidOut)
{
    const wxWindowList &children = Frame().GetChildren();
    ASSERT_EQ(children.size(), Controls().size());
    auto child = children.begin();
    for (const ControlRow &row : Controls()) {
        wxWindow *control = *child++;
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(control->GetClassInfo()->GetClassName(), wxString(row.kind).wc_str());
        EXPECT_EQ(control->GetName(), row.name);
        EXPECT_EQ(control->GetId(), row.id);
        EXPECT_EQ(TextsOf(control), row.texts);
        EXPECT_EQ(control->GetPosition(), row.position);
        EXPECT_EQ(control->GetSize(), row.size == wxDefaultSize ? control->GetBestSize() : row.size);
    }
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
    EXPECT_EQ(Frame().GetSize(), wxSize(328, 387));
    EXPECT_FALSE(Frame().HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(Frame().HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(Frame().HasFlag(wxMINIMIZE_BOX) && Frame().HasFlag(wxCLOSE_BOX));

    const wxRect screen = wxDisplay(&Frame()).GetClientArea();
    const wxRect window = Frame().GetRect();
    EXPECT_NEAR(window.GetLeft() - screen.GetLeft(), screen.GetRight() - window.GetRight(), 1);
    EXPECT_NEAR(window.GetTop() - screen.GetTop(), screen.GetBottom() - window.GetBottom(), 1);
    EXPECT_TRUE(Frame().GetIcon().IsOk());
    EXPECT_EQ(Frame().GetIcon().GetWidth(), 32);
}

// Every text shows whole: captions end before their values or lists, lists
// fit their items, nothing runs into its neighbour or out of its box.
TEST_F(FrameTest, EveryTextFitsItsRoom)
{
    // GTK sizes controls in their final style only once they are on screen;
    // the scan is kept from replacing the placeholders meanwhile.
    zidovizez::Link.InitFlag = true;
    Frame().Show();
    ASSERT_TRUE(WaitFor([this] { return Frame().IsShownOnScreen(); }));
    WaitFor([] { return false; }, 300); // let the first layout settle
    for (wxWindow *control : Frame().GetChildren())
        control->InvalidateBestSize();

    std::vector<wxWindow *> controls(Frame().GetChildren().begin(), Frame().GetChildren().end());
    for (wxWindow *control : controls) {
        const wxRect mine = Footprint(control);
        SCOPED_TRACE(control->GetName() + " " + control->GetLabel());
        if (auto *list = wxDynamicCast(control, wxChoice)) {
            EXPECT_LE(list->GetBestSize().GetWidth(), list->GetSize().GetWidth());
            EXPECT_LE(list->GetBestSize().GetHeight(), list->GetSize().GetHeight());
        }
        for (wxWindow *other : controls) {
            if (other == control)
                continue;
            const wxRect theirs = Footprint(other);
            // A box holds what lies inside it.
            if (IsBox(other) && theirs.Contains(mine))
                continue;
            if (IsBox(control) && mine.Contains(theirs))
                continue;
            EXPECT_FALSE(mine.Intersects(theirs)) << "overlaps " << other->GetName() << " " << other->GetLabel()
                                                  << ": " << mine.x << "," << mine.y << " " << mine.width << "x"
                                                  << mine.height << " vs " << theirs.x << "," << theirs.y << " "
                                                  << theirs.width << "x" << theirs.height;
        }
    }
}
