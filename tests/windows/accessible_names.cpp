// Asks the utility's window for its controls' accessible names through the
// platform's accessibility interface, as a Windows screen reader does: one
// line per control, "id<TAB>window class<TAB>name" (UTF-8), in the order the
// system keeps the controls (creation order). Exits 1 when there is no window.
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

namespace {
std::string Utf8(const wchar_t *text)
{
    if (!text)
        return "(none)";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

BOOL CALLBACK ShowName(HWND control, LPARAM)
{
    wchar_t kind[64] = L"";
    GetClassNameW(control, kind, 64);
    std::string name, value, description;
    IAccessible *accessible = nullptr;
    // __uuidof, not IID_IAccessible: mingw-w64's import library gives that
    // name to oleacc.dll's exported copy, reached only through a pointer.
    const HRESULT found = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                     reinterpret_cast<void **>(&accessible));
    if (FAILED(found) || !accessible) {
        char code[48];
        std::snprintf(code, sizeof code, "(no accessible object: 0x%08lx)", static_cast<unsigned long>(found));
        name = code;
    } else {
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        const auto ask = [&](HRESULT (STDMETHODCALLTYPE IAccessible::*query)(VARIANT, BSTR *)) {
            BSTR text = nullptr;
            const HRESULT result = (accessible->*query)(self, &text);
            std::string answer = result == S_OK ? Utf8(text ? text : L"") : result == S_FALSE ? "(none)" : "(error)";
            SysFreeString(text);
            return answer;
        };
        name = ask(&IAccessible::get_accName);
        value = ask(&IAccessible::get_accValue);
        description = ask(&IAccessible::get_accDescription);
        accessible->Release();
    }
    std::printf("%d\t%s\t%s\t%s\t%s\n", GetDlgCtrlID(control), Utf8(kind).c_str(), name.c_str(), value.c_str(),
                description.c_str());
    return TRUE;
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    const wchar_t *title = argc > 1 ? argv[1] : L"Model 5318 Configuration Utility";
    HWND window = FindWindowW(nullptr, title);
    if (!window) {
        std::fprintf(stderr, "no window titled %s\n", Utf8(title).c_str());
        return 1;
    }
    CoInitialize(nullptr);
    EnumChildWindows(window, ShowName, 0);
    std::fflush(stdout);
    CoUninitialize();
    return 0;
}
