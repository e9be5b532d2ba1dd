/*
 * Finds the running program's file name and records it under the per-user browser emulation key
 * with the current document mode, reading the value first so that a value already matching is left
 * untouched.
 */
#include "app/win32/browser_emulation.h"

#include <windows.h>

namespace vestrel::app::win32 {

std::wstring own_executable_name() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A count below the buffer's size means the whole path fit; a count equal to it means the
        // path was cut short.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        // Cut short: a long path (\\?\ names go up to 32,767 characters).
        if (path.size() >= 32768)
            return {};
        // Grows from MAX_PATH (260) to 520, 1040 and so on; at 33,280 one more cut-short call
        // gives up.
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool request_current_document_mode(const std::wstring& executable) {
    if (executable.empty())
        return false;
    HKEY key = nullptr;
    // Looked at first with read access only: a program started again writes nothing.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, browser_emulation_key, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD type = 0, value = 0, size = sizeof value;
        LSTATUS read =
            RegQueryValueExW(key, executable.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        // Only a DWORD holding exactly the wanted mode counts as in place; any other type or value
        // is overwritten below.
        if (read == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value &&
            value == current_document_mode)
            return true;
    }
    if (RegCreateKeyExW(HKEY_CURRENT_USER, browser_emulation_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD value = current_document_mode;
    LSTATUS written = RegSetValueExW(key, executable.c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return written == ERROR_SUCCESS;
}

} // namespace vestrel::app::win32
