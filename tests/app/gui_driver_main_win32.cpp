// vestrel-gui-driver.exe: drives a running vestrel-gui.exe from a script (screenshots, benchmarks, a person
// at a shell). Every command prints UTF-8 and exits 0 on success, 1 when the window, control or box is not
// there, 2 on a bad command line.
//
//   wait-window TITLE TIMEOUT_MS        waits for the window ("" is the login window)
//   texts TITLE                         one line per control: class, id, name, left,top,width,height,
//                                       shown/hidden, enabled/disabled, picture, text (\r \n \t escaped)
//   rect TITLE                          the window's outer rectangle
//   click TITLE CONTROL                 CONTROL is a layout name or a control's text
//   set-text TITLE CONTROL TEXT
//   close TITLE
//   escape TITLE
//   box TIMEOUT_MS [ok|cancel]          prints the showing message box's title and text, then answers it
//   box-rect TIMEOUT_MS                 the showing message box's outer rectangle
//   set-cookie URL NAME                 the value is read from standard input (never a command line)
//   sim-login ORIGIN                    logs in to nimbara-sim and puts its cookies into WinINet
//   ping TITLE COUNT INTERVAL_MS        WM_NULL round trips: count, p50, p99, max in milliseconds
//   text TITLE CONTROL                  the control's text, as it is
//   watch TITLE CONTROL TEXT TIMEOUT_MS WM_NULL round trips every 10 ms until the control's text holds
//                                       TEXT (read once a second); prints the figures as ping does
//   rows TITLE CONTROL COLUMNS          a list view's rows, one a line: row number and cells, tab-separated
//   row-click TITLE CONTROL ROW [double] clicks (or double-clicks) a list view's row
//   items TITLE CONTROL                 a drop-down's or list box's items, one a line
//   choose TITLE CONTROL INDEX          selects an item of a drop-down or list box as the user would
#include "app/gui_driver_win32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace vestrel::testing;

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

HWND window_or_fail(const std::string& title) {
    HWND w = find_window(title, 2000);
    if (w == nullptr)
        std::fprintf(stderr, "no window titled \"%s\"\n", title.c_str());
    return w;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(i, values.size() - 1)];
}

int run(const std::vector<std::string>& a) {
    if (a.empty())
        return 2;
    const std::string& c = a[0];
    if (c == "wait-window" && a.size() == 3)
        return find_window(a[1], std::stoi(a[2])) != nullptr ? 0 : 1;
    if (c == "texts" && a.size() == 2) {
        HWND w = window_or_fail(a[1]);
        if (w == nullptr)
            return 1;
        for (const ControlInfo& k : controls(w))
            std::printf("%s\t%d\t%s\t%ld,%ld,%ld,%ld\t%s\t%s\t%d\t%s\n", k.cls.c_str(), k.id, k.name.c_str(),
                        k.rect.left, k.rect.top, k.rect.right - k.rect.left, k.rect.bottom - k.rect.top,
                        k.visible ? "shown" : "hidden", k.enabled ? "enabled" : "disabled", k.picture,
                        escaped(k.text).c_str());
        return 0;
    }
    if (c == "rect" && a.size() == 2) {
        HWND w = window_or_fail(a[1]);
        if (w == nullptr)
            return 1;
        RECT r = outer_rect(w);
        std::printf("%ld,%ld,%ld,%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (c == "click" && a.size() == 3) {
        HWND w = window_or_fail(a[1]);
        return w != nullptr && click(w, a[2]) ? 0 : 1;
    }
    if (c == "set-text" && a.size() == 4) {
        HWND w = window_or_fail(a[1]);
        return w != nullptr && set_text(w, a[2], a[3]) ? 0 : 1;
    }
    if ((c == "close" || c == "escape") && a.size() == 2) {
        HWND w = window_or_fail(a[1]);
        if (w == nullptr)
            return 1;
        c == "close" ? close_window(w) : press_escape(w);
        return 0;
    }
    if (c == "box" && (a.size() == 2 || a.size() == 3)) {
        auto box = find_box(std::stoi(a[1]));
        if (!box)
            return 1;
        std::printf("%s\n%s\n", escaped(box->title).c_str(), escaped(box->text).c_str());
        if (a.size() == 3)
            answer_box(*box, a[2] == "ok");
        return 0;
    }
    if (c == "box-rect" && a.size() == 2) {
        auto box = find_box(std::stoi(a[1]));
        if (!box)
            return 1;
        RECT r = outer_rect(box->hwnd);
        std::printf("%ld,%ld,%ld,%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (c == "set-cookie" && a.size() == 3) {
        std::string value;
        std::getline(std::cin, value);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        return put_cookie(a[1], a[2], value) ? 0 : 1;
    }
    if (c == "sim-login" && a.size() == 2) {
        int n = log_in_to_simulator(a[1]);
        std::printf("%d cookies\n", n);
        return n > 0 ? 0 : 1;
    }
    if (c == "ping" && a.size() == 4) {
        HWND w = window_or_fail(a[1]);
        if (w == nullptr)
            return 1;
        auto us = ping(w, std::stoi(a[2]), std::stoi(a[3]));
        std::printf("count %zu p50 %.2f ms p99 %.2f ms max %.2f ms\n", us.size(), percentile(us, 0.5) / 1000,
                    percentile(us, 0.99) / 1000, percentile(us, 1.0) / 1000);
        return 0;
    }
    if (c == "text" && a.size() == 3) {
        HWND w = window_or_fail(a[1]);
        auto k = w != nullptr ? control(w, a[2]) : std::nullopt;
        if (!k)
            return 1;
        std::fwrite(k->text.data(), 1, k->text.size(), stdout);
        return 0;
    }
    if (c == "watch" && a.size() == 5) {
        HWND w = window_or_fail(a[1]);
        auto k = w != nullptr ? control(w, a[2]) : std::nullopt;
        if (!k)
            return 1;
        std::vector<double> us;
        DWORD start = GetTickCount(), last_read = start;
        bool seen = false;
        while (IsWindow(w) && static_cast<int>(GetTickCount() - start) < std::stoi(a[4])) {
            auto batch = ping(w, 1, 10);
            us.insert(us.end(), batch.begin(), batch.end());
            if (GetTickCount() - last_read >= 1000) {
                last_read = GetTickCount();
                if (text_of(k->hwnd).find(a[3]) != std::string::npos) {
                    seen = true;
                    break;
                }
            }
        }
        std::printf("count %zu p50 %.2f ms p99 %.2f ms max %.2f ms after %.1f s%s\n", us.size(),
                    percentile(us, 0.5) / 1000, percentile(us, 0.99) / 1000, percentile(us, 1.0) / 1000,
                    (GetTickCount() - start) / 1000.0, seen ? "" : " (text not seen)");
        return seen ? 0 : 1;
    }
    if (c == "rows" && a.size() == 4) {
        HWND w = window_or_fail(a[1]);
        auto k = w != nullptr ? control(w, a[2]) : std::nullopt;
        if (!k)
            return 1;
        const int count = list_row_count(k->hwnd);
        for (int row = 0; row < count; ++row) {
            std::printf("%d", row);
            for (const std::string& cell : list_row(k->hwnd, row, std::stoi(a[3])))
                std::printf("\t%s", escaped(cell).c_str());
            std::printf("\n");
        }
        return 0;
    }
    if (c == "row-click" && (a.size() == 4 || (a.size() == 5 && a[4] == "double"))) {
        HWND w = window_or_fail(a[1]);
        auto k = w != nullptr ? control(w, a[2]) : std::nullopt;
        return k && click_list_row(k->hwnd, std::stoi(a[3]), a.size() == 5) ? 0 : 1;
    }
    if (c == "items" && a.size() == 3) {
        HWND w = window_or_fail(a[1]);
        auto k = w != nullptr ? control(w, a[2]) : std::nullopt;
        if (!k)
            return 1;
        for (const std::string& item : items(k->hwnd))
            std::printf("%s\n", escaped(item).c_str());
        return 0;
    }
    if (c == "choose" && a.size() == 4) {
        HWND w = window_or_fail(a[1]);
        auto k = w != nullptr ? control(w, a[2]) : std::nullopt;
        return k && choose_item(k->hwnd, std::stoi(a[3])) ? 0 : 1;
    }
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    int rc = run(args);
    if (rc == 2)
        std::fprintf(stderr, "usage: see the head of gui_driver_main_win32.cpp\n");
    std::fflush(stdout);
    return rc;
}
