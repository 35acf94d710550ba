#include "languages.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

const wxString CatalogueName = wxT("zidovizez");

namespace {
// "zh-Hant-TW", "pt_PT.UTF-8", "de_DE@euro": the language, and the script and
// region if named.
struct LanguageName {
    wxString Language;
    wxString Script;
    wxString Region;
};

LanguageName Parse(wxString name)
{
    name = name.BeforeFirst('.').BeforeFirst('@');
    name.Replace(wxT("-"), wxT("_"));
    LanguageName parsed;
    const wxArrayString parts = wxSplit(name, '_', '\0');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == 0)
            parsed.Language = parts[i].Lower();
        else if (parts[i].length() == 4)
            parsed.Script = parts[i].Lower();
        else
            parsed.Region = parts[i].Upper();
    }
    return parsed;
}

bool Has(const wxArrayString &available, const wxString &name)
{
    return available.Index(name) != wxNOT_FOUND;
}
} // namespace

// Chinese is two written languages: a reader of Traditional characters gets
// the Traditional catalogue or English, never the Simplified one (and the
// other way round). Elsewhere a country's language falls back to the language
// itself, never to another country's catalogue: Portuguese from Portugal is
// not Brazilian.
wxString ChooseCatalogue(const wxArrayString &preferred, const wxArrayString &available)
{
    bool traditionalAsked = false;
    for (const wxString &name : preferred) {
        const LanguageName wanted = Parse(name);
        if (wanted.Language.empty())
            continue;
        if (wanted.Language == wxT("zh")) {
            const bool traditional = wanted.Script == wxT("hant") ||
                                     (wanted.Script.empty() && (wanted.Region == wxT("TW") || wanted.Region == wxT("HK") ||
                                                                wanted.Region == wxT("MO")));
            // A bare "zh" after a Traditional one is the same reader's
            // fallback, not a wish for Simplified.
            if (!traditional && wanted.Script.empty() && wanted.Region.empty() && traditionalAsked)
                continue;
            traditionalAsked = traditionalAsked || traditional;
            const wxString catalogue = traditional ? wxT("zh_TW") : wxT("zh_CN");
            if (Has(available, catalogue))
                return catalogue;
            continue;
        }
        if (!wanted.Region.empty() && Has(available, wanted.Language + wxT("_") + wanted.Region))
            return wanted.Language + wxT("_") + wanted.Region;
        if (Has(available, wanted.Language))
            return wanted.Language;
    }
    return wxString();
}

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
    // The toolkit's own choice takes any catalogue of the same language,
    // whatever its country or script.
    wxArrayString preferred;
    for (const wxString &name : wxUILocale::GetPreferredUILanguages())
        preferred.Add(name);
    // Wine keeps no list of the user's languages: the locale's names one.
    if (preferred.empty())
        preferred.Add(wxUILocale::GetCurrent().GetName());
    const wxString chosen = ChooseCatalogue(preferred, translations->GetAvailableTranslations(CatalogueName));
    if (chosen.empty())
        translations->SetLanguage(wxLANGUAGE_ENGLISH_US);
    else
        translations->SetLanguage(chosen);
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
