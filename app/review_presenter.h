#pragma once
// The review window ("删除预览"): what a run is about to delete, shown before anything goes, and the user's
// say in it. It runs modally over the main window, on the window thread, while the run's thread waits for
// its answer (main_presenter.h).
//
// The list view shows the model's flat rows (engine/review_model.h): each group's own row (its digest, size
// and copies, and what it saves) and a row per copy (its path, size, time, and whether it stays or goes). A
// double click on a copy makes it the one that stays; on a group's row it leaves the group whole or gives
// it back. The rule drop-down holds the walk's rule and the seven keep rules; the folder drop-down holds the
// selected copy's folder and the folders above it, to be preferred or protected. Every change recomputes
// the summary line and redraws the rows on screen.
//
// "开始删除" answers the plan as shown; "取消" (or closing the window) answers nothing: the run ends with
// nothing deleted. "保存计划…" writes the plan as shown and leaves the window open.

#include "app/desktop_settings.h"
#include "app/window_view.h"
#include "engine/plan.h"
#include "engine/review_model.h"
#include "engine/slimming.h"

#include <optional>
#include <string>
#include <vector>

namespace vestrel::app {

// What the user said to carry out: the plan as shown, whether to list its directories again first
// (删除前再核对) and the paths per delete request.
using ReviewDecision = ReviewedPlan;

class ReviewPresenter : public WindowEvents {
public:
    // `settings` gives the window's first rule, folders, verify and batch; the model is set to that policy.
    // `origin` is the service the plan names.
    ReviewPresenter(Desktop& desktop, ReviewModel& model, const DesktopSettings& settings,
                    std::string origin);

    // Runs the window modally over `owner`; the user's decision, or nothing when the user cancelled.
    std::optional<ReviewDecision> run(WindowView* owner);

    // The rule, folders, verify and batch as the user left them (to be remembered).
    const DesktopSettings& settings() const { return settings_; }

    // WindowEvents.
    void created(WindowView& view) override;
    void clicked(std::string_view control) override;
    void closing() override;
    ListRow list_row(std::string_view control, std::size_t index) override;
    void double_clicked(std::string_view control, std::size_t index) override;
    void selection_changed(std::string_view control) override;
    void text_changed(std::string_view control) override;
    void timer_elapsed(std::string_view timer) override;

    // The summary line as shown.
    std::string summary_text() const;

private:
    void apply_policy();
    // Works on the filter under way for a slice of time; shows the list once it is done, else lets the
    // filter's timer bring the next slice.
    void filter_slice();
    void refresh();
    void fill_folders();
    void add_folder(bool protect);
    void remove_folder(bool protect);
    void toggle_group(std::size_t group);
    void save_plan();
    bool read_batch(int& batch);
    Plan current_plan() const;
    // The group of the list's selected row, or ReviewModel::none.
    std::size_t selected_group();

    Desktop& desktop_;
    ReviewModel& model_;
    DesktopSettings settings_;
    std::string origin_;
    WindowView* view_ = nullptr;
    std::optional<ReviewDecision> decision_;
    std::vector<std::string> folder_choices_; // the folder drop-down's items
};

// The texts of the rule drop-down, in order: the walk's rule, then the seven keep rules.
const std::vector<std::string>& review_rule_names();

} // namespace vestrel::app
