#include "app/gui_driver_win32.h"

#include "app/win32/window_properties.h"
#include "web/cookie_store.h"
#include "web/http_request.h"

#include <algorithm>

namespace vestrel::testing {

namespace {

using app::win32::control_name_property;
using app::win32::picture_property;
using app::win32::window_class;

bool has_class(HWND hwnd, const wchar_t* cls) {
    wchar_t buf[64] = {};
    GetClassNameW(hwnd, buf, 64);
    return lstrcmpiW(buf, cls) == 0;
}

DWORD process_of(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

struct Search {
    std::wstring title;
    const wchar_t* cls;
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK search_top(HWND hwnd, LPARAM p) {
    auto& s = *reinterpret_cast<Search*>(p);
    if (!has_class(hwnd, s.cls) || (s.process != 0 && process_of(hwnd) != s.process))
        return TRUE;
    // Only a window that shows: a window is found once its controls exist.
    if (!IsWindowVisible(hwnd) || (s.cls == window_class && narrow(s.title) != text_of(hwnd)))
        return TRUE;
    s.found = hwnd;
    return FALSE;
}

HWND search(const wchar_t* cls, const std::string& title, int timeout_ms, DWORD process) {
    DWORD start = GetTickCount();
    for (;;) {
        Search s{wide(title), cls, process};
        EnumWindows(search_top, reinterpret_cast<LPARAM>(&s));
        if (s.found != nullptr || static_cast<int>(GetTickCount() - start) >= timeout_ms)
            return s.found;
        Sleep(20);
    }
}

BOOL CALLBACK collect(HWND hwnd, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(hwnd);
    return TRUE;
}

} // namespace

std::string text_of(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::wstring buf(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buf.data()),
                             SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    buf.resize(std::min<std::size_t>(got, length));
    return narrow(buf);
}

HWND find_window(const std::string& title, int timeout_ms, DWORD process) {
    return search(window_class, title, timeout_ms, process);
}

std::vector<ControlInfo> controls(HWND window) {
    std::vector<HWND> all;
    EnumChildWindows(window, collect, reinterpret_cast<LPARAM>(&all));
    std::vector<ControlInfo> out;
    for (HWND h : all) {
        ControlInfo c;
        c.hwnd = h;
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        c.cls = narrow(cls);
        c.id = GetDlgCtrlID(h);
        if (auto atom = static_cast<ATOM>(reinterpret_cast<INT_PTR>(GetPropW(h, control_name_property)))) {
            wchar_t name[256] = {};
            GlobalGetAtomNameW(atom, name, 256);
            c.name = narrow(name);
        }
        c.text = text_of(h);
        GetWindowRect(h, &c.rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&c.rect), 2);
        LONG style = GetWindowLongW(h, GWL_STYLE);
        c.visible = (style & WS_VISIBLE) != 0;
        c.enabled = (style & WS_DISABLED) == 0;
        c.picture = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(h, picture_property))) - 1;
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<ControlInfo> control(HWND window, const std::string& name_or_text) {
    auto all = controls(window);
    for (auto& c : all)
        if (c.name == name_or_text)
            return c;
    for (auto& c : all)
        if (c.text == name_or_text)
            return c;
    return std::nullopt;
}

RECT outer_rect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

bool click(HWND window, const std::string& name_or_text) {
    auto c = control(window, name_or_text);
    if (!c)
        return false;
    PostMessageW(c->hwnd, BM_CLICK, 0, 0);
    return true;
}

bool set_text(HWND window, const std::string& name_or_text, const std::string& text) {
    auto c = control(window, name_or_text);
    if (!c)
        return false;
    std::wstring w = wide(text);
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(c->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG,
                               5000, &ignored) != 0;
}

void close_window(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

void press_escape(HWND window) {
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(window, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
}

std::optional<BoxInfo> find_box(int timeout_ms, DWORD process) {
    HWND box = search(L"#32770", {}, timeout_ms, process);
    if (box == nullptr)
        return std::nullopt;
    BoxInfo info;
    info.hwnd = box;
    info.title = text_of(box);
    if (HWND text = GetDlgItem(box, 0xFFFF))
        info.text = text_of(text);
    return info;
}

void answer_box(const BoxInfo& box, bool ok) {
    int id = ok ? IDOK : IDCANCEL;
    HWND button = GetDlgItem(box.hwnd, id);
    if (button == nullptr && ok) // an OK-only box may number its button otherwise; WM_COMMAND still serves
        button = GetDlgItem(box.hwnd, IDCANCEL);
    if (button != nullptr)
        PostMessageW(button, BM_CLICK, 0, 0);
    else
        PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

bool put_cookie(const std::string& url, const std::string& name, const std::string& value) {
    return system_cookie_store().set_cookie(url, name,
                                            value + "; expires=Fri, 31 Dec 2049 23:59:59 GMT; path=/");
}

int log_in_to_simulator(const std::string& origin) {
    std::string ignored, fresh, status;
    http_request(origin + "/passport/login", 1, std::string_view("username=demo&password=demo"), ignored,
                 fresh, {}, {}, true, {}, {}, {}, {}, {}, {}, {}, status);
    int count = 0;
    std::size_t start = 0;
    while (start < fresh.size()) {
        std::size_t end = fresh.find("; ", start);
        if (end == std::string::npos)
            end = fresh.size();
        std::string item = fresh.substr(start, end - start);
        start = end + 2;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        if (put_cookie(origin, item.substr(0, eq), item.substr(eq + 1)))
            ++count;
    }
    return count;
}

std::vector<double> ping(HWND window, int count, int interval_ms, int timeout_ms) {
    std::vector<double> out;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < count && IsWindow(window); ++i) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        DWORD_PTR ignored = 0;
        LRESULT ok =
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout_ms), &ignored);
        QueryPerformanceCounter(&b);
        double us =
            static_cast<double>(b.QuadPart - a.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
        out.push_back(ok ? us : timeout_ms * 1000.0);
        if (interval_ms > 0)
            Sleep(static_cast<DWORD>(interval_ms));
    }
    return out;
}

} // namespace vestrel::testing
