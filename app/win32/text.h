#pragma once
// The program's texts are UTF-8; the Windows calls' are UTF-16. The Win32 view, the program's entry and the
// test driver convert here, and only here.

#include <windows.h>

#include <string>
#include <string_view>

namespace vestrel::app::win32 {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// A window's text (a control's caption or contents), as the window holds it.
std::wstring window_text(HWND hwnd);

} // namespace vestrel::app::win32
