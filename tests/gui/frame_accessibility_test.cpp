// What GTK's accessibility layer (ATK, which AT-SPI and screen readers read)
// tells of the window's lists and device details.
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
