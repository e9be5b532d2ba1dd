#include "app/win32/browser.h"

#include "app/win32/text.h"

namespace vestrel::app::win32 {

namespace {

// The browser control: made afresh for each URL (its text), behind every other control of the window.
class Browser final : public Control {
public:
    using Control::Control;

    void create() override {
        if (!layout_.text.empty())
            navigate(std::string(layout_.text));
    }

    void set_text(const std::string& url) override { navigate(url); }

private:
    void navigate(const std::string& url) {
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
            hwnd_ = nullptr;
        }
        if (url.empty())
            return;
        hwnd_ = make_window({L"AtlAxWin"}, wide(url), host_.window());
        if (hwnd_ == nullptr) // no ATL: an empty box in its place, still holding the URL as its text
            hwnd_ = make_window({L"STATIC"}, wide(url), host_.window());
        if (hwnd_ == nullptr)
            return;
        mark_name();
        // Behind every other control: the labels and the button sit over the page.
        SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
};

} // namespace

void register_browser_host() {
    // No import library for atl.dll: bound at run time.
    HMODULE atl = LoadLibraryW(L"atl.dll");
    if (atl == nullptr)
        return;
    using Init = BOOL(WINAPI*)();
    if (auto init = reinterpret_cast<Init>(reinterpret_cast<void (*)()>(GetProcAddress(atl, "AtlAxWinInit"))))
        init();
}

std::unique_ptr<Control> make_browser(ControlHost& host, const ControlLayout& layout, int index) {
    return std::make_unique<Browser>(host, layout, index);
}

} // namespace vestrel::app::win32
