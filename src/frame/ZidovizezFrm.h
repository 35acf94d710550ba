// The utility's one window: the device's details, a Repeat button and the two
// setting lists. Every device call is made from an event handler here.
#pragma once

#include "hid_services.h"

#include <wx/containr.h>
#include <wx/frame.h>

#include <cstddef>
#include <cstdint>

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

    // One complete scan: finds the device and fills the detail labels.
    void HIDInit();
    // Examines interface MemberIndex of the scan; 0 when there is none. Opened
    // tells whether it matched and was opened.
    int EnumDevice(int MemberIndex, bool &Opened);
    // Shows the settings held in the configuration report.
    void UpdateSelections();

private:
    void CreateGUIControls();

    void OnClose(wxCloseEvent &event);
    void ZidovizezFrmActivate(wxActivateEvent &event);
    void WxChoice2Selected(wxCommandEvent &event);
    void WxChoice1Selected(wxCommandEvent &event);
    void WxButton1Click(wxCommandEvent &event);
    void OnDpiChanged(wxDPIChangedEvent &event);

    wxString QueryDeviceString(bool (zidovizez::HidServices::*query)(zidovizez::FileHandle, void *, std::uint32_t));
    void ShowDeviceSettings();
    void ShowValue(wxStaticText *label, const wxString &text);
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

    wxDECLARE_EVENT_TABLE();
};
