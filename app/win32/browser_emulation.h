#pragma once
// The system's browser control (the WebBrowser control of Internet Explorer's engine) renders every page in
// an old document mode (IE7's) unless the registry names the hosting program's executable under
// FEATURE_BROWSER_EMULATION with a newer mode. The login window needs the service's page drawn and run as a
// current engine would, so the program asks for IE11's edge mode for itself before it creates the control.

#include <string>

namespace vestrel::app::win32 {

// IE11 edge mode, whatever document mode the page itself declares.
constexpr unsigned long current_document_mode = 11001;

// Under HKEY_CURRENT_USER: a per-user setting, no administrator rights needed; a 32-bit program on 64-bit
// Windows reads and writes the same key there as a 64-bit one.
constexpr const wchar_t* browser_emulation_key =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// The running program's file name ("vestrel-gui.exe", or whatever the user renamed it to), empty if unknown.
std::wstring own_executable_name();

// Sets the DWORD value named `executable` under browser_emulation_key to current_document_mode, creating the
// key if need be; when it already holds that, nothing is written. Nothing else in the registry is changed.
// Returns whether the value is in place.
bool request_current_document_mode(const std::wstring& executable);

// The same for the running program itself.
inline bool request_current_document_mode() {
    return request_current_document_mode(own_executable_name());
}

} // namespace vestrel::app::win32
