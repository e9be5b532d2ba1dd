// The Win32 view of the desktop program. One window class for the three windows, one for picture boxes and
// a message-only window that runs the jobs posted from other threads. Everything here runs on the window
// thread except Win32Desktop::post.
#include "app/desktop_win32.h"

#include "app/browser_emulation_win32.h"
#include "app/pictures.h"

#include <windows.h>
// after windows.h
#include <objbase.h>
#include <ole2.h>
#include <shlwapi.h>

#include <gdiplus.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vestrel::app {

namespace {

using namespace Gdiplus::DllExports;
using Gdiplus::GpBitmap;
using Gdiplus::GpGraphics;
using Gdiplus::GpImage;

constexpr wchar_t window_class[] = L"VestrelWindow";
constexpr wchar_t picture_class[] = L"VestrelPicture";
constexpr wchar_t message_class[] = L"VestrelMessages";
constexpr UINT jobs_message = WM_APP + 1;
constexpr UINT_PTR jobs_timer = 1;
constexpr UINT_PTR layout_timer_base = 100; // + layout index
constexpr UINT_PTR animation_timer = 1;
// A batch of posted jobs yields to input and painting after this long.
constexpr auto job_batch_time = std::chrono::milliseconds(8);
// Appends go into an edit box a slice at a time: Wine's edit control measures every new line, and 25,000
// lines in one replacement hold the window thread for seconds.
constexpr auto append_time = std::chrono::milliseconds(5);
constexpr std::size_t slice_lines = 32, slice_chars = 8192;
constexpr UINT_PTR appends_timer = 2;
using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view text) {
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring window_text(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring out(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, out.data(), n + 1);
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

// Functions newer than the Windows version the program builds for, looked up at run time.
template <typename F>
F user32_function(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

void declare_dpi_awareness() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using SetAware = BOOL(WINAPI*)();
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
    if (auto set = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
        if (set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
            set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))
            return;
    }
    if (auto set = user32_function<SetAware>("SetProcessDPIAware"))
        set();
}

int screen_dpi() {
    using GetSystemDpi = UINT(WINAPI*)();
    if (auto get = user32_function<GetSystemDpi>("GetDpiForSystem"))
        return static_cast<int>(get());
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

int window_dpi(HWND hwnd) {
    using GetWindowDpi = UINT(WINAPI*)(HWND);
    if (auto get = user32_function<GetWindowDpi>("GetDpiForWindow")) {
        UINT dpi = get(hwnd);
        if (dpi > 0)
            return static_cast<int>(dpi);
    }
    return screen_dpi();
}

int CALLBACK font_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM present) {
    *reinterpret_cast<bool*>(present) = true;
    return 0;
}

// The first of these faces that the system has: one that holds the windows' Chinese texts.
std::wstring font_face() {
    static const std::wstring face = [] {
        const wchar_t* faces[] = {L"Microsoft YaHei UI",  L"Microsoft YaHei",  L"SimSun",
                                  L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback"};
        HDC dc = GetDC(nullptr);
        std::wstring found = L"MS Shell Dlg 2";
        for (const wchar_t* f : faces) {
            LOGFONTW lf{};
            lf.lfCharSet = DEFAULT_CHARSET;
            lstrcpynW(lf.lfFaceName, f, LF_FACESIZE);
            bool present = false;
            EnumFontFamiliesExW(dc, &lf, font_found, reinterpret_cast<LPARAM>(&present), 0);
            if (present) {
                found = f;
                break;
            }
        }
        ReleaseDC(nullptr, dc);
        return found;
    }();
    return face;
}

// ---- Pictures: decoded once by GDI+ and kept for the process (few, small, built in).

struct Decoded {
    GpBitmap* bitmap = nullptr;
    IStream* stream = nullptr; // GDI+ reads from it for the bitmap's whole life
    UINT width = 0, height = 0;
    UINT frames = 1;       // frames of a multi-frame image (GIF)
    UINT strip_frames = 1; // frames side by side, left to right, in one image
};

Decoded decode(Picture picture, std::span<const std::uint8_t> bytes) {
    Decoded d;
    if (bytes.empty())
        return d;
    d.stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    if (d.stream == nullptr || GdipCreateBitmapFromStream(d.stream, &d.bitmap) != Gdiplus::Ok) {
        d.bitmap = nullptr;
        return d;
    }
    GdipGetImageWidth(d.bitmap, &d.width);
    GdipGetImageHeight(d.bitmap, &d.height);
    UINT dimensions = 0;
    if (GdipImageGetFrameDimensionsCount(d.bitmap, &dimensions) == Gdiplus::Ok && dimensions > 0) {
        GUID id;
        if (GdipImageGetFrameDimensionsList(d.bitmap, &id, 1) == Gdiplus::Ok) {
            UINT count = 1;
            if (GdipImageGetFrameCount(d.bitmap, &id, &count) == Gdiplus::Ok && count > 1)
                d.frames = count;
        }
    }
    if (d.frames == 1)
        d.strip_frames = static_cast<UINT>(strip_frame_count(picture, static_cast<int>(d.width)));
    return d;
}

const Decoded& decoded(Picture picture) {
    static PictureCache<Decoded> cache(decode);
    return cache[picture];
}

// Draws a picture into box, with its proportions kept: an animation fills the box as far as they allow; a
// still picture keeps its size (scaled by the DPI) unless it is larger than the box, when it is scaled down
// to fit.
void draw_picture(HDC dc, const RECT& box, Picture picture, int frame, int dpi) {
    const Decoded& d = decoded(picture);
    if (d.bitmap == nullptr || d.width == 0 || d.height == 0)
        return;
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(dc, &g) != Gdiplus::Ok)
        return;
    GdipSetInterpolationMode(g, Gdiplus::InterpolationModeHighQualityBicubic);
    GdipSetPixelOffsetMode(g, Gdiplus::PixelOffsetModeHighQuality);
    int box_w = box.right - box.left, box_h = box.bottom - box.top;
    int src_w = static_cast<int>(d.width / d.strip_frames), src_h = static_cast<int>(d.height);
    int src_x = 0;
    if (d.frames > 1) {
        GUID time_dimension = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
        GdipImageSelectActiveFrame(d.bitmap, &time_dimension, static_cast<UINT>(frame) % d.frames);
    } else if (d.strip_frames > 1) {
        src_x = (frame % static_cast<int>(d.strip_frames)) * src_w;
    }
    // A still picture is drawn at its size scaled by the DPI; an animation fills the box anyway.
    const bool animation = d.frames > 1 || d.strip_frames > 1;
    const Area place =
        fit_picture({box.left, box.top, box_w, box_h}, animation ? src_w : MulDiv(src_w, dpi, 96),
                    animation ? src_h : MulDiv(src_h, dpi, 96), animation);
    GdipDrawImageRectRectI(g, d.bitmap, place.left, place.top, place.width, place.height, src_x, 0, src_w,
                           src_h, Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
    GdipDeleteGraphics(g);
}

int frame_count(Picture picture) {
    const Decoded& d = decoded(picture);
    return static_cast<int>(d.frames > 1 ? d.frames : d.strip_frames);
}

// ---- One control.

struct Control {
    const ControlLayout* layout = nullptr;
    int index = 0;
    HWND hwnd = nullptr;
    int left = 0, top = 0; // current place at 96 DPI (move changes it)
    Picture picture = Picture::none;
    bool running_timer = false;
    std::wstring pending; // appends not yet handed to the edit box, from pending_from on
    std::size_t pending_from = 0;
};

class Win32Window;
Win32Window* window_of(HWND hwnd);

} // namespace

struct Win32Desktop::Impl {
    Win32Desktop* owner = nullptr;
    HWND messages = nullptr;
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool signalled = false;    // a jobs message or timer is on its way
    bool continuation = false; // a jobs message posted for the rest of a batch
    std::function<void()> shutdown;
    bool shut_down = false;
    std::vector<Win32Window*> windows;
    // Destroyed windows, kept until the desktop goes: a presenter may still hold its view on the stack of a
    // nested loop (a login check inside the login window's pumped wait), and every call on it must stay
    // harmless. A process opens a handful of windows.
    std::vector<Win32Window*> dead;
    int batch_depth = 0;
    ULONG_PTR gdiplus_token = 0;

    class Boxes : public MessageBoxes {
    public:
        BoxAnswer show(WindowView* owner, const std::string& text, const std::string& title,
                       BoxStyle style) override;
    } boxes;

    void run_jobs();
    // Hands the edit boxes their pending appends until the time is spent; what is left goes on from a
    // timer, after input and painting.
    void flush_appends();
    void reap();
    void run_shutdown() {
        if (shut_down)
            return;
        shut_down = true;
        if (shutdown)
            shutdown();
    }
    // Handles one message the way every loop of the window thread does: Esc goes to the window's presenter.
    void dispatch(MSG& msg);
};

namespace {

Win32Desktop::Impl* the_desktop = nullptr;

class Win32Window final : public WindowView {
public:
    Win32Window(Win32Desktop::Impl& desktop, const WindowLayout& layout, WindowEvents& events)
        : desktop_(desktop), layout_(layout), events_(events) {}

    bool create() {
        dpi_ = screen_dpi();
        DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
        hwnd_ = CreateWindowExW(0, window_class, wide(layout_.title).c_str(), style, scale(layout_.left),
                                scale(layout_.top), scale(layout_.width), scale(layout_.height), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
        if (hwnd_ == nullptr)
            return false;
        int actual = window_dpi(hwnd_);
        if (actual != dpi_) {
            dpi_ = actual;
            SetWindowPos(hwnd_, nullptr, scale(layout_.left), scale(layout_.top), scale(layout_.width),
                         scale(layout_.height), SWP_NOZORDER | SWP_NOACTIVATE);
        }
        make_font();
        controls_.resize(layout_.controls.size());
        for (std::size_t i = 0; i < layout_.controls.size(); ++i)
            create_control(static_cast<int>(i));
        return true;
    }

    HWND hwnd() const { return hwnd_; }
    bool destroyed() const { return destroyed_; }

    // Shows the window, then hands it to its presenter; a first activation that came meanwhile is handed on
    // after `created`, so the presenter always sees created first.
    void open() {
        ShowWindow(hwnd_, SW_SHOW);
        UpdateWindow(hwnd_);
        events_.created(*this);
        created_ = true;
        if (!destroyed_ && activated_ && !first_activation_sent_) {
            first_activation_sent_ = true;
            events_.first_activated();
        }
    }

    // ---- WindowView

    void set_text(std::string_view name, const std::string& text) override {
        Control* c = find(name);
        if (c == nullptr)
            return;
        c->pending.clear();
        c->pending_from = 0;
        if (c->layout->kind == ControlKind::browser) {
            navigate(*c, text);
            return;
        }
        if (c->hwnd != nullptr)
            SetWindowTextW(c->hwnd, wide(text).c_str());
    }

    std::string text(std::string_view name) override {
        Control* c = find(name);
        if (c == nullptr || c->hwnd == nullptr)
            return {};
        flush(*c, Clock::time_point::max());
        return narrow(window_text(c->hwnd));
    }

    void append_text(std::string_view name, const std::string& text) override {
        Control* c = find(name);
        if (c == nullptr || c->hwnd == nullptr)
            return;
        c->pending += wide(text);
        if (desktop_.batch_depth == 0)
            desktop_.flush_appends();
    }

    void set_visible(std::string_view name, bool visible) override {
        if (Control* c = find(name); c != nullptr && c->hwnd != nullptr)
            ShowWindow(c->hwnd, visible ? SW_SHOWNA : SW_HIDE);
    }

    void set_enabled(std::string_view name, bool enabled) override {
        if (Control* c = find(name); c != nullptr && c->hwnd != nullptr)
            EnableWindow(c->hwnd, enabled ? TRUE : FALSE);
    }

    void move(std::string_view name, int left, int top) override {
        Control* c = find(name);
        if (c == nullptr || c->hwnd == nullptr)
            return;
        c->left = left;
        c->top = top;
        SetWindowPos(c->hwnd, nullptr, scale(left), scale(top), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void set_picture(std::string_view name, Picture picture) override {
        Control* c = find(name);
        if (c == nullptr || c->hwnd == nullptr)
            return;
        c->picture = picture;
        SetPropW(c->hwnd, picture_frame_property, nullptr);
        SetPropW(c->hwnd, picture_property,
                 reinterpret_cast<HANDLE>(static_cast<INT_PTR>(static_cast<int>(picture) + 1)));
        if (c->layout->kind == ControlKind::picture_box && frame_count(picture) > 1)
            SetTimer(c->hwnd, animation_timer, animation_frame_ms, nullptr);
        InvalidateRect(c->hwnd, nullptr, TRUE);
    }

    bool is_checked(std::string_view name) override {
        Control* c = find(name);
        return c != nullptr && c->hwnd != nullptr && SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }

    void set_timer(std::string_view name, int period_ms) override {
        Control* c = find(name);
        if (c == nullptr)
            return;
        UINT_PTR id = layout_timer_base + static_cast<UINT_PTR>(c->index);
        if (period_ms > 0) {
            SetTimer(hwnd_, id, static_cast<UINT>(period_ms), nullptr);
            c->running_timer = true;
        } else if (c->running_timer) {
            KillTimer(hwnd_, id);
            c->running_timer = false;
        }
    }

    void close() override {
        if (!destroyed_) {
            closing_by_presenter_ = true;
            DestroyWindow(hwnd_);
        }
    }

    // ---- Messages

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_COMMAND:
            if (HIWORD(wp) == BN_CLICKED && lp != 0) {
                int index = static_cast<int>(LOWORD(wp)) - first_control_id;
                if (index >= 0 && index < static_cast<int>(controls_.size())) {
                    ControlKind kind = controls_[static_cast<std::size_t>(index)].layout->kind;
                    if (kind == ControlKind::button || kind == ControlKind::picture_button ||
                        kind == ControlKind::check_box)
                        events_.clicked(controls_[static_cast<std::size_t>(index)].layout->name);
                }
            }
            return 0;
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            int index = static_cast<int>(item->CtlID) - first_control_id;
            if (index >= 0 && index < static_cast<int>(controls_.size()))
                draw_picture_button(controls_[static_cast<std::size_t>(index)], *item);
            return TRUE;
        }
        case WM_TIMER: {
            if (wp >= layout_timer_base && wp < layout_timer_base + controls_.size())
                events_.timer_elapsed(controls_[wp - layout_timer_base].layout->name);
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) {
                activated_ = true;
                if (created_ && !first_activation_sent_) {
                    first_activation_sent_ = true;
                    events_.first_activated();
                }
            }
            break;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wp);
            auto* r = reinterpret_cast<RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            make_font();
            for (Control& c : controls_)
                place(c);
            return 0;
        }
        case WM_CLOSE:
            if (!closing_by_presenter_)
                events_.closing();
            if (!destroyed_) {
                closing_by_presenter_ = true;
                DestroyWindow(hwnd_);
            }
            return 0;
        case WM_NCDESTROY:
            destroyed_ = true;
            hwnd_gone();
            break;
        default:
            break;
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

    void escape() { events_.escape_pressed(); }

    // False when appends are left for later.
    bool flush_appends(Clock::time_point deadline) {
        bool done = true;
        for (Control& c : controls_)
            if (!c.pending.empty())
                done = flush(c, deadline) && done;
        return done;
    }

    ~Win32Window() override {
        if (font_ != nullptr)
            DeleteObject(font_);
    }

    HWND hwnd_ = nullptr;

private:
    int scale(int v) const { return MulDiv(v, dpi_, 96); }

    Control* find(std::string_view name) {
        for (Control& c : controls_)
            if (c.layout->name == name)
                return &c;
        return nullptr;
    }

    void make_font() {
        HFONT old = font_;
        font_ = CreateFontW(-MulDiv(9, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                            font_face().c_str());
        for (Control& c : controls_)
            if (c.hwnd != nullptr)
                SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        if (old != nullptr)
            DeleteObject(old);
    }

    HWND parent_of(const ControlLayout& layout) {
        if (!layout.parent.empty())
            if (Control* group = find(layout.parent); group != nullptr && group->hwnd != nullptr)
                return group->hwnd;
        return hwnd_;
    }

    void place(Control& c) {
        if (c.hwnd == nullptr)
            return;
        SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        SetWindowPos(c.hwnd, nullptr, scale(c.left), scale(c.top), scale(c.layout->width),
                     scale(c.layout->height), SWP_NOZORDER | SWP_NOACTIVATE);
        clip_to_drawn_area(c);
    }

    // A control that draws in part of its rectangle only (the layout's places overlap there) gets that part
    // as its window region: outside it, the window beside it or its group box shows, and takes the clicks.
    void clip_to_drawn_area(Control& c) {
        const Area& d = c.layout->drawn;
        if (d.empty())
            return;
        SetWindowRgn(
            c.hwnd,
            CreateRectRgn(scale(d.left), scale(d.top), scale(d.left + d.width), scale(d.top + d.height)),
            TRUE);
    }

    void create_control(int index) {
        Control& c = controls_[static_cast<std::size_t>(index)];
        const ControlLayout& l = layout_.controls[static_cast<std::size_t>(index)];
        c.layout = &l;
        c.index = index;
        c.left = l.left;
        c.top = l.top;
        const wchar_t* cls = L"STATIC";
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (l.hidden ? 0 : WS_VISIBLE);
        DWORD ex = 0;
        switch (l.kind) {
        case ControlKind::timer:
            if (l.period_ms > 0)
                set_timer(l.name, l.period_ms);
            return;
        case ControlKind::browser:
            if (!l.text.empty())
                navigate(c, std::string(l.text));
            return;
        case ControlKind::label:
            // A caption one line high stays on its line (clipped at the right in a wider font) rather than
            // wrapping into the control below; a taller label wraps.
            style |= (l.height < 30 ? SS_LEFTNOWORDWRAP : SS_LEFT) | SS_NOPREFIX;
            break;
        case ControlKind::button:
            cls = L"BUTTON";
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        case ControlKind::picture_button:
            cls = L"BUTTON";
            style |= BS_OWNERDRAW | WS_TABSTOP;
            break;
        case ControlKind::check_box:
            cls = L"BUTTON";
            style |= BS_AUTOCHECKBOX | WS_TABSTOP;
            break;
        case ControlKind::group_box:
            cls = L"BUTTON";
            style |= BS_GROUPBOX | WS_CLIPCHILDREN;
            break;
        case ControlKind::picture_box:
            cls = picture_class;
            break;
        case ControlKind::edit_integer:
            cls = L"EDIT";
            style |= ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP;
            ex = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::edit_log:
            cls = L"EDIT";
            style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL;
            ex = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::edit_output:
            cls = L"EDIT";
            style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL;
            ex = WS_EX_CLIENTEDGE;
            break;
        }
        c.hwnd = CreateWindowExW(ex, cls, wide(l.text).c_str(), style, scale(l.left), scale(l.top),
                                 scale(l.width), scale(l.height), parent_of(l),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(first_control_id + index)),
                                 GetModuleHandleW(nullptr), nullptr);
        if (c.hwnd == nullptr)
            return;
        SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        clip_to_drawn_area(c);
        SetPropW(c.hwnd, control_name_property,
                 reinterpret_cast<HANDLE>(static_cast<INT_PTR>(GlobalAddAtomW(wide(l.name).c_str()))));
        if (l.kind == ControlKind::edit_log || l.kind == ControlKind::edit_output)
            SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0); // the largest the control takes
        if (l.kind == ControlKind::group_box)
            forward_group_messages(c.hwnd);
        if (l.picture != Picture::none)
            set_picture(l.name, l.picture);
    }

    // The group box is the parent of its rows; what they send their parent goes on to the window.
    static LRESULT CALLBACK group_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto original = reinterpret_cast<WNDPROC>(GetPropW(hwnd, L"vestrel.groupproc"));
        switch (msg) {
        case WM_COMMAND:
        case WM_DRAWITEM:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wp, lp);
        case WM_ERASEBKGND: {
            // A group box leaves its inside to its parent, but here it is the parent of its rows: fill it
            // with the window's static-control brush (the skin's when one is attached), or a row that moves
            // or hides leaves its picture behind.
            HWND root = GetAncestor(hwnd, GA_ROOT);
            auto brush = reinterpret_cast<HBRUSH>(
                SendMessageW(root, WM_CTLCOLORSTATIC, wp, reinterpret_cast<LPARAM>(hwnd)));
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r,
                     brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
            RemovePropW(hwnd, L"vestrel.groupproc");
            break;
        default:
            break;
        }
        return CallWindowProcW(original, hwnd, msg, wp, lp);
    }

    static void forward_group_messages(HWND group) {
        auto original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(group, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&group_proc)));
        SetPropW(group, L"vestrel.groupproc", reinterpret_cast<HANDLE>(original));
    }

    // The browser control: the system's WebBrowser hosted by ATL, made afresh for each URL.
    void navigate(Control& c, const std::string& url) {
        if (c.hwnd != nullptr) {
            DestroyWindow(c.hwnd);
            c.hwnd = nullptr;
        }
        if (url.empty())
            return;
        const ControlLayout& l = *c.layout;
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (l.hidden ? 0 : WS_VISIBLE);
        HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(first_control_id + c.index));
        c.hwnd =
            CreateWindowExW(0, L"AtlAxWin", wide(url).c_str(), style, scale(c.left), scale(c.top),
                            scale(l.width), scale(l.height), hwnd_, id, GetModuleHandleW(nullptr), nullptr);
        if (c.hwnd == nullptr) // no ATL: an empty box in its place, still holding the URL as its text
            c.hwnd = CreateWindowExW(0, L"STATIC", wide(url).c_str(), style, scale(c.left), scale(c.top),
                                     scale(l.width), scale(l.height), hwnd_, id, GetModuleHandleW(nullptr),
                                     nullptr);
        if (c.hwnd == nullptr)
            return;
        SetPropW(c.hwnd, control_name_property,
                 reinterpret_cast<HANDLE>(static_cast<INT_PTR>(GlobalAddAtomW(wide(l.name).c_str()))));
        // Behind every other control: the labels and the button sit over the page.
        SetWindowPos(c.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    void draw_picture_button(Control& c, const DRAWITEMSTRUCT& item) {
        RECT r = item.rcItem;
        bool pressed = (item.itemState & ODS_SELECTED) != 0;
        DrawFrameControl(item.hDC, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
        InflateRect(&r, -2, -2);
        if (pressed)
            OffsetRect(&r, 1, 1);
        draw_picture(item.hDC, r, c.picture, 0, dpi_);
        if ((item.itemState & ODS_FOCUS) != 0) {
            RECT f = item.rcItem;
            InflateRect(&f, -3, -3);
            DrawFocusRect(item.hDC, &f);
        }
    }

    // Hands an edit box its pending appends at the end of its text, a slice of whole lines at a time, until
    // the deadline has passed; true when nothing is left.
    bool flush(Control& c, Clock::time_point deadline) {
        if (c.hwnd == nullptr) {
            c.pending.clear();
            c.pending_from = 0;
        }
        std::wstring slice;
        while (c.pending_from < c.pending.size()) {
            std::size_t end = c.pending_from;
            for (std::size_t lines = 0; lines < slice_lines && end < c.pending.size(); ++lines) {
                std::size_t line_end = c.pending.find(L'\n', end);
                end = line_end == std::wstring::npos ? c.pending.size() : line_end + 1;
            }
            end = std::min(end, c.pending_from + slice_chars);
            slice.assign(c.pending, c.pending_from, end - c.pending_from);
            int length = GetWindowTextLengthW(c.hwnd);
            SendMessageW(c.hwnd, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
            SendMessageW(c.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(slice.c_str()));
            c.pending_from = end;
            if (Clock::now() >= deadline)
                break;
        }
        if (c.pending_from < c.pending.size())
            return false;
        c.pending.clear();
        c.pending_from = 0;
        return true;
    }

    void hwnd_gone();

    Win32Desktop::Impl& desktop_;
    const WindowLayout& layout_;
    WindowEvents& events_;
    std::vector<Control> controls_;
    HFONT font_ = nullptr;
    int dpi_ = 96;
    bool created_ = false, activated_ = false, first_activation_sent_ = false;
    bool closing_by_presenter_ = false, destroyed_ = false;
};

Win32Window* window_of(HWND hwnd) {
    if (hwnd == nullptr)
        return nullptr;
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (lstrcmpW(cls, window_class) != 0)
        return nullptr;
    return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void Win32Window::hwnd_gone() {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    auto& list = desktop_.windows;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == this) {
            list.erase(it);
            break;
        }
    desktop_.dead.push_back(this);
    for (Control& c : controls_)
        c.hwnd = nullptr; // gone with their window
    if (list.empty())
        PostQuitMessage(0);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* window = static_cast<Win32Window*>(create->lpCreateParams);
        window->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return window->handle(msg, wp, lp);
}

// A picture box: paints the picture its window properties name, and advances an animation's frame.
LRESULT CALLBACK picture_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // The picture goes whole into the part of the box the box draws in (its window region, if any).
        RECT r;
        int region = GetWindowRgnBox(hwnd, &r);
        if (region == ERROR || region == NULLREGION)
            GetClientRect(hwnd, &r);
        auto picture = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(hwnd, picture_property))) - 1;
        auto frame = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(hwnd, picture_frame_property)));
        if (picture > 0)
            draw_picture(dc, r, static_cast<Picture>(picture), frame, window_dpi(hwnd));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_TIMER:
        if (wp == animation_timer) {
            auto picture = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(hwnd, picture_property))) - 1;
            int frames = picture > 0 ? frame_count(static_cast<Picture>(picture)) : 1;
            if (frames <= 1) {
                KillTimer(hwnd, animation_timer);
                return 0;
            }
            auto frame = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(hwnd, picture_frame_property)));
            SetPropW(hwnd, picture_frame_property,
                     reinterpret_cast<HANDLE>(static_cast<INT_PTR>((frame + 1) % frames)));
            if (IsWindowVisible(hwnd))
                InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        KillTimer(hwnd, animation_timer);
        RemovePropW(hwnd, picture_property);
        RemovePropW(hwnd, picture_frame_property);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (the_desktop != nullptr && msg == WM_TIMER && wp == appends_timer) {
        KillTimer(hwnd, appends_timer);
        the_desktop->flush_appends();
        return 0;
    }
    if (the_desktop != nullptr && (msg == jobs_message || (msg == WM_TIMER && wp == jobs_timer))) {
        if (msg == WM_TIMER)
            KillTimer(hwnd, jobs_timer);
        the_desktop->run_jobs();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_classes() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = window_class;
    RegisterClassExW(&wc);

    WNDCLASSEXW pc{};
    pc.cbSize = sizeof pc;
    pc.lpfnWndProc = picture_proc;
    pc.hInstance = instance;
    pc.hCursor = wc.hCursor;
    pc.lpszClassName = picture_class;
    RegisterClassExW(&pc);

    WNDCLASSEXW mc{};
    mc.cbSize = sizeof mc;
    mc.lpfnWndProc = message_proc;
    mc.hInstance = instance;
    mc.lpszClassName = message_class;
    RegisterClassExW(&mc);
}

// The browser control's host window class, from atl.dll (no import library: bound at run time).
void register_browser_host() {
    HMODULE atl = LoadLibraryW(L"atl.dll");
    if (atl == nullptr)
        return;
    using Init = BOOL(WINAPI*)();
    if (auto init = reinterpret_cast<Init>(reinterpret_cast<void (*)()>(GetProcAddress(atl, "AtlAxWinInit"))))
        init();
}

} // namespace

namespace {

// The box being opened over its window, for the hook that places it (window thread only; a box opens one at
// a time, and a nested one replaces the outer's place before the outer shows).
HHOOK placing_hook = nullptr;
HWND placing_over = nullptr;

// Centres a message box over the window it belongs to as the box is activated, kept on that window's
// monitor; the system would centre it on the screen.
LRESULT CALLBACK place_box(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_ACTIVATE && placing_over != nullptr) {
        auto box = reinterpret_cast<HWND>(wp);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0) {
            RECT over{}, own{};
            GetWindowRect(placing_over, &over);
            GetWindowRect(box, &own);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(placing_over, MONITOR_DEFAULTTONEAREST), &monitor);
            const RECT& area = monitor.rcWork;
            const int w = own.right - own.left, h = own.bottom - own.top;
            int x = (over.left + over.right - w) / 2, y = (over.top + over.bottom - h) / 2;
            x = std::max<int>(area.left, std::min<int>(x, area.right - w));
            y = std::max<int>(area.top, std::min<int>(y, area.bottom - h));
            SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            placing_over = nullptr;
        }
    }
    return CallNextHookEx(placing_hook, code, wp, lp);
}

} // namespace

BoxAnswer Win32Desktop::Impl::Boxes::show(WindowView* owner, const std::string& text,
                                          const std::string& title, BoxStyle style) {
    UINT flags = style == BoxStyle::ok_cancel ? MB_OKCANCEL | MB_ICONQUESTION
                 : style == BoxStyle::error   ? MB_OK | MB_ICONERROR
                                              : MB_OK | MB_ICONINFORMATION;
    // Owned by the window it belongs to, and over it.
    auto* window = static_cast<Win32Window*>(owner);
    HWND hwnd = window != nullptr && !window->destroyed() ? window->hwnd() : GetActiveWindow();
    HHOOK outer = placing_hook;
    if (hwnd != nullptr) {
        placing_over = hwnd;
        placing_hook = SetWindowsHookExW(WH_CBT, place_box, nullptr, GetCurrentThreadId());
    }
    int answer = MessageBoxW(hwnd, wide(text).c_str(), wide(title).c_str(), flags);
    if (placing_hook != outer) {
        UnhookWindowsHookEx(placing_hook);
        placing_hook = outer;
    }
    placing_over = nullptr;
    if (style == BoxStyle::ok_cancel)
        return answer == IDOK ? BoxAnswer::ok : BoxAnswer::cancel;
    return BoxAnswer::ok;
}

void Win32Desktop::Impl::run_jobs() {
    {
        std::lock_guard<std::mutex> guard(lock);
        continuation = false;
    }
    ++batch_depth;
    Clock::time_point start = Clock::now();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (jobs.empty()) {
                signalled = false;
                break;
            }
            if (Clock::now() - start >= job_batch_time) {
                // Let input and painting in first: a timer message comes after them.
                SetTimer(messages, jobs_timer, 1, nullptr);
                break;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
            // Should this job open a modal box or window, its loop carries on with the rest.
            if (!jobs.empty() && !continuation) {
                continuation = true;
                PostMessageW(messages, jobs_message, 0, 0);
            }
        }
        job();
    }
    --batch_depth;
    flush_appends();
}

void Win32Desktop::Impl::flush_appends() {
    Clock::time_point deadline = Clock::now() + append_time;
    bool done = true;
    for (Win32Window* w : windows)
        done = w->flush_appends(deadline) && done;
    if (!done)
        SetTimer(messages, appends_timer, 1, nullptr);
}

void Win32Desktop::Impl::reap() {
    std::vector<Win32Window*> gone;
    gone.swap(dead);
    for (Win32Window* w : gone)
        delete w;
}

void Win32Desktop::Impl::dispatch(MSG& msg) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
        if (Win32Window* w = window_of(GetAncestor(msg.hwnd, GA_ROOT)); w != nullptr && !w->destroyed()) {
            // The presenter of the window that has the key.
            w->escape();
            return;
        }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

Win32Desktop::Win32Desktop() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    the_desktop = impl_.get();
    declare_dpi_awareness();
    OleInitialize(nullptr);
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&impl_->gdiplus_token, &input, nullptr);
    register_classes();
    request_current_document_mode(); // read by the browser control when the login window creates it
    register_browser_host();
    impl_->messages = CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
}

Win32Desktop::~Win32Desktop() {
    impl_->reap();
    the_desktop = nullptr;
}

void Win32Desktop::set_shutdown_routine(std::function<void()> routine) {
    impl_->shutdown = std::move(routine);
}

int Win32Desktop::run_message_loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        impl_->dispatch(msg);
    impl_->run_shutdown();
    return 0;
}

WindowView& Win32Desktop::open_window(const WindowLayout& layout, WindowEvents& events) {
    auto* window = new Win32Window(*impl_, layout, events);
    if (!window->create()) {
        // Nothing to show: the presenter still gets a view that does nothing harmful.
        impl_->dead.push_back(window);
        return *window;
    }
    impl_->windows.push_back(window);
    window->open();
    return *window;
}

void Win32Desktop::run_modal(const WindowLayout& layout, WindowEvents& events) {
    // Disable the thread's other windows, as a modal dialog does, and run a loop of our own until it closes.
    std::vector<HWND> disabled;
    for (Win32Window* w : impl_->windows)
        if (!w->destroyed() && IsWindowEnabled(w->hwnd())) {
            EnableWindow(w->hwnd(), FALSE);
            disabled.push_back(w->hwnd());
        }
    Win32Window& window = static_cast<Win32Window&>(open_window(layout, events));
    HWND modal = window.hwnd();
    bool quit = false;
    int quit_code = 0;
    MSG msg;
    while (IsWindow(modal) && window_of(modal) == &window) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            quit_code = static_cast<int>(msg.wParam);
            break;
        }
        impl_->dispatch(msg);
    }
    for (HWND h : disabled)
        if (IsWindow(h))
            EnableWindow(h, TRUE);
    if (!disabled.empty() && IsWindow(disabled.front()))
        SetActiveWindow(disabled.front());
    if (quit)
        PostQuitMessage(quit_code);
}

MessageBoxes& Win32Desktop::message_boxes() {
    return impl_->boxes;
}

CookieStore& Win32Desktop::cookie_store() {
    return system_cookie_store();
}

void Win32Desktop::pumped_wait(int milliseconds) {
    DWORD start = GetTickCount();
    DWORD span = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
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
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->jobs.push_back(std::move(job));
    if (!impl_->signalled) {
        impl_->signalled = true;
        PostMessageW(impl_->messages, jobs_message, 0, 0);
    }
}

} // namespace vestrel::app
