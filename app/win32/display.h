#pragma once
// The display as the Win32 view sees it: the process declared DPI aware, the DPI a window is shown at (the
// layouts' pixels are at 96 DPI and scaled to it), and the windows' font.

#include <windows.h>

#include <string>

namespace vestrel::app::win32 {

// Declares the process per-monitor DPI aware where the system knows that, else system DPI aware.
void declare_dpi_awareness();
int screen_dpi();
int window_dpi(HWND hwnd);

// Pixels at 96 DPI, at `dpi`.
inline int scaled(int pixels, int dpi) {
    return MulDiv(pixels, dpi, 96);
}

// The first CJK interface face the system has (one that holds the windows' Chinese texts).
std::wstring interface_face();
// The windows' font: `face` at 9 points, at `dpi` (in bold for the rows that head others).
HFONT make_interface_font(const std::wstring& face, int dpi, bool bold = false);

} // namespace vestrel::app::win32
