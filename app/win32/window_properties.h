#pragma once
// How the Win32 view marks its windows, so that a program outside (the test driver) finds a window of the
// program, a control by its layout name and the picture a picture box or picture button shows.

namespace vestrel::app::win32 {

inline constexpr wchar_t window_class[] = L"VestrelWindow";         // the class of every top-level window
inline constexpr wchar_t control_name_property[] = L"vestrel.name"; // a global atom of the layout name
inline constexpr wchar_t picture_property[] = L"vestrel.picture";   // static_cast<int>(Picture) + 1
inline constexpr int first_control_id = 1000;                       // control id = layout index + this

} // namespace vestrel::app::win32
