/*
 * Declares the wxWidgets application class whose overrides start, run and end the window.
 */
#pragma once

#include <wx/app.h>

class ZidovizezFrmApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
};
