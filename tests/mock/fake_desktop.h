#pragma once
// A headless desktop for the presenters' tests: windows that record what their presenter does to them,
// message boxes that answer from a script, and a Desktop whose posted jobs wait in a queue until the test
// (playing the window thread) runs them. end_program runs the shutdown routine once and throws ProgramEnded,
// so a test sees where the program would have ended.

#include "app/window_view.h"
#include "mock/memory_settings_store.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::testing {

struct ProgramEnded {
    int code = 0;
};

struct FakeControl {
    app::ControlKind kind{};
    std::vector<std::string> items; // combo and list boxes
    int selected = -1;              // combo and list boxes, list views
    std::size_t rows = 0;           // list views
    std::string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    int left = 0, top = 0;
    app::Picture picture = app::Picture::none;
    int period_ms = 0;
};

// One window built from its layout. Every call is recorded as "operation:control[:argument]"; a call from any
// thread but the one that made the window is counted in foreign_calls.
class RecordingWindow : public app::WindowView {
public:
    explicit RecordingWindow(const app::WindowLayout& layout)
        : layout(&layout), owner_(std::this_thread::get_id()) {
        for (const auto& c : layout.controls) {
            FakeControl& control = controls[std::string(c.name)];
            control.kind = c.kind;
            control.text = std::string(c.text);
            control.visible = !c.hidden;
            control.left = c.left;
            control.top = c.top;
            control.picture = c.picture;
            control.period_ms = c.period_ms;
            control.checked = c.checked;
        }
    }

    const app::WindowLayout* layout;
    std::map<std::string, FakeControl> controls;
    std::vector<std::string> calls;
    int append_calls = 0;
    int foreign_calls = 0;
    bool closed = false;

    FakeControl& operator[](const std::string& name) { return controls.at(name); }

    void set_text(std::string_view control, const std::string& text) override {
        note("text", control, text);
        find(control).text = text;
    }
    std::string text(std::string_view control) override {
        check_thread();
        return find(control).text;
    }
    void append_text(std::string_view control, const std::string& text) override {
        check_thread();
        ++append_calls;
        find(control).text += text;
    }
    void set_visible(std::string_view control, bool visible) override {
        note(visible ? "show" : "hide", control);
        find(control).visible = visible;
    }
    void set_enabled(std::string_view control, bool enabled) override {
        note(enabled ? "enable" : "disable", control);
        find(control).enabled = enabled;
    }
    void move(std::string_view control, int left, int top) override {
        note("move", control, std::to_string(left) + "," + std::to_string(top));
        find(control).left = left;
        find(control).top = top;
    }
    void set_picture(std::string_view control, app::Picture picture) override {
        note("picture", control, std::to_string(static_cast<int>(picture)));
        find(control).picture = picture;
    }
    bool is_checked(std::string_view control) override {
        check_thread();
        return find(control).checked;
    }
    void set_checked(std::string_view control, bool checked) override {
        note(checked ? "check" : "uncheck", control);
        find(control).checked = checked;
    }
    void set_items(std::string_view control, const std::vector<std::string>& items) override {
        note("items", control, std::to_string(items.size()));
        find(control).items = items;
        find(control).selected = -1;
    }
    int selected(std::string_view control) override {
        check_thread();
        return find(control).selected;
    }
    void select(std::string_view control, int index) override {
        note("select", control, std::to_string(index));
        find(control).selected = index;
    }
    void set_row_count(std::string_view control, std::size_t rows) override {
        note("rows", control, std::to_string(rows));
        FakeControl& c = find(control);
        c.rows = rows;
        if (c.selected >= 0 && static_cast<std::size_t>(c.selected) >= rows)
            c.selected = -1;
    }
    void set_timer(std::string_view control, int period_ms) override {
        note("timer", control, std::to_string(period_ms));
        find(control).period_ms = period_ms;
    }
    void close() override {
        note("close", "");
        closed = true;
    }

    // The recorded calls that start with `prefix`.
    std::vector<std::string> calls_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

private:
    FakeControl& find(std::string_view control) {
        auto it = controls.find(std::string(control));
        if (it == controls.end())
            throw std::logic_error("no control " + std::string(control));
        return it->second;
    }
    void check_thread() {
        if (std::this_thread::get_id() != owner_)
            ++foreign_calls;
    }
    void note(const char* what, std::string_view control, const std::string& argument = {}) {
        check_thread();
        calls.push_back(std::string(what) + ":" + std::string(control) +
                        (argument.empty() ? "" : ":" + argument));
    }
    std::thread::id owner_;
};

struct ShownBox {
    std::string text;
    std::string title;
    app::BoxStyle style;
    app::WindowView* owner = nullptr;
};

// Answers boxes from a script (ok once the script is used up); on_show runs while the box is "open", as the
// window thread would go on handling posted jobs under a modal box.
class ScriptedBoxes : public app::MessageBoxes {
public:
    std::deque<app::BoxAnswer> answers;
    std::vector<ShownBox> shown;
    std::function<void(const ShownBox&)> on_show;

    app::BoxAnswer show(app::WindowView* owner, const std::string& text, const std::string& title,
                        app::BoxStyle style) override {
        shown.push_back({text, title, style, owner});
        if (on_show)
            on_show(shown.back());
        if (answers.empty())
            return app::BoxAnswer::ok;
        app::BoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class FakeDesktop : public app::Desktop {
public:
    FakeDesktop() : store_(make_memory_cookie_store()) {}

    ScriptedBoxes boxes;
    // Every window opened, in order (modal ones included; they stay after closing).
    std::vector<std::unique_ptr<RecordingWindow>> windows;
    // Program-wide events in order: "open:TITLE", "modal:TITLE", "modal-closed:TITLE", "skin:SIZE",
    // "wait:MS", "end:CODE".
    std::vector<std::string> events;
    std::vector<std::span<const std::uint8_t>> skins;
    std::function<void()> shutdown; // the registered shutdown routine
    int shutdown_runs = 0;
    // Runs while a modal window is open, with its view and its events (click its buttons here).
    std::function<void(RecordingWindow&, app::WindowEvents&)> on_modal;
    // Runs at the start of every pumped wait, with the milliseconds asked for.
    std::function<void(int)> on_wait;
    // Real time a pumped wait takes at most (the recorded figure is the one asked for).
    int wait_cap_ms = 5;
    // The owner named by each run_modal, in order.
    std::vector<app::WindowView*> modal_owners;
    // What the save dialog answers (nothing: the user cancelled).
    std::optional<std::string> save_path;
    MemorySettingsStore settings;
    std::string runs; // the runs folder (empty: none)

    app::WindowView& open_window(const app::WindowLayout& layout, app::WindowEvents& handler) override {
        events.push_back("open:" + std::string(layout.title));
        windows.push_back(std::make_unique<RecordingWindow>(layout));
        RecordingWindow& view = *windows.back();
        handler.created(view);
        return view;
    }
    void run_modal(const app::WindowLayout& layout, app::WindowEvents& handler,
                   app::WindowView* owner = nullptr) override {
        events.push_back("modal:" + std::string(layout.title));
        modal_owners.push_back(owner);
        windows.push_back(std::make_unique<RecordingWindow>(layout));
        RecordingWindow& view = *windows.back();
        handler.created(view);
        if (on_modal)
            on_modal(view, handler);
        // Closed by the user unless its presenter closed it (which calls no closing).
        if (!view.closed)
            handler.closing();
        view.closed = true;
        events.push_back("modal-closed:" + std::string(layout.title));
    }
    app::MessageBoxes& message_boxes() override { return boxes; }
    std::optional<std::string> choose_save_path(app::WindowView* owner, const std::string& title,
                                                const std::string& file_name) override {
        (void)owner;
        events.push_back("save:" + title + ":" + file_name);
        return save_path;
    }
    app::SettingsStore& settings_store() override { return settings; }
    std::string runs_folder() override { return runs; }
    CookieStore& cookie_store() override { return *store_; }
    void skin_attached(std::span<const std::uint8_t> skin) override {
        events.push_back("skin:" + std::to_string(skin.size()));
        skins.push_back(skin);
    }
    void pumped_wait(int milliseconds) override {
        events.push_back("wait:" + std::to_string(milliseconds));
        if (on_wait)
            on_wait(milliseconds);
        run_posted();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, wait_cap_ms)));
        run_posted();
    }
    [[noreturn]] void end_program(int code) override {
        events.push_back("end:" + std::to_string(code));
        if (shutdown_runs++ == 0 && shutdown)
            shutdown();
        throw ProgramEnded{code};
    }
    void post(std::function<void()> job) override {
        std::lock_guard<std::mutex> lock(lock_);
        posted_.push_back(std::move(job));
        ++posts_;
    }
    int post_count() {
        std::lock_guard<std::mutex> lock(lock_);
        return posts_;
    }

    // Runs the jobs posted so far and those they post, in order; returns how many ran.
    int run_posted() {
        int ran = 0;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> lock(lock_);
                if (posted_.empty())
                    return ran;
                job = std::move(posted_.front());
                posted_.pop_front();
            }
            job();
            ++ran;
        }
    }
    // Plays the window thread until `done` holds or `timeout` passes; true when it held.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run_posted();
        return true;
    }
    RecordingWindow* window(std::string_view title) {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if ((*it)->layout->title == title)
                return it->get();
        return nullptr;
    }

private:
    std::unique_ptr<CookieStore> store_;
    std::mutex lock_;
    std::deque<std::function<void()>> posted_;
    int posts_ = 0;
};

} // namespace vestrel::testing
