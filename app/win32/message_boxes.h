#pragma once
// The program's message boxes on Win32: the system's MessageBoxW, owned by the window it belongs to and
// opened centred over it.

#include "app/window_view.h"

#include <windows.h>

#include <functional>

namespace vestrel::app::win32 {

class MessageBoxes final : public app::MessageBoxes {
public:
    // `window_of` gives the system window of a view that is still shown (null for any other).
    explicit MessageBoxes(std::function<HWND(WindowView*)> window_of) : window_of_(std::move(window_of)) {}

    BoxAnswer show(WindowView* owner, const std::string& text, const std::string& title,
                   BoxStyle style) override;

private:
    std::function<HWND(WindowView*)> window_of_;
};

} // namespace vestrel::app::win32
