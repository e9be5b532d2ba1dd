#include "app/win32/controls.h"

#include "app/win32/browser.h"
#include "app/win32/display.h"
#include "app/win32/text.h"
#include "app/win32/window_properties.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace vestrel::app::win32 {

namespace {

constexpr wchar_t picture_box_class[] = L"VestrelPicture";
constexpr wchar_t group_proc_property[] = L"vestrel.groupproc";
constexpr UINT_PTR animation_timer = 1;
// Appends go into an edit box a slice at a time: Wine's edit control measures every new line, and 25,000
// lines in one replacement hold the window thread for seconds.
constexpr std::size_t slice_lines = 32, slice_chars = 8192;

// Names the picture a control shows in its window properties, for a program outside.
void mark_picture(HWND hwnd, Picture picture) {
    SetPropW(hwnd, picture_property,
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(static_cast<int>(picture) + 1)));
}

// ---- The kinds.

class Label final : public Control {
public:
    using Control::Control;

protected:
    WindowStyle window_style() const override {
        // A caption one line high stays on its line (clipped at the right in a wider font) rather than
        // wrapping into the control below; a taller label wraps.
        return {L"STATIC",
                static_cast<DWORD>(layout_.height < 30 ? SS_LEFTNOWORDWRAP : SS_LEFT) | SS_NOPREFIX};
    }
};

class PushButton final : public Control {
public:
    using Control::Control;
    bool clickable() const override { return true; }

protected:
    WindowStyle window_style() const override { return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP}; }
};

class CheckBox final : public Control {
public:
    using Control::Control;
    bool clickable() const override { return true; }

    void create() override {
        Control::create();
        if (layout_.checked)
            set_checked(true);
    }

    bool is_checked() override {
        return hwnd_ != nullptr && SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }

    void set_checked(bool checked) override {
        if (hwnd_ != nullptr)
            SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }

protected:
    WindowStyle window_style() const override { return {L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP}; }
};

// A push button that shows a picture instead of a caption (owner-drawn).
class PictureButton final : public Control {
public:
    using Control::Control;
    bool clickable() const override { return true; }

    void set_picture(Picture picture) override {
        if (hwnd_ == nullptr)
            return;
        picture_ = picture;
        mark_picture(hwnd_, picture);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    void draw(const DRAWITEMSTRUCT& item) override {
        RECT r = item.rcItem;
        const bool pressed = (item.itemState & ODS_SELECTED) != 0;
        DrawFrameControl(item.hDC, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
        InflateRect(&r, -2, -2);
        if (pressed)
            OffsetRect(&r, 1, 1);
        host_.pictures()[picture_].draw(item.hDC, r, 0, host_.dpi());
        if ((item.itemState & ODS_FOCUS) != 0) {
            RECT f = item.rcItem;
            InflateRect(&f, -3, -3);
            DrawFocusRect(item.hDC, &f);
        }
    }

protected:
    WindowStyle window_style() const override { return {L"BUTTON", BS_OWNERDRAW | WS_TABSTOP}; }

private:
    Picture picture_ = Picture::none;
};

// The group box is the parent of its rows; what they send their parent goes on to the window.
LRESULT CALLBACK group_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto original = reinterpret_cast<WNDPROC>(GetPropW(hwnd, group_proc_property));
    switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
        return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wp, lp);
    case WM_ERASEBKGND: {
        // A group box leaves its inside to its parent, but here it is the parent of its rows: fill it with
        // the window's static-control brush (the skin's when one is attached), or a row that moves or hides
        // leaves its picture behind.
        HWND root = GetAncestor(hwnd, GA_ROOT);
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(root, WM_CTLCOLORSTATIC, wp, reinterpret_cast<LPARAM>(hwnd)));
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        RemovePropW(hwnd, group_proc_property);
        break;
    default:
        break;
    }
    return CallWindowProcW(original, hwnd, msg, wp, lp);
}

class GroupBox final : public Control {
public:
    using Control::Control;

    void create() override {
        Control::create();
        if (hwnd_ == nullptr)
            return;
        auto original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&group_proc)));
        SetPropW(hwnd_, group_proc_property, reinterpret_cast<HANDLE>(original));
    }

protected:
    WindowStyle window_style() const override { return {L"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN}; }
};

// A picture box: paints its picture, and runs through an animation's frames while it has one.
class PictureBox final : public Control {
public:
    using Control::Control;

    void set_picture(Picture picture) override {
        if (hwnd_ == nullptr)
            return;
        picture_ = picture;
        frame_ = 0;
        mark_picture(hwnd_, picture);
        if (host_.pictures()[picture].frame_count() > 1)
            SetTimer(hwnd_, animation_timer, animation_frame_ms, nullptr);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE)
            SetWindowLongPtrW(
                hwnd, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* box = reinterpret_cast<PictureBox*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (box == nullptr)
            return DefWindowProcW(hwnd, msg, wp, lp);
        return box->handle(hwnd, msg, wp, lp);
    }

protected:
    WindowStyle window_style() const override { return {picture_box_class}; }
    // The box's window procedure finds the box through its window's user data.
    void* window_param() override { return this; }

private:
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // The picture goes whole into the part of the box the box draws in (its window region, if any).
            RECT r;
            const int region = GetWindowRgnBox(hwnd, &r);
            if (region == ERROR || region == NULLREGION)
                GetClientRect(hwnd, &r);
            if (picture_ != Picture::none)
                host_.pictures()[picture_].draw(dc, r, frame_, window_dpi(hwnd));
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
                const int frames = picture_ != Picture::none ? host_.pictures()[picture_].frame_count() : 1;
                if (frames <= 1) {
                    KillTimer(hwnd, animation_timer);
                    return 0;
                }
                frame_ = (frame_ + 1) % frames;
                if (IsWindowVisible(hwnd))
                    InvalidateRect(hwnd, nullptr, FALSE);
                return 0;
            }
            break;
        case WM_NCDESTROY:
            KillTimer(hwnd, animation_timer);
            RemovePropW(hwnd, picture_property);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    Picture picture_ = Picture::none;
    int frame_ = 0;
};

// An edit box: a number box, the log (read-only, wrapped) or the output (scrolled both ways). Appends wait
// here and go in a slice at a time (flush_appends).
class EditBox final : public Control {
public:
    using Control::Control;

    void create() override {
        Control::create();
        if (hwnd_ != nullptr && layout_.kind != ControlKind::edit_integer)
            SendMessageW(hwnd_, EM_SETLIMITTEXT, 0, 0); // the largest the control takes
    }

    void set_text(const std::string& text) override {
        pending_.clear();
        pending_from_ = 0;
        Control::set_text(text);
    }

    std::string text() override {
        flush_appends(Clock::time_point::max());
        return Control::text();
    }

    void append_text(const std::string& text) override {
        if (hwnd_ == nullptr)
            return;
        pending_ += wide(text);
        host_.appends_waiting();
    }

    // Hands the box its pending appends at the end of its text, a slice of whole lines at a time, until the
    // deadline has passed.
    bool flush_appends(Clock::time_point deadline) override {
        if (hwnd_ == nullptr) {
            pending_.clear();
            pending_from_ = 0;
        }
        std::wstring slice;
        while (pending_from_ < pending_.size()) {
            std::size_t end = pending_from_;
            for (std::size_t lines = 0; lines < slice_lines && end < pending_.size(); ++lines) {
                const std::size_t line_end = pending_.find(L'\n', end);
                end = line_end == std::wstring::npos ? pending_.size() : line_end + 1;
            }
            end = std::min(end, pending_from_ + slice_chars);
            slice.assign(pending_, pending_from_, end - pending_from_);
            const int length = GetWindowTextLengthW(hwnd_);
            SendMessageW(hwnd_, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
            SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(slice.c_str()));
            pending_from_ = end;
            if (Clock::now() >= deadline)
                break;
        }
        if (pending_from_ < pending_.size())
            return false;
        pending_.clear();
        pending_from_ = 0;
        return true;
    }

protected:
    WindowStyle window_style() const override {
        switch (layout_.kind) {
        case ControlKind::edit_log:
            return {L"EDIT", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE};
        case ControlKind::edit_output:
            return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL,
                    WS_EX_CLIENTEDGE};
        default:
            return {L"EDIT", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
        }
    }

private:
    std::wstring pending_; // appends not yet handed to the box, from pending_from_ on
    std::size_t pending_from_ = 0;
};

// A timer: no window of its own; it runs as a timer of the window, numbered by its place in the layout.
class Timer final : public Control {
public:
    using Control::Control;

    void create() override {
        if (layout_.period_ms > 0)
            set_timer(layout_.period_ms);
    }

    void set_timer(int period_ms) override {
        const UINT_PTR id = layout_timer_base + static_cast<UINT_PTR>(index_);
        if (period_ms > 0) {
            SetTimer(host_.window(), id, static_cast<UINT>(period_ms), nullptr);
            running_ = true;
        } else if (running_) {
            KillTimer(host_.window(), id);
            running_ = false;
        }
    }

private:
    bool running_ = false;
};

// A one-line text box; the user's changes are reported, the presenter's own are not.
class EditText final : public Control {
public:
    using Control::Control;

    void create() override {
        quiet_ = true;
        Control::create();
        quiet_ = false;
    }

    void set_text(const std::string& text) override {
        quiet_ = true;
        Control::set_text(text);
        quiet_ = false;
    }

    void command(WORD code) override {
        if (code == EN_CHANGE && !quiet_)
            host_.events().text_changed(name());
    }

protected:
    WindowStyle window_style() const override {
        return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    }

private:
    bool quiet_ = false;
};

// A drop-down list. Its window's height includes the list it drops; the closed box is as high as the system
// makes it for the font (within the layout's height).
class ComboBox final : public Control {
public:
    using Control::Control;

    void create() override {
        Control::create();
        if (hwnd_ == nullptr)
            return;
        SendMessageW(hwnd_, CB_SETMINVISIBLE, visible_items, 0);
    }

    void set_items(const std::vector<std::string>& items) override {
        if (hwnd_ == nullptr)
            return;
        SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
        for (const std::string& item : items)
            SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
    }

    int selected() override {
        return hwnd_ != nullptr ? static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0)) : -1;
    }

    void select(int index) override {
        if (hwnd_ != nullptr)
            SendMessageW(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index < 0 ? -1 : index), 0);
    }

    void command(WORD code) override {
        if (code == CBN_SELCHANGE)
            host_.events().selection_changed(name());
    }

protected:
    WindowStyle window_style() const override {
        return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
    }
    int window_height() const override { return layout_.height + visible_items * 20; }

private:
    static constexpr int visible_items = 12;
};

// A list of texts, one selectable.
class ListBox final : public Control {
public:
    using Control::Control;

    void set_items(const std::vector<std::string>& items) override {
        if (hwnd_ == nullptr)
            return;
        SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
        SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0);
        for (const std::string& item : items)
            SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
        SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    int selected() override {
        return hwnd_ != nullptr ? static_cast<int>(SendMessageW(hwnd_, LB_GETCURSEL, 0, 0)) : -1;
    }

    void select(int index) override {
        if (hwnd_ != nullptr)
            SendMessageW(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(index < 0 ? -1 : index), 0);
    }

    void command(WORD code) override {
        if (code == LBN_SELCHANGE)
            host_.events().selection_changed(name());
    }

protected:
    WindowStyle window_style() const override {
        return {L"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    }
};

// A report-style list whose rows the view does not hold (owner data): it asks the presenter for each row
// as it draws it, so a million rows cost what a screenful does. The last row asked is kept, as a row is
// asked for once per column and once more for its font. Heading rows are drawn in bold; the colours are
// the ones the window hands an edit box (the skin's, when one is attached).
class ListView final : public Control {
public:
    using Control::Control;

    void create() override {
        Control::create();
        if (hwnd_ == nullptr)
            return;
        SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                     LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_DOUBLEBUFFER);
        for (std::size_t i = 0; i < layout_.columns.size(); ++i) {
            const ListColumn& column = layout_.columns[i];
            std::wstring title = wide(column.title);
            LVCOLUMNW c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            c.cx = scale(column.width);
            c.pszText = title.data();
            c.iSubItem = static_cast<int>(i);
            SendMessageW(hwnd_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
        }
    }

    void place() override {
        Control::place();
        if (hwnd_ == nullptr)
            return;
        for (std::size_t i = 0; i < layout_.columns.size(); ++i)
            SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(scale(layout_.columns[i].width), 0));
    }

    int selected() override {
        if (hwnd_ == nullptr)
            return -1;
        return static_cast<int>(SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    }

    void select(int index) override {
        if (hwnd_ == nullptr)
            return;
        quiet_ = true;
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        if (index < 0 || index >= row_count()) {
            item.stateMask = LVIS_SELECTED;
            SendMessageW(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        } else {
            item.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                         reinterpret_cast<LPARAM>(&item));
            SendMessageW(hwnd_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
        }
        quiet_ = false;
        reported_ = selected();
    }

    void set_row_count(std::size_t rows) override {
        if (hwnd_ == nullptr)
            return;
        cached_.reset();
        const int count = static_cast<int>(std::min<std::size_t>(rows, INT_MAX));
        quiet_ = true;
        SendMessageW(hwnd_, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOSCROLL);
        if (selected() >= count) {
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED;
            SendMessageW(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        }
        quiet_ = false;
        reported_ = selected();
        // Every row on screen is asked for again.
        InvalidateRect(hwnd_, nullptr, FALSE);
    }

    LRESULT notify(NMHDR& header) override {
        switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& info = reinterpret_cast<NMLVDISPINFOW&>(header);
            LVITEMW& item = info.item;
            if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
                const ListRow& r = row(item.iItem);
                const auto column = static_cast<std::size_t>(item.iSubItem);
                std::wstring text = column < r.cells.size() ? wide(r.cells[column]) : std::wstring();
                if (!text.empty())
                    text = fitted(std::move(text), item.iSubItem, r.heading);
                lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
            }
            return 0;
        }
        case LVN_GETINFOTIPW: {
            auto& tip = reinterpret_cast<NMLVGETINFOTIPW&>(header);
            if (tip.pszText != nullptr && tip.cchTextMax > 0) {
                const ListRow& r = row(tip.iItem);
                if (!r.tooltip.empty())
                    lstrcpynW(tip.pszText, wide(r.tooltip).c_str(), tip.cchTextMax);
            }
            return 0;
        }
        case NM_CUSTOMDRAW:
            return custom_draw(reinterpret_cast<NMLVCUSTOMDRAW&>(header));
        case NM_DBLCLK: {
            const auto& activate = reinterpret_cast<NMITEMACTIVATE&>(header);
            if (activate.iItem >= 0 && activate.iItem < row_count())
                host_.events().double_clicked(name(), static_cast<std::size_t>(activate.iItem));
            return 0;
        }
        case NM_RETURN: {
            // Enter does to the selected row what a double click does, for a user without a mouse.
            const int selected = static_cast<int>(
                SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            if (selected >= 0 && selected < row_count())
                host_.events().double_clicked(name(), static_cast<std::size_t>(selected));
            return 0;
        }
        case LVN_ITEMCHANGED: {
            const auto& change = reinterpret_cast<NMLISTVIEW&>(header);
            if ((change.uChanged & LVIF_STATE) != 0 &&
                ((change.uNewState ^ change.uOldState) & LVIS_SELECTED) != 0)
                selection_moved();
            return 0;
        }
        case LVN_ODSTATECHANGED: {
            const auto& change = reinterpret_cast<NMLVODSTATECHANGE&>(header);
            if (((change.uNewState ^ change.uOldState) & LVIS_SELECTED) != 0)
                selection_moved();
            return 0;
        }
        default:
            return 0;
        }
    }

protected:
    WindowStyle window_style() const override {
        return {WC_LISTVIEWW, LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                WS_EX_CLIENTEDGE};
    }

private:
    int row_count() const { return static_cast<int>(SendMessageW(hwnd_, LVM_GETITEMCOUNT, 0, 0)); }

    // Row `index` as the presenter gives it; an index outside the list is an empty row.
    const ListRow& row(int index) {
        static const ListRow none;
        if (index < 0 || index >= row_count())
            return none;
        const auto at = static_cast<std::size_t>(index);
        if (!cached_ || cached_->first != at)
            cached_.emplace(at, host_.events().list_row(name(), at));
        return cached_->second;
    }

    // `text` as it fits its column in the font of its row: whole, or with its middle given up for "…" (a
    // path keeps its start and its file name) rather than its end, as the list view would cut it.
    std::wstring fitted(std::wstring text, int column, bool heading) {
        const int room =
            static_cast<int>(SendMessageW(hwnd_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0)) -
            scale(cell_margins);
        if (room <= 0)
            return text;
        HDC dc = GetDC(hwnd_);
        HGDIOBJ previous = SelectObject(dc, heading ? host_.bold_font() : host_.font());
        auto width = [dc](const std::wstring& t) {
            SIZE size{};
            GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
            return static_cast<int>(size.cx);
        };
        if (width(text) > room) {
            // Where each character starts (a surrogate pair is one character).
            std::vector<std::size_t> starts;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (text[i] < 0xDC00 || text[i] > 0xDFFF)
                    starts.push_back(i);
            const std::size_t count = starts.size();
            auto shortened = [&](std::size_t keep) {
                const std::size_t head = keep / 2, tail = keep - head;
                return text.substr(0, starts[head]) + L"\u2026" + text.substr(starts[count - tail]);
            };
            // The most characters that fit, by halves: the width grows with every character kept.
            std::size_t fits = 0, over = count;
            while (over - fits > 1) {
                const std::size_t keep = (fits + over) / 2;
                (width(shortened(keep)) <= room ? fits : over) = keep;
            }
            text = shortened(fits);
        }
        SelectObject(dc, previous);
        ReleaseDC(hwnd_, dc);
        return text;
    }

    // Selection changes come item by item (the old row's, then the new one's): the presenter hears once,
    // after the last of them, when the selected row is another.
    void selection_moved() {
        if (quiet_ || pending_)
            return;
        pending_ = true;
        PostMessageW(host_.window(), control_message, static_cast<WPARAM>(first_control_id + index_), 0);
    }

    void deferred() override {
        pending_ = false;
        if (hwnd_ == nullptr)
            return;
        const int now = selected();
        if (now == reported_)
            return;
        reported_ = now;
        host_.events().selection_changed(name());
    }

    LRESULT custom_draw(NMLVCUSTOMDRAW& draw) {
        switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            take_colours(draw.nmcd.hdc);
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            const auto index = static_cast<int>(draw.nmcd.dwItemSpec);
            const bool chosen =
                SendMessageW(hwnd_, LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_SELECTED) != 0;
            if (!chosen) {
                draw.clrText = text_colour_;
                draw.clrTextBk = back_colour_;
            }
            // The list view keeps the font selected for the rows after: every row selects its own.
            SelectObject(draw.nmcd.hdc, row(index).heading ? host_.bold_font() : host_.font());
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
        }
    }

    // The colours the window gives an edit box; the list's background follows them.
    void take_colours(HDC dc) {
        const int saved = SaveDC(dc);
        SendMessageW(GetParent(hwnd_), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(hwnd_));
        text_colour_ = GetTextColor(dc);
        back_colour_ = GetBkColor(dc);
        RestoreDC(dc, saved);
        if (static_cast<COLORREF>(SendMessageW(hwnd_, LVM_GETBKCOLOR, 0, 0)) != back_colour_) {
            SendMessageW(hwnd_, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(back_colour_));
            SendMessageW(hwnd_, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(back_colour_));
            SendMessageW(hwnd_, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(text_colour_));
            InvalidateRect(hwnd_, nullptr, TRUE);
        }
    }

    // What a cell of the list view leaves beside its text, at 96 DPI.
    static constexpr int cell_margins = 12;

    std::optional<std::pair<std::size_t, ListRow>> cached_;
    bool quiet_ = false;
    bool pending_ = false; // a control_message is on its way
    int reported_ = -1;    // the selected row the presenter last heard of
    COLORREF text_colour_ = GetSysColor(COLOR_WINDOWTEXT), back_colour_ = GetSysColor(COLOR_WINDOW);
};

} // namespace

// ---- Every kind.

Control::Control(ControlHost& host, const ControlLayout& layout, int index)
    : host_(host), layout_(layout), index_(index), left_(layout.left), top_(layout.top) {}

void Control::create() {
    hwnd_ =
        make_window(window_style(), wide(layout_.text), host_.parent_window(layout_.parent), window_param());
    finish_window();
    if (layout_.picture != Picture::none)
        set_picture(layout_.picture);
}

void Control::finish_window() {
    if (hwnd_ == nullptr)
        return;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(host_.font()), FALSE);
    clip_to_drawn_area();
    mark_name();
}

HWND Control::make_window(const WindowStyle& style, const std::wstring& text, HWND parent, void* param) {
    const DWORD visible = layout_.hidden ? 0 : WS_VISIBLE;
    return CreateWindowExW(style.ex_style, style.window_class, text.c_str(),
                           WS_CHILD | WS_CLIPSIBLINGS | visible | style.style, scale(left_), scale(top_),
                           scale(layout_.width), scale(window_height()), parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(first_control_id + index_)),
                           GetModuleHandleW(nullptr), param);
}

void Control::mark_name() {
    SetPropW(hwnd_, control_name_property,
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(GlobalAddAtomW(wide(layout_.name).c_str()))));
}

int Control::scale(int pixels) const {
    return scaled(pixels, host_.dpi());
}

// A control that draws in part of its rectangle only (the layout's places overlap there) gets that part as
// its window region: outside it, the window beside it or its group box shows, and takes the clicks.
void Control::clip_to_drawn_area() {
    const Area& d = layout_.drawn;
    if (d.empty())
        return;
    SetWindowRgn(hwnd_,
                 CreateRectRgn(scale(d.left), scale(d.top), scale(d.left + d.width), scale(d.top + d.height)),
                 TRUE);
}

void Control::set_text(const std::string& text) {
    if (hwnd_ != nullptr)
        SetWindowTextW(hwnd_, wide(text).c_str());
}

std::string Control::text() {
    return hwnd_ != nullptr ? narrow(window_text(hwnd_)) : std::string();
}

void Control::command(WORD code) {
    if (code == BN_CLICKED && clickable())
        host_.events().clicked(name());
}

void Control::set_visible(bool visible) {
    if (hwnd_ != nullptr)
        ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

void Control::set_enabled(bool enabled) {
    if (hwnd_ != nullptr)
        EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

void Control::move(int left, int top) {
    if (hwnd_ == nullptr)
        return;
    left_ = left;
    top_ = top;
    SetWindowPos(hwnd_, nullptr, scale(left), scale(top), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::place() {
    if (hwnd_ == nullptr)
        return;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(host_.font()), TRUE);
    SetWindowPos(hwnd_, nullptr, scale(left_), scale(top_), scale(layout_.width), scale(window_height()),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    clip_to_drawn_area();
}

std::unique_ptr<Control> make_control(ControlHost& host, const ControlLayout& layout, int index) {
    switch (layout.kind) {
    case ControlKind::label:
        return std::make_unique<Label>(host, layout, index);
    case ControlKind::button:
        return std::make_unique<PushButton>(host, layout, index);
    case ControlKind::picture_button:
        return std::make_unique<PictureButton>(host, layout, index);
    case ControlKind::check_box:
        return std::make_unique<CheckBox>(host, layout, index);
    case ControlKind::group_box:
        return std::make_unique<GroupBox>(host, layout, index);
    case ControlKind::picture_box:
        return std::make_unique<PictureBox>(host, layout, index);
    case ControlKind::edit_integer:
    case ControlKind::edit_log:
    case ControlKind::edit_output:
        return std::make_unique<EditBox>(host, layout, index);
    case ControlKind::timer:
        return std::make_unique<Timer>(host, layout, index);
    case ControlKind::browser:
        return make_browser(host, layout, index);
    case ControlKind::edit_text:
        return std::make_unique<EditText>(host, layout, index);
    case ControlKind::combo_box:
        return std::make_unique<ComboBox>(host, layout, index);
    case ControlKind::list_box:
        return std::make_unique<ListBox>(host, layout, index);
    case ControlKind::list_view:
        return std::make_unique<ListView>(host, layout, index);
    }
    return std::make_unique<Label>(host, layout, index);
}

void register_control_classes() {
    INITCOMMONCONTROLSEX common{sizeof common, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&common);
    WNDCLASSEXW pc{};
    pc.cbSize = sizeof pc;
    pc.lpfnWndProc = &PictureBox::proc;
    pc.hInstance = GetModuleHandleW(nullptr);
    pc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    pc.lpszClassName = picture_box_class;
    RegisterClassExW(&pc);
}

} // namespace vestrel::app::win32
