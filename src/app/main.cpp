/*
 * Generates the program's entry point, which creates and runs a ZidovizezFrmApp.
 */
#include "ZidovizezApp.h"

wxIMPLEMENT_APP(ZidovizezFrmApp);
