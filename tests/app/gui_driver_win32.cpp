/*
 * Drives windows of another process from outside using only Win32 calls. Top-level windows are
 * found by enumerating and polling. Controls are read by walking every descendant window and
 * collecting its class, dialog id, text, style bits and two window properties. Actions that may
 * run into a modal loop are posted; when a result is needed, the message is sent through
 * SendMessageTimeout with a five-second abort-if-hung limit, so a hung target cannot stall the
 * driver. List view messages carry pointers into the caller's memory, so their structures and text
 * buffers are placed in LentMemory inside the target, while combo and list box texts need no such
 * help. The file also puts cookies into the system cookie store and times round trips to a
 * window's thread.
 */
#include "app/gui_driver_win32.h"

#include "app/win32/window_properties.h"
#include "web/cookie_store.h"
#include "web/http_request.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

namespace vestrel::testing {

namespace {

using app::win32::control_name_property;
using app::win32::picture_property;
using app::win32::window_class;

// Class names longer than 63 characters are cut by the 64-character buffer, and the comparison
// ignores case, so "combobox" matches "ComboBox".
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

// State for one EnumWindows pass, handed over through the LPARAM. A process of 0 accepts any
// process, and found stays null until a window matches.
struct Search {
    std::wstring title;
    const wchar_t* cls;
    DWORD process;
    HWND found = nullptr;
};

// Returning FALSE stops the enumeration at the first match. The title is compared only for the
// program's own window class, so a search for another class takes any title. The comparison is
// made in UTF-8, after the wanted title has been widened and narrowed back.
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

// Makes at least one pass even with timeout_ms 0, then retries every 20 ms until a match or the
// time-out. The unsigned tick difference stays correct across the tick counter's wrap. For
// example, timeout_ms 0 returns right after the first enumeration, found or not.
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

// EnumChildWindows visits every descendant, so controls inside group boxes are collected as well.
BOOL CALLBACK collect(HWND hwnd, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(hwnd);
    return TRUE;
}

} // namespace

// Asks for the length first and sizes the buffer for it plus the terminator. Each message may wait
// up to 5 s, and a hung or failing target yields an empty string.
std::string text_of(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::wstring buf(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buf.data()),
                             SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    // Clamping to the measured length keeps only the characters the first answer promised, even if
    // the second answer reports more.
    buf.resize(std::min<std::size_t>(got, length));
    return narrow(buf);
}

HWND find_window(const std::string& title, int timeout_ms, DWORD process) {
    return search(window_class, title, timeout_ms, process);
}

// Each control's rectangle is read in screen coordinates and then converted to the top window's
// client area.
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
        // The layout name is kept as a global atom in a window property. An atom of 0 means the
        // property is absent, and the name then stays empty.
        if (auto atom = static_cast<ATOM>(reinterpret_cast<INT_PTR>(GetPropW(h, control_name_property)))) {
            wchar_t name[256] = {};
            GlobalGetAtomNameW(atom, name, 256);
            c.name = narrow(name);
        }
        c.text = text_of(h);
        GetWindowRect(h, &c.rect);
        // A RECT is laid out as two POINTs, so one call converts both corners from the screen
        // (null) to the window's client coordinates.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&c.rect), 2);
        LONG style = GetWindowLongW(h, GWL_STYLE);
        // Only the control's own style bit is read, so a control inside a hidden parent still
        // reports visible.
        c.visible = (style & WS_VISIBLE) != 0;
        c.enabled = (style & WS_DISABLED) == 0;
        // The property holds the picture plus one. An absent property (0) therefore gives -1, and
        // a stored 1 gives picture 0.
        c.picture = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(h, picture_property))) - 1;
        out.push_back(std::move(c));
    }
    return out;
}

// Names are tried across all controls before any text, so a control whose text equals another
// control's name loses to that control. Each lookup enumerates the window again.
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
    // The click is posted, so true only means the control was found, not that the click was
    // handled.
    PostMessageW(c->hwnd, BM_CLICK, 0, 0);
    return true;
}

bool set_text(HWND window, const std::string& name_or_text, const std::string& text) {
    auto c = control(window, name_or_text);
    if (!c)
        return false;
    std::wstring w = wide(text);
    DWORD_PTR ignored = 0;
    // The system carries WM_SETTEXT's string into the target. False means no control matched or
    // the send timed out.
    return SendMessageTimeoutW(c->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG,
                               5000, &ignored) != 0;
}

void close_window(HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

void press_escape(HWND window) {
    // Both key messages are posted straight to the given window, not to the control that has the
    // focus.
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(window, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
}

std::optional<BoxInfo> find_box(int timeout_ms, DWORD process) {
    // Uses the dialog class with an empty title. search_top compares titles only for the program's
    // own class, so any showing dialog of the process matches.
    HWND box = search(L"#32770", {}, timeout_ms, process);
    if (box == nullptr)
        return std::nullopt;
    BoxInfo info;
    info.hwnd = box;
    info.title = text_of(box);
    // The text comes from the box's item with this id. A box without such an item keeps an empty
    // text.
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

namespace {

// A block of memory in a list view's process, for the messages that carry a pointer.
class LentMemory {
public:
    // If OpenProcess or VirtualAllocEx fails, ok() reports false and the destructor releases only
    // what was obtained.
    LentMemory(HWND window, std::size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_ != nullptr)
            address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    // The block is freed before the handle it needs is closed.
    ~LentMemory() {
        if (address_ != nullptr)
            VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_ != nullptr)
            CloseHandle(process_);
    }
    // Copying is deleted so that the block and the handle are each released once.
    LentMemory(const LentMemory&) = delete;
    LentMemory& operator=(const LentMemory&) = delete;

    bool ok() const { return address_ != nullptr; }
    // The address is valid only inside the target process. It is meant for filling message
    // parameters and is never dereferenced here.
    char* at(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
    bool put(std::size_t offset, const void* data, std::size_t size) const {
        // A range past the lent size fails before any cross-process write. For example, offset 8
        // with size 8 fails in a 12-byte block.
        return offset + size <= size_ && WriteProcessMemory(process_, at(offset), data, size, nullptr);
    }
    bool get(std::size_t offset, void* data, std::size_t size) const {
        return offset + size <= size_ && ReadProcessMemory(process_, at(offset), data, size, nullptr);
    }

private:
    HANDLE process_ = nullptr;
    void* address_ = nullptr;
    std::size_t size_;
};

// A failed or timed-out send yields -1, which callers cannot tell apart from a message whose own
// answer is -1.
LRESULT send(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, msg, wp, lp, SMTO_ABORTIFHUNG, 5000, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

} // namespace

int list_row_count(HWND list) {
    return static_cast<int>(send(list, LVM_GETITEMCOUNT, 0, 0));
}

std::vector<std::string> list_row(HWND list, int row, int columns) {
    constexpr std::size_t text_chars = 1024;
    // Layout of the lent block: the LVITEMW sits at offset 0, with room for 1024 wide characters
    // right after it.
    LentMemory memory(list, sizeof(LVITEMW) + text_chars * sizeof(wchar_t));
    std::vector<std::string> cells;
    if (!memory.ok())
        return cells;
    for (int column = 0; column < columns; ++column) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = reinterpret_cast<wchar_t*>(memory.at(sizeof(LVITEMW)));
        item.cchTextMax = text_chars;
        const wchar_t none = 0;
        // An empty string is written first, so a failed call reads back an empty text rather than
        // the previous column's.
        memory.put(sizeof(LVITEMW), &none, sizeof none);
        memory.put(0, &item, sizeof item);
        const LRESULT length =
            send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(memory.at(0)));
        std::wstring text(text_chars, L'\0');
        memory.get(sizeof(LVITEMW), text.data(), text_chars * sizeof(wchar_t));
        // The text is cut at its first terminator and at the reported length. A failed send (-1)
        // gives an empty cell.
        text.resize(std::min<std::size_t>(length < 0 ? 0 : static_cast<std::size_t>(length),
                                          wcsnlen(text.c_str(), text_chars)));
        cells.push_back(narrow(text));
    }
    return cells;
}

int list_selected(HWND list) {
    // Starting from -1 searches from the first row.
    return static_cast<int>(send(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool click_list_row(HWND list, int row, bool twice) {
    send(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    LentMemory memory(list, sizeof(RECT));
    RECT r{};
    // LVM_GETITEMRECT takes the wanted part of the row in left on input, so the struct is written
    // into the target before the call. Any failing step returns false before any click is posted.
    r.left = LVIR_BOUNDS;
    if (!memory.ok() || !memory.put(0, &r, sizeof r) ||
        send(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(memory.at(0))) <= 0 ||
        !memory.get(0, &r, sizeof r))
        return false;
    // Inside the first column, whatever the row's texts.
    const LPARAM at = MAKELPARAM(r.left + 24, (r.top + r.bottom) / 2);
    // The click lands 24 pixels right of the row's left edge, at its vertical middle. For example,
    // top 40 and bottom 58 give y 49.
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    // Down, up, double-click, up is the order Windows delivers for a double click.
    if (twice) {
        PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageW(list, WM_LBUTTONUP, 0, at);
    }
    return true;
}

std::vector<std::string> items(HWND box) {
    // One loop serves both classes, with each message picked by the class.
    const bool combo = has_class(box, L"ComboBox");
    const UINT count_msg = combo ? CB_GETCOUNT : LB_GETCOUNT;
    const UINT length_msg = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    const UINT text_msg = combo ? CB_GETLBTEXT : LB_GETTEXT;
    std::vector<std::string> out;
    const LRESULT count = send(box, count_msg, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = send(box, length_msg, static_cast<WPARAM>(i), 0);
        // A negative length (the control's error value, or a failed send) ends the list at that
        // item.
        if (length < 0)
            break;
        // The system carries these texts between processes itself.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        send(box, text_msg, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        // Cuts the text at its first terminator, so the extra slot in the buffer never reaches the
        // result.
        text.resize(wcsnlen(text.c_str(), text.size()));
        out.push_back(narrow(text));
    }
    return out;
}

bool choose_item(HWND box, int index) {
    const bool combo = has_class(box, L"ComboBox");
    // The control answers with the index it selected, or an error value for an index out of range.
    // For example, index 5 in a box of 3 items gives false.
    if (send(box, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0) != index)
        return false;
    // Setting the selection by message sends no notification, so the parent is posted the
    // notification a user's choice would bring, with the control's id and handle.
    const WORD code = combo ? CBN_SELCHANGE : LBN_SELCHANGE;
    PostMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), code),
                 reinterpret_cast<LPARAM>(box));
    return true;
}

bool put_cookie(const std::string& url, const std::string& name, const std::string& value) {
    // The appended expiry makes the cookie persistent, and path=/ covers the whole site.
    return system_cookie_store().set_cookie(url, name,
                                            value + "; expires=Fri, 31 Dec 2049 23:59:59 GMT; path=/");
}

int log_in_to_simulator(const std::string& origin) {
    std::string ignored, fresh, status;
    http_request(origin + "/passport/login", 1, std::string_view("username=demo&password=demo"), ignored,
                 fresh, {}, {}, true, {}, {}, {}, {}, {}, {}, {}, status);
    int count = 0;
    std::size_t start = 0;
    // fresh is split on "; " into name=value items. Each item splits at its first '=', so "b=x=y"
    // gives name b and value x=y. Items with no '=' or an empty name are skipped.
    while (start < fresh.size()) {
        std::size_t end = fresh.find("; ", start);
        if (end == std::string::npos)
            end = fresh.size();
        std::string item = fresh.substr(start, end - start);
        start = end + 2;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // Only cookies the store accepted are counted.
        if (put_cookie(origin, item.substr(0, eq), item.substr(eq + 1)))
            ++count;
    }
    return count;
}

std::vector<double> ping(HWND window, int count, int interval_ms, int timeout_ms) {
    std::vector<double> out;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // The loop stops early once the window is gone, so fewer than count values may come back.
    for (int i = 0; i < count && IsWindow(window); ++i) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        DWORD_PTR ignored = 0;
        // With SMTO_NORMAL a hung thread costs the whole time-out, unlike the abort-if-hung sends
        // above.
        LRESULT ok =
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout_ms), &ignored);
        QueryPerformanceCounter(&b);
        // Performance-counter ticks are turned into microseconds.
        double us =
            static_cast<double>(b.QuadPart - a.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
        // A failed message is recorded as timeout_ms × 1000. For example, 5000 ms gives 5,000,000
        // µs, whatever time really passed.
        out.push_back(ok ? us : timeout_ms * 1000.0);
        if (interval_ms > 0)
            Sleep(static_cast<DWORD>(interval_ms));
    }
    return out;
}

} // namespace vestrel::testing
