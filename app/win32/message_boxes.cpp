#include "app/win32/message_boxes.h"

#include "app/win32/text.h"

#include <algorithm>

namespace vestrel::app::win32 {

namespace {

// A box being opened over its window, for the hook that places it.
struct Placing {
    HHOOK hook = nullptr;
    HWND over = nullptr;
};

// The placing of the box the window thread is opening. A CBT hook's procedure is handed no pointer of ours,
// so it finds the placing here; one per thread, as a hook is. A box inside a box replaces the outer's for
// the time it is open (the outer has been placed by then).
thread_local Placing* placing = nullptr;

// Centres a message box over the window it belongs to as the box is activated, kept on that window's
// monitor; the system would centre it on the screen.
LRESULT CALLBACK place_box(int code, WPARAM wp, LPARAM lp) {
    Placing* p = placing;
    if (p == nullptr)
        return CallNextHookEx(nullptr, code, wp, lp);
    if (code == HCBT_ACTIVATE && p->over != nullptr) {
        auto box = reinterpret_cast<HWND>(wp);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0) {
            RECT over{}, own{};
            GetWindowRect(p->over, &over);
            GetWindowRect(box, &own);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(p->over, MONITOR_DEFAULTTONEAREST), &monitor);
            const RECT& area = monitor.rcWork;
            const int w = own.right - own.left, h = own.bottom - own.top;
            int x = (over.left + over.right - w) / 2, y = (over.top + over.bottom - h) / 2;
            x = std::max<int>(area.left, std::min<int>(x, area.right - w));
            y = std::max<int>(area.top, std::min<int>(y, area.bottom - h));
            SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            p->over = nullptr;
        }
    }
    return CallNextHookEx(p->hook, code, wp, lp);
}

} // namespace

BoxAnswer MessageBoxes::show(WindowView* owner, const std::string& text, const std::string& title,
                             BoxStyle style) {
    const UINT flags = style == BoxStyle::ok_cancel ? MB_OKCANCEL | MB_ICONQUESTION
                       : style == BoxStyle::error   ? MB_OK | MB_ICONERROR
                                                    : MB_OK | MB_ICONINFORMATION;
    // Owned by the window it belongs to, and over it.
    HWND hwnd = owner != nullptr ? window_of_(owner) : nullptr;
    if (hwnd == nullptr)
        hwnd = GetActiveWindow();
    Placing* outer = placing;
    Placing mine;
    if (hwnd != nullptr) {
        mine.over = hwnd;
        mine.hook = SetWindowsHookExW(WH_CBT, place_box, nullptr, GetCurrentThreadId());
        placing = &mine;
    }
    const int answer = MessageBoxW(hwnd, wide(text).c_str(), wide(title).c_str(), flags);
    if (placing == &mine) {
        UnhookWindowsHookEx(mine.hook);
        placing = outer;
    }
    if (style == BoxStyle::ok_cancel)
        return answer == IDOK ? BoxAnswer::ok : BoxAnswer::cancel;
    return BoxAnswer::ok;
}

} // namespace vestrel::app::win32
