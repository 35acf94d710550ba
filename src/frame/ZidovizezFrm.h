// The utility's one window: the device's details, a Repeat button and the two
// setting lists. The event handlers ask for every device call; the window's
// device worker makes them, and the window shows what comes back.
#pragma once

#include "device_follower.h"
#include "device_worker.h"
#include "hid_services.h"
#include "link_state.h"

#include <wx/containr.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class wxAnimationCtrl;
class wxButton;
class wxChoice;
class wxStaticBox;
class wxStaticText;

// A frame that moves the keyboard focus between its controls as a dialog does:
// wxMSW gives a frame's own children no Tab traversal (GTK does it natively).
class ZidovizezFrm : public wxNavigationEnabled<wxFrame> {
public:
    ZidovizezFrm(wxWindow *parent, wxWindowID id = 1, const wxString &title = wxT("Zidovizez"),
                 const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                 long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
    ~ZidovizezFrm() override;

    // Window identifiers; 1016 is not used.
    enum {
        ID_GROUPBOX1 = 1001,
        ID_ANIMATIONCTRL = 1002,
        ID_WXSTATICTEXT1 = 1003,
        ID_WXSTATICTEXT2 = 1004,
        ID_WXSTATICTEXT3 = 1005,
        ID_WXSTATICTEXT4 = 1006,
        ID_WXBUTTON1 = 1007,
        ID_WXCHOICE1 = 1008,
        ID_WXSTATICTEXT5 = 1009,
        ID_GROUPBOX2 = 1010,
        ID_WXSTATICTEXT6 = 1011,
        ID_WXSTATICTEXT7 = 1012,
        ID_WXSTATICTEXT8 = 1013,
        ID_WXSTATICTEXT9 = 1014,
        ID_WXSTATICTEXT10 = 1015,
        ID_WXCHOICE2 = 1017,
    };

    // Shows the settings of the report last read from the device.
    void UpdateSelections();

    // What the platform says of the device's interfaces: a matching device
    // arrived, or the one open now left. Once the news settles the window
    // scans as Repeat does. Nothing before the first activation.
    void DevicesChanged(const zidovizez::DeviceChanges &changes);
    // Replaces what tells the window of devices (null: nothing does).
    void FollowDevices(std::unique_ptr<DeviceFollower> follower);

    // Device calls the window asked for whose outcomes have not come back
    // yet (for tests, which dispatch events and then wait for the answers).
    int PendingDeviceCalls() const { return PendingCalls; }

    // The layout's positions and sizes, drawn for Windows' dialog font at
    // 96 DPI, in this window's pixels: scaled with the desktop's font and
    // the screen's DPI.
    wxPoint FromLayout(const wxPoint &point) const;
    wxSize FromLayout(const wxSize &size) const;
    int FromLayout(int length) const;
    double LayoutScale() const { return Scale; }

    // A call taking longer than this greys the lists until it ends; a device
    // that answers sooner causes no flicker.
    static constexpr int SlowCallMs = 200;

protected:
    // For a program that drives one window through many runs, each checked
    // after every event with devices that answer at once (the fuzzer): the
    // device calls run where they are asked for (their outcomes still come
    // through the event loop), and a closed window opens again, as building
    // one costs far more than a run.
    ZidovizezFrm(wxWindow *parent, zidovizez::DeviceWorker::Runs deviceCalls);
    // Makes a closed window as it was when built, following no devices
    // (FollowDevices gives it a follower).
    void OpenAgain();

private:
    ZidovizezFrm(wxWindow *parent, zidovizez::DeviceWorker::Runs deviceCalls, wxWindowID id, const wxString &title,
                 const wxPoint &position, const wxSize &size, long style);
    void CreateGUIControls();
    // Starts the device worker and the way back from it.
    void Open();
    void WidenSettingsCaptions();

    void OnClose(wxCloseEvent &event);
    void ZidovizezFrmActivate(wxActivateEvent &event);
    void WxChoice2Selected(wxCommandEvent &event);
    void WxChoice1Selected(wxCommandEvent &event);
    void WxButton1Click(wxCommandEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);

    void Rescan();
    // Scans (closing the device open now first, or not, as the first scan)
    // and reads the settings of the device found.
    void ScanAndRead(bool closeFirst);
    void DevicesSettled(wxTimerEvent &event);
    void DeviceSlow(wxTimerEvent &event);

    // What a job on the device worker found, for this thread to show.
    struct DeviceOutcome {
        std::optional<zidovizez::ScanFindings> Scan;
        zidovizez::LinkView Link;
        // The last outcome of a rescan: picks are taken again.
        bool EndsRescan = false;
    };
    // Runs work on the device worker, after everything asked before; its
    // outcome comes back to this thread through ShowOutcome.
    void CallDevice(std::function<DeviceOutcome()> work);
    void ShowOutcome(const DeviceOutcome &outcome);
    void ShowScan(const zidovizez::ScanFindings &found);
    void ShowDeviceSettings();
    void ShowValue(wxStaticText *label, const wxString &text);
    // Tells screen readers what the window's device is doing now; said again
    // after each scan, so a Repeat is heard even when nothing changed.
    void ShowState();
    void WriteSetting(std::size_t offset, std::uint8_t value);

    wxChoice *WxChoice2 = nullptr;
    wxStaticText *WxStaticText10 = nullptr;
    wxStaticText *WxStaticText9 = nullptr;
    wxStaticText *WxStaticText8 = nullptr;
    wxStaticText *WxStaticText7 = nullptr;
    wxStaticText *WxStaticText6 = nullptr;
    wxStaticText *WxStaticText5 = nullptr;
    wxChoice *WxChoice1 = nullptr;
    wxStaticBox *WxStaticBox2 = nullptr;
    wxButton *WxButton1 = nullptr;
    wxStaticText *WxStaticText4 = nullptr;
    wxStaticText *WxStaticText3 = nullptr;
    wxStaticText *WxStaticText2 = nullptr;
    wxStaticText *WxStaticText1 = nullptr;
    wxStaticBox *WxStaticBox1 = nullptr;
    wxAnimationCtrl *WxAnimationCtrl1 = nullptr;

    // Each value's size for the text and font it was last measured in: a
    // rescan mostly shows the texts shown before, and measuring one costs far
    // more than the rest of showing it.
    // The font is kept as its description: comparing two wxFonts measures
    // their pixel size on a screen context each time, which costs about as
    // much as the measuring it would save.
    struct Measurement {
        wxString Text;
        wxString Font;
        wxSize Size;
    };
    std::map<const wxStaticText *, Measurement> Measured;
    wxSize MeasuredSize(wxStaticText *label);

    std::unique_ptr<DeviceFollower> Follower;
    // Restarted by each piece of news: one scan for a burst. The burst's
    // start is on the steady clock: the wall clock jumps with daylight
    // saving and time synchronisation.
    wxTimer SettleTimer;
    std::chrono::steady_clock::time_point BurstStart;

    // Every call that can reach the device runs here; it owns the handle
    // and the link state, and outlives the window if a call hangs.
    std::unique_ptr<zidovizez::DeviceWorker> Worker;
    zidovizez::DeviceWorker::Runs DeviceCalls;
    // Where the worker's outcomes come in; shut when the window closes.
    struct OutcomeDoor;
    std::shared_ptr<OutcomeDoor> Door;
    // Jobs posted whose outcomes have not been shown yet.
    int PendingCalls = 0;
    // Rescans posted whose outcomes have not been shown yet: until then a
    // pick would go to whichever unit the rescan opens.
    int RescansUnshown = 0;
    // Started when a call is asked for with none pending: greys the lists
    // if the device has not answered by then.
    wxTimer SlowTimer;
    // The list that had the keyboard when the lists were greyed.
    wxWindow *FocusBeforeSlow = nullptr;
    // What the lists may show: the link as the last outcome found it.
    zidovizez::LinkView Shown;
    // What the last scan found, in a sentence; and, when it found a unit it
    // may not open, why and what to do (the product label's tooltip).
    wxString ScanState;
    wxString Unreachable;
    wxString StateShown; // what Repeat and the lists say now
    bool Closed = false;
    double Scale = 1.0;

    wxDECLARE_EVENT_TABLE();
};
