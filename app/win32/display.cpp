/*
 * Looks up the newer user32 DPI functions at run time and falls back to older calls where they are
 * missing. declare_dpi_awareness tries the two per-monitor contexts before system-wide awareness.
 * window_dpi falls back to screen_dpi, which falls back to the screen DC's LOGPIXELSX and then to
 * 96. interface_face probes a fixed list of faces by enumerating font families, and
 * make_interface_font builds the 9-point font from the chosen face at a given DPI.
 */
#include "app/win32/display.h"

namespace vestrel::app::win32 {

namespace {

// Functions newer than the Windows version the program builds for, looked up at run time.
template <typename F>
F user32_function(const char* name) {
    // GetProcAddress returns a FARPROC, which is cast through a plain function pointer into F. A
    // missing export gives a null F, which every caller tests before calling it.
    return reinterpret_cast<F>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Any family matching the face sets the flag behind `present`, and returning 0 stops the
// enumeration at the first match.
int CALLBACK font_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM present) {
    *reinterpret_cast<bool*>(present) = true;
    return 0;
}

} // namespace

void declare_dpi_awareness() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using SetAware = BOOL(WINAPI*)();
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
    if (auto set = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
        if (set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
            set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))
            return;
    }
    // Reached when the context call is missing or refuses both contexts, leaving the older
    // system-wide awareness.
    if (auto set = user32_function<SetAware>("SetProcessDPIAware"))
        set();
}

int screen_dpi() {
    using GetSystemDpi = UINT(WINAPI*)();
    if (auto get = user32_function<GetSystemDpi>("GetDpiForSystem"))
        return static_cast<int>(get());
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    // A DC that reports 0 falls back to 96, the DPI at which scaled() leaves pixels unchanged.
    return dpi > 0 ? dpi : 96;
}

int window_dpi(HWND hwnd) {
    using GetWindowDpi = UINT(WINAPI*)(HWND);
    if (auto get = user32_function<GetWindowDpi>("GetDpiForWindow")) {
        const UINT dpi = get(hwnd);
        // GetDpiForWindow gives 0 for an invalid window, so the system DPI is used then.
        if (dpi > 0)
            return static_cast<int>(dpi);
    }
    return screen_dpi();
}

std::wstring interface_face() {
    const wchar_t* faces[] = {L"Microsoft YaHei UI",  L"Microsoft YaHei",  L"SimSun",
                              L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback"};
    HDC dc = GetDC(nullptr);
    // Kept when none of the listed faces is installed.
    std::wstring found = L"MS Shell Dlg 2";
    for (const wchar_t* f : faces) {
        LOGFONTW lf{};
        lf.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(lf.lfFaceName, f, LF_FACESIZE);
        bool present = false;
        EnumFontFamiliesExW(dc, &lf, font_found, reinterpret_cast<LPARAM>(&present), 0);
        if (present) {
            found = f;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return found;
}

HFONT make_interface_font(const std::wstring& face, int dpi, bool bold) {
    // A negative height asks for the character height rather than the cell: 9 points at 96 DPI is
    // -MulDiv(9, 96, 72) = -12 pixels, and at 144 DPI it is -18.
    return CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH, face.c_str());
}

} // namespace vestrel::app::win32
