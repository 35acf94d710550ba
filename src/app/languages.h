// The language the window speaks.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// The catalogue's name: zidovizez.mo, under LANG/LC_MESSAGES/.
extern const wxString CatalogueName;

// Sets up the user's locale (Linux: from the environment, LANGUAGE first;
// Windows: the display language) and loads the program's catalogue for the
// first of the user's languages it has one for; with none, the texts stay as
// written (English). Catalogues are looked for in the locale/ folder beside
// the program (a build tree, the Windows package) and in the system's
// (share/locale).
void UseUserLanguage();

// The catalogue for the user's languages (most preferred first, as the
// system names them: "pt_PT", "zh-Hant-TW") among those available; empty
// for English.
wxString ChooseCatalogue(const wxArrayString &preferred, const wxArrayString &available);

// The catalogue of the language given ("de", "pt_BR") from the folder given,
// as the only one; false when there is none. For tests.
bool UseLanguage(const wxString &language, const wxString &folder);
