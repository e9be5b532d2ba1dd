/*
 * Converts text between the program's UTF-8 and the UTF-16 of the Windows calls, and reads a
 * window's text. Each conversion runs twice: once to learn the length, then again to fill a string
 * of exactly that length.
 */
#include "app/win32/text.h"

namespace vestrel::app::win32 {

std::wstring wide(std::string_view text) {
    // Returns at once, because a zero source length makes the conversion calls fail rather than
    // report an empty result.
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring window_text(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    // The buffer is one longer than the length, to hold the NUL that GetWindowTextW writes; the
    // resize below drops it.
    std::wstring out(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, out.data(), n + 1);
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

} // namespace vestrel::app::win32
