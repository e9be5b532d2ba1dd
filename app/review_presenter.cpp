/*
 * Drives the modal review window. run opens it through the desktop, created fills the controls
 * from the settings, and each event edits settings_ or the model; refresh then pushes the summary
 * line and row count to the view. The list view asks for each row's cells through list_row, which
 * reads the model's flat rows. A filter goes on in slices, brought by the filter timer, until
 * filter_step reports it done. Start stores a ReviewDecision built from the current plan and
 * closes the window; cancel or closing clears it, and run returns what is left.
 */
#include "app/review_presenter.h"

#include "engine/files.h"
#include "engine/keep_rules.h"
#include "engine/listing_entry.h"
#include "text/text_escape.h"
#include "text/utf8_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace vestrel::app {

namespace {

// The names of the layout's controls and timer: events carry them in, and the view is addressed by
// them.
constexpr std::string_view summary_label = "标签_摘要";
constexpr std::string_view filter_box = "编辑框_筛选";
constexpr std::string_view rule_box = "组合框_规则";
constexpr std::string_view group_list = "列表_分组";
constexpr std::string_view folder_box = "组合框_目录";
constexpr std::string_view prefer_button = "按钮_优先";
constexpr std::string_view protect_button = "按钮_保护";
constexpr std::string_view whole_button = "按钮_整组";
constexpr std::string_view prefer_list = "列表_优先";
constexpr std::string_view protect_list = "列表_保护";
constexpr std::string_view remove_prefer_button = "按钮_移除优先";
constexpr std::string_view remove_protect_button = "按钮_移除保护";
constexpr std::string_view verify_box = "删除前再核对";
constexpr std::string_view batch_box = "编辑框_批量";
constexpr std::string_view save_button = "按钮_保存";
constexpr std::string_view start_button = "按钮_开始";
constexpr std::string_view cancel_button = "按钮_取消";
constexpr std::string_view filter_timer = "时钟_筛选";

// The window thread's work on a filter between two looks at its messages.
constexpr auto filter_slice_time = std::chrono::milliseconds(8);
// Groups per filter_step call; the deadline is checked only between calls, so a slice can run past
// filter_slice_time by up to one step.
constexpr std::size_t filter_step_groups = 1024;

// The columns a path may take in its column, a CJK character counting two; the whole path is in the row's
// tooltip.
constexpr std::size_t shown_path_columns = 62;

// The keep rules in the drop-down's order, after the walk's rule.
constexpr KeepRule drop_down_rules[] = {KeepRule::newest,       KeepRule::oldest,     KeepRule::shortest_path,
                                        KeepRule::longest_path, KeepRule::shallowest, KeepRule::deepest,
                                        KeepRule::name};

// The columns `text` takes: a character from U+1100 on (CJK, Hangul, full-width forms) two, others one; a
// byte that begins no UTF-8 character one.
std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    // Example: "a中" gives 1 + 2 = 3 columns.
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = utf8::decode(text, i, &c);
        columns += c >= 0x1100 ? 2 : 1;
        // A zero length still moves on one byte, so the loop always ends and such a byte counts
        // one column.
        i += length != 0 ? length : 1;
    }
    return columns;
}

// A path shortened in its middle to fit `columns`.
std::string shorten_to_columns(const std::string& text, std::size_t columns) {
    if (columns_of(text) <= columns)
        return text;
    // Starts at no more than `columns` characters, since each takes at least one column; wide
    // characters may still overflow, so the loop below drops one character per pass.
    std::size_t chars = std::min(character_count(text), columns);
    std::string shown = shorten_middle(text, chars);
    // A path of 40 CJK characters takes 80 columns: the loop starts at min(40, 62) = 40 characters
    // and shrinks until the text fits, stopping at 8 even if it still does not.
    while (chars > 8 && columns_of(shown) > columns)
        shown = shorten_middle(text, --chars);
    return shown;
}

// Example: 1536 gives "1.5 KB"; 500 stays below 1024 and prints the exact integer, "500 B"; a
// negative size shows "?".
std::string size_text(std::int64_t bytes) {
    if (bytes < 0)
        return "?";
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The unit stops at TB, so sizes of 1024 TB and more still print in TB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// The service's time (seconds since 1970) as UTC, to the minute.
std::string time_text(std::int64_t seconds) {
    // A negative time leaves the cell empty.
    return seconds < 0 ? std::string() : utc_time_text(seconds, "%Y-%m-%d %H:%M");
}

// An unset rule adds no rule; the preferred and protected folders go through normalise_path before
// reaching the model.
KeepPolicy policy_of(const DesktopSettings& settings) {
    KeepPolicy policy;
    if (settings.rule)
        policy.rules.push_back(*settings.rule);
    for (const auto& folder : settings.prefer)
        policy.prefer.push_back(normalise_path(folder));
    for (const auto& folder : settings.protect)
        policy.protect.push_back(normalise_path(folder));
    return policy;
}

} // namespace

// Index 0 is the walk's rule and index i from 1 names drop_down_rules[i - 1]; created and
// selection_changed both rely on this mapping.
const std::vector<std::string>& review_rule_names() {
    static const std::vector<std::string> names = {
        "扫描顺序(默认)", "保留最新的",     "保留最早的",     "保留路径最短的",
        "保留路径最长的", "保留层级最浅的", "保留层级最深的", "保留名称最前的",
    };
    return names;
}

ReviewPresenter::ReviewPresenter(Desktop& desktop, ReviewModel& model, const DesktopSettings& settings,
                                 std::string origin)
    : desktop_(desktop), model_(model), settings_(settings), origin_(std::move(origin)) {
    // The model gets the settings' policy before the window opens, so the first rows already
    // follow it.
    model_.set_policy(policy_of(settings_));
}

std::optional<ReviewDecision> ReviewPresenter::run(WindowView* owner) {
    // Cleared first, so a window closed without Start yields no decision from an earlier run.
    decision_.reset();
    desktop_.run_modal(review_window_layout(), *this, owner);
    // The view belonged to the closed window; handlers that check view_ do nothing after this.
    view_ = nullptr;
    return std::move(decision_);
}

void ReviewPresenter::created(WindowView& view) {
    view_ = &view;
    view.set_items(rule_box, review_rule_names());
    // Shows the settings' rule at its drop_down_rules index plus one: shortest_path sits at 2, so
    // it shows at 3. With no rule, or one not listed, index 0 stays.
    int rule_index = 0;
    if (settings_.rule)
        for (std::size_t i = 0; i < std::size(drop_down_rules); ++i)
            if (drop_down_rules[i] == *settings_.rule)
                rule_index = static_cast<int>(i) + 1;
    view.select(rule_box, rule_index);
    view.set_items(prefer_list, settings_.prefer);
    view.set_items(protect_list, settings_.protect);
    view.set_checked(verify_box, settings_.verify);
    view.set_text(batch_box, std::to_string(settings_.batch));
    refresh();
}

void ReviewPresenter::clicked(std::string_view control) {
    if (view_ == nullptr)
        return;
    if (control == prefer_button)
        add_folder(false);
    else if (control == protect_button)
        add_folder(true);
    else if (control == remove_prefer_button)
        remove_folder(false);
    else if (control == remove_protect_button)
        remove_folder(true);
    else if (control == whole_button) {
        if (const std::size_t group = selected_group(); group != ReviewModel::none)
            toggle_group(group);
    } else if (control == save_button)
        save_plan();
    else if (control == start_button) {
        // read_batch shows a message and returns false when the box does not hold a valid batch,
        // and the window stays open.
        int batch = 1;
        if (!read_batch(batch))
            return;
        // Batch and verify go into settings_ too, so settings() hands them back to the caller.
        settings_.batch = batch;
        settings_.verify = view_->is_checked(verify_box);
        decision_ = ReviewDecision{current_plan(), settings_.verify, batch};
        // In the Qt view, close hides the window without a close event, so closing() does not run
        // and the decision set above stays.
        view_->close();
    } else if (control == cancel_button) {
        decision_.reset();
        view_->close();
    } else if (control == verify_box) {
        // The verify box reports clicks as well; its state is kept at once, so settings() carries
        // it even after a cancel.
        settings_.verify = view_->is_checked(verify_box);
    }
}

void ReviewPresenter::closing() {
    // Closed by its close control: nothing is carried out.
    decision_.reset();
}

// Builds one row when the list view asks: a group's heading when row.copy is none, else one copy's
// row. Any other control, or an index past the rows, gets an empty row.
ListRow ReviewPresenter::list_row(std::string_view control, std::size_t index) {
    ListRow out;
    if (control != group_list || index >= model_.row_count())
        return out;
    const ReviewModel::Row row = model_.row(index);
    const std::size_t group = row.group;
    if (row.copy == ReviewModel::none) {
        out.heading = true;
        std::string mark = model_.ticked(group) ? "[√] " : "[  ] ";
        out.cells.push_back(mark + model_.md5(group) + "  " + std::to_string(model_.copy_count(group)) +
                            " 份");
        out.cells.push_back(size_text(model_.file_size(group)));
        // A heading leaves the time column empty.
        out.cells.push_back({});
        switch (model_.left_whole(group)) {
        case LeftWhole::no:
            out.cells.push_back("删 " + std::to_string(model_.deleting(group)) + " 份");
            break;
        case LeftWhole::unticked:
            out.cells.push_back("整组保留");
            break;
        case LeftWhole::protected_:
            out.cells.push_back("受保护");
            break;
        }
        out.tooltip = "可释放 " + size_text(static_cast<std::int64_t>(model_.saving(group)));
        return out;
    }
    const std::size_t file = model_.file_of(group, row.copy);
    const FileList& files = model_.files();
    // The same escaped path feeds both the shortened cell and the full tooltip.
    const std::string path = escape_controls(files.path(file));
    out.cells.push_back("    " + shorten_to_columns(path, shown_path_columns));
    out.cells.push_back(size_text(files.file_size(file)));
    out.cells.push_back(time_text(files.server_mtime(file)));
    std::string fate;
    // A copy reads as deleted only when it goes and the group is not left whole; otherwise the
    // chosen copy, then a protected one, get their own labels.
    if (model_.copy_goes(group, row.copy) && model_.left_whole(group) == LeftWhole::no)
        fate = "删除";
    else if (model_.chosen_copy(group) == row.copy)
        fate = "保留(指定)";
    else
        fate = model_.copy_protected(group, row.copy) ? "保留(受保护)" : "保留";
    out.cells.push_back(std::move(fate));
    out.tooltip = path;
    return out;
}

void ReviewPresenter::double_clicked(std::string_view control, std::size_t index) {
    if (control != group_list || index >= model_.row_count())
        return;
    const ReviewModel::Row row = model_.row(index);
    if (row.copy == ReviewModel::none)
        toggle_group(row.group);
    else {
        // Choosing a copy changes what stays, so refresh recomputes the summary and the row count.
        model_.choose_copy(row.group, row.copy);
        refresh();
    }
}

void ReviewPresenter::selection_changed(std::string_view control) {
    if (view_ == nullptr)
        return;
    if (control == rule_box) {
        const int index = view_->selected(rule_box);
        // Index 0, or -1 with nothing selected, clears the rule; 1 to 7 maps to
        // drop_down_rules[index - 1]. A larger index keeps the rule but still reapplies the
        // policy.
        if (index <= 0)
            settings_.rule.reset();
        else if (static_cast<std::size_t>(index) <= std::size(drop_down_rules))
            settings_.rule = drop_down_rules[index - 1];
        apply_policy();
    } else if (control == group_list) {
        // The folder drop-down follows the list's selected row.
        fill_folders();
    }
}

void ReviewPresenter::text_changed(std::string_view control) {
    if (view_ == nullptr || control != filter_box)
        return;
    // At a million files a filter takes longer than a window may stay deaf: it goes on in slices.
    model_.begin_filter(view_->text(filter_box));
    // The first slice runs at once; the timer brings the rest.
    filter_slice();
}

void ReviewPresenter::timer_elapsed(std::string_view timer) {
    if (view_ != nullptr && timer == filter_timer)
        filter_slice();
}

void ReviewPresenter::filter_slice() {
    const auto until = std::chrono::steady_clock::now() + filter_slice_time;
    // Steps at least once even if the deadline has already passed.
    bool done = model_.filter_step(filter_step_groups);
    while (!done && std::chrono::steady_clock::now() < until)
        done = model_.filter_step(filter_step_groups);
    // The timer is set to 1 ms while work remains and to 0 once the filter is done.
    view_->set_timer(filter_timer, done ? 0 : 1);
    if (done)
        view_->set_row_count(group_list, model_.row_count());
}

std::string ReviewPresenter::summary_text() const {
    const ReviewSummary& s = model_.summary();
    // The first line counts groups, files to delete and bytes to free; the second splits the
    // groups left whole into unticked and protected, and counts digests whose sizes differ.
    std::string text = "共 " + std::to_string(s.groups) + " 组重复, 将删除 " + std::to_string(s.files) +
                       " 个文件, 释放 " + size_text(static_cast<std::int64_t>(s.bytes)) + ".\r\n";
    text += "整组保留: " + std::to_string(s.left_unticked + s.left_protected) + " 组 (取消勾选 " +
            std::to_string(s.left_unticked) + ", 受保护 " + std::to_string(s.left_protected) +
            "); 大小不同未成组: " + std::to_string(s.left_sizes_differ) + " 个摘要.";
    return text;
}

void ReviewPresenter::apply_policy() {
    model_.set_policy(policy_of(settings_));
    refresh();
}

void ReviewPresenter::refresh() {
    if (view_ == nullptr)
        return;
    view_->set_text(summary_label, summary_text());
    view_->set_row_count(group_list, model_.row_count());
}

std::size_t ReviewPresenter::selected_group() {
    if (view_ == nullptr)
        return ReviewModel::none;
    const int index = view_->selected(group_list);
    if (index < 0 || static_cast<std::size_t>(index) >= model_.row_count())
        return ReviewModel::none;
    // Heading and copy rows both carry their group, so selecting a copy selects its group.
    return model_.row(static_cast<std::size_t>(index)).group;
}

void ReviewPresenter::fill_folders() {
    // With no valid selection the choices and the drop-down are left empty.
    folder_choices_.clear();
    const int index = view_->selected(group_list);
    if (index >= 0 && static_cast<std::size_t>(index) < model_.row_count()) {
        const ReviewModel::Row row = model_.row(static_cast<std::size_t>(index));
        // With a heading selected, the folders come from the group's kept copy.
        const std::size_t copy = row.copy == ReviewModel::none ? model_.kept_copy(row.group) : row.copy;
        // The copy's folder, then each folder above it ("/" would hold every copy of every group).
        for (std::string folder = parent_directory(model_.files().path(model_.file_of(row.group, copy)));
             folder != "/"; folder = parent_directory(folder))
            folder_choices_.push_back(folder);
    }
    std::vector<std::string> shown;
    for (const auto& folder : folder_choices_)
        shown.push_back(escape_controls(folder));
    view_->set_items(folder_box, shown);
    // The nearest folder is preselected, so the prefer and protect buttons act at once.
    if (!shown.empty())
        view_->select(folder_box, 0);
}

void ReviewPresenter::add_folder(bool protect) {
    const int index = view_->selected(folder_box);
    if (index < 0 || static_cast<std::size_t>(index) >= folder_choices_.size())
        return;
    std::vector<std::string>& folders = protect ? settings_.protect : settings_.prefer;
    const std::string& folder = folder_choices_[static_cast<std::size_t>(index)];
    // A folder already listed, or a list already at max_folders, leaves everything as it was.
    if (std::find(folders.begin(), folders.end(), folder) != folders.end() || folders.size() >= max_folders)
        return;
    // folder_choices_ keeps raw paths and only the shown lists are escaped, so the settings hold
    // the raw folder.
    folders.push_back(folder);
    std::vector<std::string> shown;
    for (const auto& f : folders)
        shown.push_back(escape_controls(f));
    view_->set_items(protect ? protect_list : prefer_list, shown);
    apply_policy();
}

void ReviewPresenter::remove_folder(bool protect) {
    const std::string_view list = protect ? protect_list : prefer_list;
    std::vector<std::string>& folders = protect ? settings_.protect : settings_.prefer;
    const int index = view_->selected(list);
    if (index < 0 || static_cast<std::size_t>(index) >= folders.size())
        return;
    // The shown list is built from folders in the same order, so the selected index erases the
    // entry the user picked.
    folders.erase(folders.begin() + index);
    std::vector<std::string> shown;
    for (const auto& f : folders)
        shown.push_back(escape_controls(f));
    view_->set_items(list, shown);
    apply_policy();
}

void ReviewPresenter::toggle_group(std::size_t group) {
    model_.set_ticked(group, !model_.ticked(group));
    refresh();
}

bool ReviewPresenter::read_batch(int& batch) {
    const std::string text = view_->text(batch_box);
    // Only 1 to 4 ASCII digits pass, so stoi cannot throw; "", "0", "12a" and "10000" all end at 0
    // or below 1 and bring the message.
    const bool digits = !text.empty() && text.size() <= 4 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int value = digits ? std::stoi(text) : 0;
    if (value < 1 || value > max_delete_batch) {
        desktop_.message_boxes().show(view_, "每批删除的文件数须在 1 到 1000 之间.",
                                      "温馨提示:", BoxStyle::information);
        return false;
    }
    batch = value;
    return true;
}

Plan ReviewPresenter::current_plan() const {
    std::vector<std::string> rules = model_.policy_rules();
    // The plan's first rule line says where it was reviewed, ahead of the model's policy rules.
    rules.insert(rules.begin(), "reviewed in the desktop program");
    return model_.plan(origin_, rules);
}

void ReviewPresenter::save_plan() {
    const std::string stamp = utc_now_text();
    // The default file name takes the first ten characters of the UTC stamp.
    std::string name = "vestrel-plan-" + stamp.substr(0, 10) + ".json";
    const std::optional<std::string> path = desktop_.choose_save_path(view_, "保存计划", name);
    if (!path)
        return;
    std::string message;
    // On failure, message holds the reason and is shown; the window stays open either way.
    if (!write_file_atomically(*path, plan_json(current_plan()), message)) {
        desktop_.message_boxes().show(view_, "计划未能保存: " + message, "出乎意料的错误", BoxStyle::error);
        return;
    }
    desktop_.message_boxes().show(view_, "计划已保存到 " + escape_controls(*path),
                                  "温馨提示:", BoxStyle::information);
}

} // namespace vestrel::app
