// Which catalogue the user's languages get: a country's language falls back
// to the language, never to another country's catalogue, and a reader of
// Traditional Chinese never gets Simplified.
#include "languages.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>

TEST(ChooseCatalogue, ByCountryScriptAndOrder)
{
    wxArrayString available;
    for (const char *name : {"de", "es", "fr", "ja", "pt", "pt_BR", "zh_CN", "zh_TW"})
        available.Add(name);
    const struct {
        std::vector<const char *> preferred;
        const char *chosen; // "" is English
    } cases[] = {
        {{"pt_BR"}, "pt_BR"},
        {{"pt_PT"}, "pt"},
        {{"pt_AO.UTF-8"}, "pt"},
        {{"de_AT"}, "de"},
        {{"fr-CA"}, "fr"},
        {{"ja_JP.UTF-8"}, "ja"},
        {{"zh_CN"}, "zh_CN"},
        {{"zh_SG"}, "zh_CN"},
        {{"zh"}, "zh_CN"},
        {{"zh_TW"}, "zh_TW"},
        {{"zh_HK"}, "zh_TW"},
        {{"zh-Hant-HK"}, "zh_TW"},
        {{"zh-Hans-HK"}, "zh_CN"},
        {{"nl", "de"}, "de"},
        {{"nl"}, ""},
        {{"C"}, ""},
    };
    for (const auto &c : cases) {
        wxArrayString preferred;
        for (const char *name : c.preferred)
            preferred.Add(name);
        EXPECT_EQ(ChooseCatalogue(preferred, available), c.chosen) << c.preferred.front();
    }

    // Without a Traditional catalogue, Traditional readers get English, and
    // a bare "zh" after theirs (the system's fallback) is no wish for Simplified.
    available.Remove("zh_TW");
    for (const std::vector<const char *> &preferred :
         std::vector<std::vector<const char *>>{{"zh_TW"}, {"zh_HK", "zh"}, {"zh-Hant"}}) {
        wxArrayString names;
        for (const char *name : preferred)
            names.Add(name);
        EXPECT_EQ(ChooseCatalogue(names, available), "") << preferred.front();
    }
}
