#include "ZidovizezFrm.h"

#include "access_rights.h"
#include "configuration_report.h"
#include "link_state.h"
#include "window_style.h"

#include <wx/animate.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ZidovizezFrm_XPM.xpm"

using namespace zidovizez;

namespace {
// Device strings can be longer than their room: the label keeps the size it
// is given and ends the text with an ellipsis.
constexpr long ValueStyle = wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END;
// Space kept between a value and the box's edge or the Repeat button.
constexpr int ValueMargin = 6;
// Space kept between a caption of the settings box and its list.
constexpr int CaptionMargin = 3;
// Where the details' captions begin: the settings' captions go no further left.
constexpr int CaptionColumn = 29;

// Every outcome shows the device's settings again, mostly the ones already
// shown; the toolkit blocks and unblocks the list's signals even for those.
void Select(wxChoice *list, int index)
{
    if (list->GetSelection() != index)
        list->SetSelection(index);
}
} // namespace

// The worker hands its outcomes to the window through here, and only while
// the window is open: afterwards they are dropped on the worker's side.
struct ZidovizezFrm::OutcomeDoor {
    std::mutex Mutex;
    ZidovizezFrm *Frame = nullptr;
    // Set by this thread when it posts a scan, cleared by the worker as the
    // scan starts.
    std::atomic<bool> ScanQueued{false};

    void Shut()
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Frame = nullptr;
    }
};

wxBEGIN_EVENT_TABLE(ZidovizezFrm, wxFrame)
    EVT_CLOSE(ZidovizezFrm::OnClose)
    EVT_ACTIVATE(ZidovizezFrm::ZidovizezFrmActivate)
    EVT_CHOICE(ID_WXCHOICE2, ZidovizezFrm::WxChoice2Selected)
    EVT_CHOICE(ID_WXCHOICE1, ZidovizezFrm::WxChoice1Selected)
    EVT_BUTTON(ID_WXBUTTON1, ZidovizezFrm::WxButton1Click)
wxEND_EVENT_TABLE()

ZidovizezFrm::ZidovizezFrm(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position,
                           const wxSize &size, long style)
    : ZidovizezFrm(parent, DeviceWorker::Runs::OnItsOwnThread, id, title, position, size, style)
{
}

ZidovizezFrm::ZidovizezFrm(wxWindow *parent, DeviceWorker::Runs deviceCalls)
    : ZidovizezFrm(parent, deviceCalls, 1, wxT("Zidovizez"), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX)
{
}

ZidovizezFrm::ZidovizezFrm(wxWindow *parent, DeviceWorker::Runs deviceCalls, wxWindowID id, const wxString &title,
                           const wxPoint &position, const wxSize &size, long style)
    : wxNavigationEnabled<wxFrame>(), SettleTimer(this), DeviceCalls(deviceCalls), SlowTimer(this)
{
    Create(parent, id, title, position, size, style);
    CreateGUIControls();
    // Listening from the start, so nothing between the first scan and the
    // first event is missed.
    Follower = std::make_unique<DeviceFollower>(this, [this](const DeviceChanges &changes) { DevicesChanged(changes); });
    Bind(wxEVT_TIMER, &ZidovizezFrm::DevicesSettled, this, SettleTimer.GetId());
    Bind(wxEVT_TIMER, &ZidovizezFrm::DeviceSlow, this, SlowTimer.GetId());
    Open();
}

void ZidovizezFrm::Open()
{
    Door = std::make_shared<OutcomeDoor>();
    Door->Frame = this;
    Worker = std::make_unique<DeviceWorker>(DeviceCalls);
}

void ZidovizezFrm::OpenAgain()
{
    if (!Closed)
        return;
    Closed = false;
    PendingCalls = 0;
    RescansUnshown = 0;
    FocusBeforeSlow = nullptr;
    Shown = LinkView{};
    WxChoice1->Enable();
    WxChoice2->Enable();
    Open();
}

// A call still in progress ends on the worker, which the window leaves
// behind: nothing it uses is freed here.
ZidovizezFrm::~ZidovizezFrm()
{
    Door->Shut();
    Worker->Stop([] { CloseDevice(); });
}

int ZidovizezFrm::FromLayout(int length) const
{
    return FromDIP(wxRound(length * Scale));
}

wxPoint ZidovizezFrm::FromLayout(const wxPoint &point) const
{
    return wxPoint(FromLayout(point.x), FromLayout(point.y));
}

wxSize ZidovizezFrm::FromLayout(const wxSize &size) const
{
    return wxSize(FromLayout(size.x), FromLayout(size.y));
}

// Positions and sizes are the layout's pixels, for Windows' dialog font at
// 96 DPI; FromLayout makes them the window's (Windows at 150 % makes 163 into
// 245; GTK with Debian's 10-point face, into 213).
void ZidovizezFrm::CreateGUIControls()
{
    Scale = ::LayoutScale(this);

    wxArrayString ratioItems;
    for (int j = 0; j < EncoderRatioCount; ++j)
        ratioItems.Add(wxGetTranslation(EncoderRatioItemText(j)));
    WxChoice2 = new wxChoice(this, ID_WXCHOICE2, FromLayout(wxPoint(163, 298)), FromLayout(wxSize(68, 23)),
                             ratioItems, 0, wxDefaultValidator, wxT("WxChoice2"));
    MakeCompact(WxChoice2);
    WxChoice2->SetSelection(wxNOT_FOUND);

    // TRANSLATORS: the captions have a fixed room of about 13 Latin letters
    // (Product to Version a little more); keep the device's terms as elsewhere.
    WxStaticText10 = new wxStaticText(this, ID_WXSTATICTEXT10, _("Encoder Ratio"), FromLayout(wxPoint(79, 300)),
                                      wxDefaultSize, 0, wxT("WxStaticText10"));
    WxStaticText9 = new wxStaticText(this, ID_WXSTATICTEXT9, wxT("WxStaticText9"), FromLayout(wxPoint(123, 102)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText9"));
    WxStaticText8 = new wxStaticText(this, ID_WXSTATICTEXT8, wxT("WxStaticText8"), FromLayout(wxPoint(123, 79)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText8"));
    WxStaticText7 = new wxStaticText(this, ID_WXSTATICTEXT7, wxT("WxStaticText7"), FromLayout(wxPoint(123, 56)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText7"));
    WxStaticText6 = new wxStaticText(this, ID_WXSTATICTEXT6, wxT("WxStaticText6"), FromLayout(wxPoint(123, 33)),
                                     wxDefaultSize, ValueStyle, wxT("WxStaticText6"));
    WxStaticText5 = new wxStaticText(this, ID_WXSTATICTEXT5, _("Pulse width"), FromLayout(wxPoint(79, 273)),
                                     wxDefaultSize, 0, wxT("WxStaticText5"));

    wxArrayString pulseItems;
    for (int i = 0; i < PulseWidthCount; ++i)
        pulseItems.Add(wxGetTranslation(PulseWidthItemText(i)));
    WxChoice1 = new wxChoice(this, ID_WXCHOICE1, FromLayout(wxPoint(163, 270)), FromLayout(wxSize(68, 23)),
                             pulseItems, 0, wxDefaultValidator, wxT("WxChoice1"));
    MakeCompact(WxChoice1);
    WxChoice1->SetSelection(wxNOT_FOUND);

    WxStaticBox2 = new TitledBox(this, ID_GROUPBOX2, wxEmptyString, FromLayout(wxPoint(8, 235)),
                                   FromLayout(wxSize(306, 114)), 0, wxT("groupBox"));
    // TRANSLATORS: the button scans for the device again and shows what it
    // finds: say that job ("search again"), not "repeat". A narrow button
    // (about 8 letters).
    WxButton1 = new wxButton(this, ID_WXBUTTON1, _("Repeat"), FromLayout(wxPoint(238, 90)), FromLayout(wxSize(59, 25)), 0,
                             wxDefaultValidator, wxT("WxButton1"));
    WxStaticText4 = new wxStaticText(this, ID_WXSTATICTEXT4, _("Version"), FromLayout(wxPoint(29, 102)), wxDefaultSize,
                                     0, wxT("WxStaticText4"));
    WxStaticText3 = new wxStaticText(this, ID_WXSTATICTEXT3, _("Serial number"), FromLayout(wxPoint(29, 79)),
                                     wxDefaultSize, 0, wxT("WxStaticText3"));
    WxStaticText2 = new wxStaticText(this, ID_WXSTATICTEXT2, _("Manufacturer"), FromLayout(wxPoint(29, 56)),
                                     wxDefaultSize, 0, wxT("WxStaticText2"));
    WxStaticText1 = new wxStaticText(this, ID_WXSTATICTEXT1, _("Product"), FromLayout(wxPoint(29, 33)), wxDefaultSize,
                                     0, wxT("WxStaticText1"));
    WxStaticBox1 = new TitledBox(this, ID_GROUPBOX1, _("Device details"), FromLayout(wxPoint(8, 6)),
                                   FromLayout(wxSize(305, 129)), 0, wxT("groupBox"));
    WxAnimationCtrl1 = new wxAnimationCtrl(this, ID_ANIMATIONCTRL, wxNullAnimation, FromLayout(wxPoint(9, 144)),
                                           FromLayout(wxSize(303, 88)), wxAC_DEFAULT_STYLE, wxT("animationctrl"));
    WxAnimationCtrl1->Disable();
    WidenSettingsCaptions();

    for (wxStaticText *value : {WxStaticText6, WxStaticText7, WxStaticText8, WxStaticText9})
        ShowValue(value, value->GetLabelText());

    NameAfterCaption(WxChoice1, WxStaticText5);
    NameAfterCaption(WxChoice2, WxStaticText10);
    NameAfterCaption(WxStaticText6, WxStaticText1);
    NameAfterCaption(WxStaticText7, WxStaticText2);
    NameAfterCaption(WxStaticText8, WxStaticText3);
    NameAfterCaption(WxStaticText9, WxStaticText4);
    for (wxWindow *control : {static_cast<wxWindow *>(WxButton1), static_cast<wxWindow *>(WxChoice1),
                              static_cast<wxWindow *>(WxChoice2)})
        Describe(control, wxEmptyString);

    // Focus moves as the window reads, top to bottom: Repeat, then the lists.
    WxChoice1->MoveAfterInTabOrder(WxButton1);
    WxChoice2->MoveAfterInTabOrder(WxChoice1);
    // Screen readers meet the controls as the window reads: each box's title,
    // then what it holds, each caption before its value or list. Repeat comes
    // first in its box and the animation area takes no focus, so no caption
    // or value is taken for the label of either (wxGTK labels the next
    // control that takes the focus with the text before it).
    WxAnimationCtrl1->DisableFocusFromKeyboard();
    PutInReadingOrder(this, {WxStaticBox1, WxButton1, WxStaticText1, WxStaticText6, WxStaticText2, WxStaticText7,
                             WxStaticText3, WxStaticText8, WxStaticText4, WxStaticText9, WxAnimationCtrl1,
                             WxStaticBox2, WxStaticText5, WxChoice1, WxStaticText10, WxChoice2});
    UseDialogNavigation(this);
    UseDialogColours(this);
    Bind(wxEVT_DPI_CHANGED, &ZidovizezFrm::OnDpiChanged, this);

    // TRANSLATORS: the window's title, and the utility's name in the desktop's
    // menus. "Model 5318" is the product's name: keep it as written.
    SetTitle(_("Model 5318 Configuration Utility"));
    SetIcon(wxIcon(ZidovizezFrm_frmNewForm_XPM));
    SizeWindow(this, FromLayout(wxPoint(8, 8)), FromLayout(wxSize(328, 387)), Scale);
    Center();
}

// A language may have no short word for a setting (German has none for the
// encoder ratio that its readers would take): its two captions then begin
// further left, in the settings box's empty part, as far as the longer one
// needs; the lists stay where they are.
void ZidovizezFrm::WidenSettingsCaptions()
{
    const int listStart = WxChoice1->GetPosition().x;
    const int needed = std::max(TextSize(WxStaticText5).x, TextSize(WxStaticText10).x) + FromLayout(CaptionMargin);
    if (listStart - WxStaticText5->GetPosition().x >= needed)
        return;
    const int x = std::max(listStart - needed, FromLayout(CaptionColumn));
    for (wxStaticText *caption : {WxStaticText5, WxStaticText10})
        caption->Move(x, caption->GetPosition().y);
}

// The window goes at once, whatever the device is doing: the worker closes
// the device and lets the string buffer go after the call in progress, and
// drops what was asked for but not started.
void ZidovizezFrm::OnClose(wxCloseEvent &WXUNUSED(event))
{
    Closed = true;
    Follower.reset();
    SettleTimer.Stop();
    SlowTimer.Stop();
    Door->Shut();
    Worker->Stop([] {
        CloseDevice();
        Link.InBuffer.reset();
    });
    Destroy();
}

void ZidovizezFrm::ZidovizezFrmActivate(wxActivateEvent &event)
{
    // The toolkit remembers the focused control when the window is left and
    // gives the focus back on return; without it wxMSW leaves no control
    // focused, and a keyboard user could not reach one.
    event.Skip();
    // Once closed, events still queued for the window must not scan again.
    if (Link.InitFlag || Closed)
        return;
    Link.InitFlag = true;
    ScanAndRead(false);
}

void ZidovizezFrm::WxButton1Click(wxCommandEvent &WXUNUSED(event))
{
    Rescan();
}

// Runs after whatever the worker is doing: a Repeat pressed during a call
// scans once the call has ended. A scan still waiting its turn starts after
// this press anyway, so another would only add a wait on a device that
// hangs: none is asked for.
void ZidovizezFrm::Rescan()
{
    if (Closed)
        return;
    SettleTimer.Stop();
    if (Door->ScanQueued)
        return;
    ++RescansUnshown;
    ScanAndRead(true);
}

// The scan's findings show as soon as it ends: a device whose read hangs is
// named while the window waits for its settings.
void ZidovizezFrm::ScanAndRead(bool closeFirst)
{
    Door->ScanQueued = true;
    CallDevice([closeFirst, door = Door] {
        door->ScanQueued = false;
        DeviceOutcome outcome;
        if (closeFirst)
            CloseDevice();
        outcome.Scan = HIDInit();
        outcome.Link = ViewOfLink();
        return outcome;
    });
    CallDevice([closeFirst] {
        DeviceOutcome outcome;
        ReadConfiguration();
        outcome.Link = ViewOfLink();
        outcome.EndsRescan = closeFirst;
        return outcome;
    });
}

void ZidovizezFrm::DevicesChanged(const DeviceChanges &changes)
{
    if (!Link.InitFlag || Closed)
        return;
    // While a call is pending the window cannot know which interface the
    // worker has open: any that left may be it.
    const bool openOneLeft =
        !changes.Left.empty() &&
        (PendingCalls > 0 ||
         (Shown.DeviceOpen && std::any_of(changes.Left.begin(), changes.Left.end(), [this](const std::string &name) {
              return PathIsInterface(Shown.OpenPath, name);
          })));
    if (!changes.Lost && changes.Arrived.empty() && !openOneLeft)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!SettleTimer.IsRunning())
        BurstStart = now;
    // A burst that never settles still gets its scan.
    if (now - BurstStart < MaxBurstTime)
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

void ZidovizezFrm::CallDevice(std::function<DeviceOutcome()> work)
{
    if (PendingCalls++ == 0)
        SlowTimer.StartOnce(SlowCallMs);
    Worker->Post([door = Door, work = std::move(work)] {
        DeviceOutcome outcome = work();
        const std::lock_guard<std::mutex> lock(door->Mutex);
        if (ZidovizezFrm *frame = door->Frame)
            frame->CallAfter([frame, outcome] { frame->ShowOutcome(outcome); });
    });
}

// The device has not answered for a moment: the lists offer nothing until
// it does, so no pick is taken against settings the device has not given.
void ZidovizezFrm::DeviceSlow(wxTimerEvent &WXUNUSED(event))
{
    if (PendingCalls == 0)
        return;
    wxWindow *focused = FindFocus();
    FocusBeforeSlow = focused == WxChoice1 || focused == WxChoice2 ? focused : nullptr;
    WxChoice1->Disable();
    WxChoice2->Disable();
    ShowState();
}

void ZidovizezFrm::ShowOutcome(const DeviceOutcome &outcome)
{
    const bool wasSlow = !WxChoice1->IsEnabled();
    if (--PendingCalls == 0) {
        SlowTimer.Stop();
        WxChoice1->Enable();
        WxChoice2->Enable();
        // A list loses the keyboard when greyed and does not get it back by
        // itself: a keyboard user who picked on a slow device goes on where
        // they were, unless they went elsewhere meanwhile.
        wxWindow *focused = FindFocus();
        if (FocusBeforeSlow && !Closed && (!focused || focused == FocusBeforeSlow || focused == this))
            FocusBeforeSlow->SetFocus();
        FocusBeforeSlow = nullptr;
    }
    if (Closed)
        return;
    if (outcome.EndsRescan)
        --RescansUnshown;
    const bool stateChanged = outcome.Scan || (wasSlow && PendingCalls == 0);
    if (outcome.Scan)
        ShowScan(*outcome.Scan);
    Shown = outcome.Link;
    ShowDeviceSettings();
    if (stateChanged)
        ShowState();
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
// The write runs after every call asked for before it.
void ZidovizezFrm::WriteSetting(std::size_t offset, std::uint8_t value)
{
    if (Closed)
        return;
    // Greyed lists take no pick (a list's popup left open may still send
    // one): it would be made against settings the device has not given.
    // Nor do lists a rescan will refill, greyed or not yet: the pick was
    // made looking at one unit and would go to whichever the rescan opens.
    if (!WxChoice1->IsEnabled() || RescansUnshown > 0) {
        ShowDeviceSettings();
        return;
    }
    CallDevice([offset, value] {
        DeviceOutcome outcome;
        if (Link.ConfigurationRead || ReadConfiguration()) {
            const std::uint8_t before = Link.Configuration[offset];
            Link.Configuration[offset] = value;
            if (!WriteConfiguration())
                Link.Configuration[offset] = before;
        }
        // The device left: show what is there now rather than a device that
        // is gone.
        if (Link.DeviceHandle != InvalidHandleValue && Services().LastError() == ServiceError::NotFound) {
            CloseDevice();
            outcome.Scan = HIDInit();
            ReadConfiguration();
        }
        outcome.Link = ViewOfLink();
        return outcome;
    });
}

void ZidovizezFrm::UpdateSelections()
{
    Select(WxChoice1, DecodePulseWidth(Shown.Configuration[ReportOffset::PulseWidth]).value_or(wxNOT_FOUND));
    Select(WxChoice2, DecodeEncoderRatio(Shown.Configuration[ReportOffset::EncoderRatio]).value_or(wxNOT_FOUND));
}

// A value ends where its room ends: before the Repeat button on the rows
// beside it, before the box's edge on the others. Cut, it ends with an
// ellipsis and shows whole as its tooltip; its text (what screen readers
// read) is always whole.
void ZidovizezFrm::ShowValue(wxStaticText *label, const wxString &text)
{
    const bool besideRepeat = label == WxStaticText8 || label == WxStaticText9;
    const int end = besideRepeat ? WxButton1->GetPosition().x : WxStaticBox1->GetRect().GetRight();
    const int room = end - FromLayout(ValueMargin) - label->GetPosition().x;

    label->SetLabelText(text);
    const wxSize drawn = MeasuredSize(label);
    label->SetSize(std::min(drawn.GetWidth(), room), drawn.GetHeight());
    if (label == WxStaticText6 && !Unreachable.empty())
        label->SetToolTip(Unreachable);
    else if (drawn.GetWidth() > room)
        label->SetToolTip(text);
    else
        label->UnsetToolTip();
}

wxSize ZidovizezFrm::MeasuredSize(wxStaticText *label)
{
    const wxString text = label->GetLabelText();
    const wxString font = label->GetFont().GetNativeFontInfoDesc();
    const auto last = Measured.find(label);
    if (last != Measured.end() && last->second.Text == text && last->second.Font == font)
        return last->second.Size;
    const wxSize size = TextSize(label);
    Measured[label] = Measurement{text, font, size};
    return size;
}

// Moved to a screen of another scale, Windows asks for the window at the new
// size and the toolkit gives the controls fonts for it; the fixed layout
// follows, and each text is measured again in its new font.
void ZidovizezFrm::OnDpiChanged(wxDPIChangedEvent &event)
{
    Measured.clear();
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
    if (Shown.ConfigurationRead) {
        UpdateSelections();
    } else {
        Select(WxChoice1, wxNOT_FOUND);
        Select(WxChoice2, wxNOT_FOUND);
    }
}

// A unit this account may not open is no device to the labels, as the
// layout has it; but the product label's tooltip (its description to a
// screen reader) says it is there and how to reach it.
void ZidovizezFrm::ShowScan(const ScanFindings &found)
{
    Unreachable.clear();
    if (found.MemberHit > 0) {
        // TRANSLATORS: the device's state, which screen readers read with
        // Repeat and the lists; "Model 5318" is the product's name.
        ScanState = _("A Model 5318 is attached and ready.");
    } else if (!found.DeniedPath.empty()) {
        // TRANSLATORS: %s is the device's node, as /dev/hidraw3.
        ScanState = wxString::Format(_("A Model 5318 is attached, but this account may not open %s: permission denied."),
                                     wxString::FromUTF8(AccessNode(found.DeniedPath)));
#ifdef _WIN32
        // TRANSLATORS: "Repeat" is the button: use its own translation.
        Unreachable = ScanState + wxT("\n") +
                      _("Another program may hold it without sharing it: close the programs that use the unit, "
                        "then press Repeat.");
#else
        // TRANSLATORS: followed by a command line, on a line of its own;
        // "Repeat" is the button: use its own translation.
        Unreachable = ScanState + wxT("\n") +
                      _("The udev rule that grants access (installed by the package, and by scripts/run) applies "
                        "when the unit is plugged in: unplug it and plug it in again, or run this, then press "
                        "Repeat:") +
                      wxT("\n") + wxString::FromUTF8(ReapplyAccessRules);
#endif
    } else {
        ScanState = _("No Model 5318 is attached.");
    }
    Describe(WxStaticText6, Unreachable);

    if (found.MemberHit > 0) {
        ShowValue(WxStaticText8, wxString::FromUTF8(found.SerialNumber));
        ShowValue(WxStaticText7, wxString::FromUTF8(found.Manufacturer));
        ShowValue(WxStaticText6, wxString::FromUTF8(found.Product));
        ShowValue(WxStaticText9, wxString::FromUTF8(found.Version));
    } else {
        // TRANSLATORS: shown in the product's place when no unit is found.
        ShowValue(WxStaticText6, _("no devices"));
        ShowValue(WxStaticText7, wxT("---"));
        ShowValue(WxStaticText8, wxT("---"));
        ShowValue(WxStaticText9, wxT("---"));
        Select(WxChoice1, wxNOT_FOUND);
        Select(WxChoice2, wxNOT_FOUND);
    }
}

void ZidovizezFrm::ShowState()
{
    const wxString state = WxChoice1->IsEnabled() || PendingCalls == 0
                               ? ScanState
                               : _("The Model 5318 is not answering; the lists wait for it.");
    for (wxWindow *control : {static_cast<wxWindow *>(WxButton1), static_cast<wxWindow *>(WxChoice1),
                              static_cast<wxWindow *>(WxChoice2)}) {
        // A description set again as it was is no news to the accessibility
        // bus: the same state after a Repeat is said only after a change.
        if (state == StateShown)
            Describe(control, wxEmptyString);
        Describe(control, state);
    }
    StateShown = state;
}
