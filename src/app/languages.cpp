#include "languages.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

const wxString CatalogueName = wxT("zidovizez");

void UseUserLanguage()
{
    // A locale that is not installed still leaves the texts translated: the
    // catalogue is chosen from the environment's names, not from the C library.
    wxUILocale::UseDefault();
    wxFileName beside(wxStandardPaths::Get().GetExecutablePath());
    beside.AppendDir(wxT("locale"));
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(beside.GetPath());

    auto *translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->AddCatalog(CatalogueName, wxLANGUAGE_ENGLISH_US);
}

bool UseLanguage(const wxString &language, const wxString &folder)
{
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto *translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->SetLanguage(language);
    return translations->AddCatalog(CatalogueName, wxLANGUAGE_ENGLISH_US);
}
