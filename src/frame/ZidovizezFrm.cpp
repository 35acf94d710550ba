#include "ZidovizezFrm.h"

#include "configuration_report.h"
#include "device_match.h"
#include "device_strings.h"
#include "display_text.h"
#include "interface_scan.h"
#include "link_state.h"
#include "window_style.h"

#include <wx/animate.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/time.h>

#include <algorithm>

#include "ZidovizezFrm_XPM.xpm"

using namespace zidovizez;

namespace {
// Device strings can be longer than their room: the label keeps the size it
// is given and ends the text with an ellipsis.
constexpr long ValueStyle = wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END;
// Space kept between a value and the box's edge or the Repeat button.
constexpr int ValueMargin = 6;
} // namespace

wxBEGIN_EVENT_TABLE(ZidovizezFrm, wxFrame)
    EVT_CLOSE(ZidovizezFrm::OnClose)
    EVT_ACTIVATE(ZidovizezFrm::ZidovizezFrmActivate)
    EVT_CHOICE(ID_WXCHOICE2, ZidovizezFrm::WxChoice2Selected)
    EVT_CHOICE(ID_WXCHOICE1, ZidovizezFrm::WxChoice1Selected)
    EVT_BUTTON(ID_WXBUTTON1, ZidovizezFrm::WxButton1Click)
wxEND_EVENT_TABLE()

ZidovizezFrm::ZidovizezFrm(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position,
                           const wxSize &size, long style)
    : wxNavigationEnabled<wxFrame>(), SettleTimer(this)
{
    Create(parent, id, title, position, size, style);
    CreateGUIControls();
    // Listening from the start, so nothing between the first scan and the
    // first event is missed.
    Follower = std::make_unique<DeviceFollower>(this, [this](const DeviceChanges &changes) { DevicesChanged(changes); });
    Bind(wxEVT_TIMER, &ZidovizezFrm::DevicesSettled, this, SettleTimer.GetId());
}

ZidovizezFrm::~ZidovizezFrm() = default;

// Positions and sizes are the layout's pixels at 96 DPI; FromDIP scales them
// to the screen's (Windows at 150 % makes 163 into 245; GTK scales on its own).
void ZidovizezFrm::CreateGUIControls()
{
    wxArrayString ratioItems;
    for (int j = 0; j < EncoderRatioCount; ++j)
        ratioItems.Add(wxGetTranslation(EncoderRatioItemText(j)));
    WxChoice2 = new wxChoice(this, ID_WXCHOICE2, FromDIP(wxPoint(163, 298)), FromDIP(wxSize(68, 23)), ratioItems, 0,
                             wxDefaultValidator, wxT("WxChoice2"));
    MakeCompact(WxChoice2);
    WxChoice2->SetSelection(wxNOT_FOUND);

    // TRANSLATORS: the captions have a fixed room of about 13 Latin letters
    // (Product to Version a little more); keep the device's terms as elsewhere.
    WxStaticText10 = new wxStaticText(this, ID_WXSTATICTEXT10, _("Encoder Ratio"), FromDIP(wxPoint(79, 300)),
                                      wxDefaultSize, 0, wxT("WxStaticText10"));
    WxStaticText9 = new wxStaticText(this, ID_WXSTATICTEXT9, wxT("WxStaticText9"), FromDIP(wxPoint(123, 102)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText9"));
    WxStaticText8 = new wxStaticText(this, ID_WXSTATICTEXT8, wxT("WxStaticText8"), FromDIP(wxPoint(123, 79)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText8"));
    WxStaticText7 = new wxStaticText(this, ID_WXSTATICTEXT7, wxT("WxStaticText7"), FromDIP(wxPoint(123, 56)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText7"));
    WxStaticText6 = new wxStaticText(this, ID_WXSTATICTEXT6, wxT("WxStaticText6"), FromDIP(wxPoint(123, 33)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText6"));
    WxStaticText5 = new wxStaticText(this, ID_WXSTATICTEXT5, _("Pulse width"), FromDIP(wxPoint(79, 273)),
                                     wxDefaultSize, 0, wxT("WxStaticText5"));

    wxArrayString pulseItems;
    for (int i = 0; i < PulseWidthCount; ++i)
        pulseItems.Add(wxGetTranslation(PulseWidthItemText(i)));
    WxChoice1 = new wxChoice(this, ID_WXCHOICE1, FromDIP(wxPoint(163, 270)), FromDIP(wxSize(68, 23)), pulseItems, 0,
                             wxDefaultValidator, wxT("WxChoice1"));
    MakeCompact(WxChoice1);
    WxChoice1->SetSelection(wxNOT_FOUND);

    WxStaticBox2 = new wxStaticBox(this, ID_GROUPBOX2, wxEmptyString, FromDIP(wxPoint(8, 235)),
                                   FromDIP(wxSize(306, 114)), 0, wxT("groupBox"));
    // TRANSLATORS: scans for the device again; a narrow button (about 8 letters).
    WxButton1 = new wxButton(this, ID_WXBUTTON1, _("Repeat"), FromDIP(wxPoint(238, 90)), FromDIP(wxSize(59, 25)), 0,
                             wxDefaultValidator, wxT("WxButton1"));
    WxStaticText4 = new wxStaticText(this, ID_WXSTATICTEXT4, _("Version"), FromDIP(wxPoint(29, 102)), wxDefaultSize,
                                     0, wxT("WxStaticText4"));
    WxStaticText3 = new wxStaticText(this, ID_WXSTATICTEXT3, _("Serial number"), FromDIP(wxPoint(29, 79)),
                                     wxDefaultSize, 0, wxT("WxStaticText3"));
    WxStaticText2 = new wxStaticText(this, ID_WXSTATICTEXT2, _("Manufacturer"), FromDIP(wxPoint(29, 56)),
                                     wxDefaultSize, 0, wxT("WxStaticText2"));
    WxStaticText1 = new wxStaticText(this, ID_WXSTATICTEXT1, _("Product"), FromDIP(wxPoint(29, 33)), wxDefaultSize,
                                     0, wxT("WxStaticText1"));
    WxStaticBox1 = new wxStaticBox(this, ID_GROUPBOX1, _("Device details"), FromDIP(wxPoint(8, 6)),
                                   FromDIP(wxSize(305, 129)), 0, wxT("groupBox"));
    WxAnimationCtrl1 = new wxAnimationCtrl(this, ID_ANIMATIONCTRL, wxNullAnimation, FromDIP(wxPoint(9, 144)),
                                           FromDIP(wxSize(303, 88)), wxAC_DEFAULT_STYLE, wxT("animationctrl"));
    WxAnimationCtrl1->Disable();

    // The layout is in fixed positions, drawn for a smaller face than desktops
    // use today: the font shrinks until each caption ends where its value or
    // list begins, and the values' placeholders clear the Repeat button.
    FitFont(this, {{WxStaticText1, FromDIP(90)}, {WxStaticText2, FromDIP(90)}, {WxStaticText3, FromDIP(90)},
                   {WxStaticText4, FromDIP(90)}, {WxStaticText5, FromDIP(80)}, {WxStaticText10, FromDIP(80)},
                   {WxStaticText8, FromDIP(111)}, {WxStaticText9, FromDIP(111)}});

    for (wxStaticText *value : {WxStaticText6, WxStaticText7, WxStaticText8, WxStaticText9})
        ShowValue(value, value->GetLabelText());

    NameAfterCaption(WxChoice1, WxStaticText5);
    NameAfterCaption(WxChoice2, WxStaticText10);
    NameAfterCaption(WxStaticText6, WxStaticText1);
    NameAfterCaption(WxStaticText7, WxStaticText2);
    NameAfterCaption(WxStaticText8, WxStaticText3);
    NameAfterCaption(WxStaticText9, WxStaticText4);

    // Focus moves as the window reads, top to bottom: Repeat, then the lists.
    WxChoice1->MoveAfterInTabOrder(WxButton1);
    WxChoice2->MoveAfterInTabOrder(WxChoice1);
    UseDialogNavigation(this);
    UseDialogColours(this);
    Bind(wxEVT_DPI_CHANGED, &ZidovizezFrm::OnDpiChanged, this);

    SetTitle(_("Model 5318 Configuration Utility"));
    SetIcon(wxIcon(ZidovizezFrm_frmNewForm_XPM));
    SizeWindow(this, FromDIP(wxPoint(8, 8)), FromDIP(wxSize(328, 387)));
    Center();
}

void ZidovizezFrm::OnClose(wxCloseEvent &WXUNUSED(event))
{
    Follower.reset();
    SettleTimer.Stop();
    Link.InBuffer.reset();
    CloseDevice();
    Destroy();
}

void ZidovizezFrm::ZidovizezFrmActivate(wxActivateEvent &event)
{
    // The toolkit remembers the focused control when the window is left and
    // gives the focus back on return; without it wxMSW leaves no control
    // focused, and a keyboard user could not reach one.
    event.Skip();
    // Once closed, events still queued for the window must not scan again.
    if (Link.InitFlag || !Link.InBuffer)
        return;
    HIDInit();
    Link.InitFlag = true;
    ReadConfiguration();
    ShowDeviceSettings();
}

void ZidovizezFrm::WxButton1Click(wxCommandEvent &WXUNUSED(event))
{
    Rescan();
}

void ZidovizezFrm::Rescan()
{
    if (!Link.InBuffer)
        return;
    SettleTimer.Stop();
    CloseDevice();
    HIDInit();
    ReadConfiguration();
    ShowDeviceSettings();
}

void ZidovizezFrm::DevicesChanged(const DeviceChanges &changes)
{
    if (!Link.InitFlag || !Link.InBuffer)
        return;
    const bool openOneLeft =
        Link.DeviceHandle != InvalidHandleValue &&
        std::any_of(changes.Left.begin(), changes.Left.end(),
                    [this](const std::string &name) { return PathIsInterface(OpenPath, name); });
    if (!changes.Lost && changes.Arrived.empty() && !openOneLeft)
        return;
    const wxLongLong now = wxGetLocalTimeMillis();
    if (!SettleTimer.IsRunning())
        BurstStart = now;
    // A burst that never settles still gets its scan.
    if (now - BurstStart < MaxBurstTime.count())
        SettleTimer.StartOnce(static_cast<int>(QuietTime.count()));
}

void ZidovizezFrm::FollowDevices(std::unique_ptr<DeviceFollower> follower)
{
    Follower = std::move(follower);
}

void ZidovizezFrm::DevicesSettled(wxTimerEvent &WXUNUSED(event))
{
    Rescan();
}

void ZidovizezFrm::WxChoice1Selected(wxCommandEvent &WXUNUSED(event))
{
    const int index = WxChoice1->GetSelection();
    if (index == wxNOT_FOUND)
        return;
    WriteSetting(ReportOffset::PulseWidth, EncodePulseWidth(index));
}

void ZidovizezFrm::WxChoice2Selected(wxCommandEvent &WXUNUSED(event))
{
    const int index = WxChoice2->GetSelection();
    if (index == wxNOT_FOUND)
        return;
    WriteSetting(ReportOffset::EncoderRatio, EncodeEncoderRatio(index));
}

// A write sends the whole report, so the device's own bytes must be known:
// without a report read from the device open now, read one first, and write
// nothing if that fails. Afterwards both lists show what the device holds: a
// pick it did not take is undone, and a report read first shows in both.
void ZidovizezFrm::WriteSetting(std::size_t offset, std::uint8_t value)
{
    if (!Link.InBuffer)
        return;
    if (Link.ConfigurationRead || ReadConfiguration()) {
        const std::uint8_t before = Link.Configuration[offset];
        Link.Configuration[offset] = value;
        if (!WriteConfiguration())
            Link.Configuration[offset] = before;
    }
    // The device left: show what is there now rather than a device that is gone.
    if (Link.DeviceHandle != InvalidHandleValue && Services().LastError() == ServiceError::NotFound) {
        Rescan();
        return;
    }
    ShowDeviceSettings();
}

void ZidovizezFrm::UpdateSelections()
{
    WxChoice1->SetSelection(DecodePulseWidth(Link.Configuration[ReportOffset::PulseWidth]).value_or(wxNOT_FOUND));
    WxChoice2->SetSelection(
        DecodeEncoderRatio(Link.Configuration[ReportOffset::EncoderRatio]).value_or(wxNOT_FOUND));
}

// A value ends where its room ends: before the Repeat button on the rows
// beside it, before the box's edge on the others. Cut, it ends with an
// ellipsis and shows whole as its tooltip; its text (what screen readers
// read) is always whole.
void ZidovizezFrm::ShowValue(wxStaticText *label, const wxString &text)
{
    const bool besideRepeat = label == WxStaticText8 || label == WxStaticText9;
    const int end = besideRepeat ? WxButton1->GetPosition().x : WxStaticBox1->GetRect().GetRight();
    const int room = end - FromDIP(ValueMargin) - label->GetPosition().x;

    label->SetLabelText(text);
    const wxSize drawn = TextSize(label);
    label->SetSize(std::min(drawn.GetWidth(), room), drawn.GetHeight());
    if (drawn.GetWidth() > room)
        label->SetToolTip(text);
    else
        label->UnsetToolTip();
}

// Moved to a screen of another scale, Windows asks for the window at the new
// size and the toolkit gives the controls fonts for it; the fixed layout
// follows, and each text is measured again in its new font.
void ZidovizezFrm::OnDpiChanged(wxDPIChangedEvent &event)
{
    for (wxWindow *control : GetChildren()) {
        const wxRect rect = control->GetRect();
        control->SetSize(event.ScaleX(rect.x), event.ScaleY(rect.y), event.ScaleX(rect.width),
                         event.ScaleY(rect.height));
        if (auto *text = dynamic_cast<wxStaticText *>(control); text && !text->HasFlag(wxST_NO_AUTORESIZE))
            text->SetSize(TextSize(text));
    }
    for (wxStaticText *value : {WxStaticText6, WxStaticText7, WxStaticText8, WxStaticText9})
        ShowValue(value, value->GetLabelText());
    event.Skip();
}

// The lists show a report only while it is one read from the device open now.
void ZidovizezFrm::ShowDeviceSettings()
{
    if (Link.ConfigurationRead) {
        UpdateSelections();
    } else {
        WxChoice1->SetSelection(wxNOT_FOUND);
        WxChoice2->SetSelection(wxNOT_FOUND);
    }
}

// The string is taken as the device sent it: an "&" is text, not a mnemonic,
// and a query that fails leaves an empty label rather than the last string.
// Control characters show as U+FFFD, so a device cannot break the line.
wxString ZidovizezFrm::QueryDeviceString(bool (HidServices::*query)(FileHandle, void *, std::uint32_t))
{
    std::fill_n(Link.InBuffer.get(), StringWindowSize, 0);
    // A back end may have written part of the window before it failed.
    if (!(Services().*query)(Link.DeviceHandle, Link.InBuffer.get(), StringWindowSize))
        return wxString();
    return wxString::FromUTF8(
        ReplaceControlCharacters(ToUtf8(DecodeStringWindow(Link.InBuffer.get(), StringWindowSize))));
}

void ZidovizezFrm::HIDInit()
{
    HidServices &hid = Services();
    hid.HidD_GetHidGuid(Link.HidGuid);
    Link.DeviceInfoSet = hid.SetupDiGetClassDevsW(Link.HidGuid, DigcfPresent | DigcfDeviceInterface);

    Link.DeviceInterfaceData.cbSize = sizeof(SpDeviceInterfaceData);
    Link.MemberIndex = 0;
    Link.MemberHit = 0;
    CloseDevice();
    Link.Attributes = HidAttributes{};
    Link.Attributes.Size = sizeof(HidAttributes);

    bool opened = false;
    bool versionRead = false;
    while (EnumDevice(Link.MemberIndex, opened)) {
        if (opened) {
            // Cleared first, so a failed query shows no version rather than
            // the one of the device before.
            Link.Attributes = HidAttributes{};
            Link.Attributes.Size = sizeof(HidAttributes);
            versionRead = hid.HidD_GetAttributes(Link.DeviceHandle, Link.Attributes);
            ShowValue(WxStaticText8, QueryDeviceString(&HidServices::HidD_GetSerialNumberString));
            ++Link.MemberHit;
        }
        ++Link.MemberIndex;
    }

    if (Link.MemberHit > 0) {
        ShowValue(WxStaticText7, QueryDeviceString(&HidServices::HidD_GetManufacturerString));
        ShowValue(WxStaticText6, QueryDeviceString(&HidServices::HidD_GetProductString));
        // "0.0" would read as a real version.
        ShowValue(WxStaticText9, versionRead ? wxString(VersionText(Link.Attributes.VersionNumber)) : wxString());
    } else {
        ShowValue(WxStaticText6, _("no devices"));
        ShowValue(WxStaticText7, wxT("---"));
        ShowValue(WxStaticText8, wxT("---"));
        ShowValue(WxStaticText9, wxT("---"));
        WxChoice1->SetSelection(wxNOT_FOUND);
        WxChoice2->SetSelection(wxNOT_FOUND);
    }
}

int ZidovizezFrm::EnumDevice(int MemberIndex, bool &Opened)
{
    HidServices &hid = Services();
    Opened = false;
    if (!hid.SetupDiEnumDeviceInterfaces(Link.DeviceInfoSet, Link.HidGuid, MemberIndex, Link.DeviceInterfaceData)) {
        hid.SetupDiDestroyDeviceInfoList(Link.DeviceInfoSet);
        Link.DeviceInfoSet = nullptr;
        return 0;
    }

    std::u16string path;
    if (ExamineInterface(hid, Link.DeviceInfoSet, Link.DeviceInterfaceData, Link.Length, Link.DetailData, path) ==
        InterfaceDetail::Match) {
        // Open the new interface before letting go of the one already found:
        // a match that cannot be opened must not lose the device.
        const FileHandle handle = hid.CreateFileW(path.c_str(), GenericRead | GenericWrite,
                                                  FileShareRead | FileShareWrite, OpenExisting, FileAttributeNormal);
        if (handle != InvalidHandleValue) {
            CloseDevice();
            Link.DeviceHandle = handle;
            OpenPath = ToUtf8(DecodeStringWindow(path.data(), path.size() * sizeof(char16_t)));
            Opened = true;
        }
    }

    Link.DetailData.reset();
    return 1;
}
