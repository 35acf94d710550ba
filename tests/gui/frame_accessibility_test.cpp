// What GTK's accessibility layer (ATK, which AT-SPI and screen readers read)
// tells of the window's lists and device details.
#include "frame_events.h"
#include "frame_fixture.h"

#include "device_match.h"

#include <gtk/gtk.h>

#include <string>

namespace {

AtkObject *Accessible(wxWindow *control)
{
    return gtk_widget_get_accessible(control->GetHandle());
}

std::string NameOf(AtkObject *object)
{
    const char *name = atk_object_get_name(object);
    return name ? name : "";
}

// The one object the relation of that type points to, or null.
AtkObject *RelationTarget(AtkObject *object, AtkRelationType type)
{
    AtkRelationSet *relations = atk_object_ref_relation_set(object);
    AtkObject *target = nullptr;
    if (AtkRelation *relation = atk_relation_set_get_relation_by_type(relations, type)) {
        GPtrArray *targets = atk_relation_get_target(relation);
        if (targets->len == 1)
            target = ATK_OBJECT(g_ptr_array_index(targets, 0));
    }
    g_object_unref(relations);
    return target;
}

struct Captioned {
    int control;
    int caption;
    bool namedByCaption; // a list; a value is named by what it says
};

} // namespace

// A list is named by its caption, not by its pick; a device detail says its
// value and is labelled by its caption; each caption labels its control. Held
// with a device shown, so a pick and real values are there to be confused.
TEST_F(FrameTest, ListsAndDetailsNamedByTheirCaptions)
{
    AttachModel5318();
    Activate();
    ASSERT_EQ(PulseWidthList().GetSelection(), 4); // 50 ms
    ASSERT_NE(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "no devices");

    const Captioned rows[] = {
        {ZidovizezFrm::ID_WXCHOICE1, ZidovizezFrm::ID_WXSTATICTEXT5, true},
        {ZidovizezFrm::ID_WXCHOICE2, ZidovizezFrm::ID_WXSTATICTEXT10, true},
        {ZidovizezFrm::ID_WXSTATICTEXT6, ZidovizezFrm::ID_WXSTATICTEXT1, false},
        {ZidovizezFrm::ID_WXSTATICTEXT7, ZidovizezFrm::ID_WXSTATICTEXT2, false},
        {ZidovizezFrm::ID_WXSTATICTEXT8, ZidovizezFrm::ID_WXSTATICTEXT3, false},
        {ZidovizezFrm::ID_WXSTATICTEXT9, ZidovizezFrm::ID_WXSTATICTEXT4, false},
    };
    for (const Captioned &row : rows) {
        wxWindow *control = Frame().FindWindow(row.control);
        wxWindow *caption = Frame().FindWindow(row.caption);
        SCOPED_TRACE(control->GetName() + " captioned " + caption->GetLabel());
        AtkObject *controlObject = Accessible(control);
        AtkObject *captionObject = Accessible(caption);

        const wxString expected = row.namedByCaption ? caption->GetLabel() : control->GetLabel();
        EXPECT_EQ(NameOf(controlObject), expected.utf8_string());
        EXPECT_EQ(RelationTarget(controlObject, ATK_RELATION_LABELLED_BY), captionObject);
        EXPECT_EQ(RelationTarget(captionObject, ATK_RELATION_LABEL_FOR), controlObject);
    }
}

namespace {
std::string DescriptionOf(wxWindow *control)
{
    const char *description = atk_object_get_description(Accessible(control));
    return description ? description : "";
}
} // namespace

// What the window's device is doing, told to screen readers with Repeat and
// the lists (read on focus): no unit, a unit found, a unit attached that this
// account may not open (the labels say "no devices", the product label's
// tooltip says why and what to do), a unit that does not answer.
TEST_F(FrameTest, TheDevicesStateDescribesRepeatAndTheLists)
{
    const auto describedAs = [this](const std::string &state) {
        for (const int id : {ZidovizezFrm::ID_WXBUTTON1, ZidovizezFrm::ID_WXCHOICE1, ZidovizezFrm::ID_WXCHOICE2})
            EXPECT_EQ(DescriptionOf(Frame().FindWindow(id)), state) << Frame().FindWindow(id)->GetName();
    };
    wxWindow *product = Frame().FindWindow(ZidovizezFrm::ID_WXSTATICTEXT6);

    Activate();
    describedAs("No Model 5318 is attached.");
    EXPECT_EQ(DescriptionOf(product), "");

    const std::size_t id = AttachModel5318();
    Sim->WithDevice(id, [&](zidovizez::SimulatedDevice &device) {
        device.Paths = {u"/dev/hidraw3#" + zidovizez::DeviceMatchText()};
        device.Faults.OpenFails = true;
    });
    Repeat();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "no devices");
    const std::string denied = "A Model 5318 is attached, but this account may not open /dev/hidraw3: permission denied.";
    describedAs(denied);
    EXPECT_EQ(product->GetToolTipText().utf8_string().rfind(denied + "\n", 0), 0u) << product->GetToolTipText();
    EXPECT_NE(product->GetToolTipText().Find("udevadm trigger"), wxNOT_FOUND) << product->GetToolTipText();
    EXPECT_EQ(DescriptionOf(product), product->GetToolTipText().utf8_string());

    Sim->WithDevice(id, [](zidovizez::SimulatedDevice &device) { device.Faults.OpenFails = false; });
    Repeat();
    describedAs("A Model 5318 is attached and ready.");
    EXPECT_EQ(DescriptionOf(product), "");

    auto hold = std::make_shared<zidovizez::SimulatedHold>();
    Sim->WithDevice(id, [&](zidovizez::SimulatedDevice &device) { device.Faults.ReadHold = hold; });
    frame_events::Repeat(Frame());
    ASSERT_TRUE(WaitFor([this] { return !PulseWidthList().IsEnabled(); }));
    describedAs("The Model 5318 is not answering; the lists wait for it.");
    hold->Release();
    ASSERT_TRUE(WaitFor([this] { return Answered(); }));
    describedAs("A Model 5318 is attached and ready.");
}
