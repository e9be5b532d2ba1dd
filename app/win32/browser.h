#pragma once
// The login window's browser on Win32: the system's WebBrowser control hosted by ATL (atl.dll), which shares
// its cookies with WinINet.

#include "app/win32/controls.h"

namespace vestrel::app::win32 {

// Readies ATL's host window class; once per process, before the first browser. Without atl.dll a browser is
// an empty box in its place.
void register_browser_host();

std::unique_ptr<Control> make_browser(ControlHost& host, const ControlLayout& layout, int index);

} // namespace vestrel::app::win32
