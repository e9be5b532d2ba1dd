// The Win32 desktop: the window thread's loops and job queue, and the windows' lives. Everything here runs
// on the window thread except Win32Desktop::post.
#include "app/win32/desktop.h"

#include "app/win32/browser.h"
#include "app/win32/browser_emulation.h"
#include "app/win32/display.h"
#include "app/win32/message_boxes.h"
#include "app/win32/settings_store.h"
#include "app/win32/text.h"
#include "app/win32/window.h"

#include <windows.h>
// after windows.h
#include <commdlg.h>
#include <knownfolders.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <deque>
#include <mutex>
#include <vector>

namespace vestrel::app {

using win32::Clock;
using win32::Window;

namespace {

constexpr wchar_t message_class[] = L"VestrelMessages";
constexpr UINT jobs_message = WM_APP + 1;
constexpr UINT_PTR jobs_timer = 1;
constexpr UINT_PTR appends_timer = 2;
// A batch of posted jobs yields to input and painting after this long.
constexpr auto job_batch_time = std::chrono::milliseconds(8);
// Appends are handed to the edit boxes for this long at a time; the rest goes on after input and painting.
constexpr auto append_time = std::chrono::milliseconds(5);

} // namespace

class Win32Desktop::Impl final : public win32::WindowHost {
public:
    Impl();
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // ---- WindowHost
    win32::Pictures& pictures() override { return pictures_; }
    const std::wstring& interface_face() const override { return face_; }
    void appends_waiting() override {
        // Inside a batch of jobs the batch's end hands them over, all at once.
        if (batch_depth_ == 0)
            flush_appends();
    }
    void window_destroyed(Window& window) override;

    // Makes a window and shows it; a window the system would not make stays with the destroyed ones, so its
    // presenter still gets a view that does nothing harmful. `before_shown` is called once the window exists,
    // before it shows.
    Window& open(const WindowLayout& layout, WindowEvents& events, HWND owner = nullptr,
                 const std::function<void(Window&)>& before_shown = {});
    // The windows still shown.
    const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
    // Frees the destroyed windows: only where no handler can still hold their views.
    void free_destroyed() { destroyed_.clear(); }
    // Handles one message the way every loop of the window thread does: Esc goes to the window's presenter.
    void dispatch(MSG& msg);
    void post(std::function<void()> job);
    void run_shutdown();
    void set_shutdown(std::function<void()> routine) { shutdown_ = std::move(routine); }
    win32::MessageBoxes& boxes() { return boxes_; }
    HWND window_of(WindowView* view) const;

private:
    static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void run_jobs();
    // Hands the edit boxes their pending appends until the time is spent; what is left goes on from a timer,
    // after input and painting.
    void flush_appends();

    // First made, last gone: the windows' pictures need GDI+ until the windows are gone.
    win32::Pictures pictures_;
    std::wstring face_ = win32::interface_face();
    win32::MessageBoxes boxes_{[this](WindowView* view) { return window_of(view); }};
    HWND messages_ = nullptr; // the message-only window that runs the posted jobs

    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
    bool signalled_ = false;    // a jobs message or timer is on its way
    bool continuation_ = false; // a jobs message posted for the rest of a batch
    int batch_depth_ = 0;

    std::function<void()> shutdown_;
    bool shut_down_ = false;
    bool ending_ = false; // the desktop is going: its windows' ends post no quit

    std::vector<std::unique_ptr<Window>> windows_;
    // Destroyed windows wait here until the window thread is back in its outermost loop: a presenter may
    // still hold a view on the stack of a nested loop (a login check inside the login window's pumped wait),
    // and every call on it must stay harmless until that handler has returned.
    std::vector<std::unique_ptr<Window>> destroyed_;
};

Win32Desktop::Impl::Impl() {
    Window::register_class();
    win32::register_control_classes();
    win32::request_current_document_mode(); // read by the browser control when the login window creates it
    win32::register_browser_host();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW mc{};
    mc.cbSize = sizeof mc;
    mc.lpfnWndProc = &Impl::message_proc;
    mc.hInstance = instance;
    mc.lpszClassName = message_class;
    RegisterClassExW(&mc);
    messages_ = CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

Win32Desktop::Impl::~Impl() {
    ending_ = true;
    // Each destroyed window leaves windows_ as it goes.
    std::vector<HWND> shown;
    for (const auto& window : windows_)
        shown.push_back(window->hwnd());
    for (HWND hwnd : shown)
        DestroyWindow(hwnd);
    windows_.clear();
    destroyed_.clear();
    if (messages_ != nullptr)
        DestroyWindow(messages_);
}

Window& Win32Desktop::Impl::open(const WindowLayout& layout, WindowEvents& events, HWND owner,
                                 const std::function<void(Window&)>& before_shown) {
    auto made = std::make_unique<Window>(*this, layout, events);
    Window& window = *made;
    if (!window.create(owner)) {
        destroyed_.push_back(std::move(made));
        return window;
    }
    windows_.push_back(std::move(made));
    if (before_shown)
        before_shown(window);
    window.open();
    return window;
}

void Win32Desktop::Impl::window_destroyed(Window& window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it)
        if (it->get() == &window) {
            destroyed_.push_back(std::move(*it));
            windows_.erase(it);
            break;
        }
    if (windows_.empty() && !ending_)
        PostQuitMessage(0);
}

HWND Win32Desktop::Impl::window_of(WindowView* view) const {
    for (const auto& window : windows_)
        if (static_cast<WindowView*>(window.get()) == view && !window->destroyed())
            return window->hwnd();
    return nullptr;
}

void Win32Desktop::Impl::dispatch(MSG& msg) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
        if (Window* w = Window::of(GetAncestor(msg.hwnd, GA_ROOT)); w != nullptr && !w->destroyed()) {
            // The presenter of the window that has the key.
            w->escape();
            return;
        }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32Desktop::Impl::post(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
    if (!signalled_) {
        signalled_ = true;
        PostMessageW(messages_, jobs_message, 0, 0);
    }
}

void Win32Desktop::Impl::run_shutdown() {
    if (shut_down_)
        return;
    shut_down_ = true;
    if (shutdown_)
        shutdown_();
}

LRESULT CALLBACK Win32Desktop::Impl::message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* desktop = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (desktop != nullptr && msg == WM_TIMER && wp == appends_timer) {
        KillTimer(hwnd, appends_timer);
        desktop->flush_appends();
        return 0;
    }
    if (desktop != nullptr && (msg == jobs_message || (msg == WM_TIMER && wp == jobs_timer))) {
        if (msg == WM_TIMER)
            KillTimer(hwnd, jobs_timer);
        desktop->run_jobs();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void Win32Desktop::Impl::run_jobs() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        continuation_ = false;
    }
    ++batch_depth_;
    const Clock::time_point start = Clock::now();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (jobs_.empty()) {
                signalled_ = false;
                break;
            }
            if (Clock::now() - start >= job_batch_time) {
                // Let input and painting in first: a timer message comes after them.
                SetTimer(messages_, jobs_timer, 1, nullptr);
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Should this job open a modal box or window, its loop carries on with the rest.
            if (!jobs_.empty() && !continuation_) {
                continuation_ = true;
                PostMessageW(messages_, jobs_message, 0, 0);
            }
        }
        job();
    }
    --batch_depth_;
    flush_appends();
}

void Win32Desktop::Impl::flush_appends() {
    const Clock::time_point deadline = Clock::now() + append_time;
    bool done = true;
    for (const auto& window : windows_)
        done = window->flush_appends(deadline) && done;
    if (!done)
        SetTimer(messages_, appends_timer, 1, nullptr);
}

// ---- Win32Desktop

Win32Desktop::Win32Desktop() {
    // Before any window of the process, GDI+'s included.
    win32::declare_dpi_awareness();
    OleInitialize(nullptr);
    impl_ = std::make_unique<Impl>();
}

Win32Desktop::~Win32Desktop() = default;

void Win32Desktop::set_shutdown_routine(std::function<void()> routine) {
    impl_->set_shutdown(std::move(routine));
}

int Win32Desktop::run_message_loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        impl_->dispatch(msg);
        // Back in the outermost loop: no handler is running, so no presenter holds a destroyed window's view.
        impl_->free_destroyed();
    }
    impl_->run_shutdown();
    return 0;
}

WindowView& Win32Desktop::open_window(const WindowLayout& layout, WindowEvents& events) {
    return impl_->open(layout, events);
}

namespace {

// A folder the system names (FOLDERID_...), or empty.
std::wstring known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr)
        out = path;
    CoTaskMemFree(path);
    return out;
}

} // namespace

std::optional<std::string> Win32Desktop::choose_save_path(WindowView* owner, const std::string& title,
                                                          const std::string& file_name) {
    // Room for a long path; the suggested name is cut to fit.
    std::wstring file(32768, L'\0');
    const std::wstring suggested = win32::wide(file_name);
    suggested.copy(file.data(), std::min(suggested.size(), file.size() - 1));
    const std::wstring caption = win32::wide(title);
    const std::wstring documents = known_folder(FOLDERID_Documents);
    static constexpr wchar_t filter[] = L"JSON (*.json)\0*.json\0所有文件 (*.*)\0*.*\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = impl_->window_of(owner);
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = documents.empty() ? nullptr : documents.c_str();
    dialog.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
    dialog.lpstrDefExt = L"json";
    dialog.Flags =
        OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog))
        return std::nullopt; // cancelled, or the dialog failed
    file.resize(wcsnlen(file.c_str(), file.size()));
    if (file.empty())
        return std::nullopt;
    return win32::narrow(file);
}

void Win32Desktop::run_modal(const WindowLayout& layout, WindowEvents& events, WindowView* owner) {
    HWND owner_window = impl_->window_of(owner);
    // The thread's other windows take no input while the modal window is open, as with a modal dialog. They
    // get it back right before the window goes, while it still shows: then the system activates the owner
    // and not a window of another program.
    std::vector<HWND> disabled;
    auto enable_again = [&disabled] {
        for (HWND h : disabled)
            if (IsWindow(h))
                EnableWindow(h, TRUE);
    };
    Window& window = impl_->open(layout, events, owner_window, [&](Window& made) {
        for (const auto& w : impl_->windows())
            if (w.get() != &made && !w->destroyed() && IsWindowEnabled(w->hwnd())) {
                EnableWindow(w->hwnd(), FALSE);
                disabled.push_back(w->hwnd());
            }
        made.set_before_destroy(enable_again);
    });
    bool quit = false;
    int quit_code = 0;
    MSG msg;
    while (window.shown()) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            quit_code = static_cast<int>(msg.wParam);
            break;
        }
        impl_->dispatch(msg);
    }
    // Left open by a quit: its later end must not call back into this frame.
    if (!window.destroyed())
        window.set_before_destroy(nullptr);
    enable_again();
    HWND back = owner_window != nullptr ? owner_window : (disabled.empty() ? nullptr : disabled.front());
    if (back != nullptr && IsWindow(back)) {
        SetActiveWindow(back);
        SetForegroundWindow(back);
    }
    if (quit)
        PostQuitMessage(quit_code);
}

SettingsStore& Win32Desktop::settings_store() {
    if (!settings_)
        settings_ = std::make_unique<win32::RegistrySettingsStore>();
    return *settings_;
}

std::string Win32Desktop::runs_folder() {
    const std::wstring local = known_folder(FOLDERID_LocalAppData);
    if (local.empty())
        return {};
    return win32::narrow(local + L"\\Vestrel\\runs");
}

MessageBoxes& Win32Desktop::message_boxes() {
    return impl_->boxes();
}

CookieStore& Win32Desktop::cookie_store() {
    return system_cookie_store();
}

void Win32Desktop::pumped_wait(int milliseconds) {
    const DWORD start = GetTickCount();
    const DWORD span = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= span)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, span - elapsed, QS_ALLINPUT);
        MSG msg;
        // Bounded by the time too: a control that keeps posting must not hold the wait past its end.
        while (GetTickCount() - start < span && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            impl_->dispatch(msg);
        }
    }
}

void Win32Desktop::end_program(int code) {
    impl_->run_shutdown();
    ExitProcess(static_cast<UINT>(code));
}

void Win32Desktop::post(std::function<void()> job) {
    impl_->post(std::move(job));
}

} // namespace vestrel::app
